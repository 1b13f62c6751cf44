// The program's own presence as a node: its task-bar button, its tray icon
// and its title. One instance at most; deleted, it removes the tray icon and
// brings the task-bar button back.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKZARNNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ZARN"; }
    static std::string GetCategory(const TKNodeClass&) { return "ZARN"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool IsSingleton(const TKNodeClass&) { return true; }
    TKZARNNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);

    // The tray tip holds at most this many characters of the title.
    static constexpr std::size_t KTipLength = 64;

    TKDiffValuePin* ShowInTaskbarPin;
    TKDiffValuePin* ShowInTrayPin;
    TKStringPin* TitlePin;

private:
    std::string FLastTitle;
};

// The first KTipLength characters of Title, never splitting a UTF-8 sequence.
std::string TrayTipFor(const std::string& Title);

void InitZarnNode();

}  // namespace zarn
