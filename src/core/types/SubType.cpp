#include "core/types/SubType.h"

#include <algorithm>

namespace zarn {

// ---------------------------------------------------------------------------
// TKSubType

TKSubType::TKSubType() = default;

TKSubType::~TKSubType() { OnDestroy.Call(static_cast<TKSubType*>(this)); }

std::string TKSubType::GetDescription() const { return Name; }

void TKSubType::Update() {
    if (IsValid()) return;
    Validate();
    OnUpdate.Call(static_cast<TKSubType*>(this));
}

bool TKSubType::IsCompatible(const TKSubType* Other) const { return Other == this; }

void TKSubType::SetDefaultText(const std::string& Text) {
    if (Text == DefaultText) return;
    DefaultText = Text;
    OnChange.Call(static_cast<TKSubType*>(this));
}

void TKSubType::SetDimension(std::int32_t N) {
    if (N == Dimension) return;
    Dimension = N;
    OnChange.Call(static_cast<TKSubType*>(this));
}

// ---------------------------------------------------------------------------
// TKNodeSubType

TKNodeSubType::TKNodeSubType(std::initializer_list<TKInterfaceId> Supports,
                             std::initializer_list<TKInterfaceId> Needs, const std::string& AName) {
    Name = AName;
    BeginUpdate();
    for (TKInterfaceId id : Needs) AddNeed(id);
    for (TKInterfaceId id : Supports) AddSupport(id);
    EndUpdate();
}

void TKNodeSubType::AddNeed(TKInterfaceId Id) {
    if (!HasNeed(Id)) FNeeds.push_back(Id);
    Changed();
}

void TKNodeSubType::AddSupport(TKInterfaceId Id) {
    if (!HasSupport(Id)) FSupports.push_back(Id);
    Changed();
}

void TKNodeSubType::DeleteNeed(std::int32_t Index) {
    FNeeds.erase(FNeeds.begin() + Index);
    Changed();
}

void TKNodeSubType::DeleteSupport(std::int32_t Index) {
    FSupports.erase(FSupports.begin() + Index);
    Changed();
}

void TKNodeSubType::Clear() {
    FNeeds.clear();
    FSupports.clear();
    Changed();
}

bool TKNodeSubType::HasNeed(TKInterfaceId Id) const {
    return std::find(FNeeds.begin(), FNeeds.end(), Id) != FNeeds.end();
}

bool TKNodeSubType::HasSupport(TKInterfaceId Id) const {
    return std::find(FSupports.begin(), FSupports.end(), Id) != FSupports.end();
}

void TKNodeSubType::EndUpdate() {
    --UpdateCount;
    if (UpdateCount == 0) OnChange.Call(static_cast<TKSubType*>(this));
}

void TKNodeSubType::Changed() {
    if (UpdateCount > 0) return;
    OnChange.Call(static_cast<TKSubType*>(this));
}

bool TKNodeSubType::SatisfiesNeedsOf(const TKNodeSubType* Other) const {
    if (Other->FNeeds.empty()) return true;
    for (TKInterfaceId need : Other->FNeeds)
        if (HasSupport(need)) return true;
    return false;
}

bool TKNodeSubType::IsCompatible(const TKSubType* Other) const {
    auto* other = dynamic_cast<const TKNodeSubType*>(Other);
    return other && SatisfiesNeedsOf(other) && other->SatisfiesNeedsOf(this);
}

namespace {
std::string JoinNames(const std::vector<TKInterfaceId>& Ids) {
    TKInterfaceRegister* reg = GetInterfaceRegister();
    std::string text;
    for (std::size_t i = 0; i < Ids.size(); ++i) {
        if (i > 0) text += ", ";
        text += reg->GetName(Ids[i]);
    }
    return text;
}
}  // namespace

std::string TKNodeSubType::GetDescription() const {
    if (FNeeds.empty() && FSupports.empty()) return std::string();
    std::string text = " [";
    if (!FNeeds.empty()) text += " Needs: " + JoinNames(FNeeds);
    if (!FSupports.empty()) {
        text += FNeeds.empty() ? " Supports: " : " | Supports: ";
        text += JoinNames(FSupports);
    }
    text += " ]";
    return text;
}

// ---------------------------------------------------------------------------
// TKInterfaceRegister

TKInterfaceRegister* GInterfaceRegister = nullptr;

TKInterfaceRegister* GetInterfaceRegister() {
    if (!GInterfaceRegister) GInterfaceRegister = new TKInterfaceRegister();
    return GInterfaceRegister;
}

void TKInterfaceRegister::Register(TKInterfaceId Id, const std::string& Name) {
    FEntries.push_back({Id, Name});
}

bool TKInterfaceRegister::GetName(TKInterfaceId Id, std::string& Name) const {
    for (const auto& entry : FEntries) {
        if (entry.Id == Id) {
            Name = entry.Name;
            return true;
        }
    }
    Name = "N/A";
    return false;
}

std::string TKInterfaceRegister::GetName(TKInterfaceId Id) const {
    std::string name;
    GetName(Id, name);
    return name;
}

// ---------------------------------------------------------------------------
// The node-types unit

TKNodeSubType* GNodeSubTypeNA = nullptr;
TKNodeSubType* GLayerInSubType = nullptr;
TKNodeSubType* GLayerOutSubType = nullptr;

void InitNodeTypes() {
    if (GNodeSubTypeNA) return;
    EnsureGClock();
    GetInterfaceRegister()->Register(&IID_IKLayer, "Layer");
    GNodeSubTypeNA = new TKNodeSubType({}, {}, "N/A");
    GLayerInSubType = new TKNodeSubType({}, {&IID_IKLayer}, "-> Layer");
    GLayerOutSubType = new TKNodeSubType({&IID_IKLayer}, {}, "Layer ->");
}

void FinalizeNodeTypes() {
    delete GLayerOutSubType;
    GLayerOutSubType = nullptr;
    delete GLayerInSubType;
    GLayerInSubType = nullptr;
    delete GNodeSubTypeNA;
    GNodeSubTypeNA = nullptr;
    delete GInterfaceRegister;
    GInterfaceRegister = nullptr;
}

}  // namespace zarn
