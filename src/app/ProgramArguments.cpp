#include "app/ProgramArguments.h"

namespace zarn {

namespace {
int GArgc = 0;
char** GArgv = nullptr;
}  // namespace

void SetProgramArguments(int argc, char** argv) {
    GArgc = argc;
    GArgv = argv;
}

int ProgramArgc() { return GArgc; }
const char* const* ProgramArgv() { return GArgv; }

}  // namespace zarn
