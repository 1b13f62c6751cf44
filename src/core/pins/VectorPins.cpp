#include "core/pins/VectorPins.h"

#include <algorithm>
#include <limits>

#include "core/node/BasicNode.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"
#include "utils/StringLists.h"
#include "utils/StringUtils.h"

namespace zarn {

// ---------------------------------------------------------------------------
// Vector pins

template <typename TBase>
void TKVectorPinOf<TBase>::ContributeSliceCount(std::int32_t& Count) {
    const std::int32_t requested = this->RequestedSliceCount;
    if (requested == 0)
        Count = 0;
    else if (this->SliceMode == cmpsmNode)
        Count = std::max(Count, VectorsOf(requested));
}

template <typename TBase>
void TKVectorPinOf<TBase>::SetSliceCount(std::int32_t Count) {
    const std::int32_t slices = ClampedSliceCount(this, std::int64_t{Count} * Dimension);
    this->KeepOwnCount(slices);
    this->Resize(slices);
}

template <typename TBase>
std::int32_t TKVectorPinOf<TBase>::VectorsOf(std::int32_t Slices) const {
    return CeilToInt(static_cast<double>(Slices) / Dimension);
}

template class TKVectorPinOf<TKValuePin>;
template class TKVectorPinOf<TKDiffValuePin>;

TKPin* TKVectorXdPin::CreateLike(TKBasicNode* Owner, TKPin* Template) {
    auto* templ = dynamic_cast<TKVectorXdPin*>(Template);
    ZK_ASSERT(templ, "a vector pin is created like a vector pin only");
    return New(templ->Dimension, Owner, templ->GetName(), templ->GetMethod(),
               static_cast<TKPinDirection>(templ->Direction), templ->GetValueSubType(),
               static_cast<TKPinSliceMode>(templ->SliceMode), templ->GetEntryOrder(0));
}

TKPin* TKDiffVectorXdPin::CreateLike(TKBasicNode* Owner, TKPin* Template) {
    auto* templ = dynamic_cast<TKDiffVectorXdPin*>(Template);
    ZK_ASSERT(templ, "a vector pin is created like a vector pin only");
    return New(templ->Dimension, Owner, templ->GetName(), templ->GetMethod(),
               static_cast<TKPinDirection>(templ->Direction), templ->GetValueSubType(),
               static_cast<TKPinSliceMode>(templ->SliceMode), templ->GetEntryOrder(0));
}

// ---------------------------------------------------------------------------
// TKMatrix4x4Pin

TKMatrix4x4Pin::TKMatrix4x4Pin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               TKPinDirection ADirection, TKPinSliceMode ASliceMode, std::int32_t Order)
    : TKVectorXdPin(16, Owner, Name, Method, ADirection, GValueMatrix4x4, ASliceMode, Order) {}

TKPin* TKMatrix4x4Pin::CreateLike(TKBasicNode* Owner, TKPin* Template) {
    auto* templ = dynamic_cast<TKMatrix4x4Pin*>(Template);
    ZK_ASSERT(templ, "a matrix pin is created like a matrix pin only");
    return New(Owner, templ->GetName(), templ->GetMethod(), static_cast<TKPinDirection>(templ->Direction),
               static_cast<TKPinSliceMode>(templ->SliceMode), templ->GetEntryOrder(0));
}

void TKMatrix4x4Pin::GetMatrix(std::int32_t Index, std::span<float, 16> Matrix) const {
    for (std::int32_t i = 0; i < 16; ++i) Matrix[i] = static_cast<float>(GetValue(Index * 16 + i));
}

void TKMatrix4x4Pin::SetMatrix(std::int32_t Index, std::span<const float, 16> Matrix) {
    for (std::int32_t i = 0; i < 16; ++i) SetValue(Index * 16 + i, Matrix[i]);
}

// ---------------------------------------------------------------------------
// TKVectorXPinGroup

namespace {
const char* const ComponentNames[4] = {"X", "Y", "Z", "W"};
const char* const PitchYawRollNames[3] = {"Pitch", "Yaw", "Roll"};
const char* const VectorNames[5] = {"", "", "XY", "XYZ", "XYZW"};

TKValueSubType* ComponentSubType(TKVector2ValueSubType* SubType, std::int32_t Component) {
    if (!SubType) return nullptr;
    switch (Component) {
        case 0:
            return SubType->XSubType;
        case 1:
            return SubType->YSubType;
        case 2: {
            auto* v3 = dynamic_cast<TKVector3ValueSubType*>(SubType);
            return v3 ? v3->ZSubType : nullptr;
        }
        default: {
            auto* v4 = dynamic_cast<TKVector4ValueSubType*>(SubType);
            return v4 ? v4->WSubType : nullptr;
        }
    }
}
}  // namespace

