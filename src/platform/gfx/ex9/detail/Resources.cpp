// Vertex and index buffers, 2D textures and vertex declarations: Direct3D 9's rules for
// creating, locking and releasing them, and the device's draw calls.
#include <algorithm>
#include <cstring>

#include "platform/gfx/ex9/Errors.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9/detail/Core.h"
#include "platform/gfx/ex9/detail/VertexFormat.h"

namespace zarn::ex9::detail {

const IID IID_Ex9Buffer = {0x5A9E0104, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 1, 0x04}};
const IID IID_Ex9Texture = {0x5A9E0105, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 1, 0x05}};
const IID IID_Ex9Declaration = {0x5A9E0106, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 1, 0x06}};

namespace {

std::atomic<uint64_t> GNextDeclarationId{1};

template <class T>
T* QueryPrivate(IUnknown* object, const IID& iid) {
    void* p = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(iid, &p))) return static_cast<T*>(p);
    return nullptr;
}

HRESULT AnswerDevice(DeviceCore* device, IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    device->AddRef();
    *ppDevice = device;
    return D3D_OK;
}

}  // namespace

BufferCore* AsBuffer(IUnknown* object) { return QueryPrivate<BufferCore>(object, IID_Ex9Buffer); }
TextureCore* AsTexture(IUnknown* object) { return QueryPrivate<TextureCore>(object, IID_Ex9Texture); }
DeclarationCore* AsDeclaration(IUnknown* object) {
    return QueryPrivate<DeclarationCore>(object, IID_Ex9Declaration);
}

// ================================================================ buffers

BufferCore::BufferCore(DeviceCore* device, bool index, UINT length, DWORD usage, DWORD fvf, D3DFORMAT format,
                       D3DPOOL pool)
    : IsIndex(index), Length(length), Usage(usage), FVF(fvf), Format(format), Pool(pool), Memory(length),
      FDevice(device) {
    FDevice->ChildAdded();
    if (Pool == D3DPOOL_DEFAULT) FDevice->RegisterDefaultPool(this);
    if (Pool == D3DPOOL_DEFAULT || Pool == D3DPOOL_MANAGED) FDevice->AddVideoBytes(Length);
    FHostRoom.ForceResize(Length);
}

BufferCore::~BufferCore() {
    Storage.reset();
    if (Pool == D3DPOOL_DEFAULT || Pool == D3DPOOL_MANAGED) FDevice->AddVideoBytes(-int64_t(Length));
    if (Pool == D3DPOOL_DEFAULT) FDevice->UnregisterDefaultPool(this);
    FDevice->ChildRemoved();
}

ULONG BufferCore::ReleaseBuffer() {
    ULONG r = --FRefs;
    if (r == 0) delete this;
    return r;
}

std::string BufferCore::Describe() const {
    return std::string(IsIndex ? "index buffer " : "vertex buffer ") + std::to_string(Length) + " bytes";
}

HRESULT BufferCore::LockBuffer(UINT offset, UINT size, void** data, DWORD flags) {
    FDevice->CheckThread();
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    if (FLocked) return D3DERR_INVALIDCALL;
    if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(Usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
    if ((flags & D3DLOCK_DISCARD) && (flags & D3DLOCK_READONLY)) return D3DERR_INVALIDCALL;
    if (offset > Length || (size > 0 && uint64_t(offset) + size > Length)) return D3DERR_INVALIDCALL;
    const UINT end = size == 0 ? Length : offset + size;
    FLocked = true;
    FLockDiscard = (flags & D3DLOCK_DISCARD) != 0;
    FLockReadOnly = (flags & D3DLOCK_READONLY) != 0;
    FLockBegin = offset;
    FLockEnd = end;
    *data = Memory.data() + offset;
    return D3D_OK;
}

HRESULT BufferCore::UnlockBuffer() {
    FDevice->CheckThread();
    if (!FLocked) return D3DERR_INVALIDCALL;
    FLocked = false;
    if (!FLockReadOnly && FLockEnd > FLockBegin) FDevice->UploadBuffer(*this, FLockBegin, FLockEnd, FLockDiscard);
    return D3D_OK;
}

#define EX9_BUFFER_QUERY(Class, Interface)                                               \
    HRESULT Class::QueryInterface(REFIID riid, void** ppvObject) {                       \
        if (!ppvObject) return E_POINTER;                                                \
        if (riid == IID_Ex9Tracked) {                                                    \
            *ppvObject = static_cast<Tracked*>(this);                                    \
            return S_OK;                                                                 \
        }                                                                                \
        if (riid == IID_Ex9Buffer) {                                                     \
            *ppvObject = static_cast<BufferCore*>(this);                                 \
            return S_OK;                                                                 \
        }                                                                                \
        if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_##Interface) { \
            *ppvObject = static_cast<Interface*>(this);                                  \
            AddRef();                                                                    \
            return S_OK;                                                                 \
        }                                                                                \
        *ppvObject = nullptr;                                                            \
        return E_NOINTERFACE;                                                            \
    }                                                                                    \
    HRESULT Class::GetDevice(IDirect3DDevice9** ppDevice) { return AnswerDevice(Device(), ppDevice); }

EX9_BUFFER_QUERY(VertexBufferCore, IDirect3DVertexBuffer9)
EX9_BUFFER_QUERY(IndexBufferCore, IDirect3DIndexBuffer9)

