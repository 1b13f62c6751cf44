#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../TypesFixture.h"
#include "core/patch/Actions.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn::test {
namespace {

class ValuePinTest : public TypesTest {
protected:
    // An output of Count slices holding Values (repeated), on a node of its own.
    TKValuePin* Source(std::vector<double> Values, std::int32_t Count = -1) {
        TKPinHostNode* node = Add();
        node->Count = Count < 0 ? static_cast<std::int32_t>(Values.size()) : Count;
        TKValuePin* out = TKValuePin::New(node, "Output", node->EvaluateMethod(), cmpdOutput, GValueReal);
        out->GetSliceCount();
        for (std::size_t i = 0; i < Values.size() && out->SliceCount > 0; ++i)
            out->SetValue(static_cast<std::int32_t>(i), Values[i]);
        return out;
    }
    template <typename TPin = TKValuePin>
    TPin* Input(TKValueSubType* SubType = GValueReal, TKPinSliceMode Mode = cmpsmNode) {
        TKPinHostNode* node = Add();
        return TPin::New(node, "Input", TKPinMethod(), cmpdInput, SubType, Mode);
    }
    static std::vector<double> Read(TKBasicValuePin* Pin, std::int32_t Count) {
        std::vector<double> values;
        for (std::int32_t i = 0; i < Count; ++i) values.push_back(Pin->GetValue(i));
        return values;
    }
};

TEST_F(ValuePinTest, NewSlicesTakeTheDefaultOrRepeatTheFirstOnes) {
    TKPinHostNode* node = Add();
    TKValuePin* pin =
        TKValuePin::New(node, "Freq", TKPinMethod(), cmpdConfiguration, GValueToneFrequency, cmpsmManual);
    ASSERT_EQ(pin->SliceCount, 1);
    EXPECT_EQ(pin->GetValue(0), 440);
    pin->SetManualSliceCount(0);
    pin->SetManualSliceCount(3);
    EXPECT_EQ(Read(pin, 3), (std::vector<double>{440, 440, 440}));
    pin->SetManualSliceCount(2);
    pin->SetValue(0, 1);
    pin->SetValue(1, 2);
    pin->SetManualSliceCount(5);
    EXPECT_EQ(Read(pin, 5), (std::vector<double>{1, 2, 1, 2, 1}));
    EXPECT_EQ(pin->GetValue(-1), 1);  // negative slices count from the end
    EXPECT_EQ(pin->GetValueCoding(), pvcValue);
}

// A count whose storage the machine refuses leaves the pin as it was, its
// requested count too: kept, a request of 2^31 slices made the node count
// (and loop over) slices it did not have.
TEST_F(ValuePinTest, ACountWhoseStorageIsRefusedLeavesThePinAsItWas) {
    TKValuePin* pin = Input();
    pin->SetRequestedSliceCount(3);
    SetStorageLimit(1 << 20);
    EXPECT_THROW(pin->SetRequestedSliceCount(1 << 20), EKStorageTooLarge);
    SetStorageLimit(0);
    EXPECT_EQ(pin->RequestedSliceCount, 3);
    EXPECT_EQ(pin->SliceCount, 3);
}

// One slice is kept inside the pin, more in an array: values survive every
// move between the two, and an input reading in place follows each move.
TEST_F(ValuePinTest, SlicesKeepTheirValuesAcrossEveryResize) {
    TKPinHostNode* node = Add();
    TKValuePin* pin = TKValuePin::New(node, "Out", TKPinMethod(), cmpdOutput, GValueReal, cmpsmManual);
    TKValuePin* in = Input();
    ASSERT_TRUE(LinkPins(pin, in));
    pin->SetValue(0, 7);
    struct Step {
        std::int32_t Count;
        std::vector<double> Expected;  // after the resize, before the write below
        double Write;                  // written to the last slice
    } steps[] = {
        {3, {7, 7, 7}, 9},      // one slice repeated
        {1, {7}, 4},            // back inside the pin
        {4, {4, 4, 4, 4}, 5},   // into the array again, which kept older values
        {2, {4, 4}, 6},
        {0, {}, 0},
        {2, {0, 0}, 8},         // from none: the default
        {1, {0}, 3},
    };
    for (const Step& step : steps) {
        pin->SetManualSliceCount(step.Count);
        EXPECT_EQ(Read(pin, step.Count), step.Expected) << "count " << step.Count;
        EXPECT_EQ(in->ReadCount(), step.Count);
        EXPECT_EQ(in->ReadData(), pin->WriteData()) << "count " << step.Count;
        if (step.Count > 0) {
            pin->SetValue(step.Count - 1, step.Write);
            EXPECT_EQ(in->GetValue(step.Count - 1), step.Write);
        }
    }
}

TEST_F(ValuePinTest, ConnectedInputReadsTheOutputInPlaceAndKeepsACopyWhenUnlinked) {
    TKValuePin* out = Source({10, 11, 12});
    TKValuePin* in = Input();
    ASSERT_TRUE(LinkPins(out, in));
    in->Update(true);
    EXPECT_EQ(in->SliceCount, 3);
    EXPECT_EQ(in->GetValue(4), 11);  // wraps by the output's count
    EXPECT_EQ(in->ReadData(), out->WriteData());
    out->SetValue(1, 21);
    EXPECT_EQ(in->GetValue(1), 21);  // at once, without an update

    // The output grows; the input sees the new array through the holder.
    static_cast<TKPinHostNode*>(out->GetOwner())->Count = 4;
    Frame();
    out->GetSliceCount();
    out->SetValue(3, 13);
    EXPECT_EQ(in->ReadCount(), 4);
    EXPECT_EQ(in->GetValue(7), 13);

    in->Update(true);
    ASSERT_EQ(in->SliceCount, 4);
    ASSERT_TRUE(out->Unlink(in));
    EXPECT_NE(in->ReadData(), out->WriteData());
    EXPECT_EQ(Read(in, 4), (std::vector<double>{10, 21, 12, 13}));
    out->SetValue(0, 99);
    EXPECT_EQ(in->GetValue(0), 10);
}

TEST_F(ValuePinTest, UnlinkedInputWrapsByTheOldCountOrKeepsItsOwnValues) {
    // The input has more slices than its source had: the copy wraps by the source's count.
    TKValuePin* out = Source({1, 2});
    TKValuePin* in = Input();
    in->SetRequestedSliceCount(3);
    ASSERT_TRUE(LinkPins(out, in));
    ASSERT_TRUE(out->Unlink(in));
    EXPECT_EQ(Read(in, 3), (std::vector<double>{1, 2, 1}));

    // A source without slices leaves the input's own values untouched.
    TKValuePin* empty = Source({}, 0);
    ASSERT_EQ(empty->SliceCount, 0);
    in->SetValue(0, 7);
    ASSERT_TRUE(LinkPins(empty, in));
    EXPECT_EQ(in->ReadCount(), 0);
    ASSERT_TRUE(empty->Unlink(in));
    EXPECT_EQ(in->GetValue(0), 7);
}

TEST_F(ValuePinTest, DestroyingTheSourceLeavesTheInputWithItsValues) {
    TKValuePin* out = Source({5, 6});
    TKValuePin* in = Input();
    ASSERT_TRUE(LinkPins(out, in));
    in->Update(true);
    Remove(out->GetOwner());
    EXPECT_EQ(in->GetConnectionCount(), 0);
    EXPECT_EQ(Read(in, 2), (std::vector<double>{5, 6}));
}

TEST_F(ValuePinTest, DiffPinCopiesOnlyChangedSlicesByTheRuleOfItsSubType) {
    struct Case {
        const char* Name;
        TKValueSubType* SubType;
        double Old;
        double Upstream;
        bool Changed;
        double Stored;
    } cases[] = {
        {"real, any difference", GValueReal, 0, 1e-40, true, 1e-40},
        {"real, equal", GValueReal, 0.25, 0.25, false, 0.25},
        {"integer, below the half", GValueInteger, 0, 0.4, false, 0},
        {"integer, rounds up", GValueInteger, 0, 0.6, true, 1},
        {"integer, keeps the stored value", GValueInteger, 2, 2.3, false, 2},
        {"integer, -2.5 rounds to -2", GValueInteger, -2, -2.5, false, -2},
        {"boolean, becomes true", GValueBoolean, 0, 0.7, true, 1},
        {"boolean, stays false", GValueBoolean, 0, 0.4, false, 0},
        {"boolean, stays true", GValueBoolean, 1, 0.6, false, 1},
        {"boolean, becomes false", GValueBoolean, 1, 0.2, true, 0},
        {"threshold 0.025", GValueRadioFrequency, 100, 100.02, false, 100},
        {"threshold 0.025, above", GValueRadioFrequency, 100, 100.03, true, 100.03},
        {"flag 0x0100 is no integer", GValueIntegerMin0Def100, 0, 0.4, true, 0.4},
    };
    for (const Case& c : cases) {
        TKValuePin* out = Source({c.Old});
        auto* in = Input<TKDiffValuePin>(c.SubType);
        ASSERT_TRUE(LinkPins(out, in));
        in->Update(true);
        ASSERT_EQ(in->GetValue(0), c.Old) << c.Name;
        Frame();
        EXPECT_FALSE(in->IsSliceChanged(0)) << c.Name;
        EXPECT_EQ(in->Changed, 0) << c.Name;
        out->SetValue(0, c.Upstream);
        in->Update(true);
        EXPECT_EQ(in->IsSliceChanged(0), c.Changed) << c.Name;
        EXPECT_EQ(in->Changed, c.Changed ? 1 : 0) << c.Name;
        EXPECT_EQ(in->GetValue(0), c.Stored) << c.Name;
        Frame();
    }
}

TEST_F(ValuePinTest, NotifyingWritesFollowTheChangeRule) {
    struct Case {
        TKValueSubType* SubType;
        double Old;
        double New;
        bool Changed;
        double Stored;
    } cases[] = {
        {GValueBoolean, 0, 0.5, true, 0.5},  // reads as true; stored as given
        {GValueBoolean, 0.5, 1, false, 0.5},
        {GValueInteger, 0, 0.4, false, 0},
        {GValueInteger, 0, 0.5, true, 0.5},
        {GValueReal, 0, -0.0, false, 0},
        {GValueReal, 1, std::numeric_limits<double>::quiet_NaN(), false, 1},
    };
    for (const Case& c : cases) {
        TKChangeRecorder recorder;
        TKPinHostNode* node = Add();
        TKDiffValuePin* pin =
            TKDiffValuePin::New(node, "Config", recorder.Method(), cmpdConfiguration, c.SubType, cmpsmManual);
        pin->SetValue(0, c.Old);
        pin->ClearSlicesChanged();
        pin->ClearChanged();
        pin->SyncChanged = 0;
        pin->SetValueNotify(2, c.New);  // slice 2 of 1 is slice 0
        EXPECT_EQ(pin->IsSliceChanged(0), c.Changed) << c.Old << " -> " << c.New;
        EXPECT_EQ(pin->SyncChanged, c.Changed ? 1 : 0);
        EXPECT_EQ(pin->GetValue(0), c.Stored);
        ASSERT_EQ(recorder.Calls.size(), c.Changed ? 1u : 0u);
        if (c.Changed) {
            EXPECT_EQ(recorder.Calls[0].Sender, pin);
            EXPECT_EQ(recorder.Calls[0].From, 2);
            EXPECT_EQ(recorder.Calls[0].Count, 1);
        }
    }

    // The plain value pin stores every write, raises only SyncChanged and calls its method.
    TKChangeRecorder recorder;
    TKValuePin* plain =
        TKValuePin::New(Add(), "Config", recorder.Method(), cmpdConfiguration, GValueReal, cmpsmManual);
    plain->ClearChanged();
    plain->SetValueNotify(0, 3);
    EXPECT_EQ(plain->GetValue(0), 3);
    EXPECT_EQ(plain->Changed, 0);
    EXPECT_EQ(plain->SyncChanged, 1);
    EXPECT_EQ(recorder.Calls.size(), 1u);

    // An empty diff pin ignores notifying writes.
    TKDiffValuePin* empty =
        TKDiffValuePin::New(Add(), "E", TKPinMethod(), cmpdConfiguration, GValueReal, cmpsmManual);
    empty->SetManualSliceCount(0);
    empty->SetValueNotify(0, 1);
    EXPECT_EQ(empty->SliceCount, 0);
}

TEST_F(ValuePinTest, TextsAndIntegerReadings) {
    TKValuePin* pin =
        TKValuePin::New(Add(), "Freq", TKPinMethod(), cmpdConfiguration, GValueToneFrequency, cmpsmManual);
    pin->SetSliceFromText(0, "abc");
    EXPECT_EQ(pin->GetValue(0), 440);
    pin->SetSliceFromText(0, " 1.5e3 ");
    EXPECT_EQ(pin->GetValue(0), 1500);
    EXPECT_EQ(pin->GetSliceAsText(0), "1500");
    EXPECT_EQ(pin->GetSliceDisplayText(0), "1500.0000Hz");
    pin->SetValue(0, 0.1);
    EXPECT_EQ(pin->GetSliceAsText(0), "0.1");
    // Infinities and NaN come back from their texts; they used to read as the default.
    for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        pin->SetValue(0, v);
        const std::string text = pin->GetSliceAsText(0);
        pin->SetValue(0, 0);
        pin->SetSliceFromText(0, text);
        if (std::isnan(v))
            EXPECT_TRUE(std::isnan(pin->GetValue(0))) << text;
        else
            EXPECT_EQ(pin->GetValue(0), v) << text;
    }
    pin->SetSubType(nullptr);
    pin->SetSliceFromText(0, "x");
    EXPECT_EQ(pin->GetValue(0), 0);
    EXPECT_EQ(pin->GetSliceDisplayText(0), "0");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double Value;
        std::int32_t Integer, Min0, Min1, Min2, PowerOfTwo;
        bool Boolean;
    } cases[] = {
        {2.5, 3, 3, 3, 3, 4, true},
        {-2.5, -2, 0, 1, 2, 1, false},
        {1e20, -2147483647 - 1, 0, 1, 2, 1, true},
        {nan, -2147483647 - 1, 0, 1, 2, 1, false},
        {0, 0, 0, 1, 2, 1, false},
        {0.5, 1, 1, 1, 2, 1, true},
        {5, 5, 5, 5, 5, 4, true},
        {6, 6, 6, 6, 6, 8, true},
    };
    for (const Case& c : cases) {
        pin->SetValue(0, c.Value);
        EXPECT_EQ(pin->GetInteger(0), c.Integer) << c.Value;
        EXPECT_EQ(RoundSafe(c.Value), c.Integer);
        EXPECT_EQ(pin->GetIntegerMin0(0), c.Min0) << c.Value;
        EXPECT_EQ(pin->GetIntegerMin1(0), c.Min1) << c.Value;
        EXPECT_EQ(pin->GetIntegerMin2(0), c.Min2) << c.Value;
        EXPECT_EQ(pin->GetPowerOfTwo(0), c.PowerOfTwo) << c.Value;
        EXPECT_EQ(pin->GetBoolean(0), c.Boolean) << c.Value;
    }
}

