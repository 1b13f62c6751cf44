// Node pins: references to other nodes' objects (layers, textures, meshes,
// render states, transforms) rather than values. An output node pin stands for
// its node; an input reaches the upstream node through its connection and asks
// it for an interface (TKPin::Supports). The pin stores no values, only, per
// slice, which upstream slice it refers to and a change mark, so downstream
// nodes know which slices to rebuild. What a node pin offers and needs is its
// node sub-type (TKNodeSubType: lists of interface ids); linking checks them.
//
//     FLayer = TKNodePin::New(this, "Layer", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
//                             GLayerInSubType, cmpsmNode);
//     ...
//     for (i = 0 .. count - 1)
//         if (FLayer->IsSliceChanged(i)) Rebuild(i);          // the upstream slice moved or changed
//     void* obj; FLayer->Supports(&IID_IKLayer, obj);          // the upstream node's interface
//
// TKTrickyNodePin is the constrained node pin of generic nodes (IO boxes for
// node pins, switches, send and receive): its sub-type is computed from the
// pins linked to the other pins of its group, so the node takes on the type of
// what it is linked to. A node joins its constrained pins pairwise (every input
// with the output, and so on) with JoinPin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pins/Pin.h"
#include "core/pins/SliceIndex.h"
#include "core/runtime/LargeMemory.h"
#include "core/runtime/Events.h"
#include "core/types/SubType.h"

namespace zarn {

class TKNodePin;

// The mapping of a node input's slices onto upstream slices:
// (Receiver, Slice) -> upstream slice. TKUpstreamSliceMethod::Of<&TKMyNode::Map>(this).
struct TKUpstreamSliceMethod {
    using TThunk = std::int32_t (*)(void* Receiver, std::int32_t Slice);
    TThunk Code = nullptr;
    void* Data = nullptr;

    bool Assigned() const { return Code != nullptr; }
    std::int32_t operator()(std::int32_t Slice) const { return Code(Data, Slice); }
    friend bool operator==(const TKUpstreamSliceMethod& A, const TKUpstreamSliceMethod& B) {
        return A.Code == B.Code && A.Data == B.Data;
    }

    template <auto M, typename T>
    static TKUpstreamSliceMethod Of(T* Receiver) {
        TKUpstreamSliceMethod m;
        m.Code = [](void* R, std::int32_t Slice) { return (static_cast<T*>(R)->*M)(Slice); };
        m.Data = static_cast<void*>(Receiver);
        return m;
    }
};

class TKBasicNodePin : public TKPin {
public:
    // The pin base's construction with the node sub-type; the two handlers are
    // taken by TKNodePin. Node sub-types are compared when linking.
    TKBasicNodePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                   const KMethod& OnConnectHandler, const KMethod& OnDisconnectHandler,
                   TKPinDirection ADirection, TKNodeSubType* ASubType, TKPinSliceMode ASliceMode,
                   std::int32_t Order);
    // The virtual constructor: a new pin of this pin's class (both phases).
    virtual TKBasicNodePin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                      const KMethod& OnConnectHandler, const KMethod& OnDisconnectHandler,
                                      TKPinDirection ADirection, TKNodeSubType* ASubType,
                                      TKPinSliceMode ASliceMode, std::int32_t Order) = 0;

    // Every node pin class is one link family; the sub-types decide.
    const std::type_info& GetTypeClass() const override { return typeid(TKBasicNodePin); }
    bool IsNodePin() const override { return true; }
    // Null when the pin has none.
    TKNodeSubType* GetNodeSubType() const { return static_cast<TKNodeSubType*>(SubType); }
    // Only node sub-types (or none).
    void SetSubType(TKSubType* Value) override;
};

// Pin is a TKNodePin (or derived).
bool IsNodePin(const TKPin* Pin);