HRESULT VertexBufferCore::GetDesc(D3DVERTEXBUFFER_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, Usage, Pool, Length, FVF};
    return D3D_OK;
}

HRESULT IndexBufferCore::GetDesc(D3DINDEXBUFFER_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = {Format, D3DRTYPE_INDEXBUFFER, Usage, Pool, Length};
    return D3D_OK;
}

// ================================================================ textures

namespace {

int64_t LevelBytes(const TextureLevel& Level) { return int64_t(Level.SlicePitch) * Level.Depth; }

}  // namespace

TextureCore::TextureCore(DeviceCore* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT depth,
                         UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                         std::vector<std::vector<BYTE>>* given)
    : Type(type), Faces(type == D3DRTYPE_CUBETEXTURE ? 6 : 1), Usage(usage), Format(format), Pool(pool),
      ContentsToCome(given != nullptr), FDevice(device), FLevelCount(levels) {
    FDevice->ChildAdded();
    for (UINT face = 0; face < Faces; ++face)
        for (UINT i = 0; i < levels; ++i) {
            TextureLevel level;
            level.Width = std::max<UINT>(width >> i, 1);
            level.Height = std::max<UINT>(height >> i, 1);
            level.Depth = std::max<UINT>(depth >> i, 1);
            level.Pitch = FormatPitch(format, level.Width);
            level.SlicePitch = UINT(FormatBytes(format, level.Width, level.Height));
            level.Face = face;
            level.Level = i;
            if (given) level.Memory = std::move((*given)[Levels.size()]);
            else level.Memory.assign(size_t(level.SlicePitch) * level.Depth, 0);
            Levels.push_back(std::move(level));
        }
    FSurfaces.assign(Levels.size(), nullptr);
    if (Pool == D3DPOOL_DEFAULT) FDevice->RegisterDefaultPool(this);
    uint64_t bytes = 0;
    for (const TextureLevel& l : Levels) bytes += uint64_t(LevelBytes(l));
    if (Pool == D3DPOOL_DEFAULT || Pool == D3DPOOL_MANAGED) FDevice->AddVideoBytes(int64_t(bytes));
    FHostRoom.ForceResize(bytes);
}

TextureCore::~TextureCore() {
    for (SurfaceCore* surface : FSurfaces)
        if (surface) surface->DestroyWithContainer();
    Storage.reset();
    // By the levels' sizes: a level's memory may be with a backend's filler still.
    if (Pool == D3DPOOL_DEFAULT || Pool == D3DPOOL_MANAGED)
        for (const TextureLevel& l : Levels) FDevice->AddVideoBytes(-LevelBytes(l));
    if (Pool == D3DPOOL_DEFAULT) FDevice->UnregisterDefaultPool(this);
    FDevice->ChildRemoved();
}

ULONG TextureCore::ReleaseTexture() {
    ULONG r = --FRefs;
    if (r == 0) delete this;
    return r;
}

HRESULT TextureCore::AnswerQuery(REFIID riid, void** ppvObject, REFIID own, IUnknown* self) {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_Ex9Tracked) {
        *ppvObject = static_cast<Tracked*>(this);
        return S_OK;
    }
    if (riid == IID_Ex9Texture) {
        *ppvObject = this;
        return S_OK;
    }
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 || riid == own) {
        *ppvObject = self;
        AddRefTexture();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

std::string TextureCore::Describe() const {
    const FormatInfo* f = FindFormat(Format);
    const TextureLevel& l = Levels[0];
    std::string size = std::to_string(l.Width) + "x" + std::to_string(l.Height);
    if (Type == D3DRTYPE_VOLUMETEXTURE) size += "x" + std::to_string(l.Depth);
    const char* kind = Type == D3DRTYPE_CUBETEXTURE     ? "cube texture "
                       : Type == D3DRTYPE_VOLUMETEXTURE ? "volume texture "
                                                        : "texture ";
    return kind + size + " " + (f ? f->Name : "UNKNOWN");
}

D3DSURFACE_DESC TextureCore::LevelDesc(UINT index) const {
    return {Format, D3DRTYPE_SURFACE, Usage, Pool, D3DMULTISAMPLE_NONE, 0, Levels[index].Width, Levels[index].Height};
}

HRESULT TextureCore::LockLevel(UINT index, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags,
                               bool Staging) {
    if (!pLockedRect || index >= Levels.size()) return D3DERR_INVALIDCALL;
    const TextureLevel& level = Levels[index];
    const RECT r = pRect ? *pRect : RECT{0, 0, LONG(level.Width), LONG(level.Height)};
    if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top) return D3DERR_INVALIDCALL;
    const D3DBOX box = {UINT(r.left), UINT(r.top), UINT(r.right), UINT(r.bottom), 0, 1};
    D3DLOCKED_BOX locked{};
    HRESULT hr = LockLevelBox(index, &locked, &box, Flags, Staging);
    pLockedRect->Pitch = locked.RowPitch;
    pLockedRect->pBits = locked.pBits;
    return hr;
}

