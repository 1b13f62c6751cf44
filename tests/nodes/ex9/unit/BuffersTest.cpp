// Dynamic vertex and index buffers on the fake backend: sizing, derived counts, index
// patterns, writing (what Filled says afterwards, writes cut at the buffer's end) and
// the device calls of drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/Buffers.h"
#include "nodes/ex9/Ex9Device.h"

namespace zarn::test {
namespace {

using ex9::D3DCOLOR;

class BuffersTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Ex9NodeTest::SetUp();
        Device = Gex9Base->AddManualDevice();
        ASSERT_TRUE(Device->Device);
        Calls().Clear();
    }
    et::CallLog& Calls() { return et::GetCallLog(Device->Device.Get()); }
    // The indices of a system-copy index buffer.
    static std::vector<std::uint16_t> Indices(const TKex9IndexBuffer& Buffer, std::int32_t First,
                                              std::int32_t Count) {
        std::vector<std::uint16_t> out(static_cast<std::size_t>(Count));
        std::memcpy(out.data(), Buffer.SystemMemory() + First * 2, out.size() * 2);
        return out;
    }
    static std::vector<std::uint16_t> Range(std::uint16_t First, std::size_t Count) {
        std::vector<std::uint16_t> out(Count);
        std::iota(out.begin(), out.end(), First);
        return out;
    }

    TKex9Device* Device = nullptr;
};

TEST_F(BuffersTest, CapacityGrowsAtOnceAndShrinksOnlyPastTheSlack) {
    auto buffer = TKex9ColorBuffer::Create(Device, nullptr, 0, true, ex9::D3DFVF_DIFFUSE);
    EXPECT_TRUE(buffer->IsReady());
    EXPECT_FALSE(buffer->HasD3DBuffer());
    EXPECT_EQ(Calls().Count("CreateVertexBuffer"), 0u);
    struct Step {
        std::int32_t Count, Capacity;
        bool Recreated;
    };
    for (const Step& step : {Step{50, 50, true}, Step{20, 50, false}, Step{200, 200, true},
                             Step{90, 90, true}, Step{90, 90, false}}) {
        Calls().Clear();
        buffer->SetCount(step.Count);
        EXPECT_EQ(buffer->Count, step.Count);
        EXPECT_EQ(buffer->Capacity, step.Capacity) << step.Count;
        EXPECT_EQ(buffer->ByteSize, step.Capacity * 4);
        EXPECT_TRUE(buffer->HasD3DBuffer());
        // Write-only with a system copy, always dynamic, FVF = the colour kind, default pool.
        EXPECT_EQ(Calls().Calls("CreateVertexBuffer"),
                  step.Recreated
                      ? std::vector<std::string>{"CreateVertexBuffer(" + std::to_string(step.Capacity * 4) +
                                                 ", 520, 64, 0)"}
                      : std::vector<std::string>{});
    }
    buffer->SetCount(0);  // 90 unused: kept
    EXPECT_EQ(buffer->Capacity, 90);
    buffer->SetCount(300);
    buffer->SetCount(199);  // 101 unused: shrinks
    EXPECT_EQ(buffer->Capacity, 199);

    auto indices = TKex9IndexBuffer::Create(Device, nullptr, 10, false);
    EXPECT_EQ(indices->Capacity, 10);
    EXPECT_EQ(indices->Count, 0);  // sized only
    EXPECT_EQ(Calls().Calls("CreateIndexBuffer").back(), "CreateIndexBuffer(20, 512, 101, 0)");
}

