#include "core/pins/NodePin.h"

#include <algorithm>
#include <climits>

#include "core/runtime/KeepAnswering.h"

namespace zarn {

// ---------------------------------------------------------------------------
// TKBasicNodePin

TKBasicNodePin::TKBasicNodePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               const KMethod&, const KMethod&, TKPinDirection ADirection,
                               TKNodeSubType* ASubType, TKPinSliceMode ASliceMode, std::int32_t Order)
    : TKPin(Owner, Name, Method, ADirection, ASliceMode, Order, ASubType) {}

void TKBasicNodePin::SetSubType(TKSubType* Value) {
    ZK_ASSERT(!Value || dynamic_cast<TKNodeSubType*>(Value), "node pins take node sub-types only");
    TKPin::SetSubType(Value);
}

bool IsNodePin(const TKPin* Pin) { return dynamic_cast<const TKNodePin*>(Pin) != nullptr; }

// ---------------------------------------------------------------------------
// TKNodePin

TKNodePin::TKNodePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                     const KMethod& AOnConnectHandler, const KMethod& AOnDisconnectHandler,
                     TKPinDirection ADirection, TKNodeSubType* ASubType, TKPinSliceMode ASliceMode,
                     std::int32_t Order)
    : TKBasicNodePin(Owner, Name, Method, AOnConnectHandler, AOnDisconnectHandler, ADirection, ASubType,
                     ASliceMode, Order),
      OnConnectHandler(AOnConnectHandler),
      OnDisconnectHandler(AOnDisconnectHandler) {
    GetUpstreamSlice.Code = &TKNodePin::DefaultUpstreamSliceThunk;
    GetUpstreamSlice.Data = this;
    if (OnConnectHandler.Assigned()) OnConnect.Subscribe(OnConnectHandler);
    if (OnDisconnectHandler.Assigned()) OnDisconnect.Subscribe(OnDisconnectHandler);
}

std::int32_t TKNodePin::DefaultUpstreamSliceThunk(void* Receiver, std::int32_t Slice) {
    return static_cast<const TKNodePin*>(Receiver)->DefaultUpstreamSlice(Slice);
}

std::int32_t TKNodePin::DefaultUpstreamSlice(std::int32_t Slice) const {
    const std::int32_t count = UpstreamPin ? UpstreamPin->SliceCount : 0;
    return static_cast<std::int32_t>(SliceIndex(Slice, count));
}

std::string TKNodePin::GetSubTypeName() const {
    return SubType ? SubType->GetDescription() : std::string("N/A");
}

void TKNodePin::ClearSliceChanged(std::int32_t Slice) {
    if (Slice >= 0 && Slice < SliceCount) ChangeMarks[static_cast<std::size_t>(Slice)] = 0;
}

void TKNodePin::ClearSlicesChanged() { std::fill(ChangeMarks.begin(), ChangeMarks.end(), 0); }

void TKNodePin::MarkAllSlicesChanged() {
    TKPin::MarkAllSlicesChanged();
    std::fill(ChangeMarks.begin(), ChangeMarks.end(), 255);
}

void TKNodePin::MarkSliceChanged(std::int32_t Slice) {
    TKPin::MarkSliceChanged(Slice);
    const std::size_t at = SliceAt(Slice, SliceCount);
    if (at != KNoSlice) ChangeMarks[at] = 255;
}

void TKNodePin::MarkSlicesChanged(std::int32_t From, std::int32_t To) {
    TKPin::MarkSlicesChanged(From, To);
    if (SliceCount <= 0) return;
    MarkSliceRange(ChangeMarks, From, To, SliceCount, std::uint8_t{255});
}

void TKNodePin::CopyAllUpstreamValues(std::int32_t From, std::int32_t To) {
    ZK_ASSERT(From == 0 && To == SliceCount - 1, "CopyAllUpstreamValues");
    // The output the input is linked to (only node pins link to node pins).
    const auto* upstream = dynamic_cast<const TKNodePin*>(UpstreamPin);
    ZK_ASSERT(upstream && upstream->SliceCount > 0, "a node input copies from a linked output with slices");
    const std::int32_t upstreamCount = upstream->SliceCount;
    const std::uint8_t* upstreamMarks = upstream->ChangeMarks.data();
    const bool defaultMapping = GetUpstreamSlice.Code == &TKNodePin::DefaultUpstreamSliceThunk;
    bool any = false;
    for (std::int32_t k = From; k <= To; ++k) {
        const std::int32_t u = defaultMapping ? k % upstreamCount : GetUpstreamSlice(k);
        const auto index = static_cast<std::size_t>(k);
        std::uint8_t mark = upstreamMarks[SliceIndex(u, upstreamCount)] | ChangeMarks[index];
        if (u != UpstreamSlices[index]) mark = 255;
        ChangeMarks[index] = mark;
        UpstreamSlices[index] = u;
        any = any || mark != 0;
    }
    if (any) Changed = 1;
}

