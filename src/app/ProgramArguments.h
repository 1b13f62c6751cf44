// The process's arguments, kept from main() for the start-up unit. Only
// switches are read here; the full command line (Args.txt, "/o" files) belongs
// to the command-line class, which takes over these calls.
#pragma once

#include <string>
#include <vector>

namespace zarn {

// Keeps the arguments after the program's own path.
void SetProgramArguments(int argc, char** argv);
const std::vector<std::string>& ProgramArguments();
// True when some argument equals Name exactly ("/O" is not "/o").
bool HasProgramSwitch(const std::string& Name);

}  // namespace zarn
