#include "core/patch/Patch.h"
#include "core/patch/PatchFolder.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/patch/Actions.h"
#include "core/patch/EditOperation.h"
#include "core/runtime/MainLoop.h"
#include "core/node/NodeFactory.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/network/NodeObservers.h"
#include "core/pins/NodePin.h"
#include "core/pins/Pin.h"
#include "utils/AnsiText.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

TKNode* GLastCreatedNode = nullptr;

namespace {

TKPatch* AsPatch(TKNode* Node) { return dynamic_cast<TKPatch*>(Node); }


// Whether Pin holds a link made in PatchClass. An input hears of its last
// link going (its unlink event) before it forgets the class that link was
// made in, so an input counts only while it still has a link.
bool HasLinkMadeIn(const TKPin* Pin, TKPatchClass* PatchClass) {
    if (!Pin->IsOutput() && Pin->GetLinkCount() == 0) return false;
    return Pin->HasLinkIn(PatchClass);
}

// "connect" / "disconnect" in the link messages.
const char* LinkVerb(bool Connect) { return Connect ? "connect" : "disconnect"; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

TKPatch::TKPatch(const TKNodeClass& AClass, TKNode* Parent, TKPatchClass* Class, std::int32_t Id)
    : TKBigNode(AClass, Parent, Id), PatchClass(Class) {
    const TKPatch* parentPatch = AsPatch(Parent);
    FParentClass = parentPatch ? parentPatch->PatchClass : nullptr;
    PatchClass->AddInstance(this, FParentClass);
    SetDescription(PatchClass->Name);
    State = 1;
    // One slice of its own: the published IO box pins never change its count.
    PatchPin = TKNodePin::New(this, "Patch", ZK_PIN_METHOD(this, TKPatch, EvaluatePatchPin), KMethod(),
                              KMethod(), cmpdOutput, GPatchOutSubType, cmpsmSingle, 0);
    PatchPin->SetEntryVisibility(0, 1);
    if (Parent) {
        TKPatch* parent = AsPatch(Parent);
        Depth = parent ? parent->Depth + 1 : 0;
    }
}

TKPatch* TKPatch::New(TKNode* Parent, TKPatchClass* Class, std::int32_t Id) {
    auto* patch = new TKPatch(NodeClassOf<TKPatch>(), Parent, Class, Id);
    patch->AfterConstruction();
    return patch;
}

void TKPatch::Destroy() {
    State = 2;
    DestroyComponent();
    // Links first, each output from its last link back: every link then
    // leaves the end of its lists. Freeing the children one by one would
    // take each consumer's link out of the front of a widely fanned
    // output's lists, once per consumer.
    for (std::int32_t i = Children.Count() - 1; i >= 0; --i)
        if (TKNode* child = GetChild(i)) child->UnlinkOutputs();
    for (std::int32_t i = Children.Count() - 1; i >= 0; --i)
        if (i < Children.Count()) DeleteChild(i);
    OnIOPinsChanged.Clear();
    TKBigNode::Destroy();
    if (GLastCreatedNode == this) GLastCreatedNode = nullptr;
    if (GPatchFactory && GPatchFactory->RootPatch == this) GPatchFactory->RootPatch = nullptr;
    TKPatchClass* patchClass = PatchClass;
    PatchClass = nullptr;
    if (patchClass) {
        patchClass->RemoveInstance(this, FParentClass);
        if (patchClass->InstanceCount() == 0 && !patchClass->FDestroying) delete patchClass;
    }
}

// Only the patch's own pin is marked: the IO box pins listed on the patch are
// their boxes' to evaluate.
void TKPatch::EvaluatePatchPin(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    PatchPin->RangeUpdated(From, To, true);
}

bool TKPatch::QueryInterface(TKInterfaceId Id, void*& Obj) {
    if (ProvideInterface<IKPatch>(this, Id, Obj)) return true;
    if (ProvideInterface<IKFileNode>(this, Id, Obj)) return true;
    return TKBigNode::QueryInterface(Id, Obj);
}

void TKPatch::GetFileName(std::string& Text) { Text = PatchClass ? PatchClass->FileName : std::string(); }

void TKPatch::GetName(std::string& Text) { Text = PatchClass ? PatchClass->Name : std::string(); }

// ---------------------------------------------------------------------------
// Children

TKNode* TKPatch::GetChild(std::int32_t Index) const {
    if (Index < 0 || Index >= Children.Count()) return nullptr;
    return Children.Get(Index);
}

std::int32_t TKPatch::IndexOfNodeId(std::int32_t Id) const {
    for (std::int32_t i = 0; i < Children.Count(); ++i)
        if (Children.Get(i)->NodeId == Id) return i;
    return -1;
}

TKNode* TKPatch::NodeById(std::int32_t Id) const {
    auto found = FById.find(Id);
    return found == FById.end() ? nullptr : found->second;
}

void TKPatch::DeleteChild(std::int32_t Index) {
    if (TKNode* node = GetChild(Index)) DeleteNode(node);
}

bool TKPatch::CanDeleteNode(std::int32_t Id) const {
    TKNode* node = NodeById(Id);
    return !node || node->CanDelete();
}

void TKPatch::AddChild(TKNode* Node) {
    Children.Add(Node);
    if (!FById.try_emplace(Node->NodeId, Node).second) ++FSharedIds;
}

void TKPatch::RemoveChild(TKNode* Node) {
    // Closing takes the children last first: searched from the end, that is
    // one step per child.
    for (std::int32_t i = Children.Count() - 1; i >= 0; --i)
        if (Children.Get(i) == Node) {
            Children.Delete(i);
            break;
        }
    auto found = FById.find(Node->NodeId);
    if (found == FById.end()) return;
    if (found->second != Node) {
        if (FSharedIds > 0) --FSharedIds;
        return;
    }
    FById.erase(found);
    if (FSharedIds == 0) return;
    // Two children sharing an id is a broken patch, but the other one must
    // stay reachable.
    for (std::int32_t i = 0; i < Children.Count(); ++i)
        if (Children.Get(i)->NodeId == Node->NodeId) {
            FById.emplace(Node->NodeId, Children.Get(i));
            --FSharedIds;
            break;
        }
}

void TKPatch::SubscribeToPatchMultiPass(TKNodeMultiPassEventEntry* Entry, bool Subscribe) {
    if (!Entry) return;
    const bool inEvent = Entry->Events().IndexOf(&MultiPassEvent) >= 0;
    if (Subscribe && !inEvent) Entry->AddToEvent(&MultiPassEvent);
    if (!Subscribe && inEvent) Entry->RemoveFromEvent(&MultiPassEvent);
    for (std::int32_t i = 0; i < ParentPatches.Count(); ++i)
        ParentPatches.Get(i)->SubscribeToPatchMultiPass(Entry, Subscribe);
}

// ---------------------------------------------------------------------------
// The class

bool TKPatch::HasAncestorFile(const std::string& FileName) const {
    return HasAncestorFileKey(PatchFileKey(FileName));
}

bool TKPatch::HasAncestorFileKey(const std::string& Key) const {
    if (PatchClass && PatchClass->FileNameKey == Key) return true;
    for (std::int32_t i = 0; i < ParentPatches.Count(); ++i)
        if (TKPatch* parent = AsPatch(ParentPatches.Get(i)))
            if (parent->HasAncestorFileKey(Key)) return true;
    return false;
}

TKPatchAction* TKPatch::NewPatchAction() { return PatchClass->NewPatchAction(); }

// ---------------------------------------------------------------------------
// Edit actions

void TKPatch::PerformAction(TKNodeAction* NodeAction) {
    if (auto* action = dynamic_cast<TKPatchAction*>(NodeAction)) {
        ConnectLinks(action, false);
        CreateNodes(action);
        ConnectLinks(action, true);
        TKBigNode::PerformAction(action);
        DeleteNodes(action);
        return;
    }
    PatchClass->AdoptViewState(NodeAction);
    TKBigNode::PerformAction(NodeAction);
}

void TKPatch::PerformTransientAction(TKPatchAction* Copy) {
    FReleasePerformed = true;
    try {
        PerformAction(Copy);
    } catch (...) {
        FReleasePerformed = false;
        throw;
    }
    FReleasePerformed = false;
}

void TKPatch::CreateNodes(TKPatchAction* Action) {
    const std::string& className = PatchClass->Name;
    const std::string classFolder =
        IsPatchFilePath(PatchClass->FileName) ? ExtractFilePath(PatchClass->FileName) : std::string();
    for (TKNodeAction* child = Action->FirstNode(); child; child = Action->NextNode()) {
        if (dynamic_cast<TKPatchAction*>(child)) continue;
        GLastCreatedNode = nullptr;
        if (!child->HasId()) {
            LogWarningFmt("didn't handle node without ID in patch %s.", className);
            continue;
        }
        if (child->IsDeleteMe()) continue;
        std::string name;
        std::int32_t id = 0;
        // Messages name the node by the id its file gave it (loading renumbers nodes).
        std::int32_t shownId = 0;
        TKNode* created = nullptr;
        try {
            id = child->GetId();
            shownId = PatchClass->FileNodeId(id);
            TKNode* node = NodeById(id);
            if (!node) {
                try {
                    name = child->GetNodeName();
                    // A name with a folder part is taken from the class's
                    // folder when a file is there; class names stay as they are.
                    std::string path = name;
                    if (IsAbsolutePath(name)) {
                        path = ToNativePath(name);
                    } else if (!classFolder.empty()) {
                        const std::string resolved = ResolveRelativePath(classFolder, name);
                        if (FileOrFolderExists(resolved)) path = resolved;
                    }
                    if (GNodeFactory && GNodeFactory->CanCreate(path)) {
                        const std::string managers =
                            Boygrouped ? std::string("boygroup") : child->GetManagers();
                        created = GNodeFactory->CreateNode(path, this, id, managers);
                        if (IKIOBox* box = QueryAs<IKIOBox>(created)) {
                            WatchIOBox(created, box, true);
                            UpdateIOPins(created);
                        }
                    } else if (std::string resolved;
                               GPatchFactory && GPatchFactory->CanInsertPatch(name, PatchClass, resolved)) {
                        created = GPatchFactory->CreatePatchNode(name, this, id, child->GetManagers());
                    } else if (GPatchFactory && HasPatchExtension(resolved)) {
                        LogIncludeCycle(name, shownId, PatchClass->FileChain(resolved));
                    }
                } catch (const std::exception& e) {
                    LogWarningFmt("didn't create node; [%s, %s (ID: %d)]: %s", className, name, shownId,
                                  e.what());
                    created = nullptr;
                }
                node = created;
            }
            if (node) {
                node->PerformAction(child);
                if (FReleasePerformed) child->DeleteChildNodes();
            } else {
                LogWarningFmt("couldn't find/create node %s (ID: %d) in patch %s. deleting action.", name,
                              shownId, className);
                Action->DeleteChild(child);
                --Action->ChildIterator;
            }
        } catch (const std::exception& e) {
            LogWarningFmt("[%s, %s (ID: %d)]: %s", className, name, shownId, e.what());
        }
        GLastCreatedNode = created;
    }
}

void TKPatch::LogIncludeCycle(const std::string& Name, std::int32_t ShownId,
                              const std::vector<std::string>& Chain) {
    if (Chain.empty()) return;
    std::string files;
    for (const std::string& file : Chain) files += file + " > ";
    LogWarningFmt("%s (ID: %d) in patch %s is not created: a patch cannot contain itself, and this one would "
                  "close the cycle %s%s.",
                  Name, ShownId, PatchClass->Name, files, Chain.front());
}

void TKPatch::ConnectLinks(TKPatchAction* Action, bool Connect) {
    const char* verb = LinkVerb(Connect);
    const bool firstInstance = PatchClass->GetInstance(0) == this;
    std::vector<TKLinkAction*> links;
    if (Connect) {
        links = LinksInConnectOrder(Action);
    } else {
        for (std::int32_t i = Action->ChildCount() - 1; i >= 0; --i)
            if (auto* link = dynamic_cast<TKLinkAction*>(Action->GetChild(i)); link && link->IsDeleteMe())
                links.push_back(link);
    }
    for (TKLinkAction* link : links) {
        try {
            const std::int32_t srcId = link->GetSrcNodeId();
            const std::int32_t dstId = link->GetDstNodeId();
            TKNode* srcNode = NodeById(srcId);
            TKNode* dstNode = NodeById(dstId);
            if (!srcNode || !dstNode) {
                LogWarningFmt("couldn't %s pins of unknown nodes. deleting action.", verb);
                Action->DeleteChild(link);
                continue;
            }
            const std::string srcPinName = link->GetSrcPinName();
            const std::string dstPinName = link->GetDstPinName();
            TKPin* srcPin = srcNode->FindPin(srcPinName, cmpdOutput);
            TKPin* dstPin = dstNode->FindPin(dstPinName, cmpdInput);
            if (!srcPin || !dstPin) {
                // A pin that may still come keeps its link: its node makes it once
                // the pin came (ChildPinsSettled), and a deletion goes through.
                if ((srcPin || srcNode->PinMayCome(srcPinName, cmpdOutput)) &&
                    (dstPin || dstNode->PinMayCome(dstPinName, cmpdInput)))
                    continue;
                LogWarningFmt("couldn't %s pins of nodes %s and %s. deleting action.", verb,
                              srcNode->GetDescription(), dstNode->GetDescription());
                Action->DeleteChild(link);
                continue;
            }
            if (Connect) {
                if (!srcPin->IsOutput()) {
                    LogWarningFmt("no output: %s", srcPin->GetQualifiedName(srcNode));
                } else if (!dstPin->IsInput()) {
                    LogWarningFmt("no input: %s", dstPin->GetQualifiedName(dstNode));
                } else {
                    bool linked = false;
                    try {
                        linked = srcPin->SetLink(dstPin, PatchClass, true);
                    } catch (const std::exception&) {
                        LogWarningFmt(
                            "an error occured while connecting output %s with input %s. deleting action.",
                            srcPin->GetQualifiedName(srcNode), dstPin->GetQualifiedName(dstNode));
                    }
                    if (!linked) Action->DeleteChild(link);
                }
            } else {
                try {
                    srcPin->Unlink(dstPin);
                } catch (const std::exception&) {
                    LogWarningFmt("couldn't disconnect pins %s and %s. they weren't connected.",
                                  srcPin->GetQualifiedName(srcNode), dstPin->GetQualifiedName(dstNode));
                }
                // The history must know what the input shows once it is
                // unlinked, unless the action gives it its values itself (an
                // undo gives back those the link had dropped).
                if (firstInstance) {
                    TKPinAction* pin = Action->GetOrAddNode(dstId)->GetOrAddPin(dstPinName);
                    if (!pin->HasValues()) dstPin->FillAction(dstNode, pin, papSliceCount | papValues);
                }
            }
        } catch (const std::exception&) {
            LogWarningFmt("couldn't %s pins (corrupt message). deleting action.", verb);
            Action->DeleteChild(link);
        }
    }
}

void TKPatch::ChildPinsSettled(TKNode* Child, const std::set<std::string>& Names) {
    if (!PatchClass || !PatchClass->Document) return;
    TKPatchAction* description = PatchClass->Document->GetPatchAction();
    if (!description) return;
    // The values kept for the pins that came, configuration pins first, as an edit
    // applies them.
    if (TKNodeAction* node = Names.empty() ? nullptr : description->FindNode(Child->NodeId))
        for (const bool config : {true, false})
            for (TKPinAction* pinAction = node->FirstChildOfClass<TKPinAction>(); pinAction;
                 pinAction = node->NextChildOfClass<TKPinAction>()) {
                if (Names.count(pinAction->GetPinName()) == 0) continue;
                TKPin* pin = Child->FindActionPin(pinAction);
                if (!pin || pin->IsConfig() != config) continue;
                try {
                    pin->ApplyAction(Child, pinAction);
                } catch (const std::exception&) {
                    LogWarningFmt("couldn't apply the values of pin %s.", pin->GetQualifiedName(Child));
                }
            }
    // The links kept for the node's pins.
    const bool firstInstance = PatchClass->GetInstance(0) == this;
    for (std::int32_t i = description->ChildCount() - 1; i >= 0; --i) {
        auto* link = dynamic_cast<TKLinkAction*>(description->GetChild(i));
        if (!link || link->IsDeleteMe() || !link->IsComplete()) continue;
        try {
            const std::int32_t srcId = link->GetSrcNodeId(), dstId = link->GetDstNodeId();
            if (srcId != Child->NodeId && dstId != Child->NodeId) continue;
            TKNode* srcNode = NodeById(srcId);
            TKNode* dstNode = NodeById(dstId);
            if (!srcNode || !dstNode) continue;
            const std::string srcPinName = link->GetSrcPinName(), dstPinName = link->GetDstPinName();
            TKPin* srcPin = srcNode->FindPin(srcPinName, cmpdOutput);
            TKPin* dstPin = dstNode->FindPin(dstPinName, cmpdInput);
            if (srcPin && dstPin) {
                bool linked = false;
                for (std::int32_t k = 0; k < dstPin->GetLinkCount() && !linked; ++k)
                    linked = dstPin->GetLink(k) == srcPin;
                if (!linked && srcPin->IsOutput() && dstPin->IsInput())
                    srcPin->SetLink(dstPin, PatchClass, true);
                continue;
            }
            if ((srcPin || srcNode->PinMayCome(srcPinName, cmpdOutput)) &&
                (dstPin || dstNode->PinMayCome(dstPinName, cmpdInput)))
                continue;
            LogWarningFmt("couldn't connect pins of nodes %s and %s. deleting action.",
                          srcNode->GetDescription(), dstNode->GetDescription());
            if (firstInstance) description->DeleteChild(link);
        } catch (const std::exception&) {
            LogWarningFmt("couldn't connect pins (corrupt message). deleting action.");
            if (firstInstance) description->DeleteChild(link);
        }
    }
}

// Each new link is checked for making a circle, by a search from both of its
// ends. Made in the order of a file (or of any large action), a batch of
// links can give both ends long paths before they meet, and every check walks
// them. Made with the sources first, a new link's input has no links leaving
// its node yet, and the check ends at once. The order can change the outcome
// only when the batch links an input twice (the later link replaces the
// earlier) or closes a circle (the last link made is refused): then the
// batch keeps the action's own order.
std::vector<TKLinkAction*> TKPatch::LinksInConnectOrder(TKPatchAction* Action) {
    std::vector<TKLinkAction*> order;
    for (std::int32_t i = Action->ChildCount() - 1; i >= 0; --i)
        if (auto* link = dynamic_cast<TKLinkAction*>(Action->GetChild(i)); link && !link->IsDeleteMe())
            order.push_back(link);
    constexpr std::size_t KReorderFrom = 64;
    if (order.size() < KReorderFrom) return order;
    std::unordered_map<const TKBasicNode*, std::int32_t> index;
    std::vector<const TKBasicNode*> nodes;
    auto indexOf = [&](const TKBasicNode* Node) {
        auto [it, added] = index.try_emplace(Node, static_cast<std::int32_t>(nodes.size()));
        if (added) nodes.push_back(Node);
        return it->second;
    };
    std::vector<std::pair<std::int32_t, std::int32_t>> edges;
    std::vector<std::int32_t> sourceOf;
    std::unordered_set<const TKPin*> inputs;
    try {
        for (TKLinkAction* link : order) {
            TKNode* src = NodeById(link->GetSrcNodeId());
            TKNode* dst = NodeById(link->GetDstNodeId());
            if (!src || !dst) return order;
            const TKPin* input = dst->FindPin(link->GetDstPinName(), cmpdInput);
            if (!input || !inputs.insert(input).second) return order;
            const std::int32_t s = indexOf(src);
            edges.emplace_back(s, indexOf(dst));
            sourceOf.push_back(s);
        }
    } catch (const std::exception&) {
        return order;  // the loop reports the broken link
    }
    // The links already made between these nodes count for circles too.
    const std::size_t batchNodes = nodes.size();
    for (std::size_t n = 0; n < batchNodes; ++n)
        for (std::int32_t o = 0; o < nodes[n]->Outputs.Count(); ++o) {
            const TKPin* output = nodes[n]->Outputs.Get(o);
            for (std::int32_t l = 0; l < output->Links.Count(); ++l) {
                auto it = index.find(output->Links.Get(l)->GetOwner());
                if (it != index.end()) edges.emplace_back(static_cast<std::int32_t>(n), it->second);
            }
        }
    // Kahn's order of the nodes; a node left over sits on a circle.
    std::vector<std::int32_t> incoming(nodes.size(), 0), first(nodes.size() + 1, 0), targets(edges.size());
    for (const auto& [from, to] : edges) {
        ++incoming[static_cast<std::size_t>(to)];
        ++first[static_cast<std::size_t>(from) + 1];
    }
    for (std::size_t n = 0; n < nodes.size(); ++n) first[n + 1] += first[n];
    std::vector<std::int32_t> fill(first.begin(), first.end() - 1);
    for (const auto& [from, to] : edges) targets[static_cast<std::size_t>(fill[static_cast<std::size_t>(from)]++)] = to;
    std::vector<std::int32_t> rank(nodes.size(), -1), ready;
    for (std::size_t n = 0; n < nodes.size(); ++n)
        if (incoming[n] == 0) ready.push_back(static_cast<std::int32_t>(n));
    std::int32_t ranked = 0;
    for (std::size_t r = 0; r < ready.size(); ++r) {
        const auto n = static_cast<std::size_t>(ready[r]);
        rank[n] = ranked++;
        for (std::int32_t e = first[n]; e < first[n + 1]; ++e)
            if (--incoming[static_cast<std::size_t>(targets[static_cast<std::size_t>(e)])] == 0)
                ready.push_back(targets[static_cast<std::size_t>(e)]);
    }
    if (static_cast<std::size_t>(ranked) < nodes.size()) return order;
    std::vector<std::size_t> positions(order.size());
    for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = k;
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t A, std::size_t B) {
        return rank[static_cast<std::size_t>(sourceOf[A])] < rank[static_cast<std::size_t>(sourceOf[B])];
    });
    std::vector<TKLinkAction*> sorted;
    sorted.reserve(order.size());
    for (std::size_t k : positions) sorted.push_back(order[k]);
    return sorted;
}

