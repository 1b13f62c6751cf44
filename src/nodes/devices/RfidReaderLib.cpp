#include "nodes/devices/RfidReaderLib.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include "nodes/devices/VendorLibrary.h"

namespace zarn {

const char* const KRfidReaderLibFileName = "lib/libTS_HR_SDK.so";

namespace {

// The vendor library behind the interface: its exports, looked up once.
class TKLoadedRfidReaderLib : public TKRfidReaderLib {
public:
    using TKOpen = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t);
    using TKVoid = void (*)();
    using TKSetInt = void (*)(std::int32_t);
    using TKRead = std::int32_t (*)(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                                    std::int32_t);

    explicit TKLoadedRfidReaderLib(void* Handle) : FHandle(Handle) {}
    ~TKLoadedRfidReaderLib() override { ::dlclose(FHandle); }

    // Every call found: true.
    bool Bind() {
        return Find("TSHR_Open", FOpen) && Find("TSHR_RfOn", FRfOn) && Find("TSHR_SetProtokollTyp", FSetProtokollTyp) &&
               Find("TSHR_DefineType", FDefineType) && Find("TSHR_ISO_ReadSingleBlock", FRead) &&
               Find("TSHR_RfOff", FRfOff) && Find("TSHR_Close", FClose);
    }

    std::int32_t Open(std::int32_t Port, std::int32_t BaudRate, std::int32_t TimeOut) override {
        return FOpen(Port, BaudRate, TimeOut);
    }
    void RfOn() override { FRfOn(); }
    void SetProtokollTyp(std::int32_t Type) override { FSetProtokollTyp(Type); }
    void DefineType(std::int32_t Type) override { FDefineType(Type); }
    std::int32_t ISOReadSingleBlock(std::int32_t Block, std::uint8_t* Dest, std::int32_t Size, std::int32_t Flags,
                                    std::int32_t Option, std::int32_t Count) override {
        return FRead(Block, Dest, Size, Flags, Option, Count);
    }
    void RfOff() override { FRfOff(); }
    void Close() override { FClose(); }

private:
    template <typename F>
    bool Find(const char* Name, F& Function) {
        void* symbol = ::dlsym(FHandle, Name);
        if (symbol == nullptr) return false;
        std::memcpy(&Function, &symbol, sizeof Function);
        return true;
    }

    void* FHandle;
    TKOpen FOpen = nullptr;
    TKVoid FRfOn = nullptr;
    TKSetInt FSetProtokollTyp = nullptr;
    TKSetInt FDefineType = nullptr;
    TKRead FRead = nullptr;
    TKVoid FRfOff = nullptr;
    TKVoid FClose = nullptr;
};

std::atomic<TKRfidReaderLib*> GInstalledRfidReaderLib{nullptr};

}  // namespace

std::string RfidReaderLibPath(const std::string& ExeDir) { return VendorLibraryPath(ExeDir, KRfidReaderLibFileName); }

TKRfidReaderLib* LoadRfidReaderLib(const std::string& Path) {
    void* handle = OpenVendorLibrary(Path);
    if (handle == nullptr) return nullptr;
    auto* lib = new TKLoadedRfidReaderLib(handle);
    if (lib->Bind()) return lib;
    delete lib;
    return nullptr;
}

TKRfidReaderLib* RfidReaderLib() {
    if (TKRfidReaderLib* installed = GInstalledRfidReaderLib.load()) return installed;
    // Loaded at the first need and kept for the process's life.
    static TKRfidReaderLib* const vendor = LoadRfidReaderLib(ProgramVendorLibraryPath(KRfidReaderLibFileName));
    return vendor;
}

void SetRfidReaderLib(TKRfidReaderLib* Lib) { GInstalledRfidReaderLib.store(Lib); }

}  // namespace zarn
