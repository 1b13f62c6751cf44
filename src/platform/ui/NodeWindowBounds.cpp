#include "platform/ui/NodeWindowBounds.h"

#include <QWidget>
#include <QWindow>

#include "core/patch/Actions.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchFactory.h"

namespace zarn {

bool UserCanPlace(const QWidget* Window) {
    const QWindow* handle = Window ? Window->windowHandle() : nullptr;
    return handle && handle->isExposed();
}

void StoreNodeWindowBounds(TKBigNode* Node, std::int32_t Left, std::int32_t Top, std::int32_t Width,
                           std::int32_t Height) {
    if (!Node || !GPatchFactory) return;
    const TKBounds bounds = MakeBounds(Left * KWindowTwips, Top * KWindowTwips, Width * KWindowTwips,
                                       Height * KWindowTwips);
    if (Node == GPatchFactory->RootPatch) {
        TKPatchAction* action = GPatchFactory->NewPatchAction("");
        if (!action) return;
        action->AddBounds(btWindow)->SetRect(bounds);
        GPatchFactory->PerformAction(action);
        return;
    }
    for (std::int32_t i = 0; i < Node->ParentPatchCount(); ++i) {
        auto* patch = dynamic_cast<TKPatch*>(Node->GetParentPatch(i));
        if (!patch) continue;
        TKPatchAction* action = patch->NewPatchAction();
        if (!action) continue;
        action->AddNode(Node->NodeId)->AddBounds(btWindow)->SetRect(bounds);
        GPatchFactory->PerformAction(action);
    }
}

}  // namespace zarn