TEST_F(BuffersTest, VertexBufferDerivesPrimitivesFromVerticesAndBack) {
    struct Case {
        ex9::D3DPRIMITIVETYPE Type;
        std::int32_t Vertices, Primitives;
    };
    for (const Case& c : {Case{ex9::D3DPT_POINTLIST, 7, 7}, Case{ex9::D3DPT_LINELIST, 8, 4},
                          Case{ex9::D3DPT_LINESTRIP, 5, 4}, Case{ex9::D3DPT_TRIANGLELIST, 9, 3},
                          Case{ex9::D3DPT_TRIANGLESTRIP, 6, 4}, Case{ex9::D3DPT_TRIANGLEFAN, 6, 4}}) {
        auto buffer = TKex9VertexBuffer::Create(Device, nullptr, c.Type, 0, true, false);
        buffer->SetCount(c.Vertices);
        EXPECT_EQ(buffer->PrimitiveCount, c.Primitives) << c.Type;
        buffer->SetSliceSize(c.Vertices);
        EXPECT_EQ(buffer->PrimitivesPerSlice, c.Primitives) << c.Type;
        buffer->SetPrimitiveCount(c.Primitives + 1);
        EXPECT_EQ(buffer->Count, VerticesForPrimitives(c.Type, c.Primitives + 1)) << c.Type;
    }
    auto triangles = TKex9VertexBuffer::Create(Device, nullptr, ex9::D3DPT_TRIANGLELIST, 0, true, false);
    triangles->SetCount(9);
    EXPECT_EQ(triangles->PrimitiveCount, 3);
    triangles->SetPrimitiveCount(4);
    EXPECT_EQ(triangles->Count, 12);
    triangles->SetPrimitivesPerSlice(2);
    EXPECT_EQ(triangles->SliceSize, 6);

    // Sub-buffers follow the count; colours and the used texture stages the slice size.
    triangles->SetColorBuffer(0, TKex9ColorBuffer::Create(Device, nullptr, 0, true, ex9::D3DFVF_DIFFUSE));
    EXPECT_EQ(triangles->GetSubBuffer(0)->Count, 12);
    EXPECT_EQ(triangles->GetSubBuffer(0)->SliceSize, 6);
    triangles->SetCount(30);
    EXPECT_EQ(triangles->GetSubBuffer(0)->Count, 30);
}

TEST_F(BuffersTest, SizesBeyondTheDeviceLimitsAreRefusedWithAWarning) {
    Device->Caps.MaxPrimitiveCount = 10;
    Device->Caps.MaxVertexIndex = 100;
    auto triangles = TKex9VertexBuffer::Create(Device, nullptr, ex9::D3DPT_TRIANGLELIST, 0, true, false);
    triangles->SetPrimitiveCount(11);
    EXPECT_EQ(triangles->Count, 0);
    EXPECT_FALSE(triangles->SizeAccepted);
    EXPECT_EQ(CountLogged(cmlWarning,
                          "too many primitives. 11 primitives requested to be drawn, but device can only "
                          "support rendering 10 primitives."),
              1);
    triangles->SetPrimitiveCount(10);
    EXPECT_EQ(triangles->Count, 30);
    EXPECT_TRUE(triangles->SizeAccepted);

    auto indices = TKex9IndexBuffer::Create(Device, nullptr, 0, true);
    indices->SetCount(101);
    EXPECT_EQ(indices->Capacity, 0);
    EXPECT_EQ(CountLogged(cmlWarning,
                          "can't reset size of index buffer. 101 indices requested, but device can only "
                          "support 100 indices."),
              1);
    indices->SetCount(100);
    EXPECT_EQ(indices->Capacity, 100);
}

TEST_F(BuffersTest, IndexPatternsAndSlices) {
    auto indices = TKex9IndexBuffer::Create(Device, nullptr, 0, true);
    indices->SetCount(12);
    const std::uint16_t triangle[] = {0, 1, 2};
    FillIndexPattern(indices.get(), 0, 11, triangle, 2, 0, 3, true);
    EXPECT_EQ(Indices(*indices, 0, 12), Range(0, 12));
    // Without Repeat only the first pattern; a range shorter than the pattern cuts it.
    const std::uint16_t sevens[] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    std::memcpy(const_cast<std::uint8_t*>(indices->SystemMemory()), sevens, sizeof sevens);
    FillIndexPattern(indices.get(), 2, 3, triangle, 2, 10, 3, false);
    EXPECT_EQ(Indices(*indices, 0, 6), (std::vector<std::uint16_t>{7, 7, 10, 11, 7, 7}));
    // The aligned form counts the pattern's indices.
    FillIndexPatternAligned(indices.get(), 0, 11, triangle, 3, 0, 3, true);
    EXPECT_EQ(Indices(*indices, 0, 12), Range(0, 12));
    // An empty pattern writes nothing (and does not loop).
    FillIndexPattern(indices.get(), 0, 11, triangle, -1, 0, 3, true);
    FillIndexPatternAligned(indices.get(), 0, 11, triangle, 0, 0, 3, true);
    EXPECT_EQ(Indices(*indices, 0, 12), Range(0, 12));

    // More than 65,536 entries: positions are full width, values wrap at 16 bits.
    auto big = TKex9IndexBuffer::Create(Device, nullptr, 0, true);
    big->SetCount(70000);
    big->SetSliceSize(20000);
    const std::uint16_t quad[] = {0, 1, 2, 3};
    WriteIndexSlice(big.get(), 3, quad, 3, 65534);
    EXPECT_EQ(Indices(*big, 60000, 4), (std::vector<std::uint16_t>{65534, 65535, 0, 1}));
    WriteIndexSlice(big.get(), 2, quad, 3, 0);
    EXPECT_EQ(Indices(*big, 40000, 4), Range(0, 4));
}

