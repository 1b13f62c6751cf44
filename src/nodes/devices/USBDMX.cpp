#include "nodes/devices/USBDMX.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include "nodes/devices/VendorLibrary.h"

namespace zarn {

const char* const KDasHardLibFileName = "lib/libdashard.so";

namespace {

class TKLoadedDasHard final : public IKDasHard {
public:
    using TKEntry = std::int32_t (*)(std::int32_t, std::int32_t, std::uint8_t*);
    TKLoadedDasHard(void* Handle, TKEntry Entry) : FHandle(Handle), FEntry(Entry) {}
    ~TKLoadedDasHard() override { ::dlclose(FHandle); }
    std::int32_t DasHardCommand(std::int32_t Command, std::int32_t Param, std::uint8_t* Data) override {
        return FEntry(Command, Param, Data);
    }

private:
    void* FHandle;
    TKEntry FEntry;
};

std::atomic<IKDasHard*> GInstalledDasHard{nullptr};

}  // namespace

IKDasHard* LoadDasHard(const std::string& Path) {
    void* handle = OpenVendorLibrary(Path);
    if (handle == nullptr) return nullptr;
    void* symbol = ::dlsym(handle, "DasHardCommand");
    if (symbol == nullptr) {
        ::dlclose(handle);
        return nullptr;
    }
    TKLoadedDasHard::TKEntry entry;
    std::memcpy(&entry, &symbol, sizeof entry);
    return new TKLoadedDasHard(handle, entry);
}

IKDasHard* DasHard() {
    if (IKDasHard* installed = GInstalledDasHard.load()) return installed;
    static IKDasHard* const vendor = LoadDasHard(ProgramVendorLibraryPath(KDasHardLibFileName));
    return vendor;
}

void SetDasHard(IKDasHard* Lib) { GInstalledDasHard.store(Lib); }

std::int32_t DasHardCall(std::int32_t Command, std::int32_t Param, std::uint8_t* Data) {
    IKDasHard* lib = DasHard();
    return lib ? lib->DasHardCommand(Command, Param, Data) : KDasHardMissing;
}

std::string DasHardResultText(std::int32_t Result) {
    switch (Result) {
        case 1: return "ready";
        case 2: return "ready (nothing to do)";
        case KDasHardMissing: return "file dashard.dll not found";
        case -1100: return "packet read error";
        case -1023: return "transmission error";
        case -1005: return "access denied";
        case -1000: return "packet write error";
        case -2: return "port not open";
        case -1: return "driver error";
        default: return "unknown error";
    }
}

std::string DasHardInterfaceText(std::int32_t Type) {
    switch (Type) {
        case -1: return "no interface detected";
        case 3: return "SoundLight USBDMX1";
        case 11: return "SoundLight USBDMX2";
        default: return "unknown interface (type " + std::to_string(Type) + ")";
    }
}

TKUSBDMXInterface::TKUSBDMXInterface() { SetOpen(true); }

TKUSBDMXInterface::~TKUSBDMXInterface() { SetOpen(false); }

void TKUSBDMXInterface::SetOpen(bool Value) {
    if (Value == Opened) return;
    if (Value) {
        const std::int32_t r = DasHardCall(Command(KDasHardOpen), 0, nullptr);
        LastResult = r;
        if (r <= 0) {
            InterfaceType = -1;
            Opened = false;
        } else {
            InterfaceType = r;
            LastResult = 1;
            Opened = true;
        }
    } else {
        const std::int32_t r = DasHardCall(Command(KDasHardClose), 0, nullptr);
        LastResult = r;
        InterfaceType = -1;
        Opened = r <= 0;
    }
}

void TKUSBDMXInterface::SetInterfaceIndex(std::int32_t N) {
    const std::int32_t index = ((N % 10) + 10) % 10;
    if (index == InterfaceIndex) return;
    const bool wasOpen = Opened;
    SetOpen(false);
    InterfaceIndex = index;
    SetOpen(wasOpen);
}

void TKUSBDMXInterface::SendChannels() {
    SetOpen(true);
    const std::int32_t r = DasHardCall(Command(KDasHardSend), KDmxChannelCount, Channels.data());
    LastResult = r;
    if (r <= 0) SetOpen(false);
}

std::string TKUSBDMXInterface::StatusText() const { return DasHardResultText(LastResult); }

std::string TKUSBDMXInterface::InterfaceText() const { return DasHardInterfaceText(InterfaceType); }

}  // namespace zarn
