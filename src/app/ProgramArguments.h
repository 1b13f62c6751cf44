// The process's arguments as main() received them, kept for the start-up unit,
// which turns them into the program's command line.
#pragma once

namespace zarn {

void SetProgramArguments(int argc, char** argv);
int ProgramArgc();
const char* const* ProgramArgv();

}  // namespace zarn