TEST_F(BuffersTest, IndexedBufferWritesPatternsPerSliceOrShared) {
    auto buffer = TKex9IndexedVertexBuffer::Create(Device, nullptr, ex9::D3DPT_TRIANGLELIST, 0, true, false);
    EXPECT_EQ(buffer->SetIndexBuffer(TKex9IndexBuffer::Create(Device, nullptr, 0, true)), nullptr);
    buffer->SetCount(12);
    buffer->SetSliceSize(4);           // 4 vertices a slice
    buffer->SetPrimitiveCount(6);      // 18 indices
    buffer->SetPrimitivesPerSlice(2);  // 6 indices a slice
    TKex9IndexBuffer* indices = buffer->GetIndexBuffer();
    EXPECT_EQ(indices->Count, 18);
    EXPECT_EQ(indices->SliceSize, 6);

    const std::uint16_t quad[] = {0, 1, 2, 0, 2, 3};
    WriteIndices(buffer.get(), 3, quad, 5);
    EXPECT_EQ(Indices(*indices, 0, 18),
              (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11}));
    const std::uint16_t triangle[] = {0, 1, 2};
    WriteIndexPattern(buffer.get(), 3, triangle, 2, true, 1);
    EXPECT_EQ(Indices(*indices, 0, 18),
              (std::vector<std::uint16_t>{0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7, 8, 9, 10, 9, 10, 11}));
    WriteIndexSlice(indices, 0, quad, 5, 0);
    ReplicateIndices(buffer.get(), 3);
    EXPECT_EQ(Indices(*indices, 6, 12), (std::vector<std::uint16_t>{4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11}));

    // Shared: one slice of indices.
    buffer->SetSharedIndices(true);
    EXPECT_EQ(indices->Count, 6);
    WriteIndexPattern(buffer.get(), 3, triangle, 2, true, 3);
    EXPECT_EQ(Indices(*indices, 0, 6), Range(0, 6));
}

