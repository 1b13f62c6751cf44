// freeframe-probe FILE: loads the FreeFrame plug-in FILE, asks it for its
// information and prints its name (the 16 characters, cut at the first zero)
// on standard output. The program scans plug-ins through it, so that a
// library that crashes or misbehaves while loading takes only this process
// down. Exit code 0 with the name printed; 2 when FILE is no plug-in.
#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/media/FreeFrame.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: freeframe-probe FILE\n");
        return 2;
    }
    // A plug-in that never answers must not outlive the program that asked.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) return 2;
    auto main = reinterpret_cast<FF_Main_FuncPtr>(dlsym(library, "plugMain"));
    if (!main) return 2;
    FFMixed none;
    none.UIntValue = 0;
    auto* info = static_cast<const PlugInfoStruct*>(main(zarn::freeframe::FF_GETINFO, none, 0).PointerValue);
    if (!info) return 2;
    std::fwrite(info->PluginName, 1, strnlen(info->PluginName, sizeof(info->PluginName)), stdout);
    std::fflush(stdout);
    // The library stays loaded: its destructors run with the process's end.
    return 0;
}
