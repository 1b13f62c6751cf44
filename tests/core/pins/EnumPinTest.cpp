#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../TypesFixture.h"
#include "core/pins/EnumPin.h"

namespace zarn::test {
namespace {

class EnumPinTest : public TypesTest {
protected:
    TKEnumPin* Config(TKEnumSubType* Enum, TKPinMethod Method = TKPinMethod()) {
        return TKEnumPin::New(Add(), "Choice", Method, cmpdConfiguration, Enum, cmpsmManual);
    }
    static void ClearFlags(TKEnumPin* Pin) {
        Pin->ClearSlicesChanged();
        Pin->ClearChanged();
        Pin->SyncChanged = 0;
    }
};

TEST_F(EnumPinTest, NewPinHoldsTheDefaultAndReadsAsItsName) {
    TKEnumPin* pin = Config(GEnumTrueBoolean);
    ASSERT_EQ(pin->SliceCount, 1);
    EXPECT_EQ(pin->GetOrd(0), 1);
    EXPECT_EQ(pin->GetSliceAsText(0), "True");
    EXPECT_EQ(pin->GetSliceDisplayText(0), "True");
    pin->SetManualSliceCount(3);
    EXPECT_TRUE(pin->IsSliceChanged(2));
    EXPECT_EQ(pin->GetOrd(2), 1);
}

TEST_F(EnumPinTest, TextsFollowTheUnknownNamePolicy) {
    TKEnumSubType open("Open");
    open.AddStrings({"a", "b"});
    struct Case {
        TKEnumSubType* Enum;
        std::string Text;
        std::int32_t Stored;
    } cases[] = {
        {GEnumHorizontalAlign, "center", 1},  // names ignore case
        {GEnumHorizontalAlign, "middle", 1},  // locked: the default index, nothing added
        {&open, "B", 1},
        {&open, "c", 2},  // open: added as a new entry
    };
    for (const Case& c : cases) {
        TKEnumPin* pin = Config(c.Enum);
        pin->SetOrd(0, 0);
        pin->SetSliceFromText(0, c.Text);
        EXPECT_EQ(pin->GetOrd(0), c.Stored) << c.Text;
    }
    EXPECT_EQ(GEnumHorizontalAlign->Count(), 3);
    EXPECT_EQ(open.Entries.Strings(), (std::vector<std::string>{"a", "b", "c"}));
    TKEnumPin* none = Config(nullptr);
    none->SetSliceFromText(0, "whatever");
    EXPECT_EQ(none->GetOrd(0), 0);
    EXPECT_EQ(none->GetSliceAsText(0), "(nil)");
}

TEST_F(EnumPinTest, InvalidIndexesReadThroughThePolicy) {
    int objects[3] = {};
    TKEnumSubType e("Objects");
    e.AddName("x", &objects[0]);
    e.AddName("y", &objects[1]);
    e.AddName("z", &objects[2]);
    TKEnumPin* pin = Config(&e);
    pin->SetOrd(0, 7);
    EXPECT_EQ(pin->GetOrd(0), 7);  // stored as written
    EXPECT_EQ(pin->GetSliceAsText(0), "(nil)");
    EXPECT_EQ(pin->GetSliceObject(0), nullptr);
    EXPECT_EQ(pin->GetValidOrd(0), 1);
    e.OutOfRangePolicy = orpInvalid;
    EXPECT_EQ(pin->GetValidOrd(0), -1);
    pin->SetOrd(0, 2);
    EXPECT_EQ(pin->GetSliceObject(0), &objects[2]);
}

TEST_F(EnumPinTest, NotifyingWritesReportOnlyChanges) {
    TKChangeRecorder recorder;
    TKEnumPin* pin = Config(GEnumHemisphere, recorder.Method());
    pin->SetManualSliceCount(2);
    ClearFlags(pin);
    pin->SetOrdNotify(3, 0);  // slice 1 already holds 0
    EXPECT_FALSE(pin->IsSliceChanged(1));
    EXPECT_EQ(pin->Changed, 0);
    EXPECT_TRUE(recorder.Calls.empty());
    pin->SetOrdNotify(3, 4);
    EXPECT_TRUE(pin->IsSliceChanged(1));
    EXPECT_FALSE(pin->IsSliceChanged(0));
    EXPECT_EQ(pin->Changed, 1);
    EXPECT_EQ(pin->SyncChanged, 1);
    ASSERT_EQ(recorder.Calls.size(), 1u);
    EXPECT_EQ(recorder.Calls[0].From, 3);
    EXPECT_EQ(recorder.Calls[0].Count, 2);
    EXPECT_EQ(pin->GetSliceAsText(1), "Left");
}

// Rebuilding the entries moves each slice to its name silently; a slice whose
// entry is gone is flagged (and, with unpAdd, its name comes back at the end).
TEST_F(EnumPinTest, SlicesFollowTheirNamesWhenTheEntriesChange) {
    TKEnumSubType e("Devices");
    e.AddStrings({"a", "b", "c"});
    TKChangeRecorder recorder;
    TKEnumPin* pin = Config(&e, recorder.Method());
    pin->SetManualSliceCount(3);
    for (std::int32_t i = 0; i < 3; ++i) pin->SetOrd(i, i);  // a, b, c
    ClearFlags(pin);

    e.SetStrings({"c", "x", "a", "b"});
    EXPECT_THAT(pin->Ordinals, ::testing::ElementsAreArray(std::vector<std::int32_t>{2, 3, 0}));
    EXPECT_EQ(pin->SliceChangedFlags, (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_TRUE(recorder.Calls.empty());

    e.DeleteName("b");
    EXPECT_EQ(e.Entries.Strings(), (std::vector<std::string>{"c", "x", "a", "b"}));  // re-added at the end
    EXPECT_THAT(pin->Ordinals, ::testing::ElementsAreArray(std::vector<std::int32_t>{2, 3, 0}));
    EXPECT_EQ(pin->SliceChangedFlags, (std::vector<std::uint8_t>{0, 1, 0}));
    ASSERT_EQ(recorder.Calls.size(), 1u);
    EXPECT_EQ(recorder.Calls[0].From, 1);
    EXPECT_EQ(pin->Changed, 0);  // the slice flags and the method report it

    // Without adding, a lost name reads as invalid.
    ClearFlags(pin);
    e.UnknownNamePolicy = unpInvalid;
    e.DeleteName("a");
    EXPECT_THAT(pin->Ordinals, ::testing::ElementsAreArray(std::vector<std::int32_t>{-1, 2, 0}));
    EXPECT_EQ(pin->SliceChangedFlags, (std::vector<std::uint8_t>{1, 0, 0}));
    EXPECT_EQ(pin->GetSliceAsText(0), "(nil)");
}

TEST_F(EnumPinTest, AnotherEnumerationKeepsTheChoicesByName) {
    TKEnumSubType first("First"), second("Second");
    first.AddStrings({"a", "b", "c"});
    second.AddStrings({"c", "a"});
    second.UnknownNamePolicy = unpInvalid;
    TKEnumPin* pin = Config(&first);
    pin->SetManualSliceCount(3);
    for (std::int32_t i = 0; i < 3; ++i) pin->SetOrd(i, i);
    ClearFlags(pin);
    pin->SetEnumSubType(&second);
    EXPECT_EQ(pin->GetEnumSubType(), &second);
    EXPECT_THAT(pin->Ordinals, ::testing::ElementsAreArray(std::vector<std::int32_t>{1, -1, 0}));
    EXPECT_EQ(pin->SliceChangedFlags, (std::vector<std::uint8_t>{0, 1, 0}));
    // Destroying the enumeration leaves the pin without one.
    {
        TKEnumSubType temporary("Temporary");
        pin->SetEnumSubType(&temporary);
    }
    EXPECT_EQ(pin->GetEnumSubType(), nullptr);
}

TEST_F(EnumPinTest, LinkedInputsCopyTheIndexAndFlagWhatChanged) {
    TKPinHostNode* source = Add();
    source->Count = 3;
    TKEnumPin* out = TKEnumPin::New(source, "Out", source->EvaluateMethod(), cmpdOutput, GEnumHemisphere);
    TKEnumPin* in = TKEnumPin::New(Add(), "In", TKPinMethod(), cmpdInput, GEnumHemisphere);
    TKEnumPin* other = TKEnumPin::New(Add(), "Other", TKPinMethod(), cmpdInput, GEnumDepthAlign);
    EXPECT_EQ(out->CanConnect(other, false), cmcrSubTypeMismatch);  // enumerations link by identity
    ASSERT_TRUE(LinkPins(out, in));
    out->GetSliceCount();
    for (std::int32_t i = 0; i < 3; ++i) out->SetOrd(i, i);
    in->Update(true);
    EXPECT_THAT(in->Ordinals, ::testing::ElementsAreArray(std::vector<std::int32_t>{0, 1, 2}));
    Frame();
    EXPECT_EQ(in->SliceChangedFlags, (std::vector<std::uint8_t>{0, 0, 0}));
    out->SetOrd(1, 5);
    in->Update(true);
    EXPECT_THAT(in->Ordinals, ::testing::ElementsAreArray(std::vector<std::int32_t>{0, 5, 2}));
    EXPECT_EQ(in->SliceChangedFlags, (std::vector<std::uint8_t>{0, 1, 0}));
    EXPECT_EQ(in->Changed, 1);

    TKEnumPin* copy = Config(GEnumHemisphere);
    copy->SetManualSliceCount(4);
    copy->CopySlicesFrom(in, 0, 3);
    EXPECT_THAT(copy->Ordinals, ::testing::ElementsAreArray(std::vector<std::int32_t>{0, 5, 2, 0}));
    TKPin* like = in->CreateLike(Add(), in);
    EXPECT_EQ(like->GetSubType(), GEnumHemisphere);
    EXPECT_EQ(like->GetName(), "In");
}

}  // namespace
}  // namespace zarn::test