TEST_F(BuffersTest, FilledOnlyAfterAWriteThatReachedTheBuffer) {
    // With a system copy: the copy is uploaded with a discard lock.
    auto colors = TKex9ColorBuffer::Create(Device, nullptr, 0, true, ex9::D3DFVF_DIFFUSE);
    colors->SetCount(8);
    colors->SetSliceSize(4);
    EXPECT_FALSE(colors->Filled);
    const D3DCOLOR red[] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};
    BeginBufferWrite(colors.get(), 0);
    WriteColorBuffer(colors.get(), 1, red, 3);
    EndBufferWrite(colors.get(), 0, -1);
    EXPECT_TRUE(colors->Filled);
    D3DCOLOR copy[8];
    std::memcpy(copy, colors->SystemMemory(), sizeof copy);
    EXPECT_EQ(copy[4], 0xFFFF0000u);
    EXPECT_EQ(copy[3], 0u);
    // Lost: the content is gone; a write meanwhile does not count.
    Device->ReleaseD3DDevice();
    EXPECT_FALSE(colors->Filled);
    BeginBufferWrite(colors.get(), 0);
    EndBufferWrite(colors.get(), 0, -1);
    EXPECT_FALSE(colors->Filled);
    Device->CreateD3DDevice();
    EXPECT_TRUE(colors->HasD3DBuffer());
    EXPECT_FALSE(colors->Filled);

    // Without a system copy: a lock that fails (a slice past the count) leaves it unfilled.
    auto direct = TKex9ColorBuffer::Create(Device, nullptr, 0, false, ex9::D3DFVF_DIFFUSE);
    direct->SetCount(8);
    direct->SetSliceSize(4);
    BeginBufferWrite(direct.get(), 3);
    EXPECT_EQ(CountLogged(cmlWarning, "on locking vertex buffer: \r\nD3DERR_INVALIDCALL."), 1);
    WriteColorBuffer(direct.get(), 1, red, 3);  // no target: dropped
    EndBufferWrite(direct.get(), 3, -1);
    EXPECT_FALSE(direct->Filled);
    EXPECT_FALSE(direct->Locked);
    // An unlock that fails leaves it unfilled too.
    BeginBufferWrite(direct.get(), 0);
    EXPECT_TRUE(direct->Locked);
    direct->D3DBuffer->Unlock();
    EndBufferWrite(direct.get(), 0, -1);
    EXPECT_EQ(CountLogged(cmlWarning, "on filling vertex buffer: \r\nD3DERR_INVALIDCALL."), 1);
    EXPECT_FALSE(direct->Filled);
    BeginBufferWrite(direct.get(), 0);
    WriteColorBuffer(direct.get(), 0, red, 3);
    EndBufferWrite(direct.get(), 0, -1);
    EXPECT_TRUE(direct->Filled);
    // A new size during the write drops the locked memory with the old buffer.
    BeginBufferWrite(direct.get(), 0);
    direct->SetCount(200);
    WriteColorBuffer(direct.get(), 0, red, 3);
    EndBufferWrite(direct.get(), 0, -1);
    EXPECT_FALSE(direct->Filled);
    BeginBufferWrite(direct.get(), 0);
    EndBufferWrite(direct.get(), 0, -1);
    EXPECT_TRUE(direct->Filled);
    // After the write, nothing is written through the old locked pointer.
    WriteColorBuffer(direct.get(), 0, red, 3);
    EXPECT_EQ(direct->Locked, false);
    std::int64_t bytes = 4;
    EXPECT_EQ(direct->WritableAt(0, bytes), nullptr);
}

