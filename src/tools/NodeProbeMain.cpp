#include <iostream>
#include <string>
#include <vector>

#include "tools/NodeProbe.h"
#include "utils/MathUtils.h"

int main(int argc, char** argv) {
    zarn::MaskFPUExceptions();
    const int code = zarn::RunNodeProbe(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    // Written out before the exit: a sanitizer build's leak report ends the
    // process before the standard streams are flushed at exit.
    std::cout.flush();
    return code;
}
