#include "app/ProgramArguments.h"

#include <algorithm>

namespace zarn {

namespace {
std::vector<std::string> GArguments;
}  // namespace

void SetProgramArguments(int argc, char** argv) {
    GArguments.clear();
    for (int i = 1; i < argc; ++i) GArguments.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& ProgramArguments() { return GArguments; }

bool HasProgramSwitch(const std::string& Name) {
    return std::find(GArguments.begin(), GArguments.end(), Name) != GArguments.end();
}

}  // namespace zarn