bool TKNodePin::ReserveSlices(std::int32_t Count) {
    ReserveSliceStorage(UpstreamSlices, ChangeMarks, Count, BytesPerSlice());
    return true;
}

void TKNodePin::ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t) {
    ResizeAnswering(UpstreamSlices, static_cast<std::size_t>(NewCount));
    ResizeAnswering(ChangeMarks, static_cast<std::size_t>(NewCount));
    if (NewCount < OldCount) {
        GiveBackSpare(UpstreamSlices);
        GiveBackSpare(ChangeMarks);
    }
    ForEachAnswering(std::max(OldCount, 0), NewCount, [this](std::int32_t i) {
        UpstreamSlices[static_cast<std::size_t>(i)] = 0;
        ChangeMarks[static_cast<std::size_t>(i)] = 255;
    });
}

void TKNodePin::CopySlicesFrom(TKPin*, std::int32_t, std::int32_t) {}

TKPin* TKNodePin::CreateLike(TKBasicNode* Owner, TKPin* Template) {
    auto* templ = dynamic_cast<TKNodePin*>(Template);
    ZK_ASSERT(templ, "a node pin is created like a node pin only");
    return CreateNew(Owner, templ->GetName(), templ->GetMethod(), templ->OnConnectHandler,
                     templ->OnDisconnectHandler, static_cast<TKPinDirection>(templ->Direction),
                     templ->GetNodeSubType(), static_cast<TKPinSliceMode>(templ->SliceMode),
                     templ->GetEntryOrder(0));
}

void TKNodePin::FallBackToOneSlice() {
    ForceSliceCount(1);
    ChangeMarks[0] = 255;
}

void TKNodePin::RemoveConnection(TKPin* Other) {
    TKPin::RemoveConnection(Other);
    if (IsInput()) FallBackToOneSlice();
}

void TKNodePin::AfterLink(TKPin*) {
    if (IsInput()) std::fill(ChangeMarks.begin(), ChangeMarks.end(), 255);
}

void TKNodePin::AfterUnlink(TKPin*) {
    if (IsInput()) FallBackToOneSlice();
}

// ---------------------------------------------------------------------------
// TKTrickyNodePin

TKNodeSubType* TKTrickyNodePin::NewGenericSubType() {
    auto* subType = new TKNodeSubType({}, {}, "generic");
    subType->Generic = 1;
    return subType;
}

TKTrickyNodePin::TKTrickyNodePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                 const KMethod& AOnConnectHandler, const KMethod& AOnDisconnectHandler,
                                 TKPinDirection ADirection, TKPinSliceMode ASliceMode, std::int32_t Order)
    : TKTrickyNodePin(NewGenericSubType(), Owner, Name, Method, AOnConnectHandler, AOnDisconnectHandler,
                      ADirection, ASliceMode, Order) {}

TKTrickyNodePin::TKTrickyNodePin(TKNodeSubType* AGenericSubType, TKBasicNode* Owner, const std::string& Name,
                                 const TKPinMethod& Method, const KMethod& AOnConnectHandler,
                                 const KMethod& AOnDisconnectHandler, TKPinDirection ADirection,
                                 TKPinSliceMode ASliceMode, std::int32_t Order)
    : TKNodePin(Owner, Name, Method, AOnConnectHandler, AOnDisconnectHandler, ADirection, AGenericSubType,
                ASliceMode, Order),
      GenericSubType(AGenericSubType) {
    // Generic until a joined pin is linked to something that constrains it.
    SubTypeMode = 1;
}

TKTrickyNodePin::~TKTrickyNodePin() { delete GenericSubType; }

void TKTrickyNodePin::Destroy() {
    while (JoinedPins.Count() > 0) LeavePin(GetJoinedPin(JoinedPins.Count() - 1));
    // Unlinked and without its sub-type before the sub-type goes: freeing it
    // first would report the loss to the partners while they are still linked.
    TKNodePin::Destroy();
    delete GenericSubType;
    GenericSubType = nullptr;
}