void TKPatch::DeleteNodes(TKPatchAction* Action) {
    for (TKNodeAction* child = Action->FirstNode(); child; child = Action->NextNode()) {
        if (dynamic_cast<TKPatchAction*>(child) || !child->IsDeleteMe()) continue;
        if (!child->HasId()) {
            LogWarningFmt("didn't handle node without ID in patch %s.", PatchClass->Name);
            continue;
        }
        std::int32_t id = -1;
        try {
            id = child->GetId();
            if (TKNode* node = NodeById(id)) DeleteNode(node);
        } catch (const std::exception&) {
            LogWarningFmt("something went wrong deleting node with ID %d in patch %s.", id, PatchClass->Name);
        }
    }
}

void TKPatch::DeleteNode(TKNode* Node) {
    if (!Node) return;
    const std::string className = Node->GetClass().ClassName();
    try {
        if (IKIOBox* box = QueryAs<IKIOBox>(Node)) WatchIOBox(Node, box, false);
        if (GLastCreatedNode == Node) GLastCreatedNode = nullptr;
        Node->RemoveParentPatch(this);
        if (GNodeFactory)
            GNodeFactory->ReleaseNode(Node);
        else
            Node->Free();
    } catch (const std::exception& e) {
        LogErrorFmt("%s while Deleting Node of Type %s", e.what(), className);
    }
}