class TKNodePin : public TKBasicNodePin {
public:
    // The mapping is DefaultUpstreamSlice; each assigned handler is subscribed
    // to OnConnect or OnDisconnect, so the node learns when its input gets or
    // loses a source.
    TKNodePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
              const KMethod& AOnConnectHandler, const KMethod& AOnDisconnectHandler,
              TKPinDirection ADirection, TKNodeSubType* ASubType, TKPinSliceMode ASliceMode,
              std::int32_t Order);
    static TKNodePin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                          const KMethod& OnConnectHandler, const KMethod& OnDisconnectHandler,
                          TKPinDirection ADirection, TKNodeSubType* ASubType,
                          TKPinSliceMode ASliceMode = cmpsmNode, std::int32_t Order = 0) {
        return Make<TKNodePin>(Owner, Name, Method, OnConnectHandler, OnDisconnectHandler, ADirection,
                               ASubType, ASliceMode, Order);
    }
    TKBasicNodePin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                              const KMethod& AOnConnectHandler, const KMethod& AOnDisconnectHandler,
                              TKPinDirection ADirection, TKNodeSubType* ASubType, TKPinSliceMode ASliceMode,
                              std::int32_t Order) override {
        return New(Owner, Name, Method, AOnConnectHandler, AOnDisconnectHandler, ADirection, ASubType,
                   ASliceMode, Order);
    }

    // Slice mod the slice count of the output the input is linked to (UpstreamPin).
    std::int32_t DefaultUpstreamSlice(std::int32_t Slice) const;
    // A node whose slices refer to other upstream slices installs its own mapping.
    void SetUpstreamSliceMethod(const TKUpstreamSliceMethod& Method) { GetUpstreamSlice = Method; }
    // The mapping in use (a node that passes references on composes with it).
    const TKUpstreamSliceMethod& GetUpstreamSliceMethod() const { return GetUpstreamSlice; }
    // Back to DefaultUpstreamSlice.
    void ResetUpstreamSliceMethod() {
        GetUpstreamSlice.Code = &TKNodePin::DefaultUpstreamSliceThunk;
        GetUpstreamSlice.Data = this;
    }

    // The sub-type's description; "N/A" without one.
    std::string GetSubTypeName() const override;

    // The mark of Slice mod count: 0 unchanged, anything else changed.
    std::uint8_t GetSliceChangeMark(std::int32_t Slice) const {
        const std::size_t at = SliceAt(Slice, SliceCount);
        return at != KNoSlice ? ChangeMarks[at] : 0;
    }
    bool IsSliceChanged(std::int32_t Slice) const { return GetSliceChangeMark(Slice) != 0; }
    // Slice (no wrap).
    void ClearSliceChanged(std::int32_t Slice) override;
    void ClearSlicesChanged() override;
    // The pin base's marking, then mark 255 on the slices named (wrapped).
    void MarkAllSlicesChanged() override;
    void MarkSliceChanged(std::int32_t Slice) override;
    void MarkSlicesChanged(std::int32_t From, std::int32_t To) override;

    // Node pins have no text form: they are never written as values.
    std::string GetSliceAsText(std::int32_t) override { return std::string(); }
    void SetSliceFromText(std::int32_t, const std::string&) override {}
    std::string GetSliceDisplayText(std::int32_t) override { return std::string(); }

    // Must cover the whole spread (assertion "CopyAllUpstreamValues"). Each
    // slice k refers to upstream slice U := the mapping of k; its mark becomes
    // the upstream mark of U OR its old mark OR 255 when U differs from the
    // upstream slice it referred to before. Marks go back to 0 only through the
    // per-frame reset. Changed := 1 when any mark is set; SyncChanged untouched.
    void CopyAllUpstreamValues(std::int32_t From, std::int32_t To) override;
    // New slices are marked 255 and refer to upstream slice 0.
    void ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) override;
    bool ReserveSlices(std::int32_t Count) override;
    std::size_t BytesPerSlice() const override { return sizeof(std::int32_t) + 1; }
    // Nothing: node pins hold no values.
    void CopySlicesFrom(TKPin* Source, std::int32_t From, std::int32_t To) override;
    // A pin of this class like Template (a node pin): name, method, handlers,
    // direction, node sub-type, slice mode and order on its first node.
    TKPin* CreateLike(TKBasicNode* Owner, TKPin* Template) override;
    // The pin base's removal; an input is then left with one slice, marked 255.
    void RemoveConnection(TKPin* Other) override;

    KMethod OnConnectHandler;
    KMethod OnDisconnectHandler;
    // One per slice: the upstream slice each slice referred to at the last copy.
    std::vector<std::int32_t, TKLargeAllocator<std::int32_t>> UpstreamSlices;
    // One per slice; the pin itself writes 255 for a change.
    std::vector<std::uint8_t> ChangeMarks;

