#include "core/generic/EnumNodes.h"

#include <algorithm>
#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumAllowDuplicates = nullptr;

// ---------------------------------------------------------------------------
// CreateEnum

TKStringToEnumNode::TKStringToEnumNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    // Numbered by how many enumerations the process made before this one.
    Enum = new TKEnumSubType(Format("USER enum %d", TKEnumSubType::EnumCreationCount));
    AllEnums()->RegisterEnum(Enum, false);
    CreatePins();
    GAllEnums->OnUpdate.Subscribe(ZK_METHOD(this, TKStringToEnumNode, RenameEnum));
    Enum->OnUpdate.Subscribe(ZK_METHOD(this, TKStringToEnumNode, RebuildEnum));
    EnumNamePin->SetString(0, Enum->Name);
    SetPrepareGraphHandler(ZK_METHOD(this, TKStringToEnumNode, UpdateEnums));
}

void TKStringToEnumNode::CreatePins() {
    EnumNamePin = TKStringPin::New(this, "Enum Name", ZK_PIN_METHOD(this, TKStringToEnumNode, NameFlag),
                                   cmpdConfiguration, StringTypeLib()->Multiline, cmpsmSingle);
    AllowDoublesPin =
        TKEnumPin::New(this, "Allow Doubles", ZK_PIN_METHOD(this, TKStringToEnumNode, AllowDoublesFlag),
                       cmpdConfiguration, GEnumAllowDuplicates, cmpsmSingle);
    StringsPin = TKStringPin::New(this, "Strings", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmNode);
    DefaultIndexPin =
        TKDiffValuePin::New(this, "Default Index", ZK_PIN_METHOD(this, TKStringToEnumNode, DefaultIndexFlag),
                            cmpdConfiguration, GValueInteger, cmpsmSingle);
    ItemCountPin = TKValuePin::New(this, "Item Count", ZK_PIN_METHOD(this, TKStringToEnumNode, EvaluateItemCount),
                                   cmpdOutput, GValueInteger, cmpsmSingle);
}

void TKStringToEnumNode::Destroy() {
    if (GAllEnums) GAllEnums->OnUpdate.Unsubscribe(ZK_METHOD(this, TKStringToEnumNode, RenameEnum));
    if (Enum) {
        Enum->OnUpdate.Unsubscribe(ZK_METHOD(this, TKStringToEnumNode, RebuildEnum));
        if (GAllEnums) GAllEnums->UnregisterEnum(Enum);
        TKEnumSubType* doomed = Enum;
        Enum = nullptr;
        delete doomed;
    }
    TKNode::Destroy();
}

void TKStringToEnumNode::UpdateEnums(void*, const TKVariant&) {
    AllEnums()->Update();
    if (Enum) Enum->Update();
}

void TKStringToEnumNode::EvaluateItemCount(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    UpdateEnums(this, TKVariant());
    ItemCountPin->SetEvaluated(true);
}

void TKStringToEnumNode::RenameEnum(void*, const TKVariant&) {
    if (!NameChanged || !Enum) return;
    NameChanged = false;
    EnumNamePin->Update(true);
    if (EnumNamePin->SliceCount == 0) return;
    std::string name = EnumNamePin->GetString(0);
    if (name == Enum->Name) return;
    GAllEnums->RenameEnum(Enum, name);
    // The list's duplicates policy may have made the name unique.
    EnumNamePin->SetString(0, Enum->Name);
}

void TKStringToEnumNode::SetEntries() {
    if (!Enum->BeginUpdate(2)) return;
    Enum->Clear();
    Enum->CountRefusedDuplicates = true;
    for (std::int32_t i = 0; i < StringsPin->SliceCount; ++i) {
        std::string name = StringsPin->GetString(i);
        Enum->AddEntry(name, nullptr);
    }
    Enum->CountRefusedDuplicates = false;
    Enum->SayRefusedDuplicates();
    Enum->EndUpdate();
}

void TKStringToEnumNode::RebuildEnum(void*, const TKVariant&) {
    if (AllowDoublesChanged) {
        AllowDoublesPin->Update(true);
        if (AllowDoublesPin->SliceCount > 0)
            Enum->DuplicatesPolicy = static_cast<std::uint8_t>(std::clamp(AllowDoublesPin->GetValidOrd(0), 0, 4));
    }
    StringsPin->Update(true);
    const bool stringsChanged = StringsPin->Changed != 0;
    if (AllowDoublesChanged || stringsChanged) SetEntries();
    DefaultIndexPin->Update(true);
    if ((DefaultIndexChanged || stringsChanged || AllowDoublesChanged) && DefaultIndexPin->SliceCount > 0) {
        const double highest = std::max(Enum->Count() - 1, 0);
        Enum->SetDefaultIndex(RoundHalfUp(std::clamp(DefaultIndexPin->GetValue(0), 0.0, highest)));
    }
    ItemCountPin->SetValue(0, Enum->Count());
    AllowDoublesChanged = false;
    DefaultIndexChanged = false;
}