void TKPatch::FillPatchAction(TKPatchAction* Action, bool Recording) {
    if (Recording && Action->IsCreateMe() && !Action->HasLocked()) Action->SetLocked(false);
    for (std::int32_t i = 0; i < Action->ChildCount(); ++i) {
        TKNodeAction* child = AsNodeChild(Action->GetChild(i));
        if (!child) continue;
        try {
            if (TKNode* node = NodeById(child->GetId())) node->fillNodeAction(child, Recording);
        } catch (const std::exception&) {
            LogWarningFmt("TKPatch.fillpatchaction: didn't handle node action without ID in patch %s.",
                          PatchClass->Name);
        }
    }
}

// ---------------------------------------------------------------------------
// IO boxes as pins of the patch

void TKPatch::WatchIOBox(TKNode* Node, IKIOBox* Box, bool Watch) {
    const KMethod nameChanged = KMethod::Of<&TKPatch::IONodeNameChanged>(this);
    const KMethod boundsChanged = KMethod::Of<&TKPatch::IONodeBoundsChanged>(this);
    const KMethod linked = KMethod::Of<&TKPatch::IOPinLinked>(this);
    const KMethod unlinked = KMethod::Of<&TKPatch::IOPinUnlinked>(this);
    if (Watch) {
        Node->OnDescriptiveNameChanged.Subscribe(nameChanged);
        Node->OnBoundsChanged.Subscribe(boundsChanged);
    } else {
        Node->OnDescriptiveNameChanged.Unsubscribe(nameChanged);
        Node->OnBoundsChanged.Unsubscribe(boundsChanged);
    }
    for (TKPin* pin : {Box->GetIOInputPin(), Box->GetIOOutputPin()}) {
        if (!pin) continue;
        if (Watch) {
            pin->OnLink.Subscribe(linked);
            pin->OnUnlink.Subscribe(unlinked);
        } else {
            pin->OnLink.Unsubscribe(linked);
            pin->OnUnlink.Unsubscribe(unlinked);
        }
    }
}