// RoundSafe rounds the values within 32 bits inline; it must answer what
// RoundHalfUp answers for every value: halves, the neighbours of halves (the
// largest double below 0.5 stays 0 only because the sum is taken in extended
// precision), the ends of the 32-bit range, tiny and huge values, NaN and the
// infinities, and a sweep of values with fractions.
TEST(RoundSafeTest, AnswersWhatRoundHalfUpAnswers) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994,
                                  -0.49999999999999994, 0.5000000000000001, -0.5000000000000001, 1e-300, -1e-300,
                                  4.9e-324, 2147483646.5, 2147483646.4999998, 2147483647.0, 2147483647.5,
                                  -2147483648.0, -2147483648.5, -2147483647.5, -2147483648.4999998, 1e20, -1e20,
                                  4503599627370495.5, inf, -inf, std::numeric_limits<double>::quiet_NaN()};
    for (int k = -4000; k <= 4000; ++k) values.push_back(k * 0.2501 + k * k * 1e-3);
    for (const double v : values) EXPECT_EQ(RoundSafe(v), RoundHalfUp(v)) << std::hexfloat << v;
}

TEST_F(ValuePinTest, AnySliceTrue) {
    TKValuePin* pin =
        TKValuePin::New(Add(), "B", TKPinMethod(), cmpdConfiguration, GValueBoolean, cmpsmManual);
    pin->SetManualSliceCount(3);
    EXPECT_FALSE(pin->AnySliceTrue());
    pin->SetBoolean(2, true);
    EXPECT_TRUE(pin->AnySliceTrue());
    EXPECT_EQ(pin->GetValue(2), 1.0);
    pin->SetManualSliceCount(0);
    EXPECT_FALSE(pin->AnySliceTrue());
}