HRESULT TextureCore::LockLevelBox(UINT index, D3DLOCKED_BOX* pLockedBox, const D3DBOX* pBox, DWORD Flags,
                                  bool Staging) {
    FDevice->CheckThread();
    if (!pLockedBox || index >= Levels.size()) return D3DERR_INVALIDCALL;
    *pLockedBox = {};
    TextureLevel& level = Levels[index];
    if (level.Locked) return D3DERR_INVALIDCALL;
    // A level whose memory a backend's filler holds (contents still on their way) cannot be locked.
    if (level.Memory.size() < size_t(LevelBytes(level))) return D3DERR_INVALIDCALL;
    // Default-pool textures lock only when dynamic.
    if (!Staging && Pool == D3DPOOL_DEFAULT && !(Usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
    if ((Flags & D3DLOCK_DISCARD) && !(Usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
    const D3DBOX b = pBox ? *pBox : D3DBOX{0, 0, level.Width, level.Height, 0, level.Depth};
    if (b.Right > level.Width || b.Bottom > level.Height || b.Back > level.Depth || b.Right <= b.Left ||
        b.Bottom <= b.Top || b.Back <= b.Front)
        return D3DERR_INVALIDCALL;
    const FormatInfo* f = FindFormat(Format);
    const bool compressed = (f->Flags & fmfCompressed) != 0;
    // Compressed textures lock whole blocks.
    if (compressed && ((b.Left | b.Top) & 3)) return D3DERR_INVALIDCALL;
    level.Locked = true;
    level.LockReadOnly = (Flags & D3DLOCK_READONLY) != 0;
    level.LockBox = b;
    const size_t row = compressed ? size_t(b.Top) / 4 : size_t(b.Top);
    const size_t column = compressed ? size_t(b.Left) / 4 : size_t(b.Left);
    pLockedBox->RowPitch = INT(level.Pitch);
    pLockedBox->SlicePitch = INT(level.SlicePitch);
    pLockedBox->pBits =
        level.Memory.data() + size_t(b.Front) * level.SlicePitch + row * level.Pitch + column * f->BytesPerBlock;
    return D3D_OK;
}

HRESULT TextureCore::UnlockLevel(UINT index) {
    FDevice->CheckThread();
    if (index >= Levels.size() || !Levels[index].Locked) return D3DERR_INVALIDCALL;
    TextureLevel& level = Levels[index];
    level.Locked = false;
    if (!level.LockReadOnly) FDevice->UploadTexture(*this, index, level.LockBox);
    return D3D_OK;
}

HRESULT TextureCore::LevelSurface(UINT index, IDirect3DSurface9** ppSurface) {
    FDevice->CheckThread();
    if (!ppSurface) return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    if (index >= Levels.size() || Type == D3DRTYPE_VOLUMETEXTURE) return D3DERR_INVALIDCALL;
    if (!FSurfaces[index]) {
        SurfaceSpec spec;
        spec.Container = this;
        spec.LevelIndex = index;
        spec.Lockable = Pool != D3DPOOL_DEFAULT || (Usage & D3DUSAGE_DYNAMIC);
        SurfaceCore* surface = nullptr;
        HRESULT hr = FDevice->NewLevelSurface(*this, LevelDesc(index), spec, &surface);
        if (FAILED(hr)) return hr;
        FSurfaces[index] = surface;
    }
    AddRefTexture();
    *ppSurface = FSurfaces[index];
    return D3D_OK;
}

HRESULT Texture2DCore::QueryInterface(REFIID riid, void** ppvObject) {
    return AnswerQuery(riid, ppvObject, IID_IDirect3DTexture9, static_cast<IDirect3DTexture9*>(this));
}
HRESULT CubeTextureCore::QueryInterface(REFIID riid, void** ppvObject) {
    return AnswerQuery(riid, ppvObject, IID_IDirect3DCubeTexture9, static_cast<IDirect3DCubeTexture9*>(this));
}
HRESULT VolumeTextureCore::QueryInterface(REFIID riid, void** ppvObject) {
    return AnswerQuery(riid, ppvObject, IID_IDirect3DVolumeTexture9, static_cast<IDirect3DVolumeTexture9*>(this));
}

HRESULT Texture2DCore::GetDevice(IDirect3DDevice9** ppDevice) { return AnswerDevice(Device(), ppDevice); }
HRESULT CubeTextureCore::GetDevice(IDirect3DDevice9** ppDevice) { return AnswerDevice(Device(), ppDevice); }
HRESULT VolumeTextureCore::GetDevice(IDirect3DDevice9** ppDevice) { return AnswerDevice(Device(), ppDevice); }

HRESULT Texture2DCore::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    if (!pDesc || Level >= LevelCount()) return D3DERR_INVALIDCALL;
    *pDesc = LevelDesc(Level);
    return D3D_OK;
}

HRESULT Texture2DCore::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    if (Level >= LevelCount()) return D3DERR_INVALIDCALL;
    return LockLevel(Level, pLockedRect, pRect, Flags, false);
}

HRESULT Texture2DCore::UnlockRect(UINT Level) {
    if (Level >= LevelCount()) return D3DERR_INVALIDCALL;
    return UnlockLevel(Level);
}

HRESULT Texture2DCore::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
    if (Level >= LevelCount()) return D3DERR_INVALIDCALL;
    return LevelSurface(Level, ppSurfaceLevel);
}

HRESULT CubeTextureCore::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    if (!pDesc || Level >= LevelCount()) return D3DERR_INVALIDCALL;
    *pDesc = LevelDesc(Level);
    return D3D_OK;
}

