// Gex9Base: the root of all Direct3D 9 work. It owns the Direct3D object and every
// device, hands devices to renderers and resource nodes, keeps one automatic device
// per monitor that renderer windows are shown on, and drops automatic devices nobody
// uses any more.
//
// Two kinds of devices:
//  - automatic devices, created on demand for the adapter of a renderer window's
//    monitor (or adapter 0 for resource nodes), dropped in the first frame in which no
//    renderer or swap chain references them (ReferenceCount) and, for the last one, no
//    parasite (a node reading resources without drawing) keeps them;
//  - manual devices, created and removed only by the Device (EX9 Manual) node,
//    addressed by index, never dropped.
//
// Every frame UpdateDevices runs first in "prepare graph" (its subscription is made at
// start-up, before any node exists): it drops unused automatic devices, then lets every
// device retry a pending reset or recreation.
//
// Without Direct3D (the start-up log says "Unable to initialize Direct3D!") no device
// can be had and every renderer and resource node works without one.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/runtime/Events.h"
#include "core/node/Node.h"
#include "nodes/ex9/Ex9Device.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

class TKex9Base {
public:
    // Direct3DCreate9 with the debug SDK version ("Unable to initialize Direct3D!" in
    // the start-up log when it fails); UpdateDevices subscribed to
    // GMainloop->OnPrepareGraph (GMainloop must exist). The graphics stack starts
    // with the first device the base makes, and only then does the start-up log say
    // whether it did: "Direct3D initialized." or "Unable to initialize Direct3D!"
    // (no OpenGL 3.3). A program without a renderer never starts it.
    TKex9Base();
    // Unsubscribes, frees every device (manual ones first, each list from the last),
    // then the Direct3D object.
    ~TKex9Base();
    TKex9Base(const TKex9Base&) = delete;
    TKex9Base& operator=(const TKex9Base&) = delete;

    std::int32_t ManualDeviceCount() const { return static_cast<std::int32_t>(ManualDevices.size()); }
    // A new device on adapter 0, HAL, flags 0x52 (hardware vertex processing, pure,
    // FPU preserve), default present parameters; null without Direct3D.
    TKex9Device* AddManualDevice();
    // Frees the last manual device; nothing without Direct3D or manual devices.
    void RemoveLastManualDevice();
    // Raises EKListError when Index is out of range; null without Direct3D.
    TKex9Device* GetManualDevice(std::int32_t Index);
    // Null when Index < 0 or no manual device exists; else Index mod the count.
    TKex9Device* GetManualDeviceWrapped(std::int32_t Index);

    std::int32_t AutoDeviceCount() const { return static_cast<std::int32_t>(AutoDevices.size()); }
    // Null without Direct3D. With no automatic device one is created for adapter 0 and
    // returned whatever Index is; otherwise the device at Index (EKListError when out
    // of range).
    TKex9Device* GetAutoDevice(std::int32_t Index);
    // A new automatic device on Adapter, HAL, default present parameters; its flags
    // copy the first automatic device's, or come from the adapter's caps (0x56 with
    // hardware transform and lighting and vertex shaders 1.1, else 0x26). Null without
    // Direct3D or when Adapter < 0.
    TKex9Device* CreateAutoDevice(std::int32_t Adapter);
    TKex9Device* GetDeviceForMonitor(TKMonitorHandle Monitor) {
        return FindOrCreateDeviceForMonitor(Monitor);
    }
    // The automatic device on Monitor's adapter, else a new one for the adapter driving
    // Monitor; null when no adapter drives it.
    TKex9Device* FindOrCreateDeviceForMonitor(TKMonitorHandle Monitor);
    // The last automatic device whose adapter's monitor is Monitor, or null.
    TKex9Device* FindAutoDeviceForMonitor(TKMonitorHandle Monitor);
    // The first adapter 0..100 whose monitor is Monitor, or -1.
    std::int32_t FindAdapterForMonitor(TKMonitorHandle Monitor);

    // The prepare-graph subscriber (see the header).
    void UpdateDevices(void* Sender, const TKVariant& Value);

    ex9::ComPtr<ex9::IDirect3D9> Direct3D;                    // null when Direct3D is not available
    std::vector<std::unique_ptr<TKex9Device>> ManualDevices;  // in creation order
    std::vector<std::unique_ptr<TKex9Device>> AutoDevices;    // the first is the primary device
    // Sender: the new primary device (a TKex9Device*), or null.
    TKEvent OnPrimaryDeviceChanged;
    // Sender: the device. Created fires once per device after its Direct3D device was
    // created or failed; Destroyed fires first in its destructor.
    TKEvent OnDeviceCreated;
    TKEvent OnDeviceDestroyed;

private:
    static void FreeLast(std::vector<std::unique_ptr<TKex9Device>>& List);
    // Before the first device: starts Direct3D and logs whether it started.
    void StartDirect3D();
    bool FStarted = false;
};

// The SDK version Gex9Base asks for: version 32 with the debug-information bit.
inline constexpr ex9::UINT KEx9SdkVersion = 0x80000020;

// EnsureGex9Base creates Gex9Base ("creating Gex9Base" in the start-up log; the core
// singletons are made sure of first); DestroyGex9Base frees it (unit finalization).
extern TKex9Base* Gex9Base;
void EnsureGex9Base();
void DestroyGex9Base();

}  // namespace zarn
