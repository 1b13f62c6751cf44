// A plug-in that answers when asked for its information only once the FIFO
// named by ZARN_TEST_FREEFRAME_GATE gives it a byte: a plug-in that never
// answers must not hold up the program's start. Built for the tests only,
// never shipped.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/media/FreeFrame.h"

using namespace zarn::freeframe;

extern "C" __attribute__((visibility("default"))) FFMixed plugMain(std::uint32_t Code, FFMixed, std::uintptr_t) {
    static PlugInfoStruct info = {1, 0, {'G', 'A', 'T', 'E'}, "Gated", 0};
    FFMixed m;
    m.UIntValue = FF_FAIL;
    if (Code != FF_GETINFO) return m;
    if (const char* gate = std::getenv("ZARN_TEST_FREEFRAME_GATE")) {
        const int fd = open(gate, O_RDONLY);
        char byte = 0;
        if (fd >= 0) {
            while (read(fd, &byte, 1) < 0) {
            }
            close(fd);
        }
    }
    m.PointerValue = &info;
    return m;
}
