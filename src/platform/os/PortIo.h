// Byte access to the x86 I/O port space, as the Port node uses it. Only the
// program registers the machine's own access (LinuxPortIo.h); tools and tests
// register a fake port space or nothing, so nothing they run touches real
// ports.
#pragma once

#include <cstdint>

namespace zarn {

class IKPortIo {
public:
    virtual ~IKPortIo() = default;
    // Obtains access to every port address; false when it cannot be had (no
    // rights, no x86 ports). Called again after a failure.
    virtual bool Acquire() = 0;
    // Gives the access up again; false when that failed.
    virtual bool Release() = 0;
    // The byte at Port.
    virtual std::uint8_t PortIn(std::uint16_t Port) = 0;
    // Writes Value to Port.
    virtual void PortOut(std::uint16_t Port, std::uint8_t Value) = 0;
};

}  // namespace zarn
