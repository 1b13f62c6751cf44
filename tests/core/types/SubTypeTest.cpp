#include <gtest/gtest.h>

#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/types/SubType.h"

namespace zarn {
namespace {

class SubTypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyCoreSingletons();
        CreateGClock(&FCounter);
        InitNodeTypes();
    }
    void TearDown() override {
        FinalizeNodeTypes();
        DestroyCoreSingletons();
    }
    TKSteppedCounter FCounter;
};

constexpr KIID IID_A{"IKA", "{A}"};
constexpr KIID IID_B{"IKB", "{B}"};

struct TKCounter {
    int Count = 0;
    void Handle(void*, const TKVariant&) { ++Count; }
};

TEST_F(SubTypeTest, NodeSubTypesAreCompatibleWhenEachSatisfiesTheOthersNeeds) {
    TKNodeSubType needsAB({}, {&IID_A, &IID_B}, "-> AB");
    TKNodeSubType supportsB({&IID_B}, {}, "B ->");
    TKNodeSubType na2({}, {}, "N/A");
    TKSubType plain;
    struct Case {
        TKNodeSubType* A;
        TKSubType* B;
        bool Compatible;
    } cases[] = {
        {GLayerInSubType, GLayerOutSubType, true},
        {GLayerOutSubType, GLayerInSubType, true},
        {GLayerInSubType, GNodeSubTypeNA, false},
        {GNodeSubTypeNA, GLayerInSubType, false},
        {GNodeSubTypeNA, &na2, true},
        {&needsAB, &supportsB, true},
        {&needsAB, GLayerOutSubType, false},
        {GNodeSubTypeNA, &plain, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.A->IsCompatible(c.B), c.Compatible) << c.A->Name << " / " << c.B->Name;
    EXPECT_TRUE(plain.IsCompatible(&plain));
    EXPECT_FALSE(plain.IsCompatible(&na2));
}

TEST_F(SubTypeTest, DescriptionsNameTheInterfaces) {
    GetInterfaceRegister()->Register(&IID_A, "Alpha");
    TKNodeSubType both({&IID_A}, {&IID_IKLayer, &IID_B}, "mixed");
    EXPECT_EQ(GLayerInSubType->GetDescription(), " [ Needs: Layer ]");
    EXPECT_EQ(GLayerOutSubType->GetDescription(), " [ Supports: Layer ]");
    EXPECT_EQ(GNodeSubTypeNA->GetDescription(), "");
    EXPECT_EQ(both.GetDescription(), " [ Needs: Layer, N/A | Supports: Alpha ]");
    TKSubType plain;
    plain.Name = "Real";
    EXPECT_EQ(plain.GetDescription(), "Real");
}

TEST_F(SubTypeTest, UpdateFiresOncePerFrame) {
    TKSubType subType;
    TKCounter updates;
    subType.OnUpdate.Subscribe(KMethod::Of<&TKCounter::Handle>(&updates));
    subType.Update();
    subType.Update();
    EXPECT_EQ(updates.Count, 1);
    GClock->CheckNow();
    subType.Update();
    subType.Update();
    EXPECT_EQ(updates.Count, 2);
}

TEST_F(SubTypeTest, ChangesFireOnlyForNewValuesAndOnceForABatch) {
    TKSubType subType;
    TKCounter changes;
    subType.OnChange.Subscribe(KMethod::Of<&TKCounter::Handle>(&changes));
    subType.SetDimension(1);
    subType.SetDefaultText("");
    EXPECT_EQ(changes.Count, 0);
    subType.SetDimension(3);
    subType.SetDefaultText("0, 0, 0");
    EXPECT_EQ(changes.Count, 2);

    TKNodeSubType node({}, {}, "node");
    TKCounter nodeChanges;
    node.OnChange.Subscribe(KMethod::Of<&TKCounter::Handle>(&nodeChanges));
    node.BeginUpdate();
    node.AddNeed(&IID_A);
    node.AddSupport(&IID_B);
    node.AddNeed(&IID_A);
    EXPECT_EQ(nodeChanges.Count, 0);
    node.EndUpdate();
    EXPECT_EQ(nodeChanges.Count, 1);
    EXPECT_EQ(node.NeedCount(), 1);
    node.Clear();
    EXPECT_EQ(nodeChanges.Count, 2);
    EXPECT_EQ(node.SupportCount(), 0);
}

TEST_F(SubTypeTest, DestroyingASubTypeTellsItsListeners) {
    TKCounter destroyed;
    auto* subType = new TKSubType();
    subType->OnDestroy.Subscribe(KMethod::Of<&TKCounter::Handle>(&destroyed));
    delete subType;
    EXPECT_EQ(destroyed.Count, 1);
}

}  // namespace
}  // namespace zarn
