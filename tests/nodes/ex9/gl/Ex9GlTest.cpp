// The rendering core on OpenGL (Mesa's software renderer, no display): the Device and
// Memory nodes read a real renderer's limits, and a device's clears reach the pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/Buffers.h"
#include "nodes/ex9/DeviceNodes.h"
#include "nodes/ex9/MemoryNode.h"
#include "nodes/ex9/Textures.h"
#include "platform/gfx/ex9/ComPtr.h"

namespace zarn::test {
namespace {

using namespace ex9;

class Ex9GlTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;  // the backend's own headless adapter
        Ex9NodeTest::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
    }
    // A manual device drawing into an 8 x 8 X8R8G8B8 target without depth.
    void MakeTarget(TKex9Device*& Device, ComPtr<IDirect3DSurface9>& Target) {
        Device = Gex9Base->AddManualDevice();
        ASSERT_TRUE(Device->Ready);
        ASSERT_EQ(Device->Device->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                                     Target.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        Device->SetRenderTargetAndDepth(Target.Get(), false, nullptr);
    }
};

TEST_F(Ex9GlTest, DeviceAndMemoryNodesShowTheSoftwareRenderersDevice) {
    auto* devices = Add<TKex9AutoDeviceNode>();
    auto* memory = Add<TKex9DebugNode>();
    TKex9Device* device = Gex9Base->GetAutoDevice(0);
    ASSERT_TRUE(device && device->Ready);
    device->AddReference();  // stands in for a renderer window
    Frame();

    devices->StatusPin->Update(false);
    devices->CapsPin->Update(false);
    ASSERT_EQ(devices->StatusPin->SliceCount, 1);
    EXPECT_EQ(devices->StatusPin->GetString(0).rfind("ReferenceCount 1\n\r", 0), 0u);
    const DWORD maxWidth = device->Caps.MaxTextureWidth;
    EXPECT_GE(maxWidth, 2048u);
    EXPECT_NE(devices->CapsPin->GetString(0).find("MaxTextureWidth: " + std::to_string(maxWidth) + "\n\r"),
              std::string::npos);

    memory->AutoMemoryPin->Update(false);
    ASSERT_EQ(memory->AutoMemoryPin->SliceCount, 1);
    EXPECT_GT(memory->AutoMemoryPin->GetValue(0), 0.0);
    device->RemoveReference();
}

TEST_F(Ex9GlTest, ClearTargetReachesThePixelsAndANoOpClearLeavesThem) {
    TKex9Device* device = nullptr;
    ComPtr<IDirect3DSurface9> target;
    ASSERT_NO_FATAL_FAILURE(MakeTarget(device, target));
    device->ClearTarget(true, false, 0xFF00FF00);
    device->ClearTarget(false, false, 0xFFFF0000);
    EXPECT_EQ(et::ReadBack(device->Device.Get(), target.Get()).Pixel(3, 3), 0xFF00FF00u);
    device->ClearTarget(true, false, 0xFFFF0000);
    EXPECT_EQ(et::ReadBack(device->Device.Get(), target.Get()).Pixel(7, 0), 0xFFFF0000u);
    target = nullptr;
}

TEST_F(Ex9GlTest, OneSliceOfSeparatePositionAndColourStreamsReachesThePixels) {
    TKex9Device* device = nullptr;
    ComPtr<IDirect3DSurface9> target;
    ASSERT_NO_FATAL_FAILURE(MakeTarget(device, target));
    device->ClearTarget(true, false, 0xFF0000FF);

    // Two quads of two triangles: slice 0 the left half, slice 1 the right half.
    auto vertices = TKex9VertexBuffer::Create(device, nullptr, D3DPT_TRIANGLELIST, 0, false, true);
    vertices->SetColorBuffer(0, TKex9ColorBuffer::Create(device, nullptr, 0, true, D3DFVF_DIFFUSE));
    vertices->SetCount(12);
    vertices->SetSliceSize(6);
    ASSERT_EQ(vertices->PrimitivesPerSlice, 2);
    auto* colors = vertices->GetSubBuffer(0);
    const float halves[2][18] = {
        {-1, -1, 0.5f, -1, 1, 0.5f, 0, 1, 0.5f, -1, -1, 0.5f, 0, 1, 0.5f, 0, -1, 0.5f},
        {0, -1, 0.5f, 0, 1, 0.5f, 1, 1, 0.5f, 0, -1, 0.5f, 1, 1, 0.5f, 1, -1, 0.5f}};
    const std::vector<D3DCOLOR> red(6, 0xFFFF0000), green(6, 0xFF00FF00);
    BeginBufferWrite(vertices.get(), 0);
    BeginBufferWrite(colors, 0);
    for (std::int32_t slice = 0; slice < 2; ++slice) {
        WritePositions(vertices.get(), slice, halves[slice], 5);
        FlushPositions(vertices.get(), slice);
        WriteColorBuffer(colors, slice, (slice == 0 ? red : green).data(), 5);
    }
    EndBufferWrite(colors, 0, -1);
    EndBufferWrite(vertices.get(), 0, -1);
    EXPECT_TRUE(vertices->Filled);
    EXPECT_TRUE(colors->Filled);

    device->Device->SetRenderState(D3DRS_LIGHTING, 0);
    device->Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_TRUE(device->BeginScene());
    ASSERT_TRUE(BeginVertexBufferDraw(vertices.get()));
    vertices->DrawSlice(1);
    EXPECT_TRUE(device->EndScene());
    const et::Image image = et::ReadBack(device->Device.Get(), target.Get());
    ASSERT_EQ(image.Width, 8u);
    EXPECT_EQ(image.Pixel(6, 4), 0xFF00FF00u);  // slice 1, green
    EXPECT_EQ(image.Pixel(1, 4), 0xFF0000FFu);  // slice 0 not drawn
    target = nullptr;
}

// Interleaved vertices (position and colour in one stream) with an index buffer of
// more than 65,536 indices: the one draw of every slice reaches the last quad, and a
// slice past vertex 65,535 is drawn through its base vertex with shared indices.
TEST_F(Ex9GlTest, IndexedInterleavedBuffersBeyond65536IndicesReachThePixels) {
    TKex9Device* device = nullptr;
    ComPtr<IDirect3DSurface9> target;
    ASSERT_NO_FATAL_FAILURE(MakeTarget(device, target));
    struct TKVertex {
        float X, Y, Z;
        D3DCOLOR Color;
    };
    // Slice k is a quad of 4 vertices: every slice covers the left half in red but the
    // last, which covers the right half in green.
    auto quads = [](std::int32_t Count) {
        std::vector<TKVertex> v;
        for (std::int32_t k = 0; k < Count; ++k) {
            const bool last = k == Count - 1;
            const float x0 = last ? 0 : -1, x1 = last ? 1 : 0;
            const D3DCOLOR c = last ? 0xFF00FF00 : 0xFFFF0000;
            v.insert(v.end(), {{x0, -1, 0.5f, c}, {x0, 1, 0.5f, c}, {x1, 1, 0.5f, c}, {x1, -1, 0.5f, c}});
        }
        return v;
    };
    const std::uint16_t quad[] = {0, 1, 2, 0, 2, 3};
    device->Device->SetRenderState(D3DRS_LIGHTING, 0);
    device->Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const struct {
        std::int32_t Quads;
        bool Shared;  // one slice of indices, each slice drawn from its base vertex
    } cases[] = {{11000, false}, {17000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Quads);
        device->ClearTarget(true, false, 0xFF0000FF);
        auto buffer = TKex9IndexedVertexBuffer::Create(device, nullptr, D3DPT_TRIANGLELIST, 0, false, false);
        buffer->SetIndexBuffer(TKex9IndexBuffer::Create(device, nullptr, 0, false));
        buffer->UseInterleavedColor();
        buffer->SetSharedIndices(c.Shared);
        buffer->SetCount(4 * c.Quads);
        buffer->SetSliceSize(4);
        buffer->SetPrimitiveCount(2 * c.Quads);
        buffer->SetPrimitivesPerSlice(2);
        ASSERT_EQ(buffer->GetIndexBuffer()->Count, c.Shared ? 6 : 6 * c.Quads);
        const std::vector<TKVertex> vertices = quads(c.Quads);
        BeginBufferWrite(buffer.get(), 0);
        for (std::int32_t k = 0; k < c.Quads; ++k)
            WriteSlice(buffer.get(), k, 4, &vertices[static_cast<std::size_t>(4 * k)], sizeof(TKVertex), 0);
        EndBufferWrite(buffer.get(), 0, -1);
        BeginBufferWrite(buffer->GetIndexBuffer(), 0);
        WriteIndices(buffer.get(), c.Shared ? 1 : c.Quads, quad, 5);
        EndBufferWrite(buffer->GetIndexBuffer(), 0, -1);

        ASSERT_TRUE(device->BeginScene());
        ASSERT_TRUE(BeginVertexBufferDraw(buffer.get()));
        if (c.Shared) {
            buffer->DrawSlice(0);
            buffer->DrawSlice(c.Quads - 1);  // vertices 67,996 .. 67,999
        } else {
            buffer->Draw();
        }
        EXPECT_TRUE(device->EndScene());
        const et::Image image = et::ReadBack(device->Device.Get(), target.Get());
        ASSERT_EQ(image.Width, 8u);
        EXPECT_EQ(image.Pixel(1, 4), 0xFFFF0000u);
        EXPECT_EQ(image.Pixel(6, 4), 0xFF00FF00u);
        EXPECT_FALSE(LoggedAny(cmlWarning));
    }
    target = nullptr;
}

// A render-target texture cannot be locked: ClearToColor clears it on the device with
// level 0 as render target 0 and puts the device's target back; a copy of it (a
// default-pool clone) goes through the device too.
TEST_F(Ex9GlTest, RenderTargetTexturesClearAndCopyOnTheDevice) {
    TKex9Device* device = nullptr;
    ComPtr<IDirect3DSurface9> target;
    ASSERT_NO_FATAL_FAILURE(MakeTarget(device, target));
    TKex9TextureSettings settings;
    settings.Width = settings.Height = 8;
    settings.Usage = D3DUSAGE_RENDERTARGET;
    TKex9Texture texture(true, &settings), copy(true, &settings);
    for (TKex9Texture* t : {&texture, &copy}) {
        t->AddDevice(device);
        ASSERT_TRUE(t->GetDeviceTexture(device)->MakeReady());
    }
    TKex9DeviceTexture* cleared = texture.GetDeviceTexture(device);
    cleared->ClearToColor(0xFF102030);
    ComPtr<IDirect3DSurface9> current, level, copyLevel;
    ASSERT_EQ(device->Device->GetRenderTarget(0, current.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(current.Get(), target.Get());
    ASSERT_EQ(cleared->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(et::ReadBack(device->Device.Get(), level.Get()).Pixel(5, 6), 0xFF102030u);
    TKex9DeviceTexture* copied = copy.GetDeviceTexture(device);
    copied->CopyContentFrom(cleared);
    ASSERT_EQ(copied->Texture->GetSurfaceLevel(0, copyLevel.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(et::ReadBack(device->Device.Get(), copyLevel.Get()).Pixel(0, 7), 0xFF102030u);
    current = level = copyLevel = target = nullptr;
}

}  // namespace
}  // namespace zarn::test