TEST_F(ValuePinTest, CopySlicesRepeatsTheSourceRunAsABlock) {
    struct Case {
        std::int32_t From, To;
        std::vector<double> Result;
    } cases[] = {
        {0, 4, {1, 2, 1, 2, 1}},  {3, 4, {0, 0, 0, 2, 2}},  // the source run is slice 1 alone
        {1, 9, {0, 2, 2, 2, 2}},   // To is clamped to both counts: the run is slice 1
        {-3, 1, {1, 2, 0, 0, 0}},  // a negative start begins at 0
        {4, 2, {0, 0, 0, 0, 0}},
    };
    TKValuePin* source = Source({1, 2});
    for (const Case& c : cases) {
        TKValuePin* target =
            TKValuePin::New(Add(), "T", TKPinMethod(), cmpdConfiguration, GValueReal, cmpsmManual);
        target->SetManualSliceCount(5);
        target->CopySlicesFrom(source, c.From, c.To);
        EXPECT_EQ(Read(target, 5), c.Result) << c.From << ".." << c.To;
    }
    TKValuePin* target =
        TKValuePin::New(Add(), "T", TKPinMethod(), cmpdConfiguration, GValueReal, cmpsmManual);
    TKValuePin* empty = Source({}, 0);
    target->CopySlicesFrom(empty, 0, 0);
    EXPECT_EQ(target->GetValue(0), 0);
}

