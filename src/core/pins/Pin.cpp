// TKPin as a member of the graph: construction, links and connections,
// sub-types, listing on nodes, change flags, text and edit actions. Slice
// counts and pull evaluation are in PinEvaluation.cpp.
#include "core/pins/Pin.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/node/BasicNode.h"
#include "core/node/Jumper.h"
#include "core/patch/Actions.h"
#include "core/pins/SliceIndex.h"
#include "core/types/SubType.h"
#include "utils/CommaText.h"
#include "utils/RepeatingPeriod.h"

namespace zarn {

const char* const ConnectResultTexts[9] = {
    "ok.",
    "the types of the pins don't match.",
    "the directions of the pins aren't compatible (e.g. an input can't connect to another input).",
    "one of the pins has no more free slot to put the cable in.",
    "the subtypes of the pins don't match.",
    "connecting the pins would lead to a circular shortcut. put in a framedelay at a position of your choice.",
    "the first node doesn't accept your connection.",
    "the second node doesn't accept your connection.",
    "direct show medias aren't compatible.",
};

std::int32_t TKPin::PinCount = 0;

// ---------------------------------------------------------------------------
// Shared names

namespace detail {

struct TKPinName::TKRecord {
    std::string Text;
    std::size_t Refs;
};

namespace {

// Never destroyed: pins freed while the program ends still give their names back.
struct TKPinNameTable {
    std::mutex Mutex;
    std::unordered_map<std::string_view, TKPinName::TKRecord*> Records;
};
TKPinNameTable& PinNames() {
    static auto* table = new TKPinNameTable();
    return *table;
}

}  // namespace

const std::string& TKPinName::Str() const {
    static const std::string empty;
    return FRecord ? FRecord->Text : empty;
}

void TKPinName::Assign(const std::string& Text) {
    if (FRecord ? FRecord->Text == Text : Text.empty()) return;
    TKRecord* record = nullptr;
    if (!Text.empty()) {
        TKPinNameTable& table = PinNames();
        std::lock_guard<std::mutex> lock(table.Mutex);
        auto found = table.Records.find(Text);
        if (found != table.Records.end()) {
            record = found->second;
            ++record->Refs;
        } else {
            record = new TKRecord{Text, 1};
            try {
                table.Records.emplace(record->Text, record);
            } catch (...) {
                delete record;
                throw;
            }
        }
    }
    Release();
    FRecord = record;
}

void TKPinName::Release() {
    TKRecord* record = std::exchange(FRecord, nullptr);
    if (!record) return;
    TKPinNameTable& table = PinNames();
    std::lock_guard<std::mutex> lock(table.Mutex);
    if (--record->Refs > 0) return;
    table.Records.erase(record->Text);
    delete record;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Construction and destruction

// Between the two phases the arguments wait in fields that only Create()
// gives their lasting values: the owner in UpstreamNode, the name in FName,
// the order in FOrder and the sub-type in SubType (the pin is not listed yet,
// has no connection and has not subscribed to the sub-type).
TKPin::TKPin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
             TKPinDirection ADirection, TKPinSliceMode ASliceMode, std::int32_t Order, TKSubType* ASubType)
    : TKObject(std::string()),
      FOrder(Order),
      SubType(ASubType),
      UpstreamNode(Owner),
      Direction(ADirection),
      SliceMode(ASliceMode) {
    FName.Assign(Name);
    ++PinCount;
    if (ADirection == cmpdConfiguration)
        OnChangeMethod = Method;
    else
        OnEvaluateMethod = Method;
    MaxLinks = ADirection == cmpdConfiguration ? 0 : ADirection == cmpdInput ? 1 : INT_MAX;
}

void TKPin::Create() {
    TKBasicNode* owner = std::exchange(UpstreamNode, nullptr);
    // The name stays where it is: listing on the owner keeps it there.
    const std::string name = FName.Str();
    const std::int32_t order = std::exchange(FOrder, 0);
    SetSubType(std::exchange(SubType, nullptr));
    CreationIndex = ++owner->PinCounter;
    AddToNode(owner, name, order, IsConfig() ? 1 : 3, false);
    SetDescription(owner->GetClassFullName() + "." + name);
    RequestedSliceCount = 1;
    ManualSliceCount = 1;
    SliceCount = 0;
    Resize(1);
    SetSliceMode(static_cast<TKPinSliceMode>(SliceMode));
    SetEntryName(0, name);
}

void TKPin::Destroy() {
    OnDestroy.Call(this);
    UnlinkAll();
    if (Connections.Count() > 0 || Links.Count() > 0)
        LogErrorFmt("trying to destroy connected pin %s", FDescription);
    Resize(0);
    SetSubType(nullptr);
    for (std::int32_t i = GetNodeCount() - 1; i >= 0; --i) {
        if (i < GetNodeCount()) RemoveFromNode(GetNode(i));
    }
}

void TKPin::Free() {
    Destroy();
    delete this;
}

TKPin::~TKPin() {
    delete FMoreEntries;
    if (FResetSlot) detail::GResetPins.Items[FResetSlot - 1] = nullptr;
    --PinCount;
}

const TKPinMethod& TKPin::GetMethod() const {
    return Direction == cmpdConfiguration ? OnChangeMethod : OnEvaluateMethod;
}

// ---------------------------------------------------------------------------
// Links

TKPin* TKPin::PickInputPin(TKPin* A, TKPin* B) {
    if (B && B->IsInput()) return B;
    if (A && A->IsInput()) return A;
    return nullptr;
}

TKPin* TKPin::PickOutputPin(TKPin* A, TKPin* B) {
    if (B && B->IsOutput()) return B;
    if (A && A->IsOutput()) return A;
    return nullptr;
}

TKConnectResult TKPin::CanConnect(TKPin* Other, bool Replacing) {
    if (!HasSameType(Other)) return cmcrTypeMismatch;
    TKPin* input = PickInputPin(this, Other);
    TKPin* output = PickOutputPin(this, Other);
    if (!input || !output) return cmcrDirectionMismatch;
    if (!(input->Links.Count() - (Replacing ? 1 : 0) < input->MaxLinks &&
          output->Links.Count() < output->MaxLinks))
        return cmcrNoFreeSlot;
    if (!SubTypeMatches(Other) && !Other->SubTypeMatches(this)) return cmcrSubTypeMismatch;
    if (ReachesPin(input->FOwner, input, output)) return cmcrCircular;
    AcceptConnect = 1;
    OnConnectRequest.Call(this, ObjectVariant(Other));
    if (AcceptConnect == 0) return cmcrFirstNodeRefuses;
    Other->AcceptConnect = 1;
    Other->OnConnectRequest.Call(Other, ObjectVariant(this));
    if (Other->AcceptConnect == 0) return cmcrSecondNodeRefuses;
    return cmcrOK;
}

namespace {

// Searches leave their marks on the pins they passed (FDownMark, FUpMark);
// each search has a number of its own, so no mark needs clearing.
std::uint32_t GReachSearch = 0;

}  // namespace

// Whether a path leads from Input to Target: from an input to each output of
// its node that depends on it, from an output along its links to the inputs
// they end at, and so on. Two searches answer it: one downstream from Input,
// one upstream from Target. Each alone is complete; they run a step each in
// turn and the first to end decides, so the cost is that of the cheaper side.
// Links made from the last to the first of a chain (as a file's are) find
// nothing upstream at once, where the downstream search walked the whole
// chain built so far for every link.
//
// Downstream, an output counts as visited only once it was followed: an
// output that does not depend on the input it was reached by may still depend
// on another input of its node, and reaching it through that one must follow
// it (marking it on the first encounter would let such a cycle be linked).
// Upstream likewise for inputs. Both walk with explicit stacks, so a chain of
// any length is searched without deep recursion.
bool TKPin::ReachesPin(TKBasicNode* Node, TKPin* Input, TKPin* Target) {
    if (!Node) return false;
    if (++GReachSearch == 0) ++GReachSearch;
    const std::uint32_t mark = GReachSearch;
    struct TKDownFrame {
        TKBasicNode* Node;
        TKPin* Input;
        std::int32_t OutputIndex;
        TKPin* Output;  // the output whose links are being followed, or null
        std::int32_t LinkIndex;
    };
    // Upstream: the nodes an output is listed on, the inputs of each that the
    // output depends on, and the outputs linked into each of those.
    struct TKUpFrame {
        TKPin* Output;
        std::int32_t EntryIndex;
        TKBasicNode* Node;  // the node whose inputs are being tried, or null
        std::int32_t InputIndex;
        TKPin* Input;  // the input whose links are being followed, or null
        std::int32_t LinkIndex;
    };
    std::vector<TKDownFrame> down{{Node, Input, 0, nullptr, 0}};
    std::vector<TKUpFrame> up{{Target, 0, nullptr, 0, nullptr, 0}};

    // One step downstream: true when Target is reached.
    auto stepDown = [&]() {
        TKDownFrame& frame = down.back();
        if (frame.Output) {
            if (frame.LinkIndex < frame.Output->Links.Count()) {
                TKPin* link = frame.Output->Links.Get(frame.LinkIndex++);
                if (link->FOwner) down.push_back({link->FOwner, link, 0, nullptr, 0});
                return false;
            }
            frame.Output = nullptr;
        }
        if (frame.OutputIndex < frame.Node->Outputs.Count()) {
            TKPin* output = frame.Node->Outputs.Get(frame.OutputIndex++);
            if (output->FDownMark == mark || !frame.Node->DependsOn(frame.Input, output)) return false;
            output->FDownMark = mark;
            if (output == Target) return true;
            frame.Output = output;
            frame.LinkIndex = 0;
            return false;
        }
        down.pop_back();
        return false;
    };
    // One step upstream: true when Input is reached, in the node the
    // downstream search starts from.
    auto stepUp = [&]() {
        TKUpFrame& frame = up.back();
        if (frame.Input) {
            if (frame.LinkIndex < frame.Input->Links.Count()) {
                TKPin* output = frame.Input->Links.Get(frame.LinkIndex++);
                if (output->FUpMark != mark) {
                    output->FUpMark = mark;
                    up.push_back({output, 0, nullptr, 0, nullptr, 0});
                }
                return false;
            }
            frame.Input = nullptr;
        }
        if (frame.Node) {
            if (frame.InputIndex < frame.Node->Inputs.Count()) {
                TKPin* input = frame.Node->Inputs.Get(frame.InputIndex++);
                // Downstream, a node is entered only through the inputs it owns.
                if (input->FOwner != frame.Node || input->FUpMark == mark) return false;
                if (!frame.Node->DependsOn(input, frame.Output)) return false;
                input->FUpMark = mark;
                if (input == Input && frame.Node == Node) return true;
                frame.Input = input;
                frame.LinkIndex = 0;
                return false;
            }
            frame.Node = nullptr;
        }
        if (frame.EntryIndex < frame.Output->GetNodeCount()) {
            frame.Node = frame.Output->GetNode(frame.EntryIndex++);
            frame.InputIndex = 0;
            return false;
        }
        up.pop_back();
        return false;
    };
    while (!down.empty() && !up.empty())
        if (stepDown() || (!down.empty() && stepUp())) return true;
    return false;
}

bool TKPin::SetLink(TKPin* Other, TKPatchClass* PatchClass, bool Linked) {
    TKPin* input = PickInputPin(this, Other);
    TKPin* output = PickOutputPin(this, Other);
    const char* action = Linked ? "connect" : "disconnect";
    if (!input || !output) {
        LogWarningFmt("tried to %s pins %s --> %s", action,
                      output ? output->FDescription : std::string("(not assigned)"),
                      input ? input->FDescription : std::string("(not assigned)"));
        return false;
    }
    ZK_ASSERT(input->FOwner && output->FOwner, "pins to link must be listed on a node");
    // The shorter list first, and from the end: one side of a widely fanned
    // output holds thousands of links, and the newest are undone first.
    const TKPinLinkList& shorter = Links.Count() <= Other->Links.Count() ? Links : Other->Links;
    const TKPinLinkList& longer = &shorter == &Links ? Other->Links : Links;
    const TKPin* inShorter = &shorter == &Links ? Other : this;
    const TKPin* inLonger = &shorter == &Links ? this : Other;
    const bool linked = shorter.LastIndexOf(inShorter) >= 0 && longer.LastIndexOf(inLonger) >= 0;
    if (Linked && linked) return true;
    const bool allowed =
        Linked ? (input->CanConnect(output, false) == cmcrOK && output->CanConnect(input, false) == cmcrOK)
               : linked;
    if (!allowed) {
        LogWarningFmt("tried to %s unmatching pins %s --> %s", action, output->FDescription,
                      input->FDescription);
        return false;
    }
    // A linked pin adopts the other's sub-type through these subscriptions.
    // A pin that keeps TKPin's AdoptSubType only adopts in SubTypeMode 2 (which
    // its node sets when it makes the pin): the others (most links) need none.
    const KMethod adoptThis = KMethod::Of<&TKPin::HandleAdoptSubType, TKPin>(this);
    const KMethod adoptOther = KMethod::Of<&TKPin::HandleAdoptSubType, TKPin>(Other);
    if (!Linked) {
        Links.Drop(Other);
        Other->Links.Drop(this);
        SyncLinks();
        Other->SyncLinks();
        Other->OnSubTypeChange.Unsubscribe(adoptThis);
        Other->OnSubTypeUpdate.Unsubscribe(adoptThis);
        OnSubTypeChange.Unsubscribe(adoptOther);
        OnSubTypeUpdate.Unsubscribe(adoptOther);
        AfterUnlink(Other);
        Other->AfterUnlink(this);
    } else {
        Links.Add(Other);
        Other->Links.Add(this);
        SyncLinks();
        Other->SyncLinks();
        input->UpstreamPin = output;
        input->LinkPatchClass = PatchClass;
        if (MayAdoptSubType()) {
            Other->OnSubTypeChange.Subscribe(adoptThis);
            Other->OnSubTypeUpdate.Subscribe(adoptThis);
        }
        if (Other->MayAdoptSubType()) {
            OnSubTypeChange.Subscribe(adoptOther);
            OnSubTypeUpdate.Subscribe(adoptOther);
        }
    }
    input->UpdateConnections(false);
    if (!Linked) {
        OnUnlink.Call(this, ObjectVariant(Other));
        Other->OnUnlink.Call(Other, ObjectVariant(this));
        input->UpstreamPin = input->Links.Count() > 0 ? input->Links.Get(0) : nullptr;
        input->LinkPatchClass = nullptr;
    } else {
        AfterLink(Other);
        Other->AfterLink(this);
        OnLink.Call(this, ObjectVariant(Other));
        Other->OnLink.Call(Other, ObjectVariant(this));
    }
    return true;
}

void TKPin::UnlinkObject(TKObject* Other) {
    auto* pin = dynamic_cast<TKPin*>(Other);
    ZK_ASSERT(pin, "only pins can be unlinked from a pin");
    Unlink(pin);
}

void TKPin::UnlinkAll() {
    for (std::int32_t i = Links.Count() - 1; i >= 0; --i) {
        if (i < Links.Count()) Links.Get(i)->Unlink(this);
    }
    for (std::int32_t i = Connections.Count() - 1; i >= 0; --i) {
        if (i < Connections.Count()) Connections.Get(i)->Disconnect(this);
    }
}

bool TKPin::HasLinkIn(TKPatchClass* PatchClass) const {
    if (Direction != cmpdOutput) return LinkPatchClass == PatchClass;
    for (std::int32_t i = 0; i < Links.Count(); ++i)
        if (Links.Get(i)->HasLinkIn(PatchClass)) return true;
    return false;
}

void TKPin::AfterLink(TKPin*) {}
void TKPin::AfterUnlink(TKPin*) {}

// ---------------------------------------------------------------------------
// Connections

void TKPin::AddConnection(TKPin* Other) {
    Connections.Add(Other);
    SyncConnections();
    if (IsInput()) UpstreamNode = Other->FOwner;
    if (SubTypeMode == 2) SetSubType(Other->SubType);
    SetSliceMode(static_cast<TKPinSliceMode>(SliceMode));
    ResetCache();
    OnConnect.Call(this, ObjectVariant(Other));
}

void TKPin::RemoveConnection(TKPin* Other) {
    const std::int32_t index = Connections.LastIndexOf(Other);
    if (index < 0)
        LogError("tried to disconnect disconnected pins");
    else
        Connections.RemoveAt(index);
    SyncConnections();
    if (IsInput() && (SliceMode == cmpsmSingle || SliceMode == cmpsmManual))
        RequestedSliceCount = ManualSliceCount;
    SetSliceMode(static_cast<TKPinSliceMode>(SliceMode));
    ResetCache();
    OnDisconnect.Call(this, ObjectVariant(Other));
    UpstreamNode = nullptr;
}

void TKPin::SetConnected(TKPin* Other, bool Connected) {
    TKPin* input = PickInputPin(this, Other);
    TKPin* output = PickOutputPin(this, Other);
    if (!input || !output) return;
    if (Connected) {
        output->AddConnection(input);
        input->AddConnection(output);
    } else {
        input->RemoveConnection(output);
        output->RemoveConnection(input);
    }
}

void TKPin::CollectConnectionSources(TKPin* P, std::vector<TKPin*>& Sources) {
    bool replaced = false;
    if (TKBasicNode* node = P->FOwner) {
        for (std::int32_t i = 0; i < node->JumperCount(); ++i) {
            TKJumper* jumper = node->GetJumper(i);
            if (jumper->OutputPin != P) continue;
            if (P->IsNodePin()) replaced = true;
            if (jumper->Enabled) {
                TKPin* in = jumper->InputPin;
                for (std::int32_t l = 0; l < in->Links.Count(); ++l) {
                    CollectConnectionSources(in->Links.Get(l), Sources);
                    replaced = true;
                }
            }
        }
    }
    if (!replaced) Sources.push_back(P);
}

void TKPin::UpdateConnections(bool Force) {
    if (Direction == cmpdInput) {
        std::vector<TKPin*> sources;
        for (std::int32_t i = 0; i < Links.Count(); ++i) CollectConnectionSources(Links.Get(i), sources);
        std::vector<TKPin*> old(Connections.Items(), Connections.Items() + Connections.Count());
        for (std::size_t i = sources.size(); i-- > 0;) {
            auto found = std::find(old.begin(), old.end(), sources[i]);
            if (found != old.end()) {
                old.erase(found);
                sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        for (TKPin* pin : old) SetConnected(pin, false);
        for (TKPin* pin : sources) SetConnected(pin, true);
    }
    if (!Force && !IsJumpered()) return;
    if (Direction == cmpdInput) {
        if (!FOwner) return;
        for (std::int32_t i = 0; i < FOwner->JumperCount(); ++i) {
            TKJumper* jumper = FOwner->GetJumper(i);
            if (jumper->Enabled && jumper->InputPin == this) jumper->OutputPin->UpdateConnections(false);
        }
    } else if (Direction == cmpdOutput) {
        for (std::int32_t i = 0; i < Links.Count(); ++i) Links.Get(i)->UpdateConnections(false);
    }
}

bool TKPin::IsJumpered() const {
    if (!FOwner) return false;
    for (std::int32_t i = 0; i < FOwner->JumperCount(); ++i) {
        const TKJumper* jumper = FOwner->GetJumper(i);
        if (jumper->Enabled && (jumper->InputPin == this || jumper->OutputPin == this)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Sub-types

// The pins that use one sub-type. A shared sub-type (every real-valued pin
// has the same one) would otherwise hold two subscriptions per pin; this
// record holds one to each of its events and tells its pins in turn, as the
// event tells its subscribers: pins that join while it tells are told too,
// pins that leave are not, and a pin's failure is logged as the event logs a
// subscriber's and does not keep the others from hearing. A record lives as
// long as its sub-type has pins. GUI thread, like the events.
class TKSubTypeUsers {
public:
    static void Join(TKPin* Pin, TKSubType* SubType) {
        auto found = Records().find(SubType);
        TKSubTypeUsers* users = found != Records().end() ? found->second : nullptr;
        if (!users) {
            users = new TKSubTypeUsers(SubType);
            try {
                Records().emplace(SubType, users);
            } catch (...) {
                users->Free();
                throw;
            }
        }
        Pin->FSubTypeSlot = static_cast<std::int32_t>(users->FPins.size());
        users->FPins.push_back(Pin);
    }
    static void Leave(TKPin* Pin, TKSubType* SubType) {
        auto found = Records().find(SubType);
        if (found == Records().end() || Pin->FSubTypeSlot < 0) return;
        TKSubTypeUsers* users = found->second;
        const auto slot = static_cast<std::size_t>(Pin->FSubTypeSlot);
        if (users->FTelling > 0) {
            // Closed once the telling is over: the places of the pins still to hear stay put.
            Pin->FSubTypeSlot = -1;
            users->FPins[slot] = nullptr;
            users->FGaps = true;
            return;
        }
        TKPin* last = users->FPins.back();
        users->FPins[slot] = last;
        last->FSubTypeSlot = static_cast<std::int32_t>(slot);
        Pin->FSubTypeSlot = -1;
        users->FPins.pop_back();
        if (users->FPins.empty()) users->Free();
    }

private:
    explicit TKSubTypeUsers(TKSubType* ASubType) : FSubType(ASubType) {
        FSubType->OnChange.Subscribe(KMethod::Of<&TKSubTypeUsers::Changed, TKSubTypeUsers>(this));
        FSubType->OnDestroy.Subscribe(KMethod::Of<&TKSubTypeUsers::Destroyed, TKSubTypeUsers>(this));
    }
    // Never destroyed, like the sub-types that outlive every pin.
    static std::unordered_map<const TKSubType*, TKSubTypeUsers*>& Records() {
        static auto* records = new std::unordered_map<const TKSubType*, TKSubTypeUsers*>();
        return *records;
    }
    // A sub-type that is going (its destructor tells its end) is left alone:
    // its events go with it.
    void Free() {
        if (!FGone) {
            FSubType->OnChange.Unsubscribe(KMethod::Of<&TKSubTypeUsers::Changed, TKSubTypeUsers>(this));
            FSubType->OnDestroy.Unsubscribe(KMethod::Of<&TKSubTypeUsers::Destroyed, TKSubTypeUsers>(this));
        }
        Records().erase(FSubType);
        delete this;
    }
    void Changed(void* Sender, const TKVariant& Value) { Tell(&TKPin::HandleSubTypeUpdate, Sender, Value); }
    void Destroyed(void* Sender, const TKVariant& Value) {
        FGone = true;
        Tell(&TKPin::HandleSubTypeDestroy, Sender, Value);
    }
    void Tell(void (TKPin::*Handler)(void*, const TKVariant&), void* Sender, const TKVariant& Value) {
        ++FTelling;
        for (std::size_t i = 0; i < FPins.size(); ++i) {
            TKPin* pin = FPins[i];
            if (!pin) continue;
            try {
                (pin->*Handler)(Sender, Value);
            } catch (const std::exception& E) {
                EnsureLog();
                GLog->WarningFmt("[%s]: %s", "event.call: error occured in " + KClassName(typeid(*pin)),
                                 E.what());
            } catch (...) {
                --FTelling;
                throw;
            }
        }
        if (--FTelling > 0) return;
        if (FGaps) {
            FGaps = false;
            std::size_t kept = 0;
            for (TKPin* pin : FPins) {
                if (!pin) continue;
                pin->FSubTypeSlot = static_cast<std::int32_t>(kept);
                FPins[kept++] = pin;
            }
            FPins.resize(kept);
        }
        if (FPins.empty()) Free();
    }

    TKSubType* FSubType;
    std::vector<TKPin*> FPins;  // null: left while the record was telling
    std::int32_t FTelling = 0;
    bool FGaps = false;
    bool FGone = false;
};

void TKPin::SetSubType(TKSubType* Value) {
    if (Value == SubType) return;
    TKSubType* old = SubType;
    if (old) TKSubTypeUsers::Leave(this, old);
    SubType = Value;
    if (Value) TKSubTypeUsers::Join(this, Value);
    if (old && Value) SubTypeReplaced(old);
    OnSubTypeChange.Call(this);
    OnSubTypeUpdate.Call(this);
}

void TKPin::HandleSubTypeUpdate(void*, const TKVariant&) {
    if (SubType) SubTypeUpdated();
    OnSubTypeUpdate.Call(this);
}

void TKPin::HandleSubTypeDestroy(void*, const TKVariant&) { SetSubType(nullptr); }

void TKPin::HandleAdoptSubType(void* Sender, const TKVariant&) { AdoptSubType(static_cast<TKPin*>(Sender)); }

void TKPin::SubTypeReplaced(TKSubType*) {}
void TKPin::SubTypeUpdated() {}

void TKPin::AdoptSubType(TKPin* Source) {
    if (AdoptingSubType != 0 || SubTypeMode != 2 || !Source) return;
    AdoptingSubType = 1;
    try {
        SetSubType(Source->SubType);
    } catch (...) {
        AdoptingSubType = 0;
        throw;
    }
    AdoptingSubType = 0;
}

std::string TKPin::GetSubTypeName() const {
    return SubType ? SubType->GetDescription() : std::string("NO SUBTYPE");
}

bool TKPin::SubTypesMatch(TKPin* Input, TKPin* Output) {
    if (Input->SubType == Output->SubType) return true;
    return Input->SubType && Input->SubType->IsCompatible(Output->SubType);
}

bool TKPin::SubTypeMatches(TKPin* Other) {
    TKPin* input = PickInputPin(this, Other);
    TKPin* output = PickOutputPin(this, Other);
    if (input && output && SubTypesMatch(input, output)) return true;
    return SubTypeMode != 0 || Other->SubTypeMode != 0;
}

bool TKPin::HasSameType(TKPin* Other) { return GetTypeClass() == Other->GetTypeClass(); }

// ---------------------------------------------------------------------------
// Listing on nodes

void TKPin::AddToNode(TKBasicNode* Node, const std::string& Name, std::int32_t Order, std::uint8_t Visibility,
                      bool AtFront) {
    TKPinEntry entry{Node, Name, Order, Visibility};
    if (!FOwner) {
        FOwner = Node;
        FName.Assign(entry.Name);
        FOrder = Order;
        FVisibility = Visibility;
    } else {
        if (!FMoreEntries) FMoreEntries = new std::vector<TKPinEntry>();
        if (AtFront) {
            // The new entry becomes the owner's; the old one moves to the front of the others.
            FMoreEntries->insert(FMoreEntries->begin(), TKPinEntry{FOwner, FName.Str(), FOrder, FVisibility});
            FOwner = Node;
            FName.Assign(entry.Name);
            FOrder = Order;
            FVisibility = Visibility;
        } else {
            FMoreEntries->push_back(std::move(entry));
        }
    }
    Node->AddPin(this);
}

void TKPin::RemoveFromNode(TKBasicNode* Node) {
    const std::int32_t index = IndexOfNode(Node);
    if (index < 0) return;
    Node->RemovePin(this);
    if (index == 0) {
        if (FMoreEntries) {
            TKPinEntry& next = FMoreEntries->front();
            FOwner = next.Node;
            FName.Assign(next.Name);
            FOrder = next.Order;
            FVisibility = next.Visibility;
            FMoreEntries->erase(FMoreEntries->begin());
        } else {
            FOwner = nullptr;
            FName.Clear();
            FOrder = 0;
            FVisibility = 0;
        }
    } else {
        FMoreEntries->erase(FMoreEntries->begin() + (index - 1));
    }
    if (FMoreEntries && FMoreEntries->empty()) {
        delete FMoreEntries;
        FMoreEntries = nullptr;
    }
}

std::int32_t TKPin::IndexOfNode(const TKBasicNode* Node) const {
    if (!FOwner) return -1;
    if (FOwner == Node) return 0;
    if (FMoreEntries)
        for (std::size_t i = 0; i < FMoreEntries->size(); ++i)
            if ((*FMoreEntries)[i].Node == Node) return static_cast<std::int32_t>(i + 1);
    return -1;
}

std::string TKPin::GetEntryName(std::int32_t Index) const {
    if (Index < 0 || Index >= GetNodeCount()) return std::string();
    return Index == 0 ? FName.Str() : MoreEntry(Index).Name;
}

void TKPin::SetEntryName(std::int32_t Index, const std::string& Name) {
    if (Index < 0 || Index >= GetNodeCount()) return;
    if (Index == 0)
        FName.Assign(Name);
    else
        MoreEntry(Index).Name = Name;
    if (Index == 0 && FOwner) SetDescription(FOwner->GetClassFullName() + "." + Name);
}

std::int32_t TKPin::GetEntryOrder(std::int32_t Index) const {
    if (Index < 0 || Index >= GetNodeCount()) return 0;
    return Index == 0 ? FOrder : MoreEntry(Index).Order;
}

void TKPin::SetEntryOrder(std::int32_t Index, std::int32_t Order) {
    if (Index < 0 || Index >= GetNodeCount()) return;
    (Index == 0 ? FOrder : MoreEntry(Index).Order) = Order;
    TKBasicNode* node = GetNode(Index);
    node->PinOrderChanged(this);
    node->OnPinsChanged.Call(this, TKVariant(3));
}

std::uint8_t TKPin::GetEntryVisibility(std::int32_t Index) const {
    if (Index < 0 || Index >= GetNodeCount()) return 0;
    return Index == 0 ? FVisibility : MoreEntry(Index).Visibility;
}

void TKPin::SetEntryVisibility(std::int32_t Index, std::uint8_t Visibility) {
    if (Index < 0 || Index >= GetNodeCount()) return;
    (Index == 0 ? FVisibility : MoreEntry(Index).Visibility) = Visibility;
    GetNode(Index)->OnPinsChanged.Call(this, TKVariant(5));
}

bool TKPin::MatchesName(const TKBasicNode* Node, const std::string& Name, TKPinDirection ADirection) const {
    const std::int32_t index = IndexOfNode(Node);
    return index >= 0 && Direction == ADirection &&
           (index == 0 ? FName.Str() : MoreEntry(index).Name) == Name;
}

bool TKPin::MatchesPin(const TKBasicNode* Node, const std::string& Name, const TKPin* Pattern) const {
    return MatchesName(Node, Name, static_cast<TKPinDirection>(Pattern->Direction)) &&
           typeid(*this) == typeid(*Pattern);
}

std::string TKPin::GetQualifiedName(const TKBasicNode* Node) const {
    return Node->GetDescription() + "." + GetEntryName(IndexOfNode(Node));
}

// ---------------------------------------------------------------------------
// Change flags

void TKPin::MarkAllSlicesChanged() {
    Changed = 1;
    SyncChanged = 1;
}

void TKPin::MarkSliceChanged(std::int32_t) {
    Changed = 1;
    SyncChanged = 1;
}

void TKPin::MarkSlicesChanged(std::int32_t, std::int32_t) {
    Changed = 1;
    SyncChanged = 1;
}

void TKPin::MarkChanged() {
    Changed = 1;
    SyncChanged = 1;
}

void TKPin::ClearSliceChanged(std::int32_t) {}
void TKPin::ClearSlicesChanged() {}

// ---------------------------------------------------------------------------
// Values as text. Numbers are written and read with "." whatever the locale
// (the typed pins convert without consulting it), so no separator is switched here.

std::string TKPin::GetSliceDisplayText(std::int32_t Slice) { return GetSliceText(Slice); }

std::string TKPin::GetValuesText() {
    Update(false);
    const std::int32_t count = GetDistinctSliceCount();
    TKCommaTextWriter writer;
    for (std::int32_t i = 0; i < count; ++i) writer.Add(GetSliceText(i));
    return writer.Finish();
}

void TKPin::SetValuesText(const std::string& Text) {
    const std::vector<std::string> items = SplitCommaText(Text);
    ForceSliceCount(static_cast<std::int32_t>(items.size()));
    MarkAllSlicesChanged();
    for (std::int32_t i = 0; i < RequestedSliceCount && i < static_cast<std::int32_t>(items.size()); ++i)
        SetSliceText(i, items[static_cast<std::size_t>(i)]);
}

std::string TKPin::GetHintText() {
    Update(false);
    const std::int32_t distinct = GetDistinctSliceCount();
    std::string text;
    if (distinct == 0) {
        text = std::string(EmptySliceText);
    } else {
        std::string first = GetSliceText(0);
        if (distinct == 1) {
            text = first;
        } else {
            if (first.find_first_of("\r\n") != std::string::npos) first = "\r\n" + first;
            text = Format("(%d): %s", distinct, first);
        }
    }
    if (IsNodePin()) {
        if (SubType) text += "\r\n" + SubType->GetDescription();
        if (Connections.Count() > 0) {
            text += "\r\n" + Connections.Get(0)->FDescription;
            for (std::int32_t i = 1; i < Connections.Count() && i < 3; ++i)
                text += ", " + Connections.Get(i)->FDescription;
            if (Connections.Count() > 3) text += "...";
        }
    }
    return text;
}

// ---------------------------------------------------------------------------
// Edit actions

TKPinValueCoding TKPin::GetValueCoding() const { return pvcCommaText; }

namespace {
// Node pins have no text form, and an unlinked node input has one slice: a
// count or values an older file gave a node pin are no part of it. Taken, a count of
// 16,777,216 on a Translate's "Transform In" made the node put out as many
// transforms (2.7 GB, a first frame of 28 s), and the save wrote the count
// back with empty values. Loaded files keep loading; the element forgets them,
// so no save writes them again.
void DropNodePinValues(TKPinAction* PinAction) {
    PinAction->RemoveAttribute("slicecount");
    PinAction->RemoveAttribute("values");
    PinAction->RemoveAttribute("slices");
    PinAction->ClearValues();
    PinAction->ClearSliceIndices();
}
}  // namespace

void TKPin::FillAction(TKBasicNode* Node, TKPinAction* PinAction, std::uint32_t Parts) {
    if (Parts & papType) {
        PinAction->SetPinType(static_cast<TKPinDirection>(Direction));
        const std::uint8_t visibility = GetEntryVisibility(IndexOfNode(Node));
        if (Direction != cmpdConfiguration && visibility != 0) PinAction->SetVisibility(visibility);
    }
    if (IsNodePin()) {
        DropNodePinValues(PinAction);
        return;
    }
    if (!(Direction == cmpdConfiguration || (Direction == cmpdInput && !IsConnected()))) return;
    if (Parts & papSliceCount) {
        Node->PrepareSliceCount(this);
        if (!(Parts & papType)) CallPrepare();
        PinAction->SetSliceCount(RequestedSliceCount);
    }
    if (Parts & papValues) {
        if (!(Parts & papType)) Update(false);
        // Every slice's value, so the element's slice indices (a file's
        // "slices", a one-slice edit) no longer apply: kept, they would send
        // these values to other slices on the next load, redo or undo.
        PinAction->ClearValues();
        PinAction->ClearSliceIndices();
        // Many slices that repeat their first ones are described by those and
        // the count, which loads the same slices: a save of 16,777,216 slices
        // made every text (a minute and gigabytes for colours) for a file
        // larger than a patch file may be.
        std::int32_t written = RequestedSliceCount;
        if ((Parts & papSliceCount) && std::cmp_greater(RequestedSliceCount, KWrittenWholeUpTo))
            written = static_cast<std::int32_t>(RepeatingPeriod(
                static_cast<std::size_t>(RequestedSliceCount), [this](std::size_t A, std::size_t B) {
                    return SameSliceText(static_cast<std::int32_t>(A), static_cast<std::int32_t>(B));
                }));
        for (std::int32_t i = 0; i < written; ++i) PinAction->AddValue(GetSliceText(i));
        PinAction->SetSourcePin(this, GetValueCoding());
    }
}

void TKPin::ApplyAction(TKBasicNode* Node, TKPinAction* PinAction) {
    if (PinAction->HasVisibility())
        SetEntryVisibility(IndexOfNode(Node), static_cast<std::uint8_t>(PinAction->GetVisibility()));
    MarkAllSlicesChanged();
    if (IsNodePin()) {
        DropNodePinValues(PinAction);
        return;
    }
    if (!(Direction == cmpdConfiguration || (Direction == cmpdInput && !IsConnected()))) return;
    if (PinAction->HasSliceCount()) {
        // A count typed into a file beyond what its values could fill is
        // refused before any storage is asked for: the memory check alone let
        // 2^31 slices of an enumeration pass on a large machine, and the values
        // were then written slice by slice.
        const std::int32_t count = PinAction->GetSliceCount();
        const auto limit = std::max<std::int64_t>(KMaxTypedSliceCount, std::ssize(PinAction->Values));
        if (count > limit)
            LogWarningFmt("%s: a slice count of %d asked for, more than the %d slices a pin's values may have; "
                          "it keeps %d.",
                          FDescription, count, limit, RequestedSliceCount);
        else
            SetRequestedSliceCount(count);
    }
    if (!PinAction->HasValues()) return;
    const std::vector<std::string>& values = PinAction->Values;
    const auto n = static_cast<std::int32_t>(values.size());
    const std::int32_t c = RequestedSliceCount;
    const std::int32_t k = PinAction->SliceIndices.Count();
    // Indices below 0 count from the end, as every slice access wraps (a
    // "slices" attribute of -1 in a file must not write before the spread).
    auto slice = [c](std::int64_t Index) {
        return static_cast<std::int32_t>(SliceIndex(static_cast<std::int32_t>(Index % c), c));
    };
    if (c > 0) {
        if (k == 0 && n > 0) {
            // Each value given is read once; the slices beyond repeat them as
            // the storage grows (a file may ask for 16,777,216 slices of one
            // value, and reading it for every slice took minutes).
            const std::int32_t given = SliceCount == c ? std::min(n, c) : c;
            for (std::int32_t i = 0; i < given; ++i) SetSliceText(i, values[static_cast<std::size_t>(i % n)]);
            if (c > given) {
                ResizeValues(c, given, given);
                ResizeValues(given, c, given);
            }
        } else if (k == 1) {
            const std::int32_t start = PinAction->SliceIndices.Get(0);
            for (std::int32_t i = 0; i < std::min(n, c); ++i)
                SetSliceText(slice(static_cast<std::int64_t>(start) + i),
                             values[static_cast<std::size_t>(i)]);
        } else {
            for (std::int32_t i = 0; i < k; ++i)
                SetSliceText(slice(PinAction->SliceIndices.Get(i)), values[static_cast<std::size_t>(i % n)]);
        }
    }
    OnValuesSet.Call(this);
}

// ---------------------------------------------------------------------------
// Interfaces and log

bool TKPin::Supports(TKInterfaceId Id, void*& Obj) {
    if (Direction == cmpdOutput) {
        if (FOwner && FOwner->Supports(Id, Obj)) return true;
        return QueryInterface(Id, Obj);
    }
    if (Connections.Count() > 0) return Connections.Get(0)->Supports(Id, Obj);
    Obj = nullptr;
    return false;
}

void TKPin::Log(std::string_view Msg, TKFormatArgs Args, TKLogSeverity Severity) {
    if (FOwner)
        FOwner->Log(Msg, Args, Severity);
    else
        TKObject::Log(Msg, Args, Severity);
}

}  // namespace zarn