TEST_F(BuffersTest, WritesAreCutAtTheEndOfTheWritableMemory) {
    const std::string warning =
        "buffer write out of range: 16 bytes at byte 24 requested, 8 of them written.";
    auto colors = TKex9ColorBuffer::Create(Device, nullptr, 0, true, ex9::D3DFVF_DIFFUSE);
    colors->SetCount(8);
    colors->SetSliceSize(6);  // slice 1 would run past the 8 elements
    const D3DCOLOR src[] = {1, 2, 3, 4, 5, 6};
    BeginBufferWrite(colors.get(), 0);
    WriteColorBuffer(colors.get(), 1, src, 3);
    WriteColorBuffer(colors.get(), 1, src, 3);
    WriteColorBuffer(colors.get(), 5, src, 3);  // wholly outside: nothing
    EndBufferWrite(colors.get(), 0, -1);
    EXPECT_EQ(CountLogged(cmlWarning, warning), 1);  // once per buffer
    D3DCOLOR copy[8];
    std::memcpy(copy, colors->SystemMemory(), sizeof copy);
    EXPECT_EQ(copy[6], 1u);
    EXPECT_EQ(copy[7], 2u);

    // Element-wise writes into interleaved vertices stop at the last whole element.
    auto vertices = TKex9VertexBuffer::Create(Device, nullptr, ex9::D3DPT_POINTLIST, 0, true, true);
    vertices->UseInterleavedColor();
    EXPECT_EQ(vertices->Stride, 16);
    EXPECT_EQ(vertices->FVF, 0x42u);
    vertices->SetCount(3);
    vertices->SetSliceSize(2);
    BeginBufferWrite(vertices.get(), 0);
    WriteVertexColors(vertices.get(), 1, src, 1);  // vertices 2 and 3: only 2 exists
    EndBufferWrite(vertices.get(), 0, -1);
    D3DCOLOR color = 0;
    std::memcpy(&color, vertices->SystemMemory() + 2 * 16 + 12, 4);
    EXPECT_EQ(color, 1u);
    EXPECT_EQ(GetVertexColorPtr(vertices.get(), 0, 3), nullptr);

    // The separate arrays are bounded by their own size.
    const float positions[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    WritePositions(vertices.get(), 1, positions, 3);
    float last[3];
    std::memcpy(last, vertices->PositionArray().data() + 2 * 12, sizeof last);
    EXPECT_EQ(last[0], 1.0f);
    EXPECT_EQ(vertices->PositionArray().size(), 48u);
}

TEST_F(BuffersTest, DrawingSetsTheStreamsAndDrawsSlices) {
    auto buffer = TKex9VertexBuffer::Create(Device, nullptr, ex9::D3DPT_TRIANGLELIST, 0, true, true);
    buffer->SetColorBuffer(0, TKex9ColorBuffer::Create(Device, nullptr, 0, true, ex9::D3DFVF_DIFFUSE));
    SetTexCoordSetCount(buffer.get(), 1);
    buffer->SetTexCoordBuffer(0, TKex9TextureCoordBuffer::Create(Device, nullptr, 0, true));
    buffer->SetCount(12);
    buffer->SetSliceSize(6);
    ASSERT_TRUE(buffer->Declaration);
    ex9::D3DVERTEXELEMENT9 elements[8];
    ex9::UINT count = 8;
    ASSERT_EQ(buffer->Declaration->GetDeclaration(elements, &count), ex9::D3D_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(elements[0].Usage, ex9::D3DDECLUSAGE_POSITION);
    EXPECT_EQ(elements[1].Stream, 1);
    EXPECT_EQ(elements[1].Usage, ex9::D3DDECLUSAGE_COLOR);
    EXPECT_EQ(elements[2].Stream, 2);
    EXPECT_EQ(elements[2].Usage, ex9::D3DDECLUSAGE_TEXCOORD);
    EXPECT_EQ(elements[3].Stream, 0xFF);

    ASSERT_TRUE(Device->BeginScene());
    Calls().Clear();
    ASSERT_TRUE(BeginVertexBufferDraw(buffer.get()));
    buffer->Draw();
    buffer->DrawSlice(1);
    EXPECT_EQ(Calls().Calls("SetStreamSource"),
              (std::vector<std::string>{"SetStreamSource(0, ptr, 0, 12)", "SetStreamSource(1, ptr, 0, 4)",
                                        "SetStreamSource(2, ptr, 0, 12)"}));
    EXPECT_EQ(Calls().Calls("DrawPrimitive"),
              (std::vector<std::string>{"DrawPrimitive(4, 0, 4)", "DrawPrimitive(4, 6, 2)"}));

    // Nothing to draw without vertices.
    buffer->SetCount(0);
    EXPECT_FALSE(BeginVertexBufferDraw(buffer.get()));

    // Shared indices: only slices draw.
    auto indexed = TKex9IndexedVertexBuffer::Create(Device, nullptr, ex9::D3DPT_TRIANGLELIST, 0, true, false);
    indexed->SetIndexBuffer(TKex9IndexBuffer::Create(Device, nullptr, 0, true));
    indexed->SetSharedIndices(true);
    indexed->SetCount(8);
    indexed->SetSliceSize(4);
    indexed->SetPrimitiveCount(4);
    indexed->SetPrimitivesPerSlice(2);
    Calls().Clear();
    ASSERT_TRUE(BeginVertexBufferDraw(indexed.get()));
    EXPECT_EQ(Calls().Count("SetIndices"), 1u);
    indexed->Draw();
    EXPECT_EQ(CountLogged(cmlWarning, "couldn't draw indexed vertex buffer"), 1);
    indexed->DrawSlice(1);
    indexed->SetSharedIndices(false);  // a new, larger index buffer
    ASSERT_TRUE(BeginVertexBufferDraw(indexed.get()));
    indexed->DrawSlice(1);
    indexed->Draw();
    EXPECT_EQ(Calls().Calls("DrawIndexedPrimitive"),
              (std::vector<std::string>{"DrawIndexedPrimitive(4, 4, 0, 4, 0, 2)",
                                        "DrawIndexedPrimitive(4, 0, 4, 4, 6, 2)",
                                        "DrawIndexedPrimitive(4, 0, 0, 8, 0, 4)"}));
    EXPECT_TRUE(Device->EndScene());
}

}  // namespace
}  // namespace zarn::test