void TKPatch::UpdateIOPins(TKNode* IOBox) {
    IKIOBox* box = QueryAs<IKIOBox>(IOBox);
    if (!box) return;
    PublishIOPin(IOBox, box->GetIOInputPin());
    PublishIOPin(IOBox, box->GetIOOutputPin());
    OnIOPinsChanged.Call(IOBox);
}

void TKPatch::PublishIOPin(TKNode* IOBox, TKPin* Pin) {
    if (!Pin) return;
    const bool publish = !HasLinkMadeIn(Pin, PatchClass) && !IOBox->DescriptiveName.empty();
    Pin->SetEntryVisibility(Pin->IndexOfNode(IOBox), publish ? 2 : 3);
    const std::int32_t entry = Pin->IndexOfNode(this);
    if (!publish) {
        if (entry >= 0) Pin->RemoveFromNode(this);
    } else if (entry >= 0) {
        Pin->SetEntryName(entry, IOBox->DescriptiveName);
    } else {
        Pin->AddToNode(this, IOBox->DescriptiveName, IOBox->GetBounds(btNode).Left, 3, false);
    }
}

void TKPatch::IONodeNameChanged(void* Sender, const TKVariant&) {
    UpdateIOPins(static_cast<TKNode*>(Sender));
}

void TKPatch::IONodeBoundsChanged(void* Sender, const TKVariant& Value) {
    const auto type = static_cast<TKBoundsType>(Value.AsInteger());
    if (type != btNode && type != btBox) return;
    auto* node = static_cast<TKNode*>(Sender);
    IKIOBox* box = QueryAs<IKIOBox>(node);
    if (!box) return;
    const std::int32_t left = node->GetBounds(type).Left;
    for (TKPin* pin : {box->GetIOInputPin(), box->GetIOOutputPin()}) {
        if (!pin) continue;
        const std::int32_t entry = pin->IndexOfNode(this);
        if (entry >= 0) pin->SetEntryOrder(entry, left);
    }
}