TEST_F(ValuePinTest, CreateLikeMakesAPinOfTheReceivingClass) {
    TKPinHostNode* node = Add();
    TKDiffValuePin* templ =
        TKDiffValuePin::New(node, "Level", TKPinMethod(), cmpdInput, GValueVolume, cmpsmOwn, 7);
    TKPinHostNode* other = Add();
    TKPin* like = templ->CreateLike(other, templ);
    ASSERT_NE(dynamic_cast<TKDiffValuePin*>(like), nullptr);
    EXPECT_EQ(like->GetName(), "Level");
    EXPECT_EQ(like->GetSubType(), GValueVolume);
    EXPECT_EQ(like->SliceMode, cmpsmOwn);
    EXPECT_EQ(like->Direction, cmpdInput);
    EXPECT_EQ(like->GetEntryOrder(0), 7);
    EXPECT_EQ(like->GetOwner(), other);
    auto* value = static_cast<TKBasicValuePin*>(like);
    EXPECT_EQ(value->GetValue(0), -6);

    TKValuePin* out = TKValuePin::New(node, "P", TKPinMethod(), cmpdOutput, GValueMatrix4x4);
    EXPECT_NE(dynamic_cast<TKValuePin*>(out->CreateLike(other, templ)), nullptr);
    // Any value pins link with each other, whatever their classes and sub-types.
    EXPECT_EQ(out->CanConnect(like, false), cmcrOK);
}

