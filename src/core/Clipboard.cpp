#include "core/Clipboard.h"

#include <utility>
#include <vector>

#include "core/Actions.h"
#include "core/PatchClass.h"
#include "core/PatchDocument.h"
#include "core/PatchFactory.h"

namespace zarn {

namespace {

TKPatchDocument* ClipboardDocument() {
    EnsurePatchFactory();
    return GPatchFactory->Clipboard;
}

}  // namespace

void CopyToClipboard(TKPatchClass* Class, std::span<const std::int32_t> Ids, int LinkMode) {
    TKPatchAction* copy = nullptr;
    Class->CurrentPatchAction()->CopyNodes(copy, LinkMode, Ids);
    if (copy == nullptr) return;
    // The copy lives in the class's document; the clipboard keeps its own.
    TKPatchDocument* clipboard = ClipboardDocument();
    TKPatchAction* held = clipboard->NewPatchAction();
    held->Import(copy);
    delete copy;
    clipboard->ReplacePatchAction(held);
}

void PasteFromClipboard(TKPatchClass* Class) {
    TKPatchAction* action = Class->NewPatchAction();
    action->Import(ClipboardDocument()->GetPatchAction());
    action->SetNodeName(Class->Name);
    for (TKNodeAction* node = action->FirstNode(); node != nullptr; node = action->NextNode())
        for (std::int32_t i = 0; i < node->ChildCount(); ++i)
            if (auto* bounds = dynamic_cast<TKBoundsAction*>(node->GetChild(i)))
                bounds->OffsetPosition(Class->PasteOffset.X, Class->PasteOffset.Y);
    Class->RenumberNodes(action);
    GPatchFactory->PerformAction(action);
}

TKPatchAction* BuildPasteValuesAction(TKPatchClass* Class, TKPatchAction* Source,
                                      std::span<const std::int32_t> Ids, bool WithLinks) {
    if (Ids.empty() || Source == nullptr) return nullptr;
    std::vector<TKNodeAction*> sources;
    for (std::int32_t i = 0; i < Source->ChildCount(); ++i)
        if (auto* node = dynamic_cast<TKNodeAction*>(Source->GetChild(i)); node != nullptr && node->TagName() == "NODE")
            sources.push_back(node);
    if (sources.empty()) return nullptr;
    TKPatchAction* action = Class->NewPatchAction();
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;  // (source id, target id)
    for (std::size_t k = 0; k < Ids.size(); ++k) {
        TKNodeAction* from = sources[k % sources.size()];
        TKNodeAction* target = action->AddNode(Ids[k]);
        for (std::int32_t i = 0; i < from->ChildCount(); ++i)
            if (auto* pin = dynamic_cast<TKPinAction*>(from->GetChild(i))) target->ImportChild(pin);
        if (from->HasId()) pairs.emplace_back(from->GetId(), Ids[k]);
    }
    if (WithLinks && !pairs.empty()) {
        for (std::int32_t i = 0; i < Source->ChildCount(); ++i) {
            auto* link = dynamic_cast<TKLinkAction*>(Source->GetChild(i));
            if (link == nullptr) continue;
            auto* copy = static_cast<TKLinkAction*>(action->ImportChild(link));
            for (const char* end : {"srcnodeid", "dstnodeid"}) {
                if (!copy->HasAttribute(end)) continue;
                const double id = copy->GetFloatAttr(end);
                for (const auto& [from, to] : pairs)
                    if (from == id) {
                        copy->ReplaceNumberAttr(end, from, to);
                        break;
                    }
            }
        }
    }
    return action;
}

void PasteValues(TKPatchClass* Class, std::span<const std::int32_t> Ids, bool WithLinks) {
    if (TKPatchAction* action =
            BuildPasteValuesAction(Class, ClipboardDocument()->GetPatchAction(), Ids, WithLinks))
        GPatchFactory->PerformAction(action);
}

}  // namespace zarn