void TKPatch::IOPinLinked(void* Sender, const TKVariant&) {
    if (auto* owner = dynamic_cast<TKNode*>(static_cast<TKPin*>(Sender)->GetOwner())) UpdateIOPins(owner);
}

void TKPatch::IOPinUnlinked(void* Sender, const TKVariant&) {
    if (auto* owner = dynamic_cast<TKNode*>(static_cast<TKPin*>(Sender)->GetOwner())) UpdateIOPins(owner);
}

// ---------------------------------------------------------------------------
// Queries

bool TKPatch::ContainsBoygroupedNodes() const {
    for (std::int32_t i = 0; i < Children.Count(); ++i) {
        TKNode* child = Children.Get(i);
        if (IsBoygroupNode(child)) return true;
        if (TKPatch* patch = AsPatch(child))
            if (patch->Boygrouped || patch->ContainsBoygroupedNodes()) return true;
    }
    return false;
}

void TKPatch::CountDebugStates(std::int32_t& On, std::int32_t& Off) const {
    for (std::int32_t i = 0; i < Children.Count() && !(On > 0 && Off > 0); ++i) {
        TKNode* child = Children.Get(i);
        if (TKPatch* patch = AsPatch(child))
            patch->CountDebugStates(On, Off);
        else if (child->Debug)
            ++On;
        else
            ++Off;
    }
}

