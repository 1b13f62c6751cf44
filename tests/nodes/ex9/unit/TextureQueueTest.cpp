// Queue (EX9.Texture) on the fake backend once its ring is full and once the
// device's video memory is: what the device layer makes each frame, and what
// the log says of the copies it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../Ex9NodeFixture.h"
#include "core/pins/ColorPin.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/texture/DynamicTextures.h"
#include "nodes/ex9/texture/TextureBuffers.h"
#include "utils/MemoryAccount.h"

namespace zarn::test {
namespace {

using namespace ex9;

class TextureQueueTest : public Ex9NodeTest {
protected:
    // The adapter's video memory (before SetUp).
    void UseVideoMemory(std::uint64_t Bytes) {
        AdapterInfo adapter = StandardAdapter(0);
        adapter.VideoMemoryBudget = Bytes;
        Adapters = std::make_shared<FixedAdapterProvider>(std::vector<AdapterInfo>{adapter});
    }
    void SetUp() override {
        Ex9NodeTest::SetUp();
        Device = Gex9Base->AddManualDevice();
        ASSERT_TRUE(Device->Device);
    }
    // A Color texture of Side x Side pixels and one level.
    TKex9ColorTextureNode* Colour(int Side) {
        auto* colour = Add<TKex9ColorTextureNode>();
        colour->WidthPin->SetValuesText(std::to_string(Side));
        colour->HeightPin->SetValuesText(std::to_string(Side));
        colour->MipMapCountPin->SetSliceText(0, "1 mm");
        return colour;
    }
    // A Queue of Frames frames on the device, linked to Source, inserting in every frame.
    TKex9QueueTextureNode* QueueOf(TKPin* Source, int Frames) {
        auto* queue = Add<TKex9QueueTextureNode>();
        EXPECT_TRUE(Source->SetLink(queue->TextureIn, nullptr, true));
        queue->FrameCountPin->SetValuesText(std::to_string(Frames));
        queue->InsertPin->SetValuesText("1");
        queue->AddDevice(Device);
        return queue;
    }
    // One frame whose picture is a grey of Level (0 to 255) in every queue.
    void Insert(TKex9ColorTextureNode* Colour, int Level, std::initializer_list<TKex9QueueTextureNode*> Queues) {
        Frame();
        const double v = Level / 255.0;
        Colour->ColorPin->SetColorNotify(0, TKColor{v, v, v, 1});
        for (TKex9QueueTextureNode* queue : Queues) queue->TextureOut->Update(true);
    }
    // The blue byte of the first texel of slice Slice, -1 without a texture.
    int Texel(TKex9QueueTextureNode* Queue, int Slice) {
        TKex9Texture* texture = Queue->GetTextureResource(Slice);
        TKex9DeviceTexture* onDevice = texture ? texture->GetDeviceTexture(Device) : nullptr;
        if (!onDevice || !onDevice->Texture) return -1;
        D3DLOCKED_RECT locked{};
        if (FAILED(onDevice->Texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return -1;
        const int blue = *static_cast<const std::uint8_t*>(locked.pBits);
        onDevice->Texture->UnlockRect(0);
        return blue;
    }
    std::uint64_t BytesAllocated() const { return et::GetCounters(Device->Device.Get()).TextureBytesAllocated; }
    int Logged(const std::string& Part) const {
        int n = 0;
        for (const auto& [severity, text] : FLog->Entries)
            if (text.find(Part) != std::string::npos) ++n;
        return n;
    }

    TKex9Device* Device = nullptr;
};

// A full ring copies each new picture into the texture it drops, the oldest:
// it once made a new texture and dropped one at every insert.
TEST_F(TextureQueueTest, AFullRingCopiesIntoItsOldestTextureAndMakesNoNewOne) {
    auto* colour = Colour(4);
    auto* queue = QueueOf(colour->TextureOutPin, 3);
    for (int level = 10; level < 40; level += 10) Insert(colour, level, {queue});
    ASSERT_EQ(Texel(queue, 0), 30);
    const std::uint64_t allocated = BytesAllocated();
    for (int level = 40; level < 200; level += 10) {
        SCOPED_TRACE(level);
        Insert(colour, level, {queue});
        EXPECT_EQ(Texel(queue, 0), level);
        EXPECT_EQ(Texel(queue, 1), level - 10);
        EXPECT_EQ(Texel(queue, 2), level - 20);
    }
    EXPECT_EQ(BytesAllocated(), allocated);
    // A new size is a new texture in each slot as it comes round.
    colour->WidthPin->SetValuesText("8");
    colour->HeightPin->SetValuesText("8");
    Insert(colour, 77, {queue});
    EXPECT_EQ(Texel(queue, 0), 77);
    EXPECT_GT(BytesAllocated(), allocated);
}

// Story: four Queue (EX9.Texture) of 1,024 frames fed a 2048 x 2048 texture:
// once the device's memory was full, every copy it refused dropped an older
// texture for an empty slot, the next copy found that room, and so on: 16 MB
// made and dropped every other frame per queue, two log lines a frame. Here
// four queues of 64 frames fed a 256 x 256 texture share 4 MB of video memory
// (fourteen textures fit beside the source's): the queues keep what fits and
// make nothing more, and the refusal is said once, by each node.
class TextureQueueFullDeviceTest : public TextureQueueTest {
protected:
    void SetUp() override {
        UseVideoMemory(std::uint64_t{4} << 20);
        TextureQueueTest::SetUp();
    }
};

TEST_F(TextureQueueFullDeviceTest, QueuesThatFilledTheDeviceKeepTheirTexturesAndSayTheRefusalOnce) {
    TKMemoryAccount& account = TKMemoryAccount::Program();
    const std::uint64_t base = account.Held();
    auto* colour = Colour(256);
    TKex9QueueTextureNode* queues[4];
    for (auto*& queue : queues) queue = QueueOf(colour->TextureOutPin, 64);
    FLog->Entries.clear();
    int level = 0;
    for (int frame = 0; frame < 20; ++frame)
        Insert(colour, ++level % 256, {queues[0], queues[1], queues[2], queues[3]});
    const std::uint64_t allocated = BytesAllocated(), held = account.Held();
    for (int frame = 0; frame < 100; ++frame)
        Insert(colour, ++level % 256, {queues[0], queues[1], queues[2], queues[3]});
    EXPECT_EQ(BytesAllocated(), allocated) << "textures made and dropped while the device is full";
    EXPECT_EQ(account.Held(), held);
    // Each queue's refusal once, naming its node.
    EXPECT_EQ(Logged("couldn't be created"), 4);
    EXPECT_EQ(Logged("couldn't be created"), Logged(", in " + queues[0]->GetDescription()));
    // The newest copies are there, newest first: the oldest copy took the
    // picture the device had no room for.
    int kept = 0;
    for (auto* queue : queues) {
        EXPECT_EQ(Texel(queue, 0), level % 256);
        EXPECT_EQ(Texel(queue, 1), (level - 1) % 256);
        EXPECT_EQ(Texel(queue, 63), -1);
        for (int slice = 0; slice < 64; ++slice) kept += Texel(queue, slice) >= 0;
    }
    EXPECT_GE(kept, 12);
    // Insert off: the refusals stop, and each is said once more with its count.
    for (auto* queue : queues) queue->InsertPin->SetValuesText("0");
    for (std::uint64_t frame = 0; frame <= TKLogQueue::KRepeatEndFrames + 1; ++frame)
        Insert(colour, level % 256, {queues[0], queues[1], queues[2], queues[3]});
    EXPECT_EQ(Logged("times; no more since), in"), 0) << "the count goes after the name";
    EXPECT_EQ(Logged("; no more since)"), 4);
    for (auto* queue : queues) Remove(queue);
    Remove(colour);
    EXPECT_EQ(account.Held(), base);
}

}  // namespace
}  // namespace zarn::test
