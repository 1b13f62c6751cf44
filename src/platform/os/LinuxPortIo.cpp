#include "platform/os/LinuxPortIo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZARN_HAS_X86_PORTS 1
#endif

namespace zarn {

namespace {
// Every 16-bit address (the kernel's port bitmap covers them all).
constexpr unsigned long KPortCount = 0x10000;
}  // namespace

bool TKLinuxPortIo::Acquire() {
#ifdef ZARN_HAS_X86_PORTS
    if (!FAcquired) FAcquired = ::ioperm(0, KPortCount, 1) == 0;
#endif
    return FAcquired;
}

bool TKLinuxPortIo::Release() {
    if (!FAcquired) return true;
#ifdef ZARN_HAS_X86_PORTS
    if (::ioperm(0, KPortCount, 0) != 0) return false;
#endif
    FAcquired = false;
    return true;
}

std::uint8_t TKLinuxPortIo::PortIn(std::uint16_t Port) {
#ifdef ZARN_HAS_X86_PORTS
    // Without the rights inb would end the program with a fault.
    if (FAcquired) return ::inb(Port);
#else
    (void)Port;
#endif
    return 0;
}

void TKLinuxPortIo::PortOut(std::uint16_t Port, std::uint8_t Value) {
#ifdef ZARN_HAS_X86_PORTS
    if (FAcquired) ::outb(Value, Port);
#else
    (void)Port;
    (void)Value;
#endif
}

}  // namespace zarn
