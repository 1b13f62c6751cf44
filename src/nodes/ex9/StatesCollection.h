// State collections: which states a piece of state-applying code touches, found by
// running that code once with recording setters. A layer with a chain of render-state
// nodes records once which states the chain sets (a mask), and then, every time it
// draws, saves those states (CaptureValues), lets the chain set its own values through
// the same setters (now leading to the device's state cache), draws, and writes the
// saved values back (Apply), so the next layer starts from the states as they were.
//
// The five setters have the state cache's signatures. While the collection records
// (Record, or after a Record made without a device) a setter registers its state and
// ignores the value: an entry is appended the first time a state is met, in that
// order, and a states block also reads the state's value from the cache then. Live,
// a setter passes the call to the device's state cache; without a device (or a device
// without a Direct3D device) it does nothing. Code that applies states into a
// collection calls these five setters and nothing else.
//
// CaptureValues and Apply walk the entries by kind (render states, texture-stage
// states, sampler states, textures, transforms) in recorded order, straight on the
// cache; neither allocates, so a layer's per-frame save and restore costs the walk and
// the cache's comparisons only. Lists are searched linearly: a chain touches a handful
// of states.
//
// TKex9StatesMask holds states without values (a layer's mask); TKex9StatesBlock holds
// the values the states had when it recorded and records again after every reset of
// its device, after the reset handlers of higher priority (the global default states).
//
// GUI thread only (render phase and device events).
#pragma once

#include <cstdint>
#include <vector>

#include "core/runtime/Events.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

class TKex9Device;
class TKex9DeviceStatesManager;

class TKex9StatesCollection {
public:
    struct TKRenderStateEntry {
        ex9::D3DRENDERSTATETYPE State;
        ex9::DWORD Value;
    };
    struct TKStageStateEntry {
        ex9::DWORD Stage;
        ex9::D3DTEXTURESTAGESTATETYPE Type;
        ex9::DWORD Value;
    };
    struct TKSamplerStateEntry {
        ex9::DWORD Sampler;
        ex9::D3DSAMPLERSTATETYPE Type;
        ex9::DWORD Value;
    };
    struct TKTextureEntry {
        ex9::DWORD Stage;
        ex9::ComPtr<ex9::IDirect3DBaseTexture9> Texture;
    };
    struct TKTransformEntry {
        ex9::D3DTRANSFORMSTATETYPE State;
        ex9::D3DMATRIX Matrix;
    };

    // RecordHandler is called by Record with the collection as Sender (a
    // TKex9StatesCollection*) and an empty value; it applies its states through the
    // collection's setters. NeedsRecord starts true.
    explicit TKex9StatesCollection(const KMethod& RecordHandler);
    virtual ~TKex9StatesCollection();
    TKex9StatesCollection(const TKex9StatesCollection&) = delete;
    TKex9StatesCollection& operator=(const TKex9StatesCollection&) = delete;

    // Every entry gone (texture references released).
    void Clear();
    // Device := ADevice; a device makes the setters live. Null changes only Device:
    // a collection that recorded without a device keeps recording until it gets one.
    void SetDevice(TKex9Device* ADevice);
    void InstallRecorders() { FRecording = true; }
    void RestoreSetters() { SetDevice(Device); }
    // Clear, the recording setters, the record handler, the live setters again,
    // NeedsRecord := false. An exception of the handler passes through with the live
    // setters back in place and NeedsRecord still set.
    virtual void Record();
    // The current value of every entry's state, read from the device's state cache.
    void CaptureValues();
    // Every entry's value written through the device's state cache.
    void Apply();

    // The setters are the recording ones: state-applying code registers every state
    // it may set, whatever its inputs say now.
    bool IsRecording() const { return FRecording; }
    // The state cache of Device; null without a device or Direct3D device.
    TKex9DeviceStatesManager* Cache() const;
    // The capability record of Device's cache; null without one.
    const ex9::D3DCAPS9* Caps() const;

    // --- the five setters -------------------------------------------------------
    ex9::HRESULT SetRenderState(ex9::D3DRENDERSTATETYPE State, ex9::DWORD Value);
    ex9::HRESULT SetTextureStageState(ex9::DWORD Stage, ex9::D3DTEXTURESTAGESTATETYPE Type, ex9::DWORD Value);
    ex9::HRESULT SetSamplerState(ex9::DWORD Sampler, ex9::D3DSAMPLERSTATETYPE Type, ex9::DWORD Value);
    ex9::HRESULT SetTexture(ex9::DWORD Stage, ex9::IDirect3DBaseTexture9* Texture);
    ex9::HRESULT SetTransform(ex9::D3DTRANSFORMSTATETYPE State, const ex9::D3DMATRIX* Matrix);

    std::int32_t EntryCount() const {
        return static_cast<std::int32_t>(RenderStates.size() + StageStates.size() + SamplerStates.size() +
                                         Textures.size() + Transforms.size());
    }

    KMethod OnRecord;
    bool NeedsRecord = true;
    std::vector<TKRenderStateEntry> RenderStates;
    std::vector<TKStageStateEntry> StageStates;
    std::vector<TKSamplerStateEntry> SamplerStates;
    std::vector<TKTextureEntry> Textures;
    std::vector<TKTransformEntry> Transforms;
    TKex9Device* Device = nullptr;
    bool WithoutValues = false;

private:
    void RecordRenderState(ex9::D3DRENDERSTATETYPE State);
    void RecordStageState(ex9::DWORD Stage, ex9::D3DTEXTURESTAGESTATETYPE Type);
    void RecordSamplerState(ex9::DWORD Sampler, ex9::D3DSAMPLERSTATETYPE Type);
    void RecordTexture(ex9::DWORD Stage);
    void RecordTransform(ex9::D3DTRANSFORMSTATETYPE State);

    bool FRecording = false;
};

// States with the values they had when recorded, bound to one device.
class TKex9StatesBlock : public TKex9StatesCollection {
public:
    // SetDevice(ADevice) and DeviceReset subscribed to its OnResetDevice at priority
    // -1.0. It does not record by itself.
    TKex9StatesBlock(TKex9Device* ADevice, const KMethod& RecordHandler);
    ~TKex9StatesBlock() override;

    // Records again (OnResetDevice).
    void DeviceReset(void* Sender, const TKVariant& Value);
};

// States without values: CaptureValues fills them before they are applied.
class TKex9StatesMask : public TKex9StatesCollection {
public:
    explicit TKex9StatesMask(const KMethod& RecordHandler);
};

}  // namespace zarn