HRESULT CubeTextureCore::GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                                           IDirect3DSurface9** ppCubeMapSurface) {
    if (!ValidIndex(FaceType, Level)) return D3DERR_INVALIDCALL;
    return LevelSurface(Index(FaceType, Level), ppCubeMapSurface);
}

HRESULT CubeTextureCore::LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect,
                                  const RECT* pRect, DWORD Flags) {
    if (!ValidIndex(FaceType, Level)) return D3DERR_INVALIDCALL;
    return LockLevel(Index(FaceType, Level), pLockedRect, pRect, Flags, false);
}

HRESULT CubeTextureCore::UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) {
    if (!ValidIndex(FaceType, Level)) return D3DERR_INVALIDCALL;
    return UnlockLevel(Index(FaceType, Level));
}

HRESULT VolumeTextureCore::GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) {
    if (!pDesc || Level >= LevelCount()) return D3DERR_INVALIDCALL;
    const TextureLevel& l = Levels[Level];
    *pDesc = {Format, D3DRTYPE_VOLUME, Usage, Pool, l.Width, l.Height, l.Depth};
    return D3D_OK;
}

HRESULT VolumeTextureCore::LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) {
    if (Level >= LevelCount()) return D3DERR_INVALIDCALL;
    return LockLevelBox(Level, pLockedVolume, pBox, Flags, false);
}

HRESULT VolumeTextureCore::UnlockBox(UINT Level) {
    if (Level >= LevelCount()) return D3DERR_INVALIDCALL;
    return UnlockLevel(Level);
}

// ================================================================ declarations

DeclarationCore::DeclarationCore(DeviceCore* device, std::vector<D3DVERTEXELEMENT9> elements)
    : Elements(std::move(elements)), Id(GNextDeclarationId++), FDevice(device) {
    FDevice->ChildAdded();
}

DeclarationCore::~DeclarationCore() { FDevice->ChildRemoved(); }

ULONG DeclarationCore::Release() {
    ULONG r = --FRefs;
    if (r == 0) delete this;
    return r;
}

HRESULT DeclarationCore::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_Ex9Tracked) {
        *ppvObject = static_cast<Tracked*>(this);
        return S_OK;
    }
    if (riid == IID_Ex9Declaration) {
        *ppvObject = this;
        return S_OK;
    }
    if (riid == IID_IUnknown || riid == IID_IDirect3DVertexDeclaration9) {
        *ppvObject = static_cast<IDirect3DVertexDeclaration9*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

HRESULT DeclarationCore::GetDevice(IDirect3DDevice9** ppDevice) { return AnswerDevice(FDevice, ppDevice); }

HRESULT DeclarationCore::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
    if (!pNumElements) return D3DERR_INVALIDCALL;
    *pNumElements = UINT(Elements.size() + 1);
    if (pElement) {
        std::copy(Elements.begin(), Elements.end(), pElement);
        pElement[Elements.size()] = D3DDECL_END();
    }
    return D3D_OK;
}

// ================================================================ the device's part

HRESULT DeviceCore::CheckTextureRequest(D3DRESOURCETYPE type, UINT width, UINT height, UINT depth, UINT& levels,
                                        DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    const bool volume = type == D3DRTYPE_VOLUMETEXTURE;
    if (width == 0 || height == 0 || depth == 0) return D3DERR_INVALIDCALL;
    if (volume) {
        if (width > FCaps.MaxVolumeExtent || height > FCaps.MaxVolumeExtent || depth > FCaps.MaxVolumeExtent)
            return D3DERR_INVALIDCALL;
    } else if (width > FCaps.MaxTextureWidth || height > FCaps.MaxTextureHeight) {
        return D3DERR_INVALIDCALL;
    }
    // 2D textures take the texture formats and the depth formats that can be locked;
    // volume textures the formats marked for them.
    if (volume ? !HasFormatFlag(format, fmfVolume)
               : !HasFormatFlag(format, fmfTexture) && !(type == D3DRTYPE_TEXTURE && HasFormatFlag(format, fmfLockable)))
        return D3DERR_INVALIDCALL;
    if (!FRoot->FormatAllowed(FAdapter, format)) return D3DERR_INVALIDCALL;
    const DWORD usages = volume ? D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY
                                : D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY | D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP;
    if (usage & ~usages) return D3DERR_INVALIDCALL;
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !HasFormatFlag(format, fmfRenderTarget)))
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) && !HasFormatFlag(format, fmfAutoGen)) return D3DERR_INVALIDCALL;
    // Compressed levels are whole 4 x 4 blocks; packed YUV pixels come in pairs.
    if (HasFormatFlag(format, fmfCompressed) && ((width & 3) || (height & 3))) return D3DERR_INVALIDCALL;
    if ((format == D3DFMT_YUY2 || format == D3DFMT_UYVY) && (width & 1)) return D3DERR_INVALIDCALL;
    UINT chain = 1;
    for (UINT size = std::max({width, height, depth}); size > 1; size >>= 1) ++chain;
    // A texture that generates its mip levels shows only level 0; YUV textures have one.
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) || format == D3DFMT_YUY2 || format == D3DFMT_UYVY) {
        if (levels > 1) return D3DERR_INVALIDCALL;
        levels = 1;
    } else if (levels == 0 || levels > chain) {
        levels = chain;
    }
    // Every level keeps a CPU copy: a texture larger than the adapter's whole memory
    // is refused before anything is allocated for it.
    uint64_t bytes = 0;
    for (UINT i = 0; i < levels; ++i)
        bytes += FormatBytes(format, std::max(width >> i, 1u), std::max(height >> i, 1u)) * std::max(depth >> i, 1u);
    if (type == D3DRTYPE_CUBETEXTURE) bytes *= 6;
    return CheckRoom(bytes, pool, true);
}

