// Program modules: parts of the program that live in shared modules of their
// own in bin/ beside the executable, loaded the first time they are needed.
// Each wraps a library with a large tree of dependencies (the image codecs,
// libcurl) that a run which never uses it should not load at start.
//
// A module exports one function, Entry, that takes nothing and returns the
// module's interface object. Modules stay loaded until the process ends.
#pragma once

#include <string>

namespace zarn {

// Loads bin/FileName beside the executable and calls its Entry function; its
// answer, or null with the reason in Why.
void* LoadProgramModule(const char* FileName, const char* Entry, std::string& Why);

// One module, loaded by the constructor: as a function's static it loads once,
// on the first call, from whichever thread makes it.
class TKProgramModule {
public:
    TKProgramModule(const char* FileName, const char* Entry)
        : FInterface(LoadProgramModule(FileName, Entry, FWhy)) {}
    // The module's interface object, or null with the reason in Why.
    void* Interface(std::string& Why) const {
        if (!FInterface) Why = FWhy;
        return FInterface;
    }

private:
    std::string FWhy;  // before FInterface: the constructor fills it first
    void* FInterface;
};

// Whether the process has loaded a shared library whose file name contains Name
// (a module or a library, for tests and benchmarks).
bool SharedLibraryLoaded(const char* Name);

}  // namespace zarn