protected:
    // An input: every slice marked.
    void AfterLink(TKPin* Other) override;
    // An input: one slice, marked 255.
    void AfterUnlink(TKPin* Other) override;

private:
    void FallBackToOneSlice();
    static std::int32_t DefaultUpstreamSliceThunk(void* Receiver, std::int32_t Slice);

    TKUpstreamSliceMethod GetUpstreamSlice;
};

// The constrained node pin. Its sub-type (GenericSubType, its own) is generic,
// accepting any node pin, while none of its joined pins is linked to a pin of a
// non-generic sub-type; otherwise it holds what all those linked sub-types have
// in common (the intersection of their needs and of their supports). Every link
// change on a joined pin and every sub-type change of a pin linked to a joined
// pin recomputes it, and the change travels on along chains of generic nodes.
class TKTrickyNodePin : public TKNodePin {
public:
    // Makes its own sub-type "generic" (no needs, no supports, Generic 1).
    TKTrickyNodePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                    const KMethod& AOnConnectHandler, const KMethod& AOnDisconnectHandler,
                    TKPinDirection ADirection, TKPinSliceMode ASliceMode, std::int32_t Order);
    static TKTrickyNodePin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                const KMethod& OnConnectHandler, const KMethod& OnDisconnectHandler,
                                TKPinDirection ADirection, TKPinSliceMode ASliceMode = cmpsmNode,
                                std::int32_t Order = 0) {
        return Make<TKTrickyNodePin>(Owner, Name, Method, OnConnectHandler, OnDisconnectHandler, ADirection,
                                     ASliceMode, Order);
    }
    // Leaves every joined pin (last first) and is unlinked before its own
    // sub-type is freed, so no partner ever reads a freed sub-type.
    void Destroy() override;

    // Symmetric: Other joins this pin as well. Each side recomputes. Joining the
    // same pair twice lists it twice.
    void JoinPin(TKTrickyNodePin* Other);
    void LeavePin(TKTrickyNodePin* Other);
    TKTrickyNodePin* GetJoinedPin(std::int32_t Index) const {
        return static_cast<TKTrickyNodePin*>(JoinedPins.Get(Index));
    }
    std::int32_t JoinedPinCount() const { return JoinedPins.Count(); }

    // RecomputeMaxLinks, then RecomputeSubType.
    void Recompute();
    // MaxLinks := the smallest MaxLinks of the pins linked to any joined pin;
    // with none, 1 for an input and 2147483647 otherwise.
    void RecomputeMaxLinks();
    // Rebuilds the own sub-type from the non-generic sub-types linked to the
    // joined pins; SubTypeMode 1 while it stays generic, else 0. Ends with one
    // change report, which the pin base passes on to the linked pins.
    void RecomputeSubType();
    // A pin linked to this one changed its sub-type: fires OnConstraintChange.
    // The linked sub-type is never taken over.
    void AdoptSubType(TKPin* Source) override;
    // A constrained pin with the template's name, order, method, handlers,
    // direction and slice mode, joined with every pin the template is joined
    // with (a new input of a growing group joins the same outputs as its siblings).
    TKPin* CreateLike(TKBasicNode* Owner, TKPin* Template) override;

    TKNodeSubType* GetGenericSubType() const { return GenericSubType; }

    // The pins this one is joined with (not owned).
    TKPinList JoinedPins;
    // Fired with Sender this pin (TKTrickyNodePin* as TKPin*) when a pin linked
    // to it changes its sub-type.
    TKEvent OnConstraintChange;
    std::uint8_t Joining = 0;

protected:
    ~TKTrickyNodePin() override;

private:
    TKTrickyNodePin(TKNodeSubType* AGenericSubType, TKBasicNode* Owner, const std::string& Name,
                    const TKPinMethod& Method, const KMethod& AOnConnectHandler,
                    const KMethod& AOnDisconnectHandler, TKPinDirection ADirection, TKPinSliceMode ASliceMode,
                    std::int32_t Order);
    static TKNodeSubType* NewGenericSubType();
    void HandleRecompute(void* Sender, const TKVariant& Value);
    KMethod RecomputeMethod() { return KMethod::Of<&TKTrickyNodePin::HandleRecompute>(this); }

    TKNodeSubType* GenericSubType;
};

}  // namespace zarn
