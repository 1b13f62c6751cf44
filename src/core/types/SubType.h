// Sub-types: shared objects that say what a pin's values mean beyond the pin's
// type (a value's range, an enumeration's entries, a string's kind, the
// interfaces a node pin needs or provides). Created once, mostly at start-up,
// shared by many pins, never owned by them: pins listen to OnChange, OnUpdate
// and OnDestroy.
//
// This file holds the common base TKSubType, the node sub-type TKNodeSubType
// with the interface register, and the predefined node sub-types.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/runtime/Events.h"
#include "core/runtime/Object.h"

namespace zarn {

// Base of all sub-types. A TKCache, so Update does its work at most once per frame.
// Events fire with the sub-type (TKSubType*) as sender and an empty value.
class TKSubType : public TKCache {
public:
    TKSubType();
    // Fires OnDestroy: pins holding the sub-type drop it.
    ~TKSubType() override;

    // A readable description; the base answers Name, subclasses add ranges and defaults.
    virtual std::string GetDescription() const;
    // Once per frame: when not yet validated in this frame, Validate and fire OnUpdate.
    virtual void Update();
    // Whether a pin of this sub-type may be linked with one of Other; the base
    // accepts only itself.
    virtual bool IsCompatible(const TKSubType* Other) const;

    // Store and fire OnChange only when the value differs.
    void SetDefaultText(const std::string& Text);
    void SetDimension(std::int32_t N);

    const std::string& GetName() const { return Name; }
    std::int32_t GetDimension() const { return Dimension; }
    const std::string& GetDefaultText() const { return DefaultText; }

    TKEvent OnChange;   // DefaultText or Dimension changed (subclasses: their definition)
    TKEvent OnDestroy;  // fired by the destructor
    TKEvent OnUpdate;   // fired by Update
    // Values per slice: 1 for scalars, 2, 3 or 4 for vectors, 16 for a 4 x 4 matrix.
    std::int32_t Dimension = 1;
    // The default value written as text.
    std::string DefaultText;
    // "Real", "Integer", "-> Layer", ...
    std::string Name;
};

// The sub-type of node pins: the interfaces a pin needs from the pin it is
// connected to and the interfaces it provides.
class TKNodeSubType : public TKSubType {
public:
    // BeginUpdate, every need and every support added, EndUpdate: OnChange fires once.
    TKNodeSubType(std::initializer_list<TKInterfaceId> Supports, std::initializer_list<TKInterfaceId> Needs,
                  const std::string& AName);

    // Append when not already present, then Changed.
    void AddNeed(TKInterfaceId Id);
    void AddSupport(TKInterfaceId Id);
    void DeleteNeed(std::int32_t Index);
    void DeleteSupport(std::int32_t Index);
    // Empties both lists, then Changed.
    void Clear();
    bool HasNeed(TKInterfaceId Id) const;
    bool HasSupport(TKInterfaceId Id) const;
    TKInterfaceId GetNeed(std::int32_t Index) const { return FNeeds[static_cast<std::size_t>(Index)]; }
    TKInterfaceId GetSupport(std::int32_t Index) const { return FSupports[static_cast<std::size_t>(Index)]; }
    std::int32_t NeedCount() const { return static_cast<std::int32_t>(FNeeds.size()); }
    std::int32_t SupportCount() const { return static_cast<std::int32_t>(FSupports.size()); }

    void BeginUpdate() { ++UpdateCount; }
    // OnChange fires when the count goes from 1 to 0.
    void EndUpdate();
    // OnChange unless inside BeginUpdate/EndUpdate.
    void Changed();

    // True when Other needs nothing, or this sub-type supports one of Other's needs.
    bool SatisfiesNeedsOf(const TKNodeSubType* Other) const;
    // Only node sub-types, and only when each satisfies the needs of the other.
    bool IsCompatible(const TKSubType* Other) const override;
    // "" without needs and supports; else " [ Needs: A, B | Supports: C ]" (the
    // parts that exist), names from GInterfaceRegister. The sub-type's own name
    // is not part of it.
    std::string GetDescription() const override;

    std::int32_t UpdateCount = 0;
    // 1 marks a sub-type that constrains nothing (set by the constrained node
    // pin on its own sub-type; linked sub-types that carry it are skipped).
    std::uint8_t Generic = 0;

private:
    std::vector<TKInterfaceId> FNeeds;
    std::vector<TKInterfaceId> FSupports;
};

// Readable names of interface ids.
class TKInterfaceRegister {
public:
    // Appends an entry; no duplicate check.
    void Register(TKInterfaceId Id, const std::string& Name);
    // The name of the first entry with that id; "N/A" when none.
    bool GetName(TKInterfaceId Id, std::string& Name) const;
    std::string GetName(TKInterfaceId Id) const;

    struct TKInterfaceRegisterEntry {
        TKInterfaceId Id;
        std::string Name;
    };
    const std::vector<TKInterfaceRegisterEntry>& Entries() const { return FEntries; }

private:
    std::vector<TKInterfaceRegisterEntry> FEntries;
};

extern TKInterfaceRegister* GInterfaceRegister;
// GInterfaceRegister, created on first use.
TKInterfaceRegister* GetInterfaceRegister();

// The id of the layer interface every renderer draws (registered as "Layer").
inline constexpr KIID IID_IKLayer{"IKLayer", "{5BA033E8-48AF-4A47-B586-851E55D8B99F}"};

// The predefined node sub-types: "N/A" (needs and supports nothing),
// "-> Layer" (needs a layer), "Layer ->" (supports a layer).
extern TKNodeSubType* GNodeSubTypeNA;
extern TKNodeSubType* GLayerInSubType;
extern TKNodeSubType* GLayerOutSubType;

// The node-types unit: registers the layer id and creates the predefined node
// sub-types (GClock must exist, EnsureGClock is called). Finalization frees
// them and GInterfaceRegister. Both may run again (tests).
void InitNodeTypes();
void FinalizeNodeTypes();

}  // namespace zarn
