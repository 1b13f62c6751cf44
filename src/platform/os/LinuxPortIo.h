// The machine's own I/O ports: ioperm for the whole port space, then inb and
// outb. Needs root (CAP_SYS_RAWIO) and an x86 processor; elsewhere Acquire
// fails and the Port node takes its "not available" path. The kernel grants
// the access to the calling thread: the GUI thread, where nodes are made and
// run. Registered by the program alone (PlatformServices), never by tools or
// tests.
#pragma once

#include "platform/os/PortIo.h"

namespace zarn {

class TKLinuxPortIo final : public IKPortIo {
public:
    bool Acquire() override;
    bool Release() override;
    std::uint8_t PortIn(std::uint16_t Port) override;
    void PortOut(std::uint16_t Port, std::uint8_t Value) override;

private:
    bool FAcquired = false;
};

}  // namespace zarn
