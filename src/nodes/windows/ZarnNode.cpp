#include "nodes/windows/ZarnNode.h"

#include "core/node/NodeFactory.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/windows/ProgramPresence.h"

namespace zarn {

namespace {

// Keeps the title only: what a program without a desktop shows.
class TKTitleOnlyPresence final : public IKProgramPresence {
public:
    void SetShowInTaskbar(bool) override {}
    void SetTrayIcon(bool, const std::string&) override {}
    void SetTitle(const std::string& Title) override { FTitle = Title; }
    std::string Title() override { return FTitle; }

private:
    std::string FTitle = "zarn";
};

TKTitleOnlyPresence GTitleOnlyPresence;
IKProgramPresence* GProgramPresence = nullptr;

}  // namespace

IKProgramPresence& GetProgramPresence() { return GProgramPresence ? *GProgramPresence : GTitleOnlyPresence; }

void SetProgramPresence(IKProgramPresence* Presence) { GProgramPresence = Presence; }

std::string TrayTipFor(const std::string& Title) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < Title.size(); ++i) {
        // Continuation bytes belong to the character before them.
        if ((static_cast<unsigned char>(Title[i]) & 0xC0) == 0x80) continue;
        if (characters++ == TKZARNNode::KTipLength) return Title.substr(0, i);
    }
    return Title;
}

void TKZARNNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Show/Hide ZARN in the Taskbar and the Tray and give it a title");
}

TKZARNNode::TKZARNNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    ShowInTaskbarPin =
        TKDiffValuePin::New(this, "Show in TaskBar", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    ShowInTrayPin = TKDiffValuePin::New(this, "Show in Tray", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    TitlePin = TKStringPin::New(this, "Application Title", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine,
                                cmpsmSingle);
    FLastTitle = GetProgramPresence().Title();
    TitlePin->SetString(0, FLastTitle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKZARNNode, Frame));
}

void TKZARNNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    IKProgramPresence& presence = GetProgramPresence();
    if (TitlePin->IsSliceChanged(0) && TitlePin->GetString(0) != FLastTitle) {
        FLastTitle = TitlePin->GetString(0);
        presence.SetTitle(FLastTitle);
    }
    if (ShowInTaskbarPin->IsSliceChanged(0)) presence.SetShowInTaskbar(ShowInTaskbarPin->GetBoolean(0));
    if (ShowInTrayPin->IsSliceChanged(0)) {
        const bool show = ShowInTrayPin->GetBoolean(0);
        presence.SetTrayIcon(show, show ? TrayTipFor(presence.Title()) : std::string());
    }
}

void TKZARNNode::Destroy() {
    IKProgramPresence& presence = GetProgramPresence();
    presence.SetTrayIcon(false, std::string());
    presence.SetShowInTaskbar(true);
    TKNode::Destroy();
}

void InitZarnNode() { GNodeFactory->Register<TKZARNNode>(); }

}  // namespace zarn
