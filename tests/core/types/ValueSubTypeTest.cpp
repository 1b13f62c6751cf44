#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "../TypesFixture.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/ValueSubType.h"

namespace zarn::test {
namespace {

using ValueSubTypeTest = TypesTest;

struct TKChangeCounter {
    void Handle(void*, const TKVariant&) { ++Count; }
    int Count = 0;
};

TEST_F(ValueSubTypeTest, ValueAndLimitTexts) {
    auto hz = std::make_unique<TKValueSubType>(0, 0, 0, 1, 1, 0, "Hz", "F");
    auto db = std::make_unique<TKValueSubType>(vfInteger, 0, 0, 1, 1, 0, "dB", "V");
    auto real = std::make_unique<TKValueSubType>(0, 0, 0, 1, 1, 0, "", "R");
    auto integer = std::make_unique<TKValueSubType>(vfInteger, 0, 0, 1, 1, 0, "", "I");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        TKValueSubType* SubType;
        double Value;
        std::string ValueText;
        std::string LimitText;
    } cases[] = {
        {hz.get(), 440, "440.0000Hz", "440.000000Hz"},
        {hz.get(), 0, "0.0000Hz", "0.000000"},  // a zero limit goes without its unit
        {hz.get(), 3e300, "MaxFloat", "MaxFloat"},
        {hz.get(), -3e300, "MinFloat", "MinFloat"},
        {db.get(), -6, "-6 dB", "dB -6"},
        {db.get(), -100, "-100 dB", "dB -100"},
        {db.get(), 0.5, "0.5 dB", "dB 1"},
        {integer.get(), 1999999, "MaxInt", "MaxInt"},
        {integer.get(), -1999999, "MinInt", "MinInt"},
        {integer.get(), 1999998.6, "MaxInt", "MaxInt"},  // rounds to the word's value
        {integer.get(), 2000000, "2000000", "2000000"},
        {integer.get(), 4294967295.0, "4294967295", "4294967295"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.SubType->ValueToText(c.Value), c.ValueText) << c.Value;
        EXPECT_EQ(c.SubType->LimitToText(c.Value), c.LimitText) << c.Value;
    }
    // Where the rounding itself fails, the limit shows the invalid integer.
    EXPECT_EQ(integer->LimitToText(nan), "-2147483648");
    EXPECT_EQ(integer->LimitToText(1e20), "-2147483648");
    EXPECT_EQ(real->ValueToText(0.12345), "0.1235");
}

TEST_F(ValueSubTypeTest, NamelessSubTypesAreNamedAfterTheirFlags) {
    struct Case {
        std::uint16_t Flags;
        std::string Name;
    } cases[] = {
        {0x0000, "Real"},
        {0x0002, "Integer"},
        {0x0042, "Boolean"},
        {0x00C2, "Trigger"},
        {0x0008, "Absolute Time in days since 1900"},
        {0x0001, "Cyclic Real"},
        {0x0043, "Cyclic Boolean"},
    };
    for (const Case& c : cases) {
        TKValueSubType t(c.Flags, 0, 0, 1, 1, 0, "", "");
        EXPECT_EQ(t.Name, c.Name) << c.Flags;  // named when it was catalogued
        t.SetFlags(0);
        EXPECT_EQ(t.GetDescription(), c.Name + " (0.000000 .. 1.000000)");  // and it keeps the name
    }
}

TEST_F(ValueSubTypeTest, Descriptions) {
    TKValueSubType integer(vfInteger, 1, 1, MaxIntValue, 1, 0.0001, "", "Integer");
    TKValueSubType volume(vfInteger, -6, -100, 0, 1, 0.05, "dB", "Volume");
    TKValueSubType time(vfTime, 1, 0, MaxFloatValue, 0.01, 1e-50, "s", "Time");
    EXPECT_EQ(integer.GetDescription(), "Integer (1 .. MaxInt) Default is 1");
    EXPECT_EQ(volume.GetDescription(), "Volume (dB -100 .. dB 0) Default is dB -6");
    EXPECT_EQ(time.GetDescription(), "Time (0.000000 .. MaxFloat) Default is 1.000000s");
    EXPECT_EQ(time.DefaultText, "1");
}

TEST_F(ValueSubTypeTest, SettersFireOnlyOnAChange) {
    TKValueSubType t(0, 2, 0, 10, 1, 0.5, "m", "T");
    TKChangeCounter counter;
    t.OnChange.Subscribe(KMethod::Of<&TKChangeCounter::Handle>(&counter));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    t.SetDefault(2);
    t.SetMinimum(0);
    t.SetMaximum(10);
    t.SetStepSize(1);
    t.SetEpsilon(0.5);
    t.SetFlags(0);
    t.SetUnitName("m");
    EXPECT_EQ(counter.Count, 0);
    t.SetDefault(nan);  // a NaN never counts as different
    EXPECT_EQ(counter.Count, 0);
    t.SetDefault(3);
    t.SetUnitName("km");
    t.SetFlags(vfInteger);
    EXPECT_EQ(counter.Count, 3);
    EXPECT_EQ(t.Default, 3);
    EXPECT_EQ(t.DefaultText, "2");  // SetDefault leaves the text
}

TEST_F(ValueSubTypeTest, CopiesKeepNameAndDefaultTextOfTheSource) {
    TKValueSubType source(vfInteger, 0, 0, 65535, 1, 0.0001, "", "Port");
    std::unique_ptr<TKValueSubType> copy(TKValueSubType::CreateCopy(&source, ""));
    copy->SetDefault(80);
    EXPECT_EQ(copy->Name, "Port");
    EXPECT_EQ(copy->DefaultText, "0");
    EXPECT_EQ(copy->GetDescription(), "Port (0 .. 65535) Default is 80");
    std::unique_ptr<TKValueSubType> named(TKValueSubType::CreateCopy(&source, "Other"));
    EXPECT_EQ(named->Name, "Other");
    EXPECT_EQ(named->Maximum, 65535);
}

TEST_F(ValueSubTypeTest, CatalogueListsEveryRowInOrderUnderUniqueDescriptions) {
    const TKEnumSubType* all = AllValueSubtypes();
    ASSERT_EQ(all->Count(), 161);
    EXPECT_EQ(all->Entries.Get(0), "Real (MinFloat .. MaxFloat)");
    EXPECT_EQ(all->GetEntryObject(0), GValueReal);
    EXPECT_EQ(all->Entries.Get(10), "Integer (MinInt .. MaxInt)");
    EXPECT_EQ(all->GetEntryObject(all->IndexOf("Integer (0 .. MaxInt)#2")), GValueIntegerMin0Alt);
    EXPECT_EQ(all->GetEntryObject(160), GValueSpeechLanguage2057);
}

TEST_F(ValueSubTypeTest, PredefinedRows) {
    struct Case {
        TKValueSubType* SubType;
        std::string Description;
    } cases[] = {
        {GValueBoolean, "Boolean (0 .. 1)"},
        {GValueBooleanTrue, "Boolean (0 .. 1) Default is 1"},
        {GValueBang, "Bang (0 .. 1)"},
        {GValueInteger, "Integer (MinInt .. MaxInt)"},
        {GValueIPPort80, "IP Port Number (0 .. 65535) Default is 80"},
        {GValueIntegerMin0Def100,
         "Integer (0.000000 .. 1999999.000000) Default is 100.000000"},  // not integer-flagged
        {GValueCardinal, "Integer (0 .. 4294967295) Default is 4294967295"},
        {GValueVolume, "Volume (dB -100 .. dB 0) Default is dB -6"},
        {GValueTimeDef1, "Time (0.000000 .. MaxFloat) Default is 1.000000s"},
        {GValueHue, "Hue as Cyclic Real (0.000000 .. 1.000000) Default is 0.333333"},
        {GValueTemperature,
         "Temperature (-273.150000\xB0"
         "C .. 100.000000\xB0"
         "C) Default is 20.000000\xB0"
         "C"},
        {GValueRange, "Range (MinFloat .. MaxFloat) 2dVector"},
        {GValueVector3Meters, "Vector (MinFloat .. MaxFloat) 3dVector"},
        {GValuePlane, "Plane (MinFloat .. MaxFloat) 4dVector"},
        {GValueMatrix4x4, "Matrix (MinFloat .. MaxFloat)"},
        {GValueSpeechLanguageID, "Speech Language ID (1 .. MaxInt)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.SubType->GetDescription(), c.Description);

    EXPECT_EQ(GValueIPPort80->DefaultText, "0");
    EXPECT_EQ(GValueIPPort80->Default, 80);
    EXPECT_EQ(GValueHue->Flags, 0x0201);
    EXPECT_EQ(GValueCompassDirection->Flags, 0x0401);
    EXPECT_EQ(GValueAudioPanning->Default, 0.5);
    EXPECT_EQ(GValueCardinal->Default, 4294967295.0);
    EXPECT_EQ(GValueSpeechLanguageID->Default, 0);

    struct Vector {
        TKValueSubType* SubType;
        std::int32_t Dimension;
        std::string DefaultText;
    } vectors[] = {
        {GValueRange, 2, "0,1"},
        {GValueVector3One, 3, "1,1,1"},
        {GValueVector4W1, 4, "0,0,0,1"},
        {GValueGravity, 3, "0,-9.81,0"},
        {GValueMatrix4x4, 16, "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1"},
    };
    for (const Vector& v : vectors) {
        EXPECT_EQ(v.SubType->Dimension, v.Dimension) << v.DefaultText;
        EXPECT_EQ(v.SubType->DefaultText, v.DefaultText);
        EXPECT_EQ(v.SubType->Default, 0);
    }
    EXPECT_EQ(GValueRange->YSubType, GValueRealDef1);
    EXPECT_EQ(GValueVector3Meters->UnitName, "m");
    EXPECT_EQ(GValuePlane->WSubType, GValueReal);

    // Built a moment ago, from the local clock.
    const double now = NowAsDateTime();
    EXPECT_LE(GValueAbsoluteTime->Default, now);
    EXPECT_GT(GValueAbsoluteTime->Default, now - 1.0 / 24);
}

}  // namespace
}  // namespace zarn::test
