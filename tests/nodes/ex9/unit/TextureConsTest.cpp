// Cons (EX9.Texture): the joined spread maps each slice to the input that owns it, skips
// empty inputs, wraps, and moves its consumers' devices when an input is relinked.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/texture/TextureCons.h"

namespace zarn::test {
namespace {

// A texture output whose slice count the test sets.
class ConsTestSource : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ConsSource"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    ConsTestSource(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Out = TKex9TexturePin::New(this, "Texture Out", TKPinMethod(), cmpdOutput, GTextureOutSubType,
                                   [] { return std::make_unique<TKex9Texture>(false); });
    }
    std::int32_t CalcSliceCount() override { return Count; }
    std::int32_t Count = 1;
    TKex9TexturePin* Out;
};

class TextureConsTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Ex9NodeTest::SetUp();
        Device = Gex9Base->AddManualDevice();
        ASSERT_TRUE(Device->Device);
    }
    // A Cons with one source of each count linked to its inputs in order.
    TKex9TextureConsNode* Joined(const std::vector<std::int32_t>& Counts) {
        auto* cons = Add<TKex9TextureConsNode>();
        cons->GetPinByName("Texture In Count")->SetValuesText(std::to_string(Counts.size()));
        EXPECT_EQ(cons->Inputs->GetPinCount(), static_cast<std::int32_t>(std::max<std::size_t>(Counts.size(), 2)));
        Sources.clear();
        for (std::size_t k = 0; k < Counts.size(); ++k) {
            auto* source = Add<ConsTestSource>(nullptr, static_cast<std::int32_t>(k + 2));
            source->Count = Counts[k];
            EXPECT_TRUE(source->Out->SetLink(cons->Inputs->GetPin(static_cast<std::int32_t>(k)), nullptr, true));
            Sources.push_back(source);
        }
        Frame();
        cons->TextureOut->Update(true);
        return cons;
    }
    TKex9Device* Device = nullptr;
    std::vector<ConsTestSource*> Sources;
};

struct TextureConsCase {
    std::vector<std::int32_t> Counts;
    std::int32_t Total;
    // Per asked slice: the source and its slice, or source -1 for nil.
    std::vector<std::vector<std::int32_t>> Asked;  // {slice, source, source slice}
};

TEST_F(TextureConsTest, SlicesComeFromTheInputThatOwnsThem) {
    const std::vector<TextureConsCase> cases = {
        {{2, 0, 3}, 5, {{0, 0, 0}, {1, 0, 1}, {2, 2, 0}, {4, 2, 2}, {7, 2, 0}, {-1, 2, 2}}},
        {{0, 2}, 2, {{0, 1, 0}, {1, 1, 1}, {2, 1, 0}}},
        {{0, 0}, 0, {{0, -1, 0}, {3, -1, 0}}},
    };
    for (const TextureConsCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Counts));
        TKex9TextureConsNode* cons = Joined(c.Counts);
        EXPECT_EQ(cons->GetSliceCount(), c.Total);
        EXPECT_EQ(cons->TextureOut->SliceCount, c.Total);
        void* obj = nullptr;
        ASSERT_TRUE(cons->TextureOut->Supports(&IID_IKex9Texture, obj));
        auto* joined = static_cast<IKex9Texture*>(obj);
        joined->AddDevice(Device);
        for (const auto& a : c.Asked) {
            SCOPED_TRACE(a[0]);
            if (a[1] < 0) {
                EXPECT_EQ(joined->GetTextureResource(a[0]), nullptr);
                EXPECT_FALSE(joined->GetTexture(a[0], Device));
                continue;
            }
            TKex9Texture* expected = Sources[static_cast<std::size_t>(a[1])]->Out->List.GetTexture(a[2]);
            EXPECT_EQ(joined->GetTextureResource(a[0]), expected);
            expected->GetDeviceTexture(Device)->MakeReady();
            EXPECT_EQ(joined->GetTexture(a[0], Device).Get(), expected->GetDeviceTexture(Device)->BaseTexture.Get());
        }
        joined->RemoveDevice(Device);
        for (ConsTestSource* s : Sources) EXPECT_EQ(s->Out->List.Devices.Count(), 0);
    }
}

TEST_F(TextureConsTest, RelinkingAnInputMovesTheConsumersDevicesToTheNewSource) {
    TKex9TextureConsNode* cons = Joined({1, 1});
    cons->AddDevice(Device);
    cons->AddDevice(Device);  // a second consumer on the same device
    ConsTestSource* first = Sources[0];
    EXPECT_EQ(first->Out->List.Devices.Count(), 1);
    auto* other = Add<ConsTestSource>(nullptr, 9);
    // Linking another output to the input replaces the old link.
    ASSERT_TRUE(first->Out->Unlink(cons->Inputs->GetPin(0)));
    EXPECT_EQ(first->Out->List.Devices.Count(), 0);
    ASSERT_TRUE(other->Out->SetLink(cons->Inputs->GetPin(0), nullptr, true));
    EXPECT_EQ(other->Out->List.Devices.Count(), 1);
    EXPECT_EQ(other->Out->List.Devices.GetRefCount(0), 1) << "the node counts its consumers itself";
    cons->RemoveDevice(Device);
    EXPECT_EQ(other->Out->List.Devices.Count(), 1) << "one consumer left";
    cons->RemoveDevice(Device);
    EXPECT_EQ(other->Out->List.Devices.Count(), 0);
    EXPECT_EQ(Sources[1]->Out->List.Devices.Count(), 0);
}

}  // namespace
}  // namespace zarn::test
