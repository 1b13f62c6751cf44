// Nodes on the core's enumerations: CreateEnum builds an enumeration from
// strings at run time, NULL forces a chosen enumeration onto a linked pin,
// Enum2Ord and Ord2Enum convert between entries and numbers.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

// "AllowDuplicates": No, ChangeExistingObject, ChangeExistingObjectIfNIL,
// GenerateUniqueName, Yes; made by InitStringEnumNodes.
extern TKEnumSubType* GEnumAllowDuplicates;

// CreateEnum: a user enumeration ("USER enum <n>") registered in "All Enums",
// named by "Enum Name", with the slices of "Strings" as its entries.
class TKStringToEnumNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "CreateEnum"; }
    static std::string GetCategory(const TKNodeClass&) { return "Enumerations"; }
    TKStringToEnumNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    virtual void CreatePins();
    // Clear, then every string added under the enumeration's duplicates policy
    // (the refused duplicates said in one warning).
    virtual void SetEntries();
    // Each slice of "Strings" is an entry of the enumeration as well: its
    // text, its object and its place in the enumeration's name index.
    std::size_t OwnBytesPerSlice() const override { return KEnumEntryBytes; }
    static constexpr std::size_t KEnumEntryBytes = 128;

    // OnUpdate of "All Enums": a new "Enum Name" renames the enumeration.
    void RenameEnum(void* Sender, const TKVariant& Value);
    // OnUpdate of the own enumeration: policy, entries, default index, count.
    void RebuildEnum(void* Sender, const TKVariant& Value);
    // Per frame, and when "Item Count" is pulled: both OnUpdate events fire once.
    void UpdateEnums(void* Sender, const TKVariant& Value);
    void EvaluateItemCount(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKEnumSubType* Enum = nullptr;
    TKStringPin* EnumNamePin = nullptr;
    TKEnumPin* AllowDoublesPin = nullptr;
    TKStringPin* StringsPin = nullptr;
    TKDiffValuePin* DefaultIndexPin = nullptr;
    TKValuePin* ItemCountPin = nullptr;
    // The first frame applies what the pins hold: their defaults change nothing.
    bool NameChanged = false;
    bool AllowDoublesChanged = true;
    bool DefaultIndexChanged = true;

private:
    void NameFlag(TKPin*, std::int32_t, std::int32_t, std::int32_t) { NameChanged = true; }
    void AllowDoublesFlag(TKPin*, std::int32_t, std::int32_t, std::int32_t) { AllowDoublesChanged = true; }
    void DefaultIndexFlag(TKPin*, std::int32_t, std::int32_t, std::int32_t) { DefaultIndexChanged = true; }
};

// NULL: "Enum" names an enumeration (its entries are every enumeration's
// name); "Receive" takes it as its sub-type, so what is linked to it adopts it.
class TKEnumNULLNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "NULL"; }
    static std::string GetCategory(const TKNodeClass&) { return "Enumerations"; }
    TKEnumNULLNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void CreatePins();
    void Frame(void* Sender, const TKVariant& Value);
    // "Enum" takes links only from pins whose sub-type lists enumerations.
    void ConnectRequest(void* Sender, const TKVariant& Value);

    TKEnumPin* EnumPin = nullptr;
    TKEnumPin* ReceivePin = nullptr;
    TKEnumSubType* Current = nullptr;
};

// Enum2Ord: the raw ordinal of every slice and the entry count.
class TKEnum2OrdNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Enum2Ord"; }
    static std::string GetCategory(const TKNodeClass&) { return "Enumerations"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKEnum2OrdNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKEnumPin* EnumPin;
    TKValuePin* OrdPin;
    TKValuePin* CountPin;
};

// Ord2Enum: numbers to entries of the enumeration of the linked pin. The
// entry count itself passes: the reading pin's out-of-range policy maps it.
class TKOrd2EnumNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Ord2Enum"; }
    static std::string GetCategory(const TKNodeClass&) { return "Enumerations"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKOrd2EnumNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* OrdPin;
    TKEnumPin* EnumPin;
};

// The ordinal Ord2Enum stores for Value on an enumeration of Count entries:
// the nearest integer (ties to even), 0 for negatives and NaN, Count at most.
std::int32_t OrdinalOfValue(double Value, std::int32_t Count);

}  // namespace zarn