HRESULT DeviceCore::CheckRoom(uint64_t Bytes, D3DPOOL Pool, bool HostCopy) const {
    // One budget for everything the device holds, as a real device's memory
    // is: four texture queues of a thousand frames, each texture under the
    // budget, once held gigabytes.
    SetLastVideoMemoryRefusal({});
    if (Pool == D3DPOOL_DEFAULT || Pool == D3DPOOL_MANAGED) {
        const uint64_t budget = FRoot->Adapter(FAdapter)->VideoMemoryBudget;
        const uint64_t used = uint64_t(std::max<int64_t>(FVideoBytes.load(), 0));
        if (Bytes > budget || used > budget - Bytes) {
            // Whether it could ever fit is the node's message: a texture larger
            // than the room beside the device's own surfaces is not waiting for
            // other textures to go.
            const uint64_t own = std::min(uint64_t(std::max<int64_t>(FOwnSurfaceBytes.load(), 0)), used);
            SetLastVideoMemoryRefusal({std::max<uint64_t>(Bytes, 1), budget, own, used - own});
            return D3DERR_OUTOFVIDEOMEMORY;
        }
    }
    if (HostCopy && !TKMemoryAccount::Program().Fits(Bytes)) return E_OUTOFMEMORY;
    return D3D_OK;
}

HRESULT DeviceCore::NewTextureStorage(TextureCore& texture) {
    HRESULT hr = BackendNewTexture(texture);
    if (FAILED(hr)) {
        texture.ReleaseTexture();
        return hr;
    }
    if (!texture.ContentsToCome)
        for (const TextureLevel& level : texture.Levels) FCounters.TextureBytesSent += level.Memory.size();
    return hr;
}

HRESULT DeviceCore::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
    EX9_DEVICE_ENTER("CreateTexture", Width, Height, Levels, Usage, Format, Pool);
    if (!ppTexture || pSharedHandle) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    HRESULT hr = CheckTextureRequest(D3DRTYPE_TEXTURE, Width, Height, 1, Levels, Usage, Format, Pool);
    if (FAILED(hr)) return hr;
    auto* texture = new Texture2DCore(this, Width, Height, Levels, Usage, Format, Pool);
    hr = NewTextureStorage(*texture);
    if (SUCCEEDED(hr)) *ppTexture = texture;
    return hr;
}

