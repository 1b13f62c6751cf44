// GlobalRenderState (EX9): changes the default Direct3D 9 states of every device.
// Instead of the program's defaults, every layer then starts from the states of the
// render-state and sampler-state chains linked to the node. One manager keeps a states
// block per device; each enabled node with a chain contributes its chains to every
// block. Turning a node off, deleting it or unlinking its chains restores the states
// it had changed.
//
// A block's recording undoes the global states it set last time (writing back the
// values it captured), records which states the active nodes set (capturing their
// values before any global state) and sets them on the device. It records every frame
// while a node is active, once more whenever the set of active nodes or their chains
// change, and after every reset of its device (after the device's default states). A
// device without a state cache (its creation failed) records nothing until its next
// successful reset.
//
// GUI thread only (prepare-graph phase, device events, pin connections).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Events.h"
#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/StateNodes.h"
#include "nodes/ex9/StatesCollection.h"

namespace zarn {

class TKex9GlobalRenderStatesBlock : public TKex9StatesBlock {
public:
    using TKex9StatesBlock::TKex9StatesBlock;
    // Restores the values captured at the last recording.
    ~TKex9GlobalRenderStatesBlock() override;
    // Undo, record (capturing), then the record handler once more with the live setters.
    // Nothing while the device has no state cache.
    void Record() override;
};

class TKex9GlobalRenderStateManager {
public:
    // Subscribes to Gex9Base's device events (Gex9Base must exist).
    TKex9GlobalRenderStateManager();
    // Unsubscribes while Gex9Base exists; the blocks restore their states as they go.
    ~TKex9GlobalRenderStateManager();
    TKex9GlobalRenderStateManager(const TKex9GlobalRenderStateManager&) = delete;
    TKex9GlobalRenderStateManager& operator=(const TKex9GlobalRenderStateManager&) = delete;

    // A new device gets a block, recorded at once.
    void DeviceCreated(void* Sender, const TKVariant& Value);
    // The last reference of a device frees its block.
    void DeviceDestroyed(void* Sender, const TKVariant& Value);
    // The blocks' record handler: OnRecord with the block as Sender.
    void FireRecord(void* Sender, const TKVariant& Value) { OnRecord.Call(Sender, Value); }
    // Record on every block, in device order.
    void RecordAll();

    TKex9DeviceList Devices;
    // Parallel to Devices.
    std::vector<std::unique_ptr<TKex9GlobalRenderStatesBlock>> Blocks;
    // Active nodes' ApplyGlobalStates; Sender: the block (a TKex9StatesCollection*).
    TKEvent OnRecord;
};

extern TKex9GlobalRenderStateManager* GGlobalRenderStateManager;
void EnsureGGlobalRenderStateManager();
void DestroyGGlobalRenderStateManager();

class TKex9GlobalRenderStatesNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GlobalRenderState"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9GlobalRenderStatesNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    // Inactive first (the devices get their states back), then the chains let go.
    void Destroy() override;

    // Applies the chains (slice 0 of each) into the block Sender; the sampler chain to
    // all 16 samplers.
    virtual void ApplyGlobalStates(void* Sender, const TKVariant& Value);
    // Subscribes to or leaves the manager's OnRecord, then records all devices.
    void SetActive(bool Value);

    TKNodePin* RenderStatePin;
    TKNodePin* SamplerStatePin;
    TKValuePin* EnabledPin;
    IKex9RenderState* RenderState = nullptr;
    IKex9SamplerState* SamplerState = nullptr;
    bool Active = false;

private:
    void Frame(void* Sender, const TKVariant& Value);
    void StatesChanged(void* Sender, const TKVariant& Value);
    void RenderStateConnected(void* Sender, const TKVariant& Value);
    void RenderStateDisconnected(void* Sender, const TKVariant& Value);
    void SamplerStateConnected(void* Sender, const TKVariant& Value);
    void SamplerStateDisconnected(void* Sender, const TKVariant& Value);
    // Chain := the chain interface of the node linked to Pin (none for a null pin), its
    // change handler moved from the old chain to the new one.
    void FollowChain(TKNodePin* Pin, IKex9State*& Chain);
    IKex9State* FRenderChain = nullptr;
    IKex9State* FSamplerChain = nullptr;
};

}  // namespace zarn