bool TKPatch::HasMixedDebugStates() const {
    std::int32_t on = 0;
    std::int32_t off = 0;
    CountDebugStates(on, off);
    return on > 0 && off > 0;
}

// ---------------------------------------------------------------------------
// Node operations

bool TKPatch::CanDelete() { return PatchClass->CloseQuery(); }

std::string TKPatch::GetCaption() {
    const std::string& name = PatchClass->Name;
    std::string caption;
    if (IsPatchFilePath(name)) {
        caption = FileNameWithoutExtension(name);
    } else {
        // "root.znp ////" reads "root"; "////CLIENT" stays as it is.
        caption = ShownPatchName(name);
        const std::size_t dot = caption.rfind('.');
        if (dot != std::string::npos) caption.resize(dot);
    }
    if (CountOccurrences(caption, "(") == 1 && CountOccurrences(caption, ")") == 1)
        caption = TrimBlanks(caption.substr(0, caption.find('(')));
    // Paths on this system have no drives: the class's file can always be
    // named relative to the parent's folder when both are files.
    TKPatch* parent = ParentPatches.Count() > 0 ? AsPatch(ParentPatches.First()) : nullptr;
    if (parent && !(GPatchFactory && parent == GPatchFactory->SuperRoot) &&
        IsPatchFilePath(PatchClass->FileName) && IsPatchFilePath(parent->PatchClass->FileName))
        caption = "||||\xA0\xA0" + caption;
    return caption;
}

