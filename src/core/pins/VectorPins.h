// Vectors and matrices on value pins. A vector pin holds Dimension consecutive
// value slices per vector (2, 3 or 4, or 16 for a 4x4 matrix), so wrapping,
// linking and the comma text work as for every value pin, while the node's
// slice count counts whole vectors: vector k occupies slices k * D .. k * D + D - 1,
// components in the order X, Y, Z, W; a matrix occupies 16 slices row by row.
// Values are doubles on the pin and single-precision in the accessors.
//
// A vector pin group offers one logical vector input or output either as
// component pins ("X", "Y", "Z", "W" or "Pitch", "Yaw", "Roll") or as one vector
// pin ("XYZ"), and reads and writes vectors the same way in both cases:
//
//     FPos = new TKVectorXPinGroup(3, this, false, AsVector, GValueVector3, "", "", cmpdInput,
//                                  TKPinMethod(), cmpsmNode, 1, false);
//     ...
//     FPos->UpdateRange(From, To);
//     float v[3];
//     for (i = From .. To) FPos->GetVector3(i, v);
//
// Counts and ranges given to a vector pin's node are in vectors: the pin's
// evaluate method sees vector indices, and a group converts ranges for its
// vector pin (RangeUpdated, UpdateRange).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/pins/ValuePin.h"
#include "core/types/ValueSubType.h"

namespace zarn {

// What both vector pin classes add to their value pin class.
template <typename TBase>
class TKVectorPinOf : public TBase {
public:
    TKVectorPinOf(std::int32_t ADimension, TKBasicNode* Owner, const std::string& Name,
                  const TKPinMethod& Method, TKPinDirection ADirection, TKValueSubType* ASubType,
                  TKPinSliceMode ASliceMode, std::int32_t Order)
        : TBase(Owner, Name, Method, ADirection, ASubType, ASliceMode, Order), Dimension(ADimension) {}

    // A new pin holds one vector: the sub-type's default text (item i of its
    // comma text in slice i, as far as the slices go), whatever the sub-type.
    std::int32_t DefaultSliceCount() const override { return Dimension; }

    // Count is in vectors: Count * Dimension slices, counted in 64 bits and
    // clamped (a count of 2^29 quaternions is more slices than a spread holds).
    void SetSliceCount(std::int32_t Count) override;
    // The evaluate method sees vector indices: From div D .. To div D.
    void ValidateValue(std::int32_t From, std::int32_t To) override {
        TBase::ValidateValue(From / Dimension, To / Dimension);
    }
    // 0 when the pin requests no slices; in cmpsmNode the larger of Count and
    // the requested vectors (a partly filled last vector counts).
    void ContributeSliceCount(std::int32_t& Count) override;

    // CeilToInt(slice count / D), the count prepared first.
    std::int32_t VectorCount() { return VectorsOf(this->GetSliceCount()); }
    // CeilToInt(requested slice count / D), without preparing.
    std::int32_t RequestedVectorCount() const { return VectorsOf(this->RequestedSliceCount); }
    std::int32_t VectorsOf(std::int32_t Slices) const;
    // A vector of the node's count takes Dimension slices.
    std::size_t BytesPerNodeSlice() const override {
        return this->BytesPerSlice() * static_cast<std::size_t>(Dimension);
    }

    std::int32_t Dimension;
};

extern template class TKVectorPinOf<TKValuePin>;
extern template class TKVectorPinOf<TKDiffValuePin>;

class TKVectorXdPin : public TKVectorPinOf<TKValuePin> {
public:
    using TKVectorPinOf<TKValuePin>::TKVectorPinOf;
    static TKVectorXdPin* New(std::int32_t Dimension, TKBasicNode* Owner, const std::string& Name,
                              const TKPinMethod& Method, TKPinDirection ADirection, TKValueSubType* ASubType,
                              TKPinSliceMode ASliceMode = cmpsmNode, std::int32_t Order = 0) {
        return Make<TKVectorXdPin>(Dimension, Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }
    // The value pins' virtual constructor: a pin of this class and dimension.
    TKBasicValuePin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               TKPinDirection ADirection, TKValueSubType* ASubType, TKPinSliceMode ASliceMode,
                               std::int32_t Order) override {
        return New(Dimension, Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }
    // A pin of this class like Template (one of this class): its dimension,
    // name, method, direction, sub-type, slice mode and order.
    TKPin* CreateLike(TKBasicNode* Owner, TKPin* Template) override;
};

class TKDiffVectorXdPin : public TKVectorPinOf<TKDiffValuePin> {
public:
    using TKVectorPinOf<TKDiffValuePin>::TKVectorPinOf;
    static TKDiffVectorXdPin* New(std::int32_t Dimension, TKBasicNode* Owner, const std::string& Name,
                                  const TKPinMethod& Method, TKPinDirection ADirection,
                                  TKValueSubType* ASubType, TKPinSliceMode ASliceMode = cmpsmNode,
                                  std::int32_t Order = 0) {
        return Make<TKDiffVectorXdPin>(Dimension, Owner, Name, Method, ADirection, ASubType, ASliceMode,
                                       Order);
    }
    TKBasicValuePin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               TKPinDirection ADirection, TKValueSubType* ASubType, TKPinSliceMode ASliceMode,
                               std::int32_t Order) override {
        return New(Dimension, Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }
    TKPin* CreateLike(TKBasicNode* Owner, TKPin* Template) override;
};

// Slices Index * D + 0..3 as singles (wrapping). A vector of fewer than four
// components reads on into the next vector's slices.
template <typename TBase>
void GetVector4fFromPin(const TKVectorPinOf<TBase>* Pin, std::int32_t Index, std::span<float, 4> V) {
    for (std::int32_t c = 0; c < 4; ++c) V[c] = static_cast<float>(Pin->GetValue(Index * Pin->Dimension + c));
}
// Writes the pin's own components of vector Index (at most four), no
// notification. (Writing all four slices of a shorter vector overwrote the
// next vector's X, and the last vector's wrapped onto vector 0.)
template <typename TBase>
void SetVector4fToPin(TKVectorPinOf<TBase>* Pin, std::int32_t Index, std::span<const float, 4> V) {
    const std::int32_t n = Pin->Dimension < 4 ? Pin->Dimension : 4;
    for (std::int32_t c = 0; c < n; ++c) Pin->SetValue(Index * Pin->Dimension + c, V[c]);
}

// A 4x4 matrix per 16 slices, on GValueMatrix4x4 (a new pin holds the identity).
class TKMatrix4x4Pin : public TKVectorXdPin {
public:
    TKMatrix4x4Pin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                   TKPinDirection ADirection, TKPinSliceMode ASliceMode, std::int32_t Order);
    static TKMatrix4x4Pin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               TKPinDirection ADirection, TKPinSliceMode ASliceMode = cmpsmNode,
                               std::int32_t Order = 0) {
        return Make<TKMatrix4x4Pin>(Owner, Name, Method, ADirection, ASliceMode, Order);
    }
    TKBasicValuePin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               TKPinDirection ADirection, TKValueSubType*, TKPinSliceMode ASliceMode,
                               std::int32_t Order) override {
        return New(Owner, Name, Method, ADirection, ASliceMode, Order);
    }
    TKPin* CreateLike(TKBasicNode* Owner, TKPin* Template) override;

    // Slices Index * 16 .. Index * 16 + 15 as singles (wrapping), row by row.
    void GetMatrix(std::int32_t Index, std::span<float, 16> Matrix) const;
    // Raw writes, no notification.
    void SetMatrix(std::int32_t Index, std::span<const float, 16> Matrix);
};

