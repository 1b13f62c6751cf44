// Direct3D 9's rules for buffers, textures, declarations and draw calls, on both
// backends: pools and locks, the primitive-count arithmetic, what a draw needs bound.
#include "Ex9Fixture.h"

#include <cstring>
#include <vector>

#include "platform/gfx/ex9/detail/VertexFormat.h"

namespace zarn::ex9 {
namespace {

class DrawRulesTest : public Ex9Test {
protected:
    ComPtr<IDirect3DVertexBuffer9> VertexBuffer(IDirect3DDevice9* device, UINT length, DWORD usage = 0,
                                                D3DPOOL pool = D3DPOOL_MANAGED, DWORD fvf = 0) {
        ComPtr<IDirect3DVertexBuffer9> buffer;
        EXPECT_EQ(device->CreateVertexBuffer(length, usage, fvf, pool, buffer.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        return buffer;
    }
};
EX9_INSTANTIATE(DrawRulesTest);

TEST_P(DrawRulesTest, PrimitiveCountsFollowDirect3D) {
    struct Row {
        D3DPRIMITIVETYPE Type;
        UINT Primitives, Vertices;
    };
    const Row rows[] = {{D3DPT_POINTLIST, 5, 5},     {D3DPT_LINELIST, 3, 6},      {D3DPT_LINESTRIP, 3, 4},
                        {D3DPT_TRIANGLELIST, 3, 9},  {D3DPT_TRIANGLELIST, 4, 12}, {D3DPT_TRIANGLESTRIP, 2, 4},
                        {D3DPT_TRIANGLEFAN, 4, 6},   {D3DPT_TRIANGLELIST, 0, 0},  {7, 1, 0}};
    for (const Row& row : rows)
        EXPECT_EQ(detail::VerticesForPrimitives(row.Type, row.Primitives), row.Vertices) << row.Type;
    EXPECT_EQ(detail::FvfVertexSize(D3DFVF_XYZ | D3DFVF_DIFFUSE), 16u);
    EXPECT_EQ(detail::FvfVertexSize(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1)), 44u);
    EXPECT_EQ(detail::FvfVertexSize(D3DFVF_XYZRHW | D3DFVF_SPECULAR), 20u);
}

TEST_P(DrawRulesTest, BufferLocksKeepToTheirRange) {
    auto device = MakeDevice(16, 16);
    ComPtr<IDirect3DVertexBuffer9> none;
    EXPECT_EQ(device->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, none.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, none.ReleaseAndGetAddressOf(),
                                         nullptr),
              D3DERR_INVALIDCALL);  // dynamic buffers live in the default pool
    auto buffer = VertexBuffer(device.Get(), 64);
    void* data = nullptr;
    EXPECT_EQ(buffer->Lock(60, 8, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);  // not dynamic
    ASSERT_EQ(buffer->Lock(16, 0, &data, 0), D3D_OK);
    void* again = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, &again, 0), D3DERR_INVALIDCALL);  // already locked
    std::memset(data, 0xAB, 48);
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
    EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);
    ASSERT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<BYTE*>(data)[16], 0xAB);
    EXPECT_EQ(static_cast<BYTE*>(data)[15], 0);
    buffer->Unlock();
    D3DVERTEXBUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 64u);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);

    auto dynamic = VertexBuffer(device.Get(), 64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT);
    EXPECT_EQ(dynamic->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
    dynamic->Unlock();
    EXPECT_EQ(dynamic->Lock(0, 16, &data, D3DLOCK_NOOVERWRITE), D3D_OK);
    dynamic->Unlock();
    ComPtr<IDirect3DIndexBuffer9> indices;
    EXPECT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, indices.ReleaseAndGetAddressOf(),
                                        nullptr),
              D3DERR_INVALIDCALL);
}

TEST_P(DrawRulesTest, DefaultPoolResourcesBlockResetAndManagedOnesDoNot) {
    auto device = MakeDevice(16, 16);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(16, 16);
    {
        auto managed = VertexBuffer(device.Get(), 64);
        ComPtr<IDirect3DTexture9> texture;
        ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.ReleaseAndGetAddressOf(),
                                        nullptr),
                  D3D_OK);
        EXPECT_EQ(device->Reset(&pp), D3D_OK);
    }
    {
        auto dynamic = VertexBuffer(device.Get(), 64, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT);
        EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    }
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
}

TEST_P(DrawRulesTest, TexturesHaveTheirMipChainAndLockByPool) {
    auto device = MakeDevice(16, 16);
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(device->CreateTexture(256, 64, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, texture.ReleaseAndGetAddressOf(),
                                    nullptr),
              D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 9u);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(8, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 1u);
    EXPECT_EQ(desc.Height, 1u);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(2, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 64 * 4);
    EXPECT_EQ(texture->UnlockRect(2), D3D_OK);
    EXPECT_EQ(texture->UnlockRect(2), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DTexture9> plain;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, plain.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    EXPECT_EQ(plain->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DTexture9> dynamic;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    dynamic.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    EXPECT_EQ(dynamic->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
    dynamic->UnlockRect(0);
}

TEST_P(DrawRulesTest, DeclarationsRefuseRepeatedSemantics) {
    auto device = MakeDevice(16, 16);
    const D3DVERTEXELEMENT9 good[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                      {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                      D3DDECL_END()};
    const D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       D3DDECL_END()};
    ComPtr<IDirect3DVertexDeclaration9> declaration;
    EXPECT_EQ(device->CreateVertexDeclaration(twice, declaration.ReleaseAndGetAddressOf()), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateVertexDeclaration(good, declaration.ReleaseAndGetAddressOf()), D3D_OK);
    UINT count = 0;
    ASSERT_EQ(declaration->GetDeclaration(nullptr, &count), D3D_OK);
    EXPECT_EQ(count, 3u);
}

TEST_P(DrawRulesTest, DrawsNeedASceneALayoutAndEnoughVertices) {
    auto device = MakeDevice(16, 16);
    auto buffer = VertexBuffer(device.Get(), 3 * 16);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // outside a scene
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no layout
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no stream
    device->SetStreamSource(0, buffer.Get(), 0, 16);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL);  // past the end
    EXPECT_EQ(device->DrawPrimitive(9, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(et::GetCounters(device.Get()).DrawCalls, 1u);
    // Drawing from memory leaves stream 0 unset, as Direct3D does.
    const float triangle[3][4] = {};
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, 16), D3D_OK);
    ComPtr<IDirect3DVertexBuffer9> stream0;
    UINT offset = 1, stride = 1;
    device->GetStreamSource(0, stream0.ReleaseAndGetAddressOf(), &offset, &stride);
    EXPECT_FALSE(stream0);
    EXPECT_EQ(stride, 0u);
    // Indexed draws need indices that fit.
    device->SetStreamSource(0, buffer.Get(), 0, 16);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DIndexBuffer9> indices;
    ASSERT_EQ(device->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, indices.ReleaseAndGetAddressOf(),
                                        nullptr),
              D3D_OK);
    device->SetIndices(indices.Get());
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 1, 1), D3DERR_INVALIDCALL);
    device->EndScene();
    // A buffer of another device is refused.
    auto other = MakeDevice(16, 16);
    auto foreign = VertexBuffer(other.Get(), 48);
    EXPECT_EQ(device->SetStreamSource(0, foreign.Get(), 0, 16), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace zarn::ex9