TKVectorXPinGroup::TKVectorXPinGroup(std::int32_t ADimension, TKBasicNode* Owner, bool ADiff,
                                     bool AAsVectorPin, TKVector2ValueSubType* SubType,
                                     const std::string& Prefix, const std::string& Suffix,
                                     TKPinDirection Direction, const TKPinMethod& Callback,
                                     TKPinSliceMode SliceMode, std::int32_t Order, bool PitchYawRoll)
    : Dimension(ADimension), AsVectorPin(AAsVectorPin), Diff(ADiff) {
    ZK_ASSERT(ADimension >= 2 && ADimension <= 4, "vector pin groups have 2, 3 or 4 components");
    if (AAsVectorPin) {
        const std::string name = Prefix + VectorNames[ADimension] + Suffix;
        if (ADiff)
            Own(TKDiffVectorXdPin::New(ADimension, Owner, name, Callback, Direction, SubType, SliceMode,
                                       Order));
        else
            Own(TKVectorXdPin::New(ADimension, Owner, name, Callback, Direction, SubType, SliceMode, Order));
        return;
    }
    const std::int32_t count = PitchYawRoll ? 3 : ADimension;
    for (std::int32_t c = 0; c < count; ++c) {
        const std::string name =
            PitchYawRoll ? std::string(PitchYawRollNames[c]) : Prefix + ComponentNames[c] + Suffix;
        TKValueSubType* component = ComponentSubType(SubType, c);
        if (ADiff)
            Own(TKDiffValuePin::New(Owner, name, Callback, Direction, component, SliceMode, Order));
        else
            Own(TKValuePin::New(Owner, name, Callback, Direction, component, SliceMode, Order));
    }
}

void TKVectorXPinGroup::Own(TKBasicValuePin* Pin) {
    if (AsVectorPin) {
        VectorPin = Pin;
    } else {
        for (TKBasicValuePin*& slot : ComponentPins) {
            if (slot) continue;
            slot = Pin;
            break;
        }
    }
    Pin->OnDestroy.Subscribe(KMethod::Of<&TKVectorXPinGroup::HandlePinDestroy>(this));
}

void TKVectorXPinGroup::HandlePinDestroy(void* Sender, const TKVariant&) {
    const TKPin* pin = static_cast<TKPin*>(Sender);
    if (VectorPin == pin) VectorPin = nullptr;
    for (TKBasicValuePin*& slot : ComponentPins)
        if (slot == pin) slot = nullptr;
}

TKVectorXPinGroup::~TKVectorXPinGroup() {
    const KMethod handler = KMethod::Of<&TKVectorXPinGroup::HandlePinDestroy>(this);
    auto release = [&handler](TKBasicValuePin*& Pin) {
        TKBasicValuePin* pin = Pin;
        Pin = nullptr;
        if (!pin) return;
        pin->OnDestroy.Unsubscribe(handler);
        pin->Free();
    };
    for (TKBasicValuePin*& pin : ComponentPins) release(pin);
    release(VectorPin);
}

void TKVectorXPinGroup::CheckComponents(std::int32_t N) const {
    ZK_ASSERT(AsVectorPin || N <= Dimension, "vector accessor beyond the group's dimension");
}

void TKVectorXPinGroup::ReadVector(std::int32_t Index, float* V, std::int32_t N) const {
    if (AsVectorPin) {
        for (std::int32_t c = 0; c < N; ++c)
            V[c] = static_cast<float>(VectorPin->GetValue(Index * Dimension + c));
    } else {
        for (std::int32_t c = 0; c < N; ++c) V[c] = static_cast<float>(ComponentPins[c]->GetValue(Index));
    }
}

void TKVectorXPinGroup::WriteVector(std::int32_t Index, const float* V, std::int32_t N) {
    if (AsVectorPin) {
        for (std::int32_t c = 0; c < N; ++c) VectorPin->SetValue(Index * Dimension + c, V[c]);
    } else {
        for (std::int32_t c = 0; c < N; ++c) ComponentPins[c]->SetValue(Index, V[c]);
    }
}

void TKVectorXPinGroup::GetVector2(std::int32_t Index, std::span<float, 2> V) const {
    ReadVector(Index, V.data(), 2);
}

void TKVectorXPinGroup::SetVector2(std::int32_t Index, std::span<const float, 2> V) {
    WriteVector(Index, V.data(), 2);
}

