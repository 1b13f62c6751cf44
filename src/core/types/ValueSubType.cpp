#include "core/types/ValueSubType.h"

#include <cmath>

#include "core/runtime/Clock.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GAllValueSubtypes = nullptr;

TKEnumSubType* AllValueSubtypes() {
    if (!GAllValueSubtypes) {
        EnsureGClock();
        GAllValueSubtypes = new TKEnumSubType("All Value Subtypes");
    }
    return GAllValueSubtypes;
}

void FreeAllValueSubtypes() {
    delete GAllValueSubtypes;
    GAllValueSubtypes = nullptr;
}

namespace {
// Less or greater: a NaN on either side never counts as a difference.
bool Differs(double A, double B) { return A < B || A > B; }

// The half-up rounded value as a whole number. Beyond the 32-bit range the
// rounding itself gives -2147483648, which would describe the Cardinal row as
// "Integer (0 .. -2147483648)"; range ends up to 64 bits are written as the
// numbers they are.
std::string WholeNumberText(double Value) {
    if (std::isfinite(Value) && std::fabs(Value) < 9e18 && (Value >= 2147483647.5 || Value < -2147483648.5))
        return std::to_string(static_cast<std::int64_t>(std::floor(static_cast<long double>(Value) + 0.5L)));
    return std::to_string(RoundHalfUp(Value));
}
}  // namespace

// ---------------------------------------------------------------------------
// TKValueSubType

TKValueSubType::TKValueSubType(std::uint16_t AFlags, double ADefault, double AMinimum, double AMaximum,
                               double AStepSize, double AEpsilon, const std::string& AUnitName,
                               const std::string& AName) {
    SetDefault(ADefault);
    SetMinimum(AMinimum);
    SetMaximum(AMaximum);
    SetFlags(AFlags);
    SetStepSize(AStepSize);
    SetEpsilon(AEpsilon);
    SetUnitName(AUnitName);
    Name = AName;
    SetDefaultText(FloatToStr(ADefault));
    Catalogue();
}

TKValueSubType::TKValueSubType(TKCopyTag, const TKValueSubType* Source, const std::string& AName) {
    SetDefault(Source->Default);
    SetMinimum(Source->Minimum);
    SetMaximum(Source->Maximum);
    SetFlags(Source->Flags);
    SetStepSize(Source->StepSize);
    SetEpsilon(Source->Epsilon);
    SetUnitName(Source->UnitName);
    SetDefaultText(Source->DefaultText);
    Name = AName.empty() ? Source->Name : AName;
    Catalogue();
}

TKValueSubType* TKValueSubType::CreateCopy(const TKValueSubType* Source, const std::string& AName) {
    return new TKValueSubType(TKCopyTag{}, Source, AName);
}

void TKValueSubType::Catalogue() { AllValueSubtypes()->AddName(GetDescription(), this); }

void TKValueSubType::SetDefault(double Value) {
    if (!Differs(Value, Default)) return;
    Default = Value;
    OnChange.Call(static_cast<TKSubType*>(this));
}

void TKValueSubType::SetMinimum(double Value) {
    if (!Differs(Value, Minimum)) return;
    Minimum = Value;
    OnChange.Call(static_cast<TKSubType*>(this));
}

void TKValueSubType::SetMaximum(double Value) {
    if (!Differs(Value, Maximum)) return;
    Maximum = Value;
    OnChange.Call(static_cast<TKSubType*>(this));
}

void TKValueSubType::SetStepSize(double Value) {
    if (!Differs(Value, StepSize)) return;
    StepSize = Value;
    OnChange.Call(static_cast<TKSubType*>(this));
}

void TKValueSubType::SetEpsilon(double Value) {
    if (!Differs(Value, Epsilon)) return;
    Epsilon = Value;
    OnChange.Call(static_cast<TKSubType*>(this));
}

void TKValueSubType::SetFlags(std::uint16_t Value) {
    if (Value == Flags) return;
    Flags = Value;
    OnChange.Call(static_cast<TKSubType*>(this));
}

void TKValueSubType::SetUnitName(const std::string& Value) {
    if (Value == UnitName) return;
    UnitName = Value;
    OnChange.Call(static_cast<TKSubType*>(this));
}

