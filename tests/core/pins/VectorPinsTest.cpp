#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "../TypesFixture.h"
#include "core/pins/VectorPins.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn::test {
namespace {

class VectorPinsTest : public TypesTest {
protected:
    void TearDown() override {
        Groups.clear();
        TypesTest::TearDown();
    }
    // A value output of Values.size() slices.
    TKValuePin* Source(const std::vector<double>& Values) {
        TKPinHostNode* node = Add();
        node->Count = static_cast<std::int32_t>(Values.size());
        TKValuePin* out = TKValuePin::New(node, "Output", node->EvaluateMethod(), cmpdOutput, GValueReal);
        out->GetSliceCount();
        for (std::size_t i = 0; i < Values.size(); ++i)
            out->SetValue(static_cast<std::int32_t>(i), Values[i]);
        return out;
    }
    static std::vector<double> Slices(const TKBasicValuePin* Pin) {
        std::vector<double> values;
        for (std::int32_t i = 0; i < Pin->SliceCount; ++i) values.push_back(Pin->GetValue(i));
        return values;
    }
    TKVectorXPinGroup* Group(std::int32_t Dimension, TKBasicNode* Owner, bool Diff, bool AsVector,
                             TKVector2ValueSubType* SubType, TKPinDirection Direction = cmpdInput,
                             bool PitchYawRoll = false) {
        Groups.emplace_back(new TKVectorXPinGroup(Dimension, Owner, Diff, AsVector, SubType, "Pos ", "",
                                                  Direction, TKPinMethod(), cmpsmNode, 1, PitchYawRoll));
        return Groups.back().get();
    }
    std::vector<std::unique_ptr<TKVectorXPinGroup>> Groups;
};

TEST_F(VectorPinsTest, NewVectorPinsHoldTheDefaultVector) {
    TKPinHostNode* node = Add();
    TKVectorXdPin* pin = TKVectorXdPin::New(3, node, "Axis", TKPinMethod(), cmpdInput, GValueVector3X);
    EXPECT_EQ(Slices(pin), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(pin->VectorCount(), 1);
    EXPECT_EQ(node->GetSliceCount(), 1);  // one vector, not three slices

    TKMatrix4x4Pin* matrix = TKMatrix4x4Pin::New(Add(), "Transform", TKPinMethod(), cmpdInput);
    EXPECT_EQ(matrix->GetValueSubType(), GValueMatrix4x4);
    EXPECT_EQ(matrix->Dimension, 16);
    std::array<float, 16> m{};
    matrix->GetMatrix(0, m);
    EXPECT_EQ(m, (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    for (std::size_t i = 0; i < 16; ++i) m[i] = static_cast<float>(i) / 4;
    matrix->SetManualSliceCount(32);  // ignored: not a manual pin
    matrix->SetSliceCount(2);
    ASSERT_EQ(matrix->SliceCount, 32);
    matrix->SetMatrix(1, m);
    std::array<float, 16> back{};
    matrix->GetMatrix(1, back);
    EXPECT_EQ(back, m);
    matrix->GetMatrix(2, back);  // wraps onto the first matrix
    EXPECT_EQ(back[0], 1);

    TKPin* like = matrix->CreateLike(Add(), matrix);
    EXPECT_EQ(typeid(*like), typeid(TKMatrix4x4Pin));
    EXPECT_EQ(like->SliceCount, 16);
    TKDiffVectorXdPin* diff =
        TKDiffVectorXdPin::New(2, Add(), "R", TKPinMethod(), cmpdInput, GValueRange, cmpsmOwn, 4);
    auto* diffLike = dynamic_cast<TKDiffVectorXdPin*>(diff->CreateLike(Add(), diff));
    ASSERT_NE(diffLike, nullptr);
    EXPECT_EQ(diffLike->Dimension, 2);
    EXPECT_EQ(diffLike->SliceMode, cmpsmOwn);
    EXPECT_EQ(Slices(diffLike), (std::vector<double>{0, 1}));
}

// A plain value pin on a sub-type of several values per slice starts on the
// sub-type's default text as well: a breakpoint pin on "Range" held the one
// slice 0 where its default is the two slices 0 and 1. Scalar sub-types keep
// one slice holding their Default (not their default text: a copy row's text
// stays its source's).
TEST_F(VectorPinsTest, PlainValuePinsStartOnTheDefaultTextOfTheirSubType) {
    struct Row {
        TKValueSubType* SubType;
        std::vector<double> Expected;
    };
    const Row rows[] = {
        {GValueRange, {0, 1}},
        {GValueVector3One, {1, 1, 1}},
        {GValueVector4W1, {0, 0, 0, 1}},
        {GValueGravity, {0, -9.81, 0}},
        {GValueMatrix4x4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {GValueRealDef05, {0.5}},
        {GValueIPPort80, {80}},
    };
    for (const Row& row : rows) {
        for (const bool diff : {false, true}) {
            TKPinHostNode* node = Add();
            TKBasicValuePin* pin =
                diff ? static_cast<TKBasicValuePin*>(
                           TKDiffValuePin::New(node, "In", TKPinMethod(), cmpdInput, row.SubType, cmpsmOwn))
                     : TKValuePin::New(node, "In", TKPinMethod(), cmpdInput, row.SubType, cmpsmOwn);
            EXPECT_EQ(Slices(pin), row.Expected) << row.SubType->GetDescription() << (diff ? " (diff)" : "");
            // The count holds through the next frames' preparation.
            EXPECT_EQ(pin->GetSliceCount(), static_cast<std::int32_t>(row.Expected.size()));
        }
    }
}

TEST_F(VectorPinsTest, CountsAreInVectors) {
    TKPinHostNode* node = Add();
    TKVectorXdPin* pin = TKVectorXdPin::New(4, node, "V", TKPinMethod(), cmpdOutput, GValueVector4);
    pin->SetSliceCount(4);
    EXPECT_EQ(pin->SliceCount, 16);
    // 2^29 quaternions are 2^31 slices: counted in 64 bits and clamped, then
    // refused for their memory, never a count that wrapped (it was -2^31).
    SetStorageLimit(std::uint64_t{1} << 30);
    for (const std::int32_t vectors : {536870912, 2147483647}) {
        EXPECT_THROW(pin->SetSliceCount(vectors), EKStorageTooLarge) << vectors;
        EXPECT_EQ(pin->SliceCount, 16) << vectors;
    }
    SetStorageLimit(0);

    // An input of 7 values: 3 vectors, the last one partly filled and read through wrapping.
    const std::vector<double> values{10, 11, 12, 13, 14, 15, 16};
    for (bool diff : {false, true}) {
        TKPinHostNode* host = Add();
        TKVectorXPinGroup* group = Group(3, host, diff, true, GValueVector3);
        ASSERT_TRUE(LinkPins(Source(values), group->VectorPin)) << diff;
        EXPECT_EQ(group->VectorCount(), 3) << diff;
        EXPECT_EQ(host->GetSliceCount(), 3) << diff;
        group->UpdatePins();
        std::array<float, 3> v{};
        group->GetVector3(2, v);
        EXPECT_EQ(v, (std::array<float, 3>{16, 10, 11})) << diff;
        EXPECT_EQ(group->RequestedVectorCount(), 3) << diff;
    }

    // A pin requesting no slices empties the node; other slice modes leave the count.
    TKPinHostNode* host = Add();
    TKVectorXdPin* own =
        TKVectorXdPin::New(2, host, "Own", TKPinMethod(), cmpdInput, GValueVector2, cmpsmOwn);
    own->SetManualSliceCount(10);
    std::int32_t count = 1;
    own->ContributeSliceCount(count);
    EXPECT_EQ(count, 1);
    own->SetManualSliceCount(0);
    own->ContributeSliceCount(count);
    EXPECT_EQ(count, 0);
}

// A node's count is held against what all its outputs keep for it before any
// of it is allocated: a vector of the count takes Dimension slices of its
// pin. Counted as one value each, two XYZ outputs passed where together they
// held three times what the node counted, each of them alone within the limit.
TEST_F(VectorPinsTest, ANodeCountIsHeldAgainstEveryComponentOfItsVectorOutputs) {
    struct Case {
        std::vector<std::int32_t> Dimensions;  // of the node's vector outputs
        std::int32_t Count;
        bool Fits;
    } cases[] = {
        {{3}, 100000, true},        // 2.4 MB
        {{3, 3}, 100000, false},    // 4.8 MB, each output alone 2.4
        {{16}, 20000, true},        // 2.56 MB of matrices
        {{16, 16}, 20000, false},   // 5.12 MB
        {{2, 2}, 100000, true},     // 3.2 MB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Dimensions.size() << " outputs, " << c.Count);
        SetStorageLimit(std::uint64_t{7} << 19);  // 3.5 MB
        TKPinHostNode* node = Add();
        std::vector<TKVectorXdPin*> outputs;
        for (const std::int32_t d : c.Dimensions)
            outputs.push_back(d == 16 ? TKMatrix4x4Pin::New(node, "Transform", TKPinMethod(), cmpdOutput)
                                      : TKVectorXdPin::New(d, node, "Out " + std::to_string(outputs.size()),
                                                           TKPinMethod(), cmpdOutput,
                                                           d == 2 ? GValueVector2 : GValueVector3));
        node->SetSliceCount(1);
        FLog->Entries.clear();
        node->SetSliceCount(c.Count);
        EXPECT_EQ(FLog->HasPrefix(cmlWarning, std::to_string(c.Count) + " slices need"), !c.Fits);
        EXPECT_EQ(node->SliceCount, c.Fits ? c.Count : 0);
        for (TKVectorXdPin* pin : outputs) EXPECT_EQ(pin->VectorCount(), c.Fits ? c.Count : 0);
        SetStorageLimit(0);
        Remove(node);
    }
}

TEST_F(VectorPinsTest, EvaluateMethodsSeeVectorIndices) {
    TKChangeRecorder recorder;
    TKPinHostNode* node = Add();
    node->Count = 2;
    TKVectorXdPin* out = TKVectorXdPin::New(3, node, "Out", recorder.Method(), cmpdOutput, GValueVector3);
    out->Update(true);
    ASSERT_EQ(out->SliceCount, 6);
    ASSERT_EQ(recorder.Calls.size(), 1u);
    EXPECT_EQ(recorder.Calls[0].From, 0);
    EXPECT_EQ(recorder.Calls[0].To, 1);
}

TEST_F(VectorPinsTest, ComponentAndVectorGroupsReadAndWriteAlike) {
    for (bool asVector : {false, true}) {
        TKPinHostNode* node = Add();
        node->Count = 2;
        TKVectorXPinGroup* group = Group(4, node, false, asVector, GValueVector4W1, cmpdOutput);
        if (asVector) {
            EXPECT_EQ(group->VectorPin->GetName(), "Pos XYZW");
            EXPECT_EQ(Slices(group->VectorPin), (std::vector<double>{0, 0, 0, 1}));
        } else {
            EXPECT_EQ(group->ComponentPins[0]->GetName(), "Pos X");
            EXPECT_EQ(group->ComponentPins[3]->GetName(), "Pos W");
            EXPECT_EQ(group->ComponentPins[3]->GetValueSubType(), GValueVector4W1->WSubType);
            EXPECT_EQ(group->ComponentPins[3]->GetValue(0), 1);
        }
        ASSERT_EQ(group->VectorCount(), 2);  // the outputs follow the node's two vectors
        const std::array<float, 4> a{1, 2, 3, 4};
        const std::array<float, 2> b{5, 6};
        group->SetVector4(0, a);
        group->SetVector4(1, a);
        group->SetVector2(1, b);
        std::array<float, 4> v{};
        group->GetVector4(1, v);
        EXPECT_EQ(v, (std::array<float, 4>{5, 6, 3, 4})) << asVector;
        std::array<float, 3> v3{};
        group->GetVector3(0, v3);
        EXPECT_EQ(v3, (std::array<float, 3>{1, 2, 3})) << asVector;
        EXPECT_TRUE(group->IsSliceChanged(0));  // no flags to ask: always changed

        // Marking the whole range in vectors marks the pins evaluated.
        group->RangeUpdated(0, 1);
        if (asVector)
            EXPECT_TRUE(group->VectorPin->IsEvaluated());
        else
            EXPECT_TRUE(group->ComponentPins[2]->IsEvaluated());
    }
    // Counts set in vectors.
    for (bool asVector : {false, true}) {
        TKVectorXPinGroup* manual = new TKVectorXPinGroup(3, Add(), false, asVector, GValueVector3, "", "",
                                                          cmpdInput, TKPinMethod(), cmpsmManual, 1, false);
        Groups.emplace_back(manual);
        manual->SetSliceCount(4);
        EXPECT_EQ(manual->VectorCount(), 4) << asVector;
        EXPECT_EQ(asVector ? manual->VectorPin->SliceCount : manual->ComponentPins[1]->SliceCount,
                  asVector ? 12 : 4);
    }
    // A component group of two has no three-component accessors.
    TKVectorXPinGroup* flat = Group(2, Add(), false, false, GValueVector2);
    std::array<float, 3> v3{};
    EXPECT_THROW(flat->GetVector3(0, v3), EKAssertionFailed);
    EXPECT_EQ(flat->ComponentPins[2], nullptr);
}

TEST_F(VectorPinsTest, PitchYawRollAndEmptyComponents) {
    TKVectorXPinGroup* pyr = Group(3, Add(), false, false, GValueVector3, cmpdInput, true);
    EXPECT_EQ(pyr->ComponentPins[0]->GetName(), "Pitch");
    EXPECT_EQ(pyr->ComponentPins[1]->GetName(), "Yaw");
    EXPECT_EQ(pyr->ComponentPins[2]->GetName(), "Roll");
    EXPECT_EQ(pyr->ComponentPins[3], nullptr);
    EXPECT_EQ(pyr->ComponentPins[0]->GetOwner()->Inputs.Count(), 3);
    for (std::int32_t c = 0; c < 3; ++c) pyr->ComponentPins[c]->SetValue(0, c + 0.5);
    std::array<float, 3> v{};
    pyr->GetVector3(0, v);
    EXPECT_EQ(v, (std::array<float, 3>{0.5f, 1.5f, 2.5f}));

    TKVectorXPinGroup* group = Group(4, Add(), false, false, GValueVector4);
    EXPECT_EQ(group->VectorCount(), 1);
    group->ComponentPins[2]->SetRequestedSliceCount(0);
    group->ComponentPins[0]->SetRequestedSliceCount(5);
    EXPECT_EQ(group->VectorCount(), 0);
    EXPECT_EQ(group->RequestedVectorCount(), 0);
}

TEST_F(VectorPinsTest, DiffGroupsReportChangedVectors) {
    for (bool asVector : {false, true}) {
        TKPinHostNode* node = Add();
        TKVectorXPinGroup* group = Group(3, node, true, asVector, GValueVector3);
        TKValuePin* source = Source({1, 2, 3, 4, 5, 6});
        if (asVector) {
            ASSERT_TRUE(LinkPins(source, group->VectorPin));
        } else {
            for (TKBasicValuePin* pin : group->ComponentPins)
                if (pin) {
                    ASSERT_TRUE(LinkPins(source, pin));
                }
        }
        group->UpdatePins();
        Frame();
        group->UpdatePins();
        const std::int32_t vectors = group->VectorCount();
        for (std::int32_t i = 0; i < vectors; ++i) EXPECT_FALSE(group->IsSliceChanged(i)) << asVector << i;
        Frame();
        source->SetValue(4, 50);  // slice 4: component Y of vector 1, or vector 4's X
        group->UpdateRange(0, vectors - 1);
        const std::int32_t changed = asVector ? 1 : 4;
        for (std::int32_t i = 0; i < vectors; ++i)
            EXPECT_EQ(group->IsSliceChanged(i), i == changed) << asVector << i;
    }
}

TEST_F(VectorPinsTest, SingleVectorAccessOnAPin) {
    TKVectorXdPin* pin = TKVectorXdPin::New(3, Add(), "P", TKPinMethod(), cmpdOutput, GValueVector3);
    pin->SetSliceCount(2);
    const std::array<float, 4> v{1, 2, 3, 4};
    // A shorter vector gets its own components only: the next vector keeps its X,
    // and writing the last one does not wrap onto the first.
    SetVector4fToPin(pin, 1, v);
    SetVector4fToPin(pin, 0, v);
    EXPECT_EQ(Slices(pin), (std::vector<double>{1, 2, 3, 1, 2, 3}));
    pin->SetValue(0, 9);
    std::array<float, 4> back{};
    GetVector4fFromPin(pin, 1, back);
    EXPECT_EQ(back, (std::array<float, 4>{1, 2, 3, 9}));
}

TEST_F(VectorPinsTest, GroupsFreeTheirPinsAndForgetPinsFreedBeforeThem) {
    TKPinHostNode* node = Add();
    const std::int32_t pins = node->Pins.Count();
    Group(3, node, false, false, GValueVector3);
    EXPECT_EQ(node->Pins.Count(), pins + 3);
    Groups.clear();
    EXPECT_EQ(node->Pins.Count(), pins);

    TKPinHostNode* other = Add();
    Group(2, other, true, true, GValueVector2);
    Remove(other);  // the node frees the vector pin first
    EXPECT_EQ(Groups.back()->VectorPin, nullptr);
    Groups.clear();
}

}  // namespace
}  // namespace zarn::test