void TKVectorXPinGroup::GetVector3(std::int32_t Index, std::span<float, 3> V) const {
    CheckComponents(3);
    ReadVector(Index, V.data(), 3);
}

void TKVectorXPinGroup::SetVector3(std::int32_t Index, std::span<const float, 3> V) {
    CheckComponents(3);
    WriteVector(Index, V.data(), 3);
}

void TKVectorXPinGroup::GetVector4(std::int32_t Index, std::span<float, 4> V) const {
    CheckComponents(4);
    ReadVector(Index, V.data(), 4);
}

void TKVectorXPinGroup::SetVector4(std::int32_t Index, std::span<const float, 4> V) {
    CheckComponents(4);
    WriteVector(Index, V.data(), 4);
}

bool TKVectorXPinGroup::IsSliceChanged(std::int32_t Index) const {
    if (!Diff) return true;
    if (AsVectorPin) {
        const auto* pin = static_cast<const TKDiffValuePin*>(VectorPin);
        if (pin->SliceCount <= 0) return false;
        for (std::int32_t c = 0; c < Dimension; ++c)
            if (pin->IsSliceChanged(Index * Dimension + c)) return true;
        return false;
    }
    for (const TKBasicValuePin* component : ComponentPins) {
        const auto* pin = static_cast<const TKDiffValuePin*>(component);
        if (pin && pin->SliceCount > 0 && pin->IsSliceChanged(Index)) return true;
    }
    return false;
}

void TKVectorXPinGroup::UpdatePins() {
    if (AsVectorPin) {
        VectorPin->Update(true);
        return;
    }
    for (TKBasicValuePin* pin : ComponentPins)
        if (pin) pin->Update(true);
}

// The first and last slice of the vector pin that vectors From .. To cover, in
// 64 bits and clamped: a node of 2^31 - 1 slices asks for vectors whose slices
// no 32-bit count reaches.
std::int32_t TKVectorXPinGroup::FirstSliceOf(std::int32_t Vector) const {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{Vector} * Dimension, std::numeric_limits<std::int32_t>::max()));
}
std::int32_t TKVectorXPinGroup::LastSliceOf(std::int32_t Vector) const {
    return static_cast<std::int32_t>(std::min<std::int64_t>((std::int64_t{Vector} + 1) * Dimension - 1,
                                                            std::numeric_limits<std::int32_t>::max()));
}

void TKVectorXPinGroup::UpdateRange(std::int32_t From, std::int32_t To) {
    if (AsVectorPin) {
        VectorPin->CallUpdate(FirstSliceOf(From), LastSliceOf(To), true);
        return;
    }
    for (TKBasicValuePin* pin : ComponentPins)
        if (pin) pin->CallUpdate(From, To, true);
}

void TKVectorXPinGroup::RangeUpdated(std::int32_t From, std::int32_t To) {
    if (AsVectorPin) {
        VectorPin->RangeUpdated(FirstSliceOf(From), LastSliceOf(To), true);
        return;
    }
    for (TKBasicValuePin* pin : ComponentPins)
        if (pin) pin->RangeUpdated(From, To, true);
}

void TKVectorXPinGroup::SetSliceCount(std::int32_t Count) {
    if (AsVectorPin) {
        VectorPin->SetManualSliceCount(ClampedSliceCount(VectorPin, std::int64_t{Count} * Dimension));
        return;
    }
    for (TKBasicValuePin* pin : ComponentPins)
        if (pin) pin->SetManualSliceCount(Count);
}

std::int32_t TKVectorXPinGroup::VectorCount() {
    if (AsVectorPin) return CeilToInt(static_cast<double>(VectorPin->GetSliceCount()) / Dimension);
    std::int32_t count = -1;
    for (TKBasicValuePin* pin : ComponentPins) {
        if (!pin) continue;
        const std::int32_t n = pin->GetSliceCount();
        count = count < 0 ? n : TKBasicNode::CombineSliceCounts(count, n);
    }
    return std::max(count, 0);
}

std::int32_t TKVectorXPinGroup::RequestedVectorCount() const {
    if (AsVectorPin) return CeilToInt(static_cast<double>(VectorPin->RequestedSliceCount) / Dimension);
    std::int32_t count = -1;
    for (const TKBasicValuePin* pin : ComponentPins) {
        if (!pin) continue;
        const std::int32_t n = pin->RequestedSliceCount;
        count = count < 0 ? n : TKBasicNode::CombineSliceCounts(count, n);
    }
    return std::max(count, 0);
}

}  // namespace zarn
