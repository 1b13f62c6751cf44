// The cluster's node managers. A boygroup node's manager turns the node's
// creation and destruction, the links drawn between boygroup nodes and the
// values a user sets into commander calls. An input of a boygroup node fed by
// a local node is not linked on the clients: GGlobalBoyGroup sends its values
// every frame they change, in the "NetworkSync" phase before the network
// polls and flushes.
#pragma once

#include <string>
#include <vector>

#include "core/network/NodeObservers.h"
#include "core/runtime/Events.h"

namespace zarn {

class TKNetworkCommander;

class TKClusterBoygroupManager : public TKBoygroupManager {
public:
    using TKBoygroupManager::TKBoygroupManager;
    void PinConnected(TKPin* Pin, TKPin* Source) override;
    void PinDisconnected(TKPin* Pin, TKPin* Source) override;
    void PinValuesChanged(TKPin* Pin, const std::string& Text) override;
    void NodeCreated(TKBasicNode* ANode) override;
    void NodeDestroyed(TKBasicNode* ANode) override;
    void PinLinked(TKPin* Pin, TKPin* Other) override;
    void PinUnlinked(TKPin* Pin, TKPin* Other) override;
    void PinRemoving(TKPin* Pin) override;

private:
    // Pin is an input of the observed node and Other an output.
    bool IsOwnInputFrom(TKPin* Pin, TKPin* Other) const;
};

class TKGlobalBoyGroupManager {
public:
    // Subscribes SyncPins to the main loop's "NetworkSync" phase at priority 0.
    TKGlobalBoyGroupManager();
    ~TKGlobalBoyGroupManager();
    TKGlobalBoyGroupManager(const TKGlobalBoyGroupManager&) = delete;
    TKGlobalBoyGroupManager& operator=(const TKGlobalBoyGroupManager&) = delete;

    // Appends Pin with an empty last-sent text (a pin can be listed twice).
    void AddPin(TKPin* Pin);
    // Removes Pin's first occurrence; an error when it is not listed.
    void RemovePin(TKPin* Pin);
    // Every listed input of Node goes, with a warning each.
    void RemoveNodePins(TKBasicNode* Node);
    // Takes Pin out without a word (the pin is going away).
    void ForgetPin(TKPin* Pin);
    // Sends the values of every listed pin that changed since it was last
    // sent, unreliably to every machine. Nothing without a commander.
    void SyncPins();

    std::int32_t Count() const { return static_cast<std::int32_t>(SyncedPins.size()); }
    std::vector<TKPin*> SyncedPins;
    std::vector<std::string> LastSent;

private:
    void HandleNetworkSync(void* Sender, const TKVariant& Value);
};

extern TKGlobalBoyGroupManager* GGlobalBoyGroup;

// The commander of the cluster mode, null while the mode is off (or the
// cluster layer is not started).
TKNetworkCommander* ClusterCommander();
void SetClusterCommander(TKNetworkCommander* Commander);

// Makes the cluster's managers the ones the node factory attaches, and
// GGlobalBoyGroup; Finalize undoes both.
void InitClusterManagers();
void FinalizeClusterManagers();

}  // namespace zarn