HRESULT DeviceCore::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) {
    EX9_DEVICE_ENTER("CreateCubeTexture", EdgeLength, Levels, Usage, Format, Pool);
    if (!ppCubeTexture || pSharedHandle) return D3DERR_INVALIDCALL;
    *ppCubeTexture = nullptr;
    if (!(FCaps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return D3DERR_INVALIDCALL;
    HRESULT hr = CheckTextureRequest(D3DRTYPE_CUBETEXTURE, EdgeLength, EdgeLength, 1, Levels, Usage, Format, Pool);
    if (FAILED(hr)) return hr;
    auto* texture = new CubeTextureCore(this, EdgeLength, Levels, Usage, Format, Pool);
    hr = NewTextureStorage(*texture);
    if (SUCCEEDED(hr)) *ppCubeTexture = texture;
    return hr;
}

HRESULT DeviceCore::CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                        D3DFORMAT Format, D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture,
                                        HANDLE* pSharedHandle) {
    EX9_DEVICE_ENTER("CreateVolumeTexture", Width, Height, Depth, Levels, Usage, Format, Pool);
    if (!ppVolumeTexture || pSharedHandle) return D3DERR_INVALIDCALL;
    *ppVolumeTexture = nullptr;
    if (!(FCaps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP)) return D3DERR_INVALIDCALL;
    HRESULT hr = CheckTextureRequest(D3DRTYPE_VOLUMETEXTURE, Width, Height, Depth, Levels, Usage, Format, Pool);
    if (FAILED(hr)) return hr;
    auto* texture = new VolumeTextureCore(this, Width, Height, Depth, Levels, Usage, Format, Pool);
    hr = NewTextureStorage(*texture);
    if (SUCCEEDED(hr)) *ppVolumeTexture = texture;
    return hr;
}

HRESULT DeviceCore::CreateTextureTakingLevels(D3DRESOURCETYPE Type, UINT Width, UINT Height, UINT Depth, UINT Levels,
                                              DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                              std::vector<std::vector<BYTE>>& Given,
                                              IDirect3DBaseTexture9** ppTexture) {
    EX9_DEVICE_ENTER("CreateTextureTakingLevels", Width, Height, Depth, Levels, Usage, Format, Pool);
    if (!ppTexture) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    const bool cube = Type == D3DRTYPE_CUBETEXTURE, volume = Type == D3DRTYPE_VOLUMETEXTURE;
    if (!cube && !volume && Type != D3DRTYPE_TEXTURE) return D3DERR_INVALIDCALL;
    if ((cube && !(FCaps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) ||
        (volume && !(FCaps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP)))
        return D3DERR_INVALIDCALL;
    if (cube) Height = Width;
    if (!volume) Depth = 1;
    HRESULT hr = CheckTextureRequest(Type, Width, Height, Depth, Levels, Usage, Format, Pool);
    if (FAILED(hr)) return hr;
    // Every level of every face, each of exactly its tight size.
    if (Given.size() != size_t(Levels) * (cube ? 6 : 1)) return D3DERR_INVALIDCALL;
    for (size_t index = 0; index < Given.size(); ++index) {
        const UINT i = UINT(index % Levels);
        const UINT w = std::max(Width >> i, 1u), h = std::max(Height >> i, 1u), d = std::max(Depth >> i, 1u);
        if (Given[index].size() != FormatBytes(Format, w, h) * d) return D3DERR_INVALIDCALL;
    }
    TextureCore* texture;
    if (cube) texture = new CubeTextureCore(this, Width, Levels, Usage, Format, Pool, &Given);
    else if (volume) texture = new VolumeTextureCore(this, Width, Height, Depth, Levels, Usage, Format, Pool, &Given);
    else texture = new Texture2DCore(this, Width, Height, Levels, Usage, Format, Pool, &Given);
    hr = NewTextureStorage(*texture);
    if (SUCCEEDED(hr)) *ppTexture = texture->Interface();
    return hr;
}

namespace {

bool ValidBufferPool(D3DPOOL pool) {
    return pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED || pool == D3DPOOL_SYSTEMMEM;
}

constexpr DWORD kBufferUsages = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING |
                                D3DUSAGE_DONOTCLIP | D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES | D3DUSAGE_NPATCHES;

}  // namespace

HRESULT DeviceCore::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                       IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
    EX9_DEVICE_ENTER("CreateVertexBuffer", Length, Usage, FVF, Pool);
    if (!ppVertexBuffer || pSharedHandle) return D3DERR_INVALIDCALL;
    *ppVertexBuffer = nullptr;
    if (Length == 0 || (Usage & ~kBufferUsages) || !ValidBufferPool(Pool)) return D3DERR_INVALIDCALL;
    if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    if (FVF != 0) {
        const UINT size = FvfVertexSize(FVF);
        if (size == 0 || Length < size) return D3DERR_INVALIDCALL;
    }
    if (HRESULT room = CheckRoom(Length, Pool, true); FAILED(room)) return room;
    auto* buffer = new VertexBufferCore(this, false, Length, Usage, FVF, D3DFMT_VERTEXDATA, Pool);
    HRESULT hr = BackendNewBuffer(*buffer);
    if (FAILED(hr)) {
        buffer->Release();
        return hr;
    }
    *ppVertexBuffer = buffer;
    return D3D_OK;
}

HRESULT DeviceCore::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) {
    EX9_DEVICE_ENTER("CreateIndexBuffer", Length, Usage, Format, Pool);
    if (!ppIndexBuffer || pSharedHandle) return D3DERR_INVALIDCALL;
    *ppIndexBuffer = nullptr;
    if (Length == 0 || (Usage & ~kBufferUsages) || !ValidBufferPool(Pool)) return D3DERR_INVALIDCALL;
    if (Format != D3DFMT_INDEX16 && Format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    if (HRESULT room = CheckRoom(Length, Pool, true); FAILED(room)) return room;
    auto* buffer = new IndexBufferCore(this, true, Length, Usage, 0, Format, Pool);
    HRESULT hr = BackendNewBuffer(*buffer);
    if (FAILED(hr)) {
        buffer->Release();
        return hr;
    }
    *ppIndexBuffer = buffer;
    return D3D_OK;
}

HRESULT DeviceCore::CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                            IDirect3DVertexDeclaration9** ppDecl) {
    EX9_DEVICE_ENTER("CreateVertexDeclaration", pVertexElements);
    if (!pVertexElements || !ppDecl) return D3DERR_INVALIDCALL;
    *ppDecl = nullptr;
    std::vector<D3DVERTEXELEMENT9> elements;
    for (UINT i = 0; pVertexElements[i].Stream != 0xFF; ++i) {
        const D3DVERTEXELEMENT9& e = pVertexElements[i];
        if (i >= MAXD3DDECLLENGTH || e.Stream >= kStreamCount || e.Type >= D3DDECLTYPE_UNUSED ||
            e.Usage > D3DDECLUSAGE_SAMPLE || (e.Offset & 3))
            return D3DERR_INVALIDCALL;
        for (const D3DVERTEXELEMENT9& other : elements)
            if (other.Usage == e.Usage && other.UsageIndex == e.UsageIndex) return D3DERR_INVALIDCALL;
        elements.push_back(e);
    }
    *ppDecl = new DeclarationCore(this, std::move(elements));
    return D3D_OK;
}

