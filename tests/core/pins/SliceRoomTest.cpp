// Room made for slices before a pin grows (TKPin::ReserveSlices): a large
// value text from a server is set over frames, a frame's slices at a time,
// and the pin grows with them. A pin that made no room sized itself whole in
// one frame, touching all its storage there.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "../../support/ThreadAllocations.h"
#include "../TypesFixture.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/SliceIndex.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/ColorSubType.h"
#include "core/types/SubType.h"

namespace zarn::test {
namespace {

constexpr KIID IID_RoomTest{"IKRoomTest", "{TEST-ROOM}"};

class SliceRoomTest : public TypesTest {
protected:
    void SetUp() override {
        TypesTest::SetUp();
        InitColorTypes();
        InitNodeTypes();
        GetInterfaceRegister()->Register(&IID_RoomTest, "RoomTest");
        NodeIn.reset(new TKNodeSubType({}, {&IID_RoomTest}, "-> RoomTest"));
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        NodeIn.reset();
        FinalizeNodeTypes();
        FinalizeColorTypes();
        TypesTest::TearDown();
    }
    std::unique_ptr<TKNodeSubType> NodeIn;
};

// Every kind of pin that keeps slices grows in steps up to the count it made
// room for without allocating again (no slice moves, each step touches only
// the slices it adds), and a count beyond what the machine can give is
// refused before anything is allocated.
TEST_F(SliceRoomTest, EveryKindOfPinGrowsInStepsWithinTheRoomItMade) {
    const struct {
        const char* Name;
        std::function<TKPin*(TKBasicNode*)> Make;
    } kinds[] = {
        {"value",
         [](TKBasicNode* Node) -> TKPin* {
             return TKValuePin::New(Node, "Value", TKPinMethod(), cmpdConfiguration, GValueReal, cmpsmManual);
         }},
        {"string",
         [](TKBasicNode* Node) -> TKPin* {
             return TKStringPin::New(Node, "String", TKPinMethod(), cmpdConfiguration,
                                     StringTypeLib()->SingleLine, cmpsmManual);
         }},
        {"colour",
         [](TKBasicNode* Node) -> TKPin* {
             return TKColorPin::New(Node, "Color", TKPinMethod(), cmpdConfiguration, GColorBlack,
                                    cmpsmManual);
         }},
        {"enumeration",
         [](TKBasicNode* Node) -> TKPin* {
             return TKEnumPin::New(Node, "Choice", TKPinMethod(), cmpdConfiguration, GEnumHemisphere,
                                   cmpsmManual);
         }},
        // An output: an unlinked node input keeps its one slice.
        {"node",
         [this](TKBasicNode* Node) -> TKPin* {
             return TKNodePin::New(Node, "Output", TKPinMethod(), KMethod(), KMethod(), cmpdOutput,
                                   NodeIn.get(), cmpsmManual);
         }},
    };
    constexpr std::int32_t KCount = 200000;
    constexpr std::int32_t KStep = 5000;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.Name);
        TKPin* pin = kind.Make(Add());
        const std::int32_t before = pin->SliceCount;
        EXPECT_THROW(pin->ReserveSlices(std::numeric_limits<std::int32_t>::max()), EKStorageTooLarge);
        EXPECT_EQ(pin->SliceCount, before);
        ASSERT_TRUE(pin->ReserveSlices(KCount));
        for (std::int32_t count = KStep; count <= KCount; count += KStep) {
            TKThreadAllocations step;
            pin->ForceSliceCount(count);
            ASSERT_EQ(pin->SliceCount, count);
            if (TKThreadAllocations::Available()) EXPECT_LT(step.Largest(), std::size_t{4096}) << count;
        }
    }
}

}  // namespace
}  // namespace zarn::test
