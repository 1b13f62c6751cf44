// The USB DMX interface and its vendor library's single entry point,
// DasHardCommand(Command, Param, Data), Command = interface index * 100 +
// operation. The library is optional: it is loaded once from
// "<folder of the executable>/lib/libdashard.so" (VendorLibrary.h); without it
// every call yields KDasHardMissing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zarn {

class IKDasHard {
public:
    virtual ~IKDasHard() = default;
    virtual std::int32_t DasHardCommand(std::int32_t Command, std::int32_t Param, std::uint8_t* Data) = 0;
};

constexpr std::int32_t KDasHardMissing = -9999;
constexpr std::int32_t KDasHardOpen = 1;
constexpr std::int32_t KDasHardClose = 2;
constexpr std::int32_t KDasHardSend = 4;
constexpr std::int32_t KDmxChannelCount = 512;

extern const char* const KDasHardLibFileName;
// The library in use: the one installed with SetDasHard, else the vendor
// library (loaded at the first need and kept), else null.
IKDasHard* DasHard();
// Replaces the library (not owned; null: back to the vendor library).
void SetDasHard(IKDasHard* Lib);
// The vendor library at the absolute path Path; null when it is missing,
// does not load or lacks the entry point.
IKDasHard* LoadDasHard(const std::string& Path);
// One call through DasHard(); KDasHardMissing without a library.
std::int32_t DasHardCall(std::int32_t Command, std::int32_t Param, std::uint8_t* Data);

class TKUSBDMXInterface {
public:
    // Interface 0, every channel 0, then opened.
    TKUSBDMXInterface();
    // Closed.
    ~TKUSBDMXInterface();
    TKUSBDMXInterface(const TKUSBDMXInterface&) = delete;
    TKUSBDMXInterface& operator=(const TKUSBDMXInterface&) = delete;

    // Opens or closes; a failed close leaves the interface counted as open.
    void SetOpen(bool Value);
    // N mod 10 (never negative); a change closes the old interface and opens
    // the new one when the old was open.
    void SetInterfaceIndex(std::int32_t N);
    // Opens when closed, sends Channels; a failed send closes the interface.
    void SendChannels();
    // The text of LastResult and of InterfaceType.
    std::string StatusText() const;
    std::string InterfaceText() const;

    std::int32_t InterfaceIndex = 0;
    std::int32_t LastResult = 0;
    bool Opened = false;
    std::int32_t InterfaceType = -1;
    std::array<std::uint8_t, KDmxChannelCount> Channels{};

private:
    std::int32_t Command(std::int32_t Operation) const { return InterfaceIndex * 100 + Operation; }
};

std::string DasHardResultText(std::int32_t Result);
std::string DasHardInterfaceText(std::int32_t Type);

}  // namespace zarn