// Values made beforehand (a cluster client's large value) take the pin's
// place in one step, its change flags with them (all set): into its array,
// or inline for a single slice; the pin's old values come back to the caller.
TEST_F(ValuePinTest, AdoptedValuesTakeThePinsPlaceInOneStep) {
    auto* pin = Input<TKDiffValuePin>();
    pin->SetValuesText("1,2,3");
    pin->ClearSlicesChanged();
    TKValueArray built = {4, 5, 6, 7};
    std::vector<std::uint8_t> flags(4, 1);
    pin->AdoptValues(built, flags);
    EXPECT_EQ(pin->GetValuesText(), "4,5,6,7");
    EXPECT_EQ(pin->SliceChangedFlags, std::vector<std::uint8_t>(4, 1));
    EXPECT_EQ(pin->RequestedSliceCount, 4);
    EXPECT_EQ(built, (TKValueArray{1, 2, 3}));
    TKValueArray one = {9};
    std::vector<std::uint8_t> oneFlag;
    pin->AdoptValues(one, oneFlag);
    EXPECT_EQ(pin->GetValuesText(), "9");
    EXPECT_EQ(pin->SliceChangedFlags, std::vector<std::uint8_t>(1, 1));
    EXPECT_EQ(pin->GetValue(0), 9);
}

}  // namespace
}  // namespace zarn::test
