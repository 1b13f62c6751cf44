// A plug-in that crashes when asked for its information: a scan must log it
// and go on. Built for the tests only, never shipped.
#include <csignal>

#include "platform/media/FreeFrame.h"

extern "C" __attribute__((visibility("default"))) FFMixed plugMain(std::uint32_t, FFMixed, std::uintptr_t) {
    std::raise(SIGSEGV);
    FFMixed m;
    m.UIntValue = zarn::freeframe::FF_FAIL;
    return m;
}