void TKPatch::SetDebug(bool Value) {
    if ((Debug != 0) == Value) return;
    if (GMainloop) {
        const KMethod sum = ZK_METHOD(this, TKPatch, SumChildTimes);
        if (Value)
            GMainloop->OnDebug.SubscribeAt(Depth + 10.0, sum);
        else
            GMainloop->OnDebug.Unsubscribe(sum);
    }
    TKBigNode::SetDebug(Value);
    for (std::int32_t i = 0; i < Children.Count(); ++i) Children.Get(i)->SetDebug(Value);
}

void TKPatch::SumChildTimes(void*, const TKVariant&) {
    for (std::int32_t i = 0; i < Children.Count(); ++i) EvaluationTicks += Children.Get(i)->EvaluationTicks;
}

void TKPatch::CreateComponent(TKControlParent Parent) {
    TKBigNode::CreateComponent(Parent);
    for (std::int32_t i = 0; i < Children.Count(); ++i) {
        auto* big = dynamic_cast<TKBigNode*>(Children.Get(i));
        if (big && big->ComponentMode == cmInABox) big->RequestComponentMode(cmInABox);
    }
    if (State == 1 && Component) Component->PerformAction(PatchClass->Document->GetPatchAction());
}

void TKPatch::Hide() {
    for (std::int32_t i = 0; i < Children.Count(); ++i) {
        auto* big = dynamic_cast<TKBigNode*>(Children.Get(i));
        if (big && big->ComponentMode == cmInABox) big->Hide();
    }
    TKBigNode::Hide();
}

std::string PatchFileFolder(const TKNode* Node) {
    const auto* patch = Node ? dynamic_cast<const TKPatch*>(Node->FirstParentPatch()) : nullptr;
    const std::string file = patch && patch->PatchClass ? patch->PatchClass->FileName : std::string();
    return IsAbsolutePath(file) ? ExtractFilePath(file) : std::string();
}

}  // namespace zarn