HRESULT DeviceCore::SetStreamSourceFreq(UINT StreamNumber, UINT Setting) {
    EX9_DEVICE_ENTER("SetStreamSourceFreq", StreamNumber, Setting);
    if (StreamNumber >= kStreamCount || (Setting & 0x3FFFFFFF) == 0) return D3DERR_INVALIDCALL;
    FStreamFrequency[StreamNumber] = Setting;
    FState.Dirty |= dgVertexInput;
    return D3D_OK;
}

HRESULT DeviceCore::GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) {
    EX9_DEVICE_ENTER("GetStreamSourceFreq", StreamNumber);
    if (!pSetting || StreamNumber >= kStreamCount) return D3DERR_INVALIDCALL;
    *pSetting = FStreamFrequency[StreamNumber];
    return D3D_OK;
}

void DeviceCore::UploadBuffer(BufferCore& buffer, UINT begin, UINT end, bool discard) {
    if (buffer.Storage) BackendUploadBuffer(buffer, begin, end, discard);
}

void DeviceCore::UploadTexture(TextureCore& texture, UINT index, const D3DBOX& box) {
    const TextureLevel& level = texture.Levels[index];
    // A compressed box covers whole block rows of the level's width (the backend widens it so).
    const UINT top = HasFormatFlag(texture.Format, fmfCompressed) ? box.Top & ~3u : box.Top;
    FCounters.TextureBytesSent +=
        uint64_t(FormatRows(texture.Format, box.Bottom - top)) * level.Pitch * (box.Back - box.Front);
    if (texture.Storage) BackendUploadTexture(texture, index, box);
}

DeviceCore::FillState DeviceCore::TextureFill(TextureCore& texture) {
    const FillState state = BackendTextureFill(texture);
    if (state == FillState::Filled)
        for (const TextureLevel& level : texture.Levels) FCounters.TextureBytesFilled += level.Memory.size();
    return state;
}

size_t SendTextureBands(const TextureCore& texture, UINT& index, UINT& row, size_t bytes,
                        const std::function<void(UINT, const D3DBOX&)>& send, bool& done) {
    return SendTextureBands(texture.Format, texture.Levels, index, row, bytes, send, done);
}

size_t SendTextureBands(D3DFORMAT format, const std::vector<TextureLevel>& levels, UINT& index, UINT& row,
                        size_t bytes, const std::function<void(UINT, const D3DBOX&)>& send, bool& done) {
    done = true;
    size_t sent = 0;
    // A row here is a row of blocks for compressed formats (4 texel rows).
    const bool blocks = HasFormatFlag(format, fmfCompressed);
    for (; index < levels.size(); ++index, row = 0) {
        const TextureLevel& level = levels[index];
        const UINT perSlice = FormatRows(format, level.Height);
        const UINT rows = perSlice * level.Depth;
        const size_t rowBytes = std::max<size_t>(level.Pitch, 1);
        while (row < rows) {
            if (sent > 0 && sent + rowBytes > bytes) {
                done = false;
                return sent;
            }
            const UINT z = row / perSlice, y = row % perSlice;
            const size_t fit = bytes > sent ? (bytes - sent) / rowBytes : 0;
            const UINT count = UINT(std::clamp<size_t>(fit, 1, perSlice - y));
            const UINT top = blocks ? y * 4 : y, bottom = blocks ? std::min((y + count) * 4, level.Height) : y + count;
            send(index, D3DBOX{0, top, level.Width, bottom, z, z + 1});
            sent += count * rowBytes;
            row += count;
        }
    }
    return sent;
}

const std::vector<D3DVERTEXELEMENT9>* DeviceCore::CurrentLayout(uint64_t& id) {
    if (FLayoutValid) {
        id = FLayoutId;
        return FLayout;
    }
    FLayoutValid = true;
    FLayout = FindLayout(FLayoutId);
    id = FLayoutId;
    return FLayout;
}

const std::vector<D3DVERTEXELEMENT9>* DeviceCore::FindLayout(uint64_t& id) {
    // Only the device's own declarations and buffers are ever bound (Bind checks), and
    // each interface has one implementation here.
    if (FState.Declaration) {
        auto* declaration = static_cast<DeclarationCore*>(FState.Declaration);
        id = declaration->Id;
        return &declaration->Elements;
    }
    if (FState.FVF == 0) return nullptr;
    auto it = FFvfLayouts.find(FState.FVF);
    if (it == FFvfLayouts.end()) {
        std::vector<D3DVERTEXELEMENT9> elements;
        if (!FvfToElements(FState.FVF, elements)) return nullptr;
        it = FFvfLayouts.emplace(FState.FVF, std::move(elements)).first;
    }
    id = (uint64_t(1) << 63) | FState.FVF;
    return &it->second;
}