void TKTrickyNodePin::JoinPin(TKTrickyNodePin* Other) {
    if (Joining != 0) return;
    JoinedPins.Add(Other);
    const KMethod recompute = RecomputeMethod();
    Other->OnLink.Subscribe(recompute);
    Other->OnUnlink.Subscribe(recompute);
    Other->OnConstraintChange.Subscribe(recompute);
    // A pin without links adds nothing to what the joined pins' links make
    // of this one, once that has been made at the first join: the outputs of
    // a node with thousands of inputs in a group went over all of them again
    // for every input added.
    if (JoinedPins.Count() == 1 || Other->GetLinkCount() > 0) Recompute();
    Joining = 1;
    try {
        Other->JoinPin(this);
    } catch (...) {
        Joining = 0;
        throw;
    }
    Joining = 0;
}

void TKTrickyNodePin::LeavePin(TKTrickyNodePin* Other) {
    if (Joining != 0) return;
    // From the end: Destroy leaves the joined pins last first (the search
    // from the front made freeing a node of 10,000 pins in a group quadratic).
    const std::int32_t index = JoinedPins.LastIndexOf(Other);
    if (index >= 0) JoinedPins.RemoveAt(index);
    const KMethod recompute = RecomputeMethod();
    Other->OnLink.Unsubscribe(recompute);
    Other->OnUnlink.Unsubscribe(recompute);
    Other->OnConstraintChange.Unsubscribe(recompute);
    // As at the join: a pin without links took nothing with it.
    if (Other->GetLinkCount() > 0) Recompute();
    Joining = 1;
    try {
        Other->LeavePin(this);
    } catch (...) {
        Joining = 0;
        throw;
    }
    Joining = 0;
}

void TKTrickyNodePin::HandleRecompute(void*, const TKVariant&) { Recompute(); }

void TKTrickyNodePin::Recompute() {
    RecomputeMaxLinks();
    RecomputeSubType();
}

void TKTrickyNodePin::RecomputeMaxLinks() {
    bool linked = false;
    std::int32_t smallest = INT_MAX;
    for (std::int32_t i = 0; i < JoinedPins.Count(); ++i) {
        const TKPin* joined = JoinedPins.Get(i);
        for (std::int32_t l = 0; l < joined->GetLinkCount(); ++l) {
            linked = true;
            smallest = std::min(smallest, joined->GetLink(l)->MaxLinks);
        }
    }
    MaxLinks = linked ? smallest : (IsInput() ? 1 : INT_MAX);
}

void TKTrickyNodePin::RecomputeSubType() {
    TKNodeSubType* s = GenericSubType;
    if (!s) return;
    s->BeginUpdate();
    s->Clear();
    s->Generic = 1;
    for (std::int32_t i = 0; i < JoinedPins.Count(); ++i) {
        const TKPin* joined = JoinedPins.Get(i);
        for (std::int32_t l = 0; l < joined->GetLinkCount(); ++l) {
            const auto* t = dynamic_cast<const TKNodeSubType*>(joined->GetLink(l)->GetSubType());
            if (!t || t->Generic != 0) continue;
            if (s->Generic != 0) {
                s->Generic = 0;
                for (std::int32_t k = 0; k < t->NeedCount(); ++k) s->AddNeed(t->GetNeed(k));
                for (std::int32_t k = 0; k < t->SupportCount(); ++k) s->AddSupport(t->GetSupport(k));
            } else {
                for (std::int32_t k = s->NeedCount() - 1; k >= 0; --k)
                    if (!t->HasNeed(s->GetNeed(k))) s->DeleteNeed(k);
                for (std::int32_t k = s->SupportCount() - 1; k >= 0; --k)
                    if (!t->HasSupport(s->GetSupport(k))) s->DeleteSupport(k);
            }
        }
    }
    SubTypeMode = s->Generic != 0 ? 1 : 0;
    s->EndUpdate();
}

void TKTrickyNodePin::AdoptSubType(TKPin*) { OnConstraintChange.Call(static_cast<TKPin*>(this)); }

TKPin* TKTrickyNodePin::CreateLike(TKBasicNode* Owner, TKPin* Template) {
    auto* templ = dynamic_cast<TKTrickyNodePin*>(Template);
    ZK_ASSERT(templ, "a constrained node pin is created like a constrained node pin only");
    TKTrickyNodePin* pin = New(Owner, templ->GetName(), templ->GetMethod(), templ->OnConnectHandler,
                               templ->OnDisconnectHandler, static_cast<TKPinDirection>(templ->Direction),
                               static_cast<TKPinSliceMode>(templ->SliceMode), templ->GetEntryOrder(0));
    for (std::int32_t i = 0; i < templ->JoinedPinCount(); ++i) pin->JoinPin(templ->GetJoinedPin(i));
    return pin;
}

}  // namespace zarn