std::string TKValueSubType::ValueToText(double Value) const {
    if (IsInteger()) {
        // (The number texts without reading a format: one is made for every slice of a spread.)
        std::string text = FloatToStr(Value);
        if (!UnitName.empty()) text += " " + UnitName;
        const std::int32_t rounded = RoundHalfUp(Value);
        if (rounded == -1999999) return "MinInt";
        if (rounded == 1999999) return "MaxInt";
        return text;
    }
    if (Value == -MaxFloatValue) return "MinFloat";
    if (Value == MaxFloatValue) return "MaxFloat";
    std::string text = FixedNumberText(Value, 4);
    text += UnitName;
    return text;
}

std::string TKValueSubType::LimitToText(double Value) const {
    if (IsInteger()) {
        const std::int32_t rounded = RoundHalfUp(Value);
        if (rounded == -1999999) return "MinInt";
        if (rounded == 1999999) return "MaxInt";
        const std::string number = WholeNumberText(Value);
        return UnitName.empty() ? number : UnitName + " " + number;
    }
    if (Value == -MaxFloatValue) return "MinFloat";
    if (Value == MaxFloatValue) return "MaxFloat";
    std::string text = Format("%.6f", Value);
    if (Value != 0) text += UnitName;
    return text;
}

std::string TKValueSubType::GetDescription() const {
    if (Name.empty()) {
        std::string name = "Real";
        if ((Flags & vfInteger) && !(Flags & vfBoolean)) name = "Integer";
        if (Flags & vfBoolean) name = "Boolean";
        if (Flags & vfTrigger) name = "Trigger";
        if (Flags & vfAbsoluteTime) name = "Absolute Time in days since 1900";
        if (Flags & vfCyclic) name = "Cyclic " + name;
        // The name stays: a sub-type is never a constant object, the
        // description only completes it.
        const_cast<TKValueSubType*>(this)->Name = name;
    }
    std::string text = Format("%s (%s .. %s)", Name, LimitToText(Minimum), LimitToText(Maximum));
    if (Default != 0) text += " Default is " + LimitToText(Default);
    return text;
}

// ---------------------------------------------------------------------------
// Vectors and the matrix

TKVector2ValueSubType::TKVector2ValueSubType(const std::string& ADefaultText, TKValueSubType* AXSubType,
                                             TKValueSubType* AYSubType, double AMinimum, double AMaximum,
                                             double AStepSize, double AEpsilon, std::uint16_t AFlags,
                                             const std::string& AUnitName, const std::string& AName)
    : TKValueSubType(AFlags, 0, AMinimum, AMaximum, AStepSize, AEpsilon, AUnitName, AName),
      XSubType(AXSubType),
      YSubType(AYSubType) {
    VectorDimension = 2;
    SetDimension(2);
    SetDefaultText(ADefaultText);
}

std::string TKVector2ValueSubType::GetDescription() const {
    return TKValueSubType::GetDescription() + " " + std::to_string(VectorDimension) + "dVector";
}

TKVector3ValueSubType::TKVector3ValueSubType(const std::string& ADefaultText, TKValueSubType* AXSubType,
                                             TKValueSubType* AYSubType, TKValueSubType* AZSubType,
                                             double AMinimum, double AMaximum, double AStepSize,
                                             double AEpsilon, std::uint16_t AFlags,
                                             const std::string& AUnitName, const std::string& AName)
    : TKVector2ValueSubType(ADefaultText, AXSubType, AYSubType, AMinimum, AMaximum, AStepSize, AEpsilon,
                            AFlags, AUnitName, AName),
      ZSubType(AZSubType) {
    VectorDimension = 3;
    SetDimension(3);
    SetDefaultText(ADefaultText);
}

TKVector4ValueSubType::TKVector4ValueSubType(const std::string& ADefaultText, TKValueSubType* AXSubType,
                                             TKValueSubType* AYSubType, TKValueSubType* AZSubType,
                                             TKValueSubType* AWSubType, double AMinimum, double AMaximum,
                                             double AStepSize, double AEpsilon, std::uint16_t AFlags,
                                             const std::string& AUnitName, const std::string& AName)
    : TKVector3ValueSubType(ADefaultText, AXSubType, AYSubType, AZSubType, AMinimum, AMaximum, AStepSize,
                            AEpsilon, AFlags, AUnitName, AName),
      WSubType(AWSubType) {
    VectorDimension = 4;
    SetDimension(4);
    SetDefaultText(ADefaultText);
}

TKMatrix4x4ValueSubType::TKMatrix4x4ValueSubType()
    : TKValueSubType(0, 0, -MaxFloatValue, MaxFloatValue, 0.01, 1e-50, std::string(), "Matrix") {
    SetDimension(16);
    SetDefaultText("1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1");
}

}  // namespace zarn
