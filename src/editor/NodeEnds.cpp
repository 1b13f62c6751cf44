#include "editor/NodeEnds.h"

#include <QPointer>
#include <algorithm>
#include <QWidget>
#include <utility>
#include <vector>

#include "core/node/Node.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "editor/MainForm.h"
#include "platform/ui/PopupOwner.h"

namespace zarn {

namespace {

struct TKNodeEndListening {
    const void* Key;
    TKNodeEndListener Listener;
};

std::vector<TKNodeEndListening>& Listeners() {
    static std::vector<TKNodeEndListening> listeners;
    return listeners;
}

}  // namespace

void ListenToNodeEnds(const void* Key, TKNodeEndListener Listener) {
    StopListeningToNodeEnds(Key);
    Listeners().push_back({Key, std::move(Listener)});
}

void StopListeningToNodeEnds(const void* Key) {
    std::vector<TKNodeEndListening>& all = Listeners();
    for (auto it = all.begin(); it != all.end(); ++it)
        if (it->Key == Key) {
            all.erase(it);
            return;
        }
}

void TellNodeEnds(TKNode* Node) {
    if (!Node) return;
    // The typing fields of its own window or box (a patch's: every box in
    // it) let go without writing: the node they would write into goes.
    if (auto* big = dynamic_cast<TKBigNode*>(Node))
        if (auto* form = dynamic_cast<QWidget*>(big->Component)) DropPopupsOf(form);
    // Told from a copy: a listener may stop listening meanwhile; one that
    // stopped before its turn is not told.
    const std::vector<TKNodeEndListening> told = Listeners();
    for (const TKNodeEndListening& listening : told) {
        const std::vector<TKNodeEndListening>& now = Listeners();
        const bool still = std::any_of(now.begin(), now.end(),
                                       [&](const TKNodeEndListening& L) { return L.Key == listening.Key; });
        if (still) listening.Listener(Node);
    }
}

bool NodeWithin(const TKNode* Held, const TKNode* Ending) {
    if (!Held || !Ending) return false;
    // Up through the parent patches; a node shown in several patches is in
    // each of them. Bounded: nesting deeper than a patch file may hold ends.
    std::vector<const TKNode*> pending{Held};
    for (std::size_t visited = 0; !pending.empty() && visited < 100000; ++visited) {
        const TKNode* node = pending.back();
        pending.pop_back();
        if (node == Ending) return true;
        for (std::int32_t i = 0; i < node->ParentPatchCount(); ++i) pending.push_back(node->GetParentPatch(i));
    }
    return false;
}

void TakeOpenFieldsOf(TKPatchClass* Class) {
    if (!Class) return;
    std::vector<QPointer<QWidget>> windows;
    std::vector<TKPatch*> instances;
    for (std::int32_t i = 0; i < Class->InstanceCount(); ++i) {
        TKPatch* instance = Class->GetInstance(i);
        if (!instance) continue;
        instances.push_back(instance);
        if (auto* form = dynamic_cast<QWidget*>(instance->Component)) windows.emplace_back(form);
        // Its nodes' windows of their own (a box lies in the patch's window).
        for (std::int32_t c = 0; c < instance->ChildCount(); ++c)
            if (auto* big = dynamic_cast<TKBigNode*>(instance->GetChild(c)))
                if (auto* form = dynamic_cast<QWidget*>(big->Component); form && form->isWindow())
                    windows.emplace_back(form);
    }
    // (A node's name being typed on a canvas is no field of a close: it ends
    // when it is left, as a switch to another window leaves it.)
    for (const QPointer<QWidget>& window : windows)
        if (window) ClosePopupsOf(window);
    // The inspectors showing one of its nodes write what their rows hold.
    if (GMainForm)
        for (TKPatch* instance : instances) GMainForm->OnInspect.Call(static_cast<TKNode*>(instance), TKVariant("take"));
}

}  // namespace zarn
