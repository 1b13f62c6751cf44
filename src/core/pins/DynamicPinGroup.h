// Dynamic pin groups: a run of like pins on one node, cloned from a hidden
// template pin. The node creates the template, hands it to a group, and the
// group clones it as many times as wanted, names the clones ("Input 1",
// "Input 2", ...), keeps them in order and tells the node when the set
// changed. The number comes from a configuration pin named after the template
// followed by " Count" (which the group adds to the node) or from the node
// itself (SetPinCount). TKNamedDynamicPinGroup identifies its clones by names
// instead of a count.
//
//     auto* templ = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
//     FInputs = new TKDynamicPinGroup(2, templ, TKPinNamer(), true);   // "Input 1", "Input 2", "Input Count"
//     ...
//     for (std::int32_t k = 0; k < FInputs->GetPinCount(); ++k) ... FInputs->GetPin(k) ...
//     void Destroy() override { delete FInputs; TKNode::Destroy(); }
//
// The group does not own its pins: they belong to the node like every other
// pin, and the node frees the remaining clones, the template and the count pin
// with its other pins. Deleting the group frees only its list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/Object.h"
#include "core/pins/Pin.h"
#include "core/pins/PinList.h"

namespace zarn {

class TKBasicNode;
class TKDiffValuePin;
class TKDynamicPinGroup;
class TKValueSubType;

// Names a new clone: (group, clone, base name, 0-based index).
struct TKPinNamer {
    using TCode = void (*)(void* Receiver, TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName,
                           std::int32_t Index);
    TCode Code = nullptr;
    void* Data = nullptr;

    bool Assigned() const { return Code != nullptr; }
    void operator()(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName,
                    std::int32_t Index) const {
        Code(Data, Sender, Pin, BaseName, Index);
    }
    template <auto M, typename T>
    static TKPinNamer Of(T* Receiver) {
        TKPinNamer m;
        m.Code = [](void* R, TKDynamicPinGroup* S, TKPin* P, const std::string& B, std::int32_t I) {
            (static_cast<T*>(R)->*M)(S, P, B, I);
        };
        m.Data = static_cast<void*>(Receiver);
        return m;
    }
};

// Told after the count pin changed the number of clones: (group, old count, new count).
struct TKPinCountChanged {
    using TCode = void (*)(void* Receiver, TKDynamicPinGroup* Sender, std::int32_t OldCount,
                           std::int32_t NewCount);
    TCode Code = nullptr;
    void* Data = nullptr;

    bool Assigned() const { return Code != nullptr; }
    void operator()(TKDynamicPinGroup* Sender, std::int32_t OldCount, std::int32_t NewCount) const {
        Code(Data, Sender, OldCount, NewCount);
    }
    template <auto M, typename T>
    static TKPinCountChanged Of(T* Receiver) {
        TKPinCountChanged m;
        m.Code = [](void* R, TKDynamicPinGroup* S, std::int32_t O, std::int32_t N) {
            (static_cast<T*>(R)->*M)(S, O, N);
        };
        m.Data = static_cast<void*>(Receiver);
        return m;
    }
};

class TKDynamicPinGroup : public TKObject {
public:
    // Hides the template (visibility 0 on its node) and takes over its method
    // (the template's own is cleared); Namer, or DefaultPinNamer when it is
    // unassigned; MinCount below 0 counts as 0. With CreateCountPin, adds the
    // configuration pin BaseName + " Count" (a TKDiffValuePin, single slice,
    // order 100000) of sub-type "Integer" with minimum MinCount (GValueIntegerMin0,
    // GValueIntegerMin1, GValueIntegerMin2, above that a copy of
    // GValueIntegerMin1 with that minimum, owned by the group). Then
    // SetPinCount(MinCount).
    TKDynamicPinGroup(std::int32_t AMinCount, TKPin* ATemplatePin, const TKPinNamer& ANamer,
                      bool CreateCountPin);
    // Frees the list (and the sub-type copy, taken out of "All Value Subtypes");
    // the pins stay with the node.
    ~TKDynamicPinGroup() override;
    TKDynamicPinGroup(const TKDynamicPinGroup&) = delete;
    TKDynamicPinGroup& operator=(const TKDynamicPinGroup&) = delete;