HRESULT DeviceCore::PrepareDraw(DrawCall& call, bool userVertices) {
    if (!FInScene || !IsValidPrimitiveType(call.Type)) return D3DERR_INVALIDCALL;
    if (call.PrimitiveCount > FCaps.MaxPrimitiveCount) return D3DERR_INVALIDCALL;
    if (!DepthMatchesTargets()) return D3DERR_INVALIDCALL;
    call.Elements = CurrentLayout(call.LayoutId);
    if (!call.Elements) return D3DERR_INVALIDCALL;
    if (userVertices) return D3D_OK;
    // Every stream the layout reads is bound and holds the vertices drawn.
    const uint64_t lastVertex = call.Indexed ? 0 : uint64_t(call.StartVertex) + call.Count;
    for (const D3DVERTEXELEMENT9& e : *call.Elements) {
        const StreamSlot& s = FState.Streams[e.Stream];
        if (!s.Buffer) return D3DERR_INVALIDCALL;
        const BufferCore* buffer = static_cast<VertexBufferCore*>(s.Buffer);
        if (!call.Indexed && lastVertex > 0 &&
            uint64_t(s.Offset) + (lastVertex - 1) * s.Stride + e.Offset + DeclTypeSize(e.Type) > buffer->Length)
            return D3DERR_INVALIDCALL;
    }
    if (call.Indexed) {
        if (!FState.Indices) return D3DERR_INVALIDCALL;
        const auto* indices = static_cast<IndexBufferCore*>(FState.Indices);
        if ((uint64_t(call.StartIndex) + call.Count) * indices->IndexSize() > indices->Length)
            return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

HRESULT DeviceCore::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
    EX9_DEVICE_ENTER("DrawPrimitive", PrimitiveType, StartVertex, PrimitiveCount);
    DrawCall call;
    call.Type = PrimitiveType;
    call.PrimitiveCount = PrimitiveCount;
    call.Count = VerticesForPrimitives(PrimitiveType, PrimitiveCount);
    call.StartVertex = StartVertex;
    HRESULT hr = PrepareDraw(call, false);
    if (FAILED(hr) || IsLost() || call.Count == 0) return hr;
    ++FCounters.DrawCalls;
    BackendDraw(call);
    return D3D_OK;
}

HRESULT DeviceCore::DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                         UINT NumVertices, UINT StartIndex, UINT PrimCount) {
    EX9_DEVICE_ENTER("DrawIndexedPrimitive", PrimitiveType, BaseVertexIndex, MinVertexIndex, NumVertices,
                     StartIndex, PrimCount);
    if (NumVertices == 0 && PrimCount > 0) return D3DERR_INVALIDCALL;
    DrawCall call;
    call.Type = PrimitiveType;
    call.PrimitiveCount = PrimCount;
    call.Count = VerticesForPrimitives(PrimitiveType, PrimCount);
    call.Indexed = true;
    call.BaseVertex = BaseVertexIndex;
    call.StartIndex = StartIndex;
    HRESULT hr = PrepareDraw(call, false);
    if (FAILED(hr) || IsLost() || call.Count == 0) return hr;
    ++FCounters.DrawCalls;
    BackendDraw(call);
    return D3D_OK;
}

HRESULT DeviceCore::DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                    const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
    EX9_DEVICE_ENTER("DrawPrimitiveUP", PrimitiveType, PrimitiveCount, pVertexStreamZeroData, VertexStreamZeroStride);
    if (!pVertexStreamZeroData || VertexStreamZeroStride == 0) return D3DERR_INVALIDCALL;
    DrawCall call;
    call.Type = PrimitiveType;
    call.PrimitiveCount = PrimitiveCount;
    call.Count = VerticesForPrimitives(PrimitiveType, PrimitiveCount);
    call.UserVertices = pVertexStreamZeroData;
    call.UserStride = VertexStreamZeroStride;
    call.UserVertexBytes = call.Count * VertexStreamZeroStride;
    HRESULT hr = PrepareDraw(call, true);
    if (FAILED(hr)) return hr;
    for (const D3DVERTEXELEMENT9& e : *call.Elements)
        if (e.Stream != 0) return D3DERR_INVALIDCALL;
    if (!IsLost() && call.Count > 0) {
        ++FCounters.DrawCalls;
        BackendDraw(call);
    }
    UnbindAfterUserDraw(false);
    return D3D_OK;
}

HRESULT DeviceCore::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                           UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                           const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
    EX9_DEVICE_ENTER("DrawIndexedPrimitiveUP", PrimitiveType, MinVertexIndex, NumVertices, PrimitiveCount,
                     pIndexData, IndexDataFormat, pVertexStreamZeroData, VertexStreamZeroStride);
    if (!pIndexData || !pVertexStreamZeroData || VertexStreamZeroStride == 0 || NumVertices == 0)
        return D3DERR_INVALIDCALL;
    if (IndexDataFormat != D3DFMT_INDEX16 && IndexDataFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    DrawCall call;
    call.Type = PrimitiveType;
    call.PrimitiveCount = PrimitiveCount;
    call.Count = VerticesForPrimitives(PrimitiveType, PrimitiveCount);
    call.Indexed = true;
    call.UserVertices = pVertexStreamZeroData;
    call.UserStride = VertexStreamZeroStride;
    call.UserVertexBytes = (MinVertexIndex + NumVertices) * VertexStreamZeroStride;
    call.UserIndices = pIndexData;
    call.UserIndexSize = IndexDataFormat == D3DFMT_INDEX32 ? 4 : 2;
    HRESULT hr = PrepareDraw(call, true);
    if (FAILED(hr)) return hr;
    for (const D3DVERTEXELEMENT9& e : *call.Elements)
        if (e.Stream != 0) return D3DERR_INVALIDCALL;
    if (!IsLost() && call.Count > 0) {
        ++FCounters.DrawCalls;
        BackendDraw(call);
    }
    UnbindAfterUserDraw(true);
    return D3D_OK;
}

}  // namespace zarn::ex9::detail