// ---------------------------------------------------------------------------
// NULL

TKEnumNULLNode::TKEnumNULLNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    CreatePins();
    SetPrepareGraphHandler(ZK_METHOD(this, TKEnumNULLNode, Frame));
}

void TKEnumNULLNode::CreatePins() {
    EnumPin = TKEnumPin::New(this, "Enum", TKPinMethod(), cmpdInput, AllEnums(), cmpsmSingle);
    EnumPin->OnConnectRequest.Subscribe(ZK_METHOD(this, TKEnumNULLNode, ConnectRequest));
    ReceivePin = TKEnumPin::New(this, "Receive", TKPinMethod(), cmpdInput, GEmptyEnum, cmpsmNode);
}

void TKEnumNULLNode::ConnectRequest(void* Sender, const TKVariant& Value) {
    auto* self = static_cast<TKPin*>(Sender);
    auto* other = VariantObject<TKPin>(Value);
    if (!other || !dynamic_cast<TKEnumTypeList*>(other->SubType)) self->AcceptConnect = 0;
}

void TKEnumNULLNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    auto* list = dynamic_cast<TKEnumTypeList*>(EnumPin->SubType);
    if (!list || EnumPin->SliceCount == 0) return;
    list->Update();
    TKEnumSubType* found = list->FindEnum(EnumPin->GetSliceAsText(0));
    if (found) {
        if (found != Current) {
            Current = found;
            ReceivePin->SetEnumSubType(Current);
        }
    } else if (Current) {
        EnumPin->SetOrd(0, list->IndexOf(Current->Name));
    }
    // A locked enumeration (every predefined one) never changes, and its
    // Update would only log "Enum ... is Locked." in every frame.
    if (Current && Current->LockLevel < 2) Current->Update();
}

// ---------------------------------------------------------------------------
// Enum2Ord, Ord2Enum

void TKEnum2OrdNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "Converts an enumerated value to its corresponding numeric value";
}

TKEnum2OrdNode::TKEnum2OrdNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    EnumPin = TKEnumPin::New(this, "Enum", TKPinMethod(), cmpdInput, GEmptyEnum, cmpsmNode);
    EnumPin->SubTypeMode = 2;
    OrdPin = TKValuePin::New(this, "Ord Value", ZK_PIN_METHOD(this, TKEnum2OrdNode, Evaluate), cmpdOutput,
                             GValueIntegerMin0, cmpsmNode);
    CountPin = TKValuePin::New(this, "Enum Count", ZK_PIN_METHOD(this, TKEnum2OrdNode, Evaluate), cmpdOutput,
                               GValueIntegerMin0, cmpsmSingle);
}

void TKEnum2OrdNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) OrdPin->SetValue(i, EnumPin->GetOrd(i));
    TKEnumSubType* entries = EnumPin->GetEnumSubType();
    CountPin->SetValue(0, entries ? entries->Count() : 0);
    OrdPin->CallRangeUpdated(From, To, true);
    CountPin->CallRangeUpdated(0, 0, true);
}

void TKOrd2EnumNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "Converts a value to a its corresponding enumerated value from a given enumeration";
}

TKOrd2EnumNode::TKOrd2EnumNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    OrdPin = TKValuePin::New(this, "Ord Value", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmNode);
    EnumPin = TKEnumPin::New(this, "Enum", ZK_PIN_METHOD(this, TKOrd2EnumNode, Evaluate), cmpdOutput, GEmptyEnum,
                             cmpsmNode);
    EnumPin->SubTypeMode = 2;
}

std::int32_t OrdinalOfValue(double Value, std::int32_t Count) {
    // nearbyint rounds ties to even in the default rounding mode.
    const double rounded = std::nearbyint(Value);
    if (!(rounded > 0)) return 0;
    if (rounded > Count) return Count;
    return static_cast<std::int32_t>(rounded);
}

void TKOrd2EnumNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    TKEnumSubType* entries = EnumPin->GetEnumSubType();
    const std::int32_t count = entries ? entries->Count() : 0;
    for (std::int32_t i = From; i <= To; ++i) EnumPin->SetOrd(i, OrdinalOfValue(OrdPin->GetValue(i), count));
    EnumPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