    // The most clones a group makes: a larger count (a file's "Input Count" of
    // 1e9) is cut to it with a warning naming the node, instead of hanging.
    static constexpr std::int32_t KMaxPinCount = 10000;

    // Raised to MinCount and cut to KMaxPinCount (with a warning); deletes
    // clones from the end, or clones the template for each missing index (its
    // method EvaluateMethod, named by Namer, GroupIndex := index). Then the
    // owner's OnPinsChanged (sender the group, value 3), on every call, also
    // when nothing changed.
    void SetPinCount(std::int32_t Count);
    // Unchecked.
    TKPin* GetPin(std::int32_t Index) const { return Pins.Get(Index); }
    std::int32_t GetPinCount() const { return Pins.Count(); }
    // The first clone whose name equals Name exactly (case-sensitive); null when none.
    TKPin* FindPin(const std::string& Name) const;

    // Clones of TKDiffValuePin, TKStringPin, TKColorPin or TKEnumPin (the
    // template's exact class): any clone with slices has the slice flagged
    // changed. Other pin classes keep no flags: always true.
    bool IsSliceChanged(std::int32_t Slice) const;
    // Any clone changed in this frame.
    bool AnyPinChanged() const;
    // Update(true) on every clone, in group order.
    void UpdatePins();
    // Pulls slices From..To of every clone, in group order (what UpdateInputs
    // does for a node's inputs, limited to the group).
    void UpdatePinsRange(std::int32_t From, std::int32_t To) {
        TKPin** pins = Pins.Items();
        for (std::int32_t i = 0; i < Pins.Count(); ++i) pins[i]->CallUpdate(From, To, true);
    }
    void PinsRangeUpdated(std::int32_t From, std::int32_t To);
    void SetPinsEvaluated();
    // Gives every clone the manual slice count Count when all of them together
    // fit the storage limit: each clone alone is held to it when it resizes,
    // and a thousand outputs of sixteen million slices passed one by one.
    // Otherwise "N slices need M MB ..." is logged against the owner, every
    // clone gets no slices, and the answer is false.
    bool SetManualSliceCounts(std::int32_t Count);
    // The count pin's slice 0 changed in this frame; afterwards the count pin
    // counts as evaluated. False without a count pin.
    bool CountPinSliceChanged();

    // The clone is named BaseName, a blank and Index + 1.
    void DefaultPinNamer(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& ABaseName,
                         std::int32_t Index);

    // Appends to Pins / frees clone Index and removes it from Pins. Groups that
    // keep data per pin override both (the clones the constructor makes go
    // through the base versions: such a group starts with no minimum and sets
    // its count once constructed).
    virtual void AddPin(TKPin* Pin);
    virtual void DeletePin(std::int32_t Index);

    std::string BaseName;
    TKBasicNode* Owner;
    TKDiffValuePin* CountPin = nullptr;
    std::int32_t MinCount;
    TKPinNamer Namer;
    TKPinMethod EvaluateMethod;
    TKPin* TemplatePin;
    TKPinCountChanged OnCountChanged;
    TKPinList Pins;  // the clones in group order; not owning

protected:
    // A clone of the template listed on the owner (same name, direction,
    // sub-type, slice mode and order), without method.
    TKPin* CloneTemplate();
    void NotifyPinsChanged();
    // The count pin's change method. A failure is logged as a warning on the
    // owner and the previous number of clones is kept.
    void CountPinChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

private:
    TKValueSubType* FCountSubType = nullptr;  // owned when MinCount is above 2
};

// A group without count pin whose clones are named by a list.
class TKNamedDynamicPinGroup : public TKDynamicPinGroup {
public:
    // MinCount 0, no count pin, Namer or NamePin.
    TKNamedDynamicPinGroup(TKPin* ATemplatePin, const TKPinNamer& ANamer);

    // Keeps the clones whose name is listed (message "leaving pin %s alone"),
    // creates the missing ones without method ("created pin %s"), orders them on
    // the node as listed, frees the unlisted ones ("delete pin %s"), renumbers
    // GroupIndex by position and notifies the node. Names are compared exactly,
    // in both steps.
    void SetPinNames(const std::vector<std::string>& Names);
    // The clone is named BaseName (the listed name).
    void NamePin(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& ABaseName, std::int32_t Index);
};

}  // namespace zarn
