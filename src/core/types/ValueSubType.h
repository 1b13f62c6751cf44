// Value sub-types: what the numbers of a value pin mean (range, default,
// editor step, change threshold, flags, unit) and the texts shown for values
// and for the sub-type itself. Vector and matrix sub-types add their
// components, dimension and a default slice text. Pins never own them; the
// shared rows live in PredefinedValueTypes.h.
#pragma once

#include <cstdint>
#include <string>

#include "core/types/EnumSubType.h"

namespace zarn {

// Flag bits of TKValueSubType::Flags.
enum TKValueFlags : std::uint16_t {
    vfCyclic = 0x0001,        // the range wraps; the description gets "Cyclic "
    vfInteger = 0x0002,       // whole numbers: integer texts, rounded change test
    vfTime = 0x0004,          // carried by the time rows
    vfAbsoluteTime = 0x0008,  // days since 1899-12-30, fraction = time of day
    vfPowerOfTwo = 0x0010,    // carried by "Power of Two Integer"
    vfBoolean = 0x0040,       // 0 or 1; true from 0.5 up
    vfTrigger = 0x0080,       // a bang: editors work in their bang mode
    vfHue = 0x0200,
    vfCompassDirection = 0x0400,
};

// Range ends with words of their own: "MaxFloat"/"MinFloat", "MaxInt"/"MinInt"
// (MaxInt is deliberately not the 32-bit maximum).
inline constexpr double MaxFloatValue = 3e300;
inline constexpr double MaxIntValue = 1999999;

class TKValueSubType : public TKSubType {
public:
    // The setters in the order Default, Minimum, Maximum, Flags, StepSize,
    // Epsilon, UnitName; then Name, DefaultText (the default as a general number
    // text) and the entry in "All Value Subtypes".
    TKValueSubType(std::uint16_t AFlags, double ADefault, double AMinimum, double AMaximum, double AStepSize,
                   double AEpsilon, const std::string& AUnitName, const std::string& AName);
    // A copy of Source's values, unit and DefaultText; named AName, or as
    // Source when AName is empty. Catalogued like any other.
    static TKValueSubType* CreateCopy(const TKValueSubType* Source, const std::string& AName);

    // Each stores and fires OnChange only when the value differs (for doubles:
    // less or greater, so a NaN never differs). SetDefault leaves DefaultText.
    void SetDefault(double Value);
    void SetMinimum(double Value);
    void SetMaximum(double Value);
    void SetStepSize(double Value);
    void SetEpsilon(double Value);
    void SetFlags(std::uint16_t Value);
    void SetUnitName(const std::string& Value);

    bool IsInteger() const { return (Flags & vfInteger) != 0; }
    bool IsBoolean() const { return (Flags & vfBoolean) != 0; }

    // The text shown for a value: integer sub-types "%g", a blank and the unit;
    // others "%.4f" directly followed by the unit. "MinInt"/"MaxInt" for values
    // rounding to -/+1999999 (integer), "MinFloat"/"MaxFloat" for exactly
    // -/+3e300 (others). "." is always the decimal separator.
    std::string ValueToText(double Value) const;
    // A range end or default inside the description: integer sub-types the
    // rounded value, with the unit and a blank in front; others "%.6f", followed
    // by the unit unless the value is 0. The same special words.
    std::string LimitToText(double Value) const;
    // "%s (%s .. %s)" of Name and the limits, " Default is %s" when the default
    // is not 0. A nameless sub-type is first named after its flags ("Real",
    // "Integer", "Boolean", "Trigger", "Absolute Time in days since 1900", with
    // "Cyclic " in front) and keeps that name.
    std::string GetDescription() const override;

    double Default = 0;
    // A change-detecting pin sees a change when the value moved by more than this.
    double Epsilon = 0;
    double Maximum = 0;
    double Minimum = 0;
    std::uint16_t Flags = 0;  // TKValueFlags
    double StepSize = 0;
    std::string UnitName;

protected:
    struct TKCopyTag {};
    TKValueSubType(TKCopyTag, const TKValueSubType* Source, const std::string& AName);
    void Catalogue();
};

// Two components; Dimension 2, Default 0, DefaultText the default slice ("0,1").
class TKVector2ValueSubType : public TKValueSubType {
public:
    TKVector2ValueSubType(const std::string& ADefaultText, TKValueSubType* AXSubType,
                          TKValueSubType* AYSubType, double AMinimum, double AMaximum, double AStepSize,
                          double AEpsilon, std::uint16_t AFlags, const std::string& AUnitName,
                          const std::string& AName);
    // The scalar description, a blank, the dimension and "dVector":
    // "Range (MinFloat .. MaxFloat) 2dVector".
    std::string GetDescription() const override;

    TKValueSubType* XSubType = nullptr;  // not owned
    TKValueSubType* YSubType = nullptr;
    std::int32_t VectorDimension = 2;
};

class TKVector3ValueSubType : public TKVector2ValueSubType {
public:
    TKVector3ValueSubType(const std::string& ADefaultText, TKValueSubType* AXSubType,
                          TKValueSubType* AYSubType, TKValueSubType* AZSubType, double AMinimum,
                          double AMaximum, double AStepSize, double AEpsilon, std::uint16_t AFlags,
                          const std::string& AUnitName, const std::string& AName);
    TKValueSubType* ZSubType = nullptr;
};

class TKVector4ValueSubType : public TKVector3ValueSubType {
public:
    TKVector4ValueSubType(const std::string& ADefaultText, TKValueSubType* AXSubType,
                          TKValueSubType* AYSubType, TKValueSubType* AZSubType, TKValueSubType* AWSubType,
                          double AMinimum, double AMaximum, double AStepSize, double AEpsilon,
                          std::uint16_t AFlags, const std::string& AUnitName, const std::string& AName);
    TKValueSubType* WSubType = nullptr;
};

// "Matrix": Dimension 16, the identity row by row as DefaultText.
class TKMatrix4x4ValueSubType : public TKValueSubType {
public:
    TKMatrix4x4ValueSubType();
};

// "All Value Subtypes": every value sub-type under its description (equal
// descriptions get "#2", "#3" ...). Not registered in "All Enums"; nothing reads
// it. Created on first use; FreeAllValueSubtypes for finalization.
extern TKEnumSubType* GAllValueSubtypes;
TKEnumSubType* AllValueSubtypes();
void FreeAllValueSubtypes();

}  // namespace zarn