// One logical vector as component pins or as one vector pin. The group owns its
// pins and frees them when it is destroyed (which takes them off the node); a
// pin its node frees first is forgotten.
class TKVectorXPinGroup {
public:
    // Component mode (AsVectorPin false): TKDiffValuePin when Diff, else
    // TKValuePin: with PitchYawRoll "Pitch", "Yaw", "Roll" (always three, on the
    // X, Y and Z component sub-types); otherwise Prefix + "X" + Suffix, "Y", and
    // "Z" when Dimension > 2, "W" when Dimension > 3, each on its component
    // sub-type. Vector mode: one TKDiffVectorXdPin when Diff, else
    // TKVectorXdPin, named Prefix + "XY", "XYZ" or "XYZW" + Suffix, on SubType.
    TKVectorXPinGroup(std::int32_t ADimension, TKBasicNode* Owner, bool ADiff, bool AAsVectorPin,
                      TKVector2ValueSubType* SubType, const std::string& Prefix, const std::string& Suffix,
                      TKPinDirection Direction, const TKPinMethod& Callback, TKPinSliceMode SliceMode,
                      std::int32_t Order, bool PitchYawRoll);
    ~TKVectorXPinGroup();
    TKVectorXPinGroup(const TKVectorXPinGroup&) = delete;
    TKVectorXPinGroup& operator=(const TKVectorXPinGroup&) = delete;

    // Vector Index: slice Index of each component pin, or slices Index * D + c of
    // the vector pin. Reads wrap; writes are raw (no change test, no
    // notification). A component group has the three-component accessors only
    // from dimension 3 and the four-component ones only from dimension 4 (an
    // assertion otherwise).
    void GetVector2(std::int32_t Index, std::span<float, 2> V) const;
    void SetVector2(std::int32_t Index, std::span<const float, 2> V);
    void GetVector3(std::int32_t Index, std::span<float, 3> V) const;
    void SetVector3(std::int32_t Index, std::span<const float, 3> V);
    void GetVector4(std::int32_t Index, std::span<float, 4> V) const;
    void SetVector4(std::int32_t Index, std::span<const float, 4> V);

    // Diff: any component flag of vector Index; otherwise always true.
    bool IsSliceChanged(std::int32_t Index) const;
    // Update(true) on each pin.
    void UpdatePins();
    // Pulls vectors From..To.
    void UpdateRange(std::int32_t From, std::int32_t To);
    std::int32_t FirstSliceOf(std::int32_t Vector) const;
    std::int32_t LastSliceOf(std::int32_t Vector) const;
    // Marks vectors From..To evaluated (RangeUpdated with changes).
    void RangeUpdated(std::int32_t From, std::int32_t To);
    // Count vectors: SetManualSliceCount(Count) on each component, or Count * D on the vector pin.
    void SetSliceCount(std::int32_t Count);
    // Component mode: 0 when any component has no slices, else the largest count;
    // vector mode: the vector pin's VectorCount.
    std::int32_t VectorCount();
    // The same over the requested slice counts, without preparing.
    std::int32_t RequestedVectorCount() const;

    std::int32_t Dimension;
    bool AsVectorPin;
    bool Diff;
    // X or Pitch, Y or Yaw, Z or Roll, W; null where absent (and in vector mode).
    TKBasicValuePin* ComponentPins[4] = {nullptr, nullptr, nullptr, nullptr};
    // The TKVectorXdPin or TKDiffVectorXdPin; null in component mode.
    TKBasicValuePin* VectorPin = nullptr;

private:
    void HandlePinDestroy(void* Sender, const TKVariant& Value);
    void Own(TKBasicValuePin* Pin);
    // The components the accessors of N components need (asserted).
    void CheckComponents(std::int32_t N) const;
    void ReadVector(std::int32_t Index, float* V, std::int32_t N) const;
    void WriteVector(std::int32_t Index, const float* V, std::int32_t N);
};

}  // namespace zarn
