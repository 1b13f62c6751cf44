#include "nodes/ex9/Ex9Base.h"

#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Lists.h"
#include "core/runtime/MainLoop.h"
#include "core/startup/StartupLog.h"
#include "utils/Format.h"

namespace zarn {

using namespace ex9;

TKex9Base* Gex9Base = nullptr;

namespace {

constexpr DWORD KManualDeviceFlags =
    D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_FPU_PRESERVE;  // 0x52
constexpr DWORD KHardwareAutoFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE |
                                     D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;  // 0x56
constexpr DWORD KSoftwareAutoFlags =
    D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;  // 0x26
constexpr std::int32_t KLastAdapterSearched = 100;

[[noreturn]] void ListIndexError(std::int32_t Index) {
    throw EKListError(Format("List index out of bounds (%d)", Index));
}

}  // namespace

TKex9Base::TKex9Base() {
    Direct3D = ComPtr<IDirect3D9>::Attach(Direct3DCreate9(KEx9SdkVersion));
    if (!Direct3D) StartupLogAdd("Unable to initialize Direct3D!");
    GMainloop->OnPrepareGraph.Subscribe(ZK_METHOD(this, TKex9Base, UpdateDevices));
}

TKex9Base::~TKex9Base() {
    if (GMainloop) GMainloop->OnPrepareGraph.Unsubscribe(ZK_METHOD(this, TKex9Base, UpdateDevices));
    while (!ManualDevices.empty()) FreeLast(ManualDevices);
    while (!AutoDevices.empty()) FreeLast(AutoDevices);
    Direct3D = nullptr;
}

void TKex9Base::FreeLast(std::vector<std::unique_ptr<TKex9Device>>& List) {
    // Out of the list before its destructor fires its events, so subscribers see the
    // lists without it.
    std::unique_ptr<TKex9Device> device = std::move(List.back());
    List.pop_back();
    device.reset();
}

// Direct3DCreate9 only made the root; whether the graphics stack can start is
// known once it starts, which the first device does.
void TKex9Base::StartDirect3D() {
    if (FStarted) return;
    FStarted = true;
    StartupLogAdd(ex9::StartDirect3D(Direct3D.Get()) == D3D_OK ? "Direct3D initialized."
                                                                 : "Unable to initialize Direct3D!");
}

TKex9Device* TKex9Base::AddManualDevice() {
    if (!Direct3D) return nullptr;
    StartDirect3D();
    auto* device = new TKex9Device(0, nullptr, KManualDeviceFlags, D3DDEVTYPE_HAL);
    ManualDevices.emplace_back(device);
    return device;
}

void TKex9Base::RemoveLastManualDevice() {
    if (!Direct3D || ManualDevices.empty()) return;
    FreeLast(ManualDevices);
}

TKex9Device* TKex9Base::GetManualDevice(std::int32_t Index) {
    if (!Direct3D) return nullptr;
    if (Index < 0 || Index >= ManualDeviceCount()) ListIndexError(Index);
    return ManualDevices[static_cast<std::size_t>(Index)].get();
}

TKex9Device* TKex9Base::GetManualDeviceWrapped(std::int32_t Index) {
    if (Index < 0 || ManualDevices.empty()) return nullptr;
    return GetManualDevice(Index % ManualDeviceCount());
}

TKex9Device* TKex9Base::GetAutoDevice(std::int32_t Index) {
    if (!Direct3D) return nullptr;
    if (AutoDevices.empty()) return CreateAutoDevice(0);
    if (Index < 0 || Index >= AutoDeviceCount()) ListIndexError(Index);
    return AutoDevices[static_cast<std::size_t>(Index)].get();
}

TKex9Device* TKex9Base::CreateAutoDevice(std::int32_t Adapter) {
    if (!Direct3D || Adapter < 0) return nullptr;
    StartDirect3D();
    DWORD flags;
    if (!AutoDevices.empty()) {
        flags = AutoDevices.front()->BehaviorFlags;
    } else {
        D3DCAPS9 caps{};
        Direct3D->GetDeviceCaps(static_cast<UINT>(Adapter), D3DDEVTYPE_HAL, &caps);
        const bool hardware = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0 &&
                              caps.VertexShaderVersion >= D3DVS_VERSION(1, 1);
        flags = hardware ? KHardwareAutoFlags : KSoftwareAutoFlags;
    }
    auto* device = new TKex9Device(static_cast<UINT>(Adapter), nullptr, flags, D3DDEVTYPE_HAL);
    AutoDevices.emplace_back(device);
    return device;
}

TKex9Device* TKex9Base::FindOrCreateDeviceForMonitor(TKMonitorHandle Monitor) {
    if (TKex9Device* device = FindAutoDeviceForMonitor(Monitor)) return device;
    const std::int32_t adapter = FindAdapterForMonitor(Monitor);
    return adapter >= 0 ? CreateAutoDevice(adapter) : nullptr;
}

TKex9Device* TKex9Base::FindAutoDeviceForMonitor(TKMonitorHandle Monitor) {
    if (!Direct3D) return nullptr;
    TKex9Device* found = nullptr;
    for (const auto& device : AutoDevices)
        if (Direct3D->GetAdapterMonitor(device->Adapter) == Monitor) found = device.get();
    return found;
}

std::int32_t TKex9Base::FindAdapterForMonitor(TKMonitorHandle Monitor) {
    if (!Direct3D) return -1;
    for (std::int32_t adapter = 0; adapter <= KLastAdapterSearched; ++adapter)
        if (Direct3D->GetAdapterMonitor(static_cast<UINT>(adapter)) == Monitor) return adapter;
    return -1;
}

void TKex9Base::UpdateDevices(void*, const TKVariant&) {
    for (std::int32_t i = AutoDeviceCount() - 1; i >= 0; --i) {
        if (i >= AutoDeviceCount()) continue;  // a subscriber dropped devices meanwhile
        TKex9Device* device = AutoDevices[static_cast<std::size_t>(i)].get();
        const bool unused = device->ReferenceCount <= 0;
        if (!unused || !(AutoDeviceCount() > 1 || AutoDevices.front()->ParasiteCount == 0)) continue;
        if (device->ParasiteCount > 0) OnPrimaryDeviceChanged.Call(nullptr);
        std::unique_ptr<TKex9Device> dropped = std::move(AutoDevices[static_cast<std::size_t>(i)]);
        AutoDevices.erase(AutoDevices.begin() + i);
        dropped.reset();
        if (!AutoDevices.empty()) OnPrimaryDeviceChanged.Call(AutoDevices.front().get());
    }
    // Index loops: a device's events may add or remove devices.
    for (std::size_t i = 0; i < AutoDevices.size(); ++i) AutoDevices[i]->Update();
    for (std::size_t i = 0; i < ManualDevices.size(); ++i) ManualDevices[i]->Update();
}

void EnsureGex9Base() {
    if (Gex9Base) return;
    EnsureCoreSingletons();
    StartupLogAdd("creating Gex9Base");
    Gex9Base = new TKex9Base();
}

void DestroyGex9Base() {
    // The devices' destructors reach Gex9Base's events: it stays set while they run.
    delete Gex9Base;
    Gex9Base = nullptr;
}

}  // namespace zarn
