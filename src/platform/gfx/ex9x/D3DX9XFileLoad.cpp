// Loading .x files: the file's bytes are read into CPU arrays (XFileRead.cpp), then
// made a mesh on the device.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/D3DX9XFile.h"
#include "platform/gfx/ex9x/detail/XFileDecoderProtocol.h"
#include "platform/gfx/ex9x/detail/XFileFormat.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/HelperAbandon.h"
#include "utils/HelperProcess.h"

namespace zarn::ex9 {

namespace {

thread_local std::string GXFileLastError;

std::mutex GHookLock;
std::function<void()> GDecodeHook;  // under GHookLock

constexpr const char* KAbandoned = "the load was abandoned";

}  // namespace

std::string XFileLastError() { return GXFileLastError; }

void SetXFileDecodeHook(std::function<void()> Hook) {
    std::lock_guard<std::mutex> lock(GHookLock);
    GDecodeHook = std::move(Hook);
}

bool DecodeXFile(const std::string& FileName, XFileGeometry& Geometry, std::string& Reason,
                 TKHelperAbandon* Abandon) {
    Geometry = XFileGeometry();
    Reason.clear();
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(GHookLock);
        hook = GDecodeHook;
    }
    if (hook) hook();
    if (Abandon && Abandon->Abandoned()) {
        Reason = KAbandoned;
        return false;
    }
    // Only a regular file is passed on, opened here: a FIFO would hold the helper.
    TKHelperFd file(::open(FileSystemPath(FileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0) {
        Reason = errno == ENOENT || errno == ENOTDIR ? "the file does not exist" : std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        Reason = "it is not a regular file";
        return false;
    }
    if (std::uint64_t(info.st_size) > kXFileMaxBytes) {
        Reason = "the file is too large";
        return false;
    }
    static TKHelperService service(detail::xfile::KMeshDecoderName, "the mesh decoder");
    TKHelperLimits limits;
    limits.MemoryBytes = kMeshDecoderMemoryBytes;
    limits.CpuSeconds = kMeshDecoderCpuSeconds;
    limits.CallSeconds = kMeshDecoderCallSeconds;
    std::unique_ptr<TKHelperSession> session = service.Open(limits, Reason);
    if (!session) return false;
    if (Abandon && !Abandon->Attach(*session)) {
        Reason = KAbandoned;
        return false;
    }
    TKHelperMessage request, reply;
    request.Fd = std::move(file);
    const bool answered = session->Call(request, reply, Reason);
    if (Abandon) {
        Abandon->Detach();
        // The worker's end was our own doing: say so, not that it was killed.
        if (Abandon->Abandoned()) {
            Reason = KAbandoned;
            return false;
        }
    }
    if (!answered) return false;
    TKHelperReader r(reply.Text);
    if (r.U32() != 1) {
        Reason = r.Str();
        if (!r.AtEnd() || Reason.empty()) Reason = "the mesh decoder answered nothing readable";
        return false;
    }
    const std::uint64_t size = r.U64();
    // The most a geometry within the loader's limits takes, with room for names.
    constexpr std::uint64_t KMostBytes = std::uint64_t(768) << 20;
    if (!r.AtEnd() || size > KMostBytes || !reply.Fd.Valid()) {
        Reason = "the mesh decoder answered a malformed mesh";
        return false;
    }
    std::string data(std::size_t(size), '\0');
    if (!ReadHelperBlob(reply.Fd, data.data(), data.size(), Reason)) return false;
    if (!detail::xfile::DecodeXFileGeometry(data, Geometry, Reason)) return false;
    // Here, beside the frame for background loads: the mesh then only takes it.
    SortXFileGeometry(Geometry);
    return true;
}

void SortXFileGeometry(XFileGeometry& Geometry) {
    if (Geometry.Sorted) return;
    const DWORD vertices = DWORD(Geometry.Positions.size() / 3);
    MeshReorder plan = PlanMeshReorder(vertices, Geometry.Indices, Geometry.Attributes, true, false, true, {});
    auto gather = [&](std::vector<float>& Values, std::size_t Per) {
        std::vector<float> out(plan.Source.size() * Per);
        for (std::size_t v = 0; v < plan.Source.size(); ++v)
            std::copy_n(&Values[std::size_t(plan.Source[v]) * Per], Per, &out[v * Per]);
        Values = std::move(out);
    };
    gather(Geometry.Positions, 3);
    gather(Geometry.Normals, 3);
    gather(Geometry.TexCoords, 2);
    std::vector<DWORD> attributes(Geometry.Attributes.size());
    for (std::size_t f = 0; f < attributes.size(); ++f) attributes[f] = Geometry.Attributes[plan.FaceOrder[f]];
    Geometry.Attributes = std::move(attributes);
    Geometry.Indices = std::move(plan.Indices);
    Geometry.Table = std::move(plan.Table);
    Geometry.Sorted = true;
}

HRESULT CreateMeshFromXFileGeometry(const XFileGeometry& Geometry, DWORD Options, IDirect3DDevice9* pD3DDevice,
                                    ID3DXMesh** ppMesh) {
    if (!ppMesh) return D3DERR_INVALIDCALL;
    *ppMesh = nullptr;
    if (!Geometry.Sorted) {
        XFileGeometry sorted = Geometry;
        SortXFileGeometry(sorted);
        return CreateMeshFromXFileGeometry(sorted, Options, pD3DDevice, ppMesh);
    }
    const std::size_t vertices = Geometry.Positions.size() / 3, faces = Geometry.Attributes.size();
    if (faces == 0 || vertices == 0 || Geometry.Indices.size() != faces * 3 || Geometry.Normals.size() != vertices * 3 ||
        Geometry.TexCoords.size() != vertices * 2)
        return D3DERR_INVALIDCALL;
    if (faces > 65533 || vertices > 0xFFFF) Options |= D3DXMESH_32BIT;
    ComPtr<ID3DXMesh> mesh;
    HRESULT hr = D3DXCreateMeshFVF(DWORD(faces), DWORD(vertices), Options, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,
                                   pD3DDevice, mesh.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    // Sorted by attribute already: what remains is copying into the mesh.
    void* data = nullptr;
    if (FAILED(hr = mesh->LockVertexBuffer(0, &data))) return hr;
    auto* out = static_cast<float*>(data);
    for (std::size_t v = 0; v < vertices; ++v, out += 8) {
        std::copy_n(&Geometry.Positions[v * 3], 3, out);
        std::copy_n(&Geometry.Normals[v * 3], 3, out + 3);
        std::copy_n(&Geometry.TexCoords[v * 2], 2, out + 6);
    }
    mesh->UnlockVertexBuffer();
    if (FAILED(hr = mesh->LockIndexBuffer(0, &data))) return hr;
    if (Options & D3DXMESH_32BIT)
        std::copy(Geometry.Indices.begin(), Geometry.Indices.end(), static_cast<DWORD*>(data));
    else
        std::transform(Geometry.Indices.begin(), Geometry.Indices.end(), static_cast<WORD*>(data),
                       [](DWORD i) { return WORD(i); });
    mesh->UnlockIndexBuffer();
    DWORD* attributes = nullptr;
    if (FAILED(hr = mesh->LockAttributeBuffer(0, &attributes))) return hr;
    std::copy(Geometry.Attributes.begin(), Geometry.Attributes.end(), attributes);
    mesh->UnlockAttributeBuffer();
    if (FAILED(hr = mesh->SetAttributeTable(Geometry.Table.data(), DWORD(Geometry.Table.size())))) return hr;
    *ppMesh = mesh.Detach();
    return D3D_OK;
}

HRESULT D3DXLoadMeshFromXA(const char* pFilename, DWORD Options, IDirect3DDevice9* pD3DDevice,
                           ID3DXBuffer** ppAdjacency, ID3DXBuffer** ppMaterials, ID3DXBuffer** ppEffectInstances,
                           DWORD* pNumMaterials, ID3DXMesh** ppMesh) {
    GXFileLastError.clear();
    if (ppMaterials) *ppMaterials = nullptr;
    if (ppMesh) *ppMesh = nullptr;
    if (!pFilename || !ppMesh || ppAdjacency || ppEffectInstances) return D3DERR_INVALIDCALL;
    struct stat info {};
    if (::stat(FileSystemPath(pFilename).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        GXFileLastError = "the file does not exist";
        return D3DERR_NOTAVAILABLE;
    }
    if (std::uint64_t(info.st_size) > kXFileMaxBytes) {
        GXFileLastError = "the file is too large";
        return D3DERR_NOTAVAILABLE;
    }
    XFileGeometry geometry;
    if (!DecodeXFile(pFilename, geometry, GXFileLastError)) return D3DXERR_INVALIDDATA;
    ComPtr<ID3DXMesh> mesh;
    HRESULT hr = CreateMeshFromXFileGeometry(geometry, Options, pD3DDevice, mesh.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        GXFileLastError = "the mesh cannot be made";
        return hr;
    }
    const XFileMaterials& materials = geometry.Materials;
    if (ppMaterials && !materials.Materials.empty()) {
        std::size_t names = 0;
        for (const std::string& name : materials.TextureFileNames) names += name.size() + 1;
        const std::size_t table = materials.Materials.size() * sizeof(D3DXMATERIAL);
        if (FAILED(hr = D3DXCreateBuffer(DWORD(table + names), ppMaterials))) return hr;
        auto* base = static_cast<char*>((*ppMaterials)->GetBufferPointer());
        auto* entries = reinterpret_cast<D3DXMATERIAL*>(base);
        char* text = base + table;
        for (std::size_t m = 0; m < materials.Materials.size(); ++m) {
            entries[m].MatD3D = materials.Materials[m];
            entries[m].pTextureFilename = nullptr;
            const std::string& name = materials.TextureFileNames[m];
            if (name.empty()) continue;
            std::memcpy(text, name.c_str(), name.size() + 1);
            entries[m].pTextureFilename = text;
            text += name.size() + 1;
        }
    }
    if (pNumMaterials) *pNumMaterials = DWORD(materials.Materials.size());
    *ppMesh = mesh.Detach();
    return D3D_OK;
}

}  // namespace zarn::ex9
