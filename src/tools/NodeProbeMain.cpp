#include <iostream>
#include <string>
#include <vector>

#include "tools/NodeProbe.h"
#include "utils/MathUtils.h"

int main(int argc, char** argv) {
    zarn::MaskFPUExceptions();
    return zarn::RunNodeProbe(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
