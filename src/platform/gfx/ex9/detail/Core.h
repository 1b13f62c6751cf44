// The backend-independent half of the ex9 objects: Direct3D 9's rules, validation,
// reference counting, the state store, lost-device simulation and test hooks. The gl
// and fake backends derive from these classes and supply storage, clearing, copying
// and presenting. Node code never includes this header.
#pragma once

#include <atomic>
#include <charconv>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/gfx/ex9/Adapters.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/Present.h"
#include "platform/gfx/ex9/Programs.h"
#include "platform/gfx/ex9/Testing.h"
#include "platform/gfx/ex9/detail/StateStore.h"
#include "utils/MemoryAccount.h"

namespace zarn::ex9::detail {

class DeviceCore;
class RootCore;
class SurfaceCore;
class SwapChainCore;
class TextureCore;

// Private identifiers: QueryInterface answers them with a plain pointer and no AddRef.
extern const IID IID_Ex9Tracked;
extern const IID IID_Ex9Surface;
extern const IID IID_Ex9Device;
extern const IID IID_Ex9Root;

// Bookkeeping of every object a device creates, for the reset rule: an object blocks
// Reset while references other than the device's own (its bindings, and the one
// reference it keeps of implicit objects) exist.
class Tracked {
public:
    virtual ULONG CurrentRefs() const = 0;
    virtual bool IsImplicit() const = 0;
    virtual std::string Describe() const = 0;
    // The device that made the object; binding it on another device is refused.
    virtual DeviceCore* OwnerDevice() const = 0;
    std::atomic<int> BindRefs{0};

protected:
    ~Tracked() = default;
};

Tracked* AsTracked(IUnknown* object);
SurfaceCore* AsSurface(IUnknown* object);
DeviceCore* AsDevice(IUnknown* object);
RootCore* AsRoot(IUnknown* object);

void DebugLine(const std::string& line);

// ---------------------------------------------------------------- test hooks
struct ScriptedFailure {
    std::string Call;
    HRESULT Result;
    int Times;
};

class TestHooks {
public:
    bool Recording = false;
    testing::CallLog Log;
    std::vector<ScriptedFailure> Failures;

    // Records the call when recording; answers the scripted result of the call, or S_OK.
    HRESULT Enter(const char* method, std::string arguments);
};

template <class T>
void AppendArgument(std::string& s, const T& v) {
    if (!s.empty()) s += ", ";
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
        s += "null";
    } else if constexpr (std::is_pointer_v<T>) {
        s += v ? "ptr" : "null";
    } else if constexpr (std::is_floating_point_v<T>) {
        char text[32];
        auto r = std::to_chars(text, text + sizeof text, v);
        s.append(text, r.ptr);
    } else {
        s += std::to_string(v);
    }
}

template <class... A>
std::string FormatArguments(const A&... a) {
    std::string s;
    (AppendArgument(s, a), ...);
    return s;
}

// Enters a method that returns an HRESULT: records it and answers a scripted failure.
#define EX9_ENTER(hooks, name, ...)                                                            \
    do {                                                                                       \
        if (hooks) {                                                                           \
            HRESULT scripted_ = (hooks)->Enter(name, ::zarn::ex9::detail::FormatArguments(__VA_ARGS__)); \
            if (FAILED(scripted_)) return scripted_;                                           \
        }                                                                                      \
    } while (0)

// Enters a method without a result code: records it only.
#define EX9_RECORD(hooks, name, ...)                                                           \
    do {                                                                                       \
        if (hooks) (hooks)->Enter(name, ::zarn::ex9::detail::FormatArguments(__VA_ARGS__));   \
    } while (0)

// The same for the device's own methods: every one of them first checks that it runs on
// the device's thread (on both backends, so that tests on the fake catch a wrong thread
// as the gl backend would).
#define EX9_DEVICE_ENTER(name, ...)                          \
    do {                                                     \
        CheckThread();                                       \
        EX9_ENTER(FHooks, name __VA_OPT__(, ) __VA_ARGS__);  \
    } while (0)
#define EX9_DEVICE_RECORD(name, ...)                         \
    do {                                                     \
        CheckThread();                                       \
        EX9_RECORD(FHooks, name __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

// ---------------------------------------------------------------- root
class RootCore : public IDirect3D9 {
public:
    explicit RootCore(std::shared_ptr<AdapterProvider> adapters);

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;

    UINT GetAdapterCount() override;
    UINT GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override;
    HRESULT EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override;
    HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
    HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                            BOOL bWindowed) override;
    HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                              D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
                                       D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                   D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) override;
    HRESULT CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                        D3DFORMAT TargetFormat) override;
    HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
    HMONITOR GetAdapterMonitor(UINT Adapter) override;
    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

    // For devices: the adapter's record (null when out of range), its caps and its
    // non-maskable multisample quality levels.
    const AdapterInfo* Adapter(UINT adapter) const;
    D3DCAPS9 AdapterCaps(UINT adapter, D3DDEVTYPE deviceType);
    DWORD QualityLevels(UINT adapter);
    bool FormatAllowed(UINT adapter, D3DFORMAT format) const;
    TestHooks& Hooks();
    // StartDirect3D: a scripted failure of "Start", else the backend's answer.
    HRESULT Start();

protected:
    virtual ~RootCore();
    // Starts what the backend starts on first use; whether devices can be made.
    virtual HRESULT BackendStart() { return D3D_OK; }
    // What the backend's renderer can do, for adapters with CapsFromBackend.
    virtual CapsLimits BackendLimits() = 0;
    virtual DeviceCore* NewDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focus, DWORD flags) = 0;

private:
    std::atomic<ULONG> FRefs{1};
    std::shared_ptr<AdapterProvider> FAdapters;
    std::unique_ptr<TestHooks> FHooks;
    bool FLimitsRead = false;
    CapsLimits FLimits;
};

// Checks and completes present parameters as CreateDevice, Reset and
// CreateAdditionalSwapChain do (width and height 0 from the window, format UNKNOWN
// from the display, back-buffer count 0 as 1).
HRESULT ValidatePresentParameters(RootCore& root, UINT adapter, D3DPRESENT_PARAMETERS& pp, HWND focus,
                                  bool additionalChain);

// ---------------------------------------------------------------- surfaces
struct SurfaceSpec {
    bool Lockable = false;
    bool Implicit = false;        // the device's automatic depth surface
    SwapChainCore* Chain = nullptr;  // back buffers: references count on the chain
    // Levels of textures: references count on the texture, locks are the level's.
    TextureCore* Container = nullptr;
    UINT LevelIndex = 0;
    bool Discard = false;
};

class SurfaceCore : public IDirect3DSurface9, public Tracked {
public:
    SurfaceCore(DeviceCore* device, const D3DSURFACE_DESC& desc, const SurfaceSpec& spec);

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetContainer(REFIID riid, void** ppContainer) override;
    HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect() override;
    HRESULT GetDC(HDC* phdc) override;
    HRESULT ReleaseDC(HDC hdc) override;

    ULONG CurrentRefs() const override;
    bool IsImplicit() const override { return FSpec.Implicit; }
    std::string Describe() const override;
    DeviceCore* OwnerDevice() const override { return FDevice; }

    const D3DSURFACE_DESC& Desc() const { return FDesc; }
    DeviceCore* Device() const { return FDevice; }
    bool IsDepth() const { return (FDesc.Usage & D3DUSAGE_DEPTHSTENCIL) != 0; }
    bool IsRenderTarget() const { return (FDesc.Usage & D3DUSAGE_RENDERTARGET) != 0; }
    bool IsBackBuffer() const { return FSpec.Chain != nullptr; }
    bool IsLocked() const;
    const SurfaceSpec& Spec() const { return FSpec; }
    uint64_t ByteSize() const;

    // System-memory and scratch surfaces (and every surface of the fake backend) keep
    // their pixels here; other surfaces use it as staging while locked.
    std::vector<BYTE> Memory;
    UINT Pitch = 0;

    // Frees a back buffer together with its swap chain.
    void DestroyWithChain() { delete this; }
    // Frees a level surface together with its texture.
    void DestroyWithContainer() { delete this; }

protected:
    virtual ~SurfaceCore();
    // True when Memory is the storage itself.
    virtual bool CpuStorage() const { return true; }
    // A lock of a surface without CPU storage: fill Memory with the current pixels.
    virtual HRESULT FillStaging() { return D3D_OK; }
    // The matching unlock: write Rect of Memory back.
    virtual void FlushStaging(const RECT&) {}

private:
    DeviceCore* FDevice;
    D3DSURFACE_DESC FDesc;
    SurfaceSpec FSpec;
    std::atomic<ULONG> FRefs{1};
    bool FLocked = false;
    bool FLockReadOnly = false;
    RECT FLockRect{};
    // The device context handed out (Bits null while none is).
    SurfaceDC FDC;
};

// ---------------------------------------------------------------- swap chains
class SwapChainCore : public IDirect3DSwapChain9, public Tracked {
public:
    SwapChainCore(DeviceCore* device, const D3DPRESENT_PARAMETERS& pp, bool implicit);
    // Makes the back buffer; a failure leaves the chain without one (release it).
    HRESULT Create();

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                    const RGNDATA* pDirtyRegion, DWORD dwFlags) override;
    HRESULT GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* pMode) override;
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;

    ULONG CurrentRefs() const override { return FRefs.load(); }
    bool IsImplicit() const override { return FImplicit; }
    std::string Describe() const override;
    DeviceCore* OwnerDevice() const override { return FDevice; }

    SurfaceCore* BackBuffer() const { return FBackBuffer; }
    const D3DPRESENT_PARAMETERS& Params() const { return FParams; }

private:
    ~SwapChainCore();
    DeviceCore* FDevice;
    D3DPRESENT_PARAMETERS FParams;
    bool FImplicit;
    SurfaceCore* FBackBuffer = nullptr;
    std::atomic<ULONG> FRefs{1};
};

// ---------------------------------------------------------------- buffers, textures, declarations
// What a backend keeps for a buffer or a texture (OpenGL names); freed with it.
class BackendStorage {
public:
    virtual ~BackendStorage() = default;
};

// The part of vertex and index buffers that does not depend on their interface. Every
// buffer keeps a CPU copy of its contents: locks hand it out (a lock never reads the
// renderer's storage back) and unlocks send the locked range to the backend.
class BufferCore : public Tracked {
public:
    BufferCore(DeviceCore* device, bool index, UINT length, DWORD usage, DWORD fvf, D3DFORMAT format, D3DPOOL pool);
    virtual ~BufferCore();

    HRESULT LockBuffer(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT UnlockBuffer();

    ULONG CurrentRefs() const override { return FRefs.load(); }
    bool IsImplicit() const override { return false; }
    std::string Describe() const override;
    DeviceCore* OwnerDevice() const override { return FDevice; }
    DeviceCore* Device() const { return FDevice; }

    const bool IsIndex;
    const UINT Length;
    const DWORD Usage;
    const DWORD FVF;
    const D3DFORMAT Format;  // INDEX16, INDEX32 or VERTEXDATA
    const D3DPOOL Pool;
    std::vector<BYTE> Memory;
    std::unique_ptr<BackendStorage> Storage;
    bool IsLocked() const { return FLocked; }

protected:
    ULONG AddRefBuffer() { return ++FRefs; }
    ULONG ReleaseBuffer();

private:
    DeviceCore* FDevice;
    TKMemoryGrant FHostRoom;  // Memory's bytes in the program's account
    std::atomic<ULONG> FRefs{1};
    bool FLocked = false;
    bool FLockDiscard = false;
    bool FLockReadOnly = false;
    UINT FLockBegin = 0, FLockEnd = 0;
};

class VertexBufferCore : public IDirect3DVertexBuffer9, public BufferCore {
public:
    using BufferCore::BufferCore;
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return AddRefBuffer(); }
    ULONG Release() override { return ReleaseBuffer(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override {
        return LockBuffer(OffsetToLock, SizeToLock, ppbData, Flags);
    }
    HRESULT Unlock() override { return UnlockBuffer(); }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;
};

class IndexBufferCore : public IDirect3DIndexBuffer9, public BufferCore {
public:
    using BufferCore::BufferCore;
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return AddRefBuffer(); }
    ULONG Release() override { return ReleaseBuffer(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override {
        return LockBuffer(OffsetToLock, SizeToLock, ppbData, Flags);
    }
    HRESULT Unlock() override { return UnlockBuffer(); }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;
    UINT IndexSize() const { return Format == D3DFMT_INDEX32 ? 4 : 2; }
};

BufferCore* AsBuffer(IUnknown* object);

struct TextureLevel {
    UINT Width = 0, Height = 0, Depth = 1;
    UINT Pitch = 0, SlicePitch = 0;  // tight: rows (of blocks) and slices
    UINT Face = 0, Level = 0;
    std::vector<BYTE> Memory;
    bool Locked = false;
    bool LockReadOnly = false;
    D3DBOX LockBox{};
};

// The part of 2D, cube and volume textures that does not depend on their interface.
// Every level of every face keeps a CPU copy that locks hand out; unlocks send the
// locked box to the backend. Levels holds face 0's chain, then face 1's, and so on.
// Surfaces of levels (GetSurfaceLevel, GetCubeMapSurface) are made on first request,
// share the texture's reference count and go with it.
class TextureCore : public Tracked {
public:
    // Given (optional): the levels' memory, face by face, each in the level's tight
    // layout, taken over without a copy; the texture's contents then come to the
    // device later (ContentsToCome). Without it the levels start zeroed.
    TextureCore(DeviceCore* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT depth, UINT levels,
                DWORD usage, D3DFORMAT format, D3DPOOL pool, std::vector<std::vector<BYTE>>* given = nullptr);

    ULONG CurrentRefs() const override { return FRefs.load(); }
    bool IsImplicit() const override { return false; }
    std::string Describe() const override;
    DeviceCore* OwnerDevice() const override { return FDevice; }
    DeviceCore* Device() const { return FDevice; }

    UINT LevelCount() const { return FLevelCount; }
    UINT Index(UINT face, UINT level) const { return face * FLevelCount + level; }
    bool ValidIndex(UINT face, UINT level) const { return face < Faces && level < FLevelCount; }
    D3DSURFACE_DESC LevelDesc(UINT index) const;
    // Locks of one level of one face. Staging: the layer's helpers write default-pool
    // textures through the CPU copy, as the real helpers do with a temporary surface.
    HRESULT LockLevel(UINT index, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags, bool Staging);
    HRESULT LockLevelBox(UINT index, D3DLOCKED_BOX* pLockedBox, const D3DBOX* pBox, DWORD Flags, bool Staging);
    HRESULT UnlockLevel(UINT index);
    HRESULT LevelSurface(UINT index, IDirect3DSurface9** ppSurface);
    // The texture's own interface (what level surfaces name as their container).
    virtual IDirect3DBaseTexture9* Interface() = 0;
    ULONG AddRefTexture() { return ++FRefs; }
    ULONG ReleaseTexture();

    const D3DRESOURCETYPE Type;  // D3DRTYPE_TEXTURE, CUBETEXTURE or VOLUMETEXTURE
    const UINT Faces;            // 6 for cube textures, else 1
    const DWORD Usage;
    const D3DFORMAT Format;
    const D3DPOOL Pool;
    std::vector<TextureLevel> Levels;
    std::unique_ptr<BackendStorage> Storage;
    // The levels' memory was given with the texture: the backend's storage is made
    // without it, and UploadTexture sends it in parts.
    bool ContentsToCome = false;

protected:
    virtual ~TextureCore();
    HRESULT AnswerQuery(REFIID riid, void** ppvObject, REFIID own, IUnknown* self);

private:
    DeviceCore* FDevice;
    UINT FLevelCount;
    TKMemoryGrant FHostRoom;  // the levels' CPU copies in the program's account
    std::atomic<ULONG> FRefs{1};
    std::vector<SurfaceCore*> FSurfaces;  // per level index, null until asked for
};

#define EX9_TEXTURE_COMMON()                                                          \
    ULONG AddRef() override { return AddRefTexture(); }                               \
    ULONG Release() override { return ReleaseTexture(); }                             \
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;                          \
    D3DRESOURCETYPE GetType() override { return Type; }                               \
    DWORD GetLevelCount() override { return LevelCount(); }                           \
    IDirect3DBaseTexture9* Interface() override { return this; }

class Texture2DCore : public IDirect3DTexture9, public TextureCore {
public:
    Texture2DCore(DeviceCore* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                  D3DPOOL pool, std::vector<std::vector<BYTE>>* given = nullptr)
        : TextureCore(device, D3DRTYPE_TEXTURE, width, height, 1, levels, usage, format, pool, given) {}
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    EX9_TEXTURE_COMMON()
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect(UINT Level) override;
    HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
};

class CubeTextureCore : public IDirect3DCubeTexture9, public TextureCore {
public:
    CubeTextureCore(DeviceCore* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                    std::vector<std::vector<BYTE>>* given = nullptr)
        : TextureCore(device, D3DRTYPE_CUBETEXTURE, edge, edge, 1, levels, usage, format, pool, given) {}
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    EX9_TEXTURE_COMMON()
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                     DWORD Flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
};

class VolumeTextureCore : public IDirect3DVolumeTexture9, public TextureCore {
public:
    VolumeTextureCore(DeviceCore* device, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                      D3DFORMAT format, D3DPOOL pool, std::vector<std::vector<BYTE>>* given = nullptr)
        : TextureCore(device, D3DRTYPE_VOLUMETEXTURE, width, height, depth, levels, usage, format, pool, given) {}
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    EX9_TEXTURE_COMMON()
    HRESULT GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) override;
    HRESULT LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
    HRESULT UnlockBox(UINT Level) override;
};

TextureCore* AsTexture(IUnknown* object);

// Walks a texture's levels (face by face) in bands of whole rows (of blocks, for
// compressed formats, so that no band splits a block) from level Index, row Row
// (counted over the level's slices) on: about Bytes in all, at least one row. Send
// gets each band as the level's index and its box. Returns the bytes walked; Done
// tells whether the last level's last row was reached.
size_t SendTextureBands(const TextureCore& texture, UINT& index, UINT& row, size_t bytes,
                        const std::function<void(UINT, const D3DBOX&)>& send, bool& done);
// The same over levels of Format held elsewhere (a copy of a texture's levels).
size_t SendTextureBands(D3DFORMAT format, const std::vector<TextureLevel>& levels, UINT& index, UINT& row,
                        size_t bytes, const std::function<void(UINT, const D3DBOX&)>& send, bool& done);

class DeclarationCore : public IDirect3DVertexDeclaration9, public Tracked {
public:
    DeclarationCore(DeviceCore* device, std::vector<D3DVERTEXELEMENT9> elements);
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return ++FRefs; }
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;

    ULONG CurrentRefs() const override { return FRefs.load(); }
    bool IsImplicit() const override { return false; }
    std::string Describe() const override { return "vertex declaration"; }
    DeviceCore* OwnerDevice() const override { return FDevice; }

    // Without the end marker.
    const std::vector<D3DVERTEXELEMENT9> Elements;
    // Unique for the life of the process: keys caches of vertex layouts.
    const uint64_t Id;

private:
    ~DeclarationCore();
    DeviceCore* FDevice;
    std::atomic<ULONG> FRefs{1};
};

DeclarationCore* AsDeclaration(IUnknown* object);

// A linked pair of GLSL stages (Programs.h). Stage blocks and sampler stages are kept
// here; the backend's storage holds what it made of them.
class ProgramCore : public IEx9Program, public Tracked {
public:
    ProgramCore(DeviceCore* device, const EX9_PROGRAM_DESC& desc);
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return ++FRefs; }
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    BOOL IsLinked() override { return Linked; }
    const char* GetLinkLog() override { return Log.c_str(); }
    HRESULT SetBlockData(UINT Stage, const void* pData, UINT Bytes) override;
    HRESULT SetSamplerStage(const char* Name, UINT Stage) override;

    ULONG CurrentRefs() const override { return FRefs.load(); }
    bool IsImplicit() const override { return false; }
    std::string Describe() const override { return "program"; }
    DeviceCore* OwnerDevice() const override { return FDevice; }

    std::string Glsl[2];       // vertex, pixel
    std::string BlockName[2];  // empty: no block
    std::vector<BYTE> Block[2];
    uint64_t BlockSerial[2] = {0, 0};  // counts up with every SetBlockData
    std::vector<std::pair<std::string, UINT>> SamplerStages;
    uint64_t SamplerSerial = 0;
    BOOL Linked = 0;
    std::string Log;
    std::unique_ptr<BackendStorage> Storage;

private:
    ~ProgramCore();
    DeviceCore* FDevice;
    std::atomic<ULONG> FRefs{1};
};

ProgramCore* AsProgram(IUnknown* object);

// One draw as the backends receive it, validated: the layout, the streams it reads,
// and where its vertices and indices come from.
struct DrawCall {
    D3DPRIMITIVETYPE Type = D3DPT_TRIANGLELIST;
    UINT PrimitiveCount = 0;
    UINT Count = 0;  // vertices, or indices when indexed
    UINT StartVertex = 0;
    bool Indexed = false;
    INT BaseVertex = 0;
    UINT StartIndex = 0;
    const std::vector<D3DVERTEXELEMENT9>* Elements = nullptr;
    uint64_t LayoutId = 0;  // the declaration's id, or the FVF with bit 63 set
    // Draws from memory (the UP calls): stream 0 and the indices.
    const void* UserVertices = nullptr;
    UINT UserVertexBytes = 0;
    UINT UserStride = 0;
    const void* UserIndices = nullptr;
    UINT UserIndexSize = 0;
};

// ---------------------------------------------------------------- device
enum class LostState { Operational, Lost, NotReset };

class DeviceCore : public IDirect3DDevice9 {
public:
    DeviceCore(RootCore* root, UINT adapter, D3DDEVTYPE deviceType, HWND focus, DWORD flags);
    // Starts the backend and builds the implicit swap chain; pp is already validated.
    HRESULT Initialize(const D3DPRESENT_PARAMETERS& pp);

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                      IDirect3DSwapChain9** ppSwapChain) override;
    HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** ppSwapChain) override;
    UINT GetNumberOfSwapChains() override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                    const RGNDATA* pDirtyRegion) override;
    HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                          IDirect3DSurface9** ppBackBuffer) override;
    HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                               DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                               HANDLE* pSharedHandle) override;
    HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                      DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                      HANDLE* pSharedHandle) override;
    HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                        IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;
    HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                        const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override;
    HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
    HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
    HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
    HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override;
    HRESULT LightEnable(DWORD Index, BOOL Enable) override;
    HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override;
    HRESULT SetClipPlane(DWORD Index, const float* pPlane) override;
    HRESULT GetClipPlane(DWORD Index, float* pPlane) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT SetScissorRect(const RECT* pRect) override;
    HRESULT GetScissorRect(RECT* pRect) override;
    HRESULT SetSoftwareVertexProcessing(BOOL bSoftware) override;
    BOOL GetSoftwareVertexProcessing() override;
    HRESULT SetNPatchMode(float nSegments) override;
    float GetNPatchMode() override;
    HRESULT SetFVF(DWORD FVF) override;
    HRESULT GetFVF(DWORD* pFVF) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
    HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                            UINT Stride) override;
    HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                            UINT* pStride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture,
                                HANDLE* pSharedHandle) override;
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                    IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
    HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                 UINT NumVertices, UINT StartIndex, UINT PrimCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                            UINT VertexStreamZeroStride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                   UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                   const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;

    // ---- programs (Programs.h)
    // See Ex9GetLinker (Programs.h); the base has no thread for it.
    virtual std::shared_ptr<IEx9Linker> BackendLinker() { return nullptr; }
    HRESULT CreateProgram(const EX9_PROGRAM_DESC* desc, IEx9Program** program);
    HRESULT SetProgram(IEx9Program* program);
    // The binding alone (no record, no checks beyond the owner).
    bool BindProgram(ProgramCore* program);
    ProgramCore* BoundProgram() const { return FProgram; }

    // A texture of Type as CreateTexture, CreateCubeTexture or CreateVolumeTexture
    // make it, whose levels' memory is Given (face by face, each level tight), taken
    // over without a copy (Given's entries are left empty); nothing of it is sent on
    // creation: the caller sends it in parts with UploadTexture. A Given of another
    // layout fails (D3DERR_INVALIDCALL) and is left as it was.
    HRESULT CreateTextureTakingLevels(D3DRESOURCETYPE Type, UINT Width, UINT Height, UINT Depth, UINT Levels,
                                      DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                      std::vector<std::vector<BYTE>>& Given, IDirect3DBaseTexture9** ppTexture);

    // ---- for the objects of the device and the test hooks
    // A buffer's or texture's locked part goes to the backend's storage.
    void UploadBuffer(BufferCore& buffer, UINT begin, UINT end, bool discard);
    // Box of level Index (face and level, see TextureCore) was written.
    void UploadTexture(TextureCore& texture, UINT index, const D3DBOX& box);
    // A texture whose contents come later may be filled by the backend beside the
    // frame: its storage made and its levels sent on a thread of the backend's own,
    // so that the device's thread neither waits while hundreds of megabytes are set
    // aside nor sends them. NotFilling: the caller sends the contents (UploadTexture);
    // Filling: not yet whole, the caller sends nothing; Filled or Failed (no room for
    // it on the device): told once, the texture is then as any other.
    enum class FillState { NotFilling, Filling, Filled, Failed };
    FillState TextureFill(TextureCore& texture);
    // Blocks until every texture being filled beside the frame is done (tests).
    virtual void WaitForTextureFills() {}
    void ChildAdded() { ++FChildren; }
    void ChildRemoved();
    void RegisterDefaultPool(Tracked* object);
    void UnregisterDefaultPool(Tracked* object);
    // Own: the device's own surfaces (back buffers, the automatic depth
    // surface), which no texture or buffer can ever have the room of.
    void AddVideoBytes(int64_t bytes, bool own = false) {
        FVideoBytes += bytes;
        if (own) FOwnSurfaceBytes += bytes;
    }
    HRESULT PresentChain(SwapChainCore* chain, const char* call, const RECT* pSourceRect, const RECT* pDestRect,
                         HWND hDestWindowOverride, const RGNDATA* pDirtyRegion);
    void ChainDisplayMode(const D3DPRESENT_PARAMETERS& pp, D3DDISPLAYMODE& mode);
    // Creates backend storage for a surface of this device (refcount 1).
    HRESULT NewSurface(const D3DSURFACE_DESC& desc, const SurfaceSpec& spec, SurfaceCore** surface);
    // NewSurface for a surface a caller asks for (not a swap chain's): held to
    // the device's video memory first (CheckRoom).
    HRESULT NewSurfaceInRoom(const D3DSURFACE_DESC& desc, const SurfaceSpec& spec, SurfaceCore** surface);
    HRESULT NewLevelSurface(TextureCore& texture, const D3DSURFACE_DESC& desc, const SurfaceSpec& spec,
                            SurfaceCore** surface) {
        *surface = nullptr;
        return BackendNewLevelSurface(texture, desc, spec, surface);
    }
    bool IsLost() const { return FLost != LostState::Operational; }
    // A simulated loss: TestCooperativeLevel answers DEVICELOST until LostSteps steps
    // ended (AdvanceLost), then DEVICENOTRESET until a Reset succeeds. Queries never
    // end a step: in Direct3D 9 they have no side effects.
    void SimulateLost(int lostSteps);
    void AdvanceLost();
    TestHooks& Hooks();
    testing::Counters& Counters() { return FCounters; }
    void FlushState();
    const StateStore& State() const { return FState; }
    SurfaceCore* Target(UINT index) const { return FTargets[index]; }
    SurfaceCore* DepthSurface() const { return FDepth; }
    RootCore* Root() const { return FRoot; }
    UINT AdapterOrdinal() const { return FAdapter; }
    const D3DCAPS9& Caps() const { return FCaps; }
    // Fails an assertion when called from a thread other than the device's own.
    void CheckThread() const;
    bool OnOwnerThread() const { return std::this_thread::get_id() == FOwnerThread; }
    // Whether the bound depth surface may be used with the bound render targets: at
    // least as large as each of them, of the same multisample type and quality.
    bool DepthMatchesTargets() const;

protected:
    virtual ~DeviceCore();

    virtual HRESULT BackendInitialize() = 0;
    virtual HRESULT BackendNewSurface(const D3DSURFACE_DESC& desc, const SurfaceSpec& spec, SurfaceCore** surface) = 0;
    // Rects are clipped to the viewport (and scissor) and not empty.
    virtual void BackendClear(const RECT* rects, UINT count, DWORD flags, D3DCOLOR color, float z,
                              DWORD stencil) = 0;
    // Same size and format, source a single-sample render target, destination in system memory.
    virtual HRESULT BackendReadSurface(SurfaceCore* source, SurfaceCore* dest) = 0;
    virtual HRESULT BackendStretch(SurfaceCore* source, const RECT& sourceRect, SurfaceCore* dest,
                                   const RECT& destRect, D3DTEXTUREFILTERTYPE filter) = 0;
    // Hands the back buffer (or its SourceRect) to Target as 32-bit xRGB pixels. A
    // target that takes late pictures may get an earlier frame, or none this time.
    virtual void BackendPresent(SurfaceCore* backBuffer, const RECT& sourceRect, PresentTarget& target,
                                const RECT* destRect) = 0;
    virtual void BackendFlushState() = 0;
    // The last object of the device is gone; the device object follows.
    virtual void BackendShutdown() = 0;
    // Storage for a new buffer or texture (Storage may stay null), and the parts unlocked.
    virtual HRESULT BackendNewBuffer(BufferCore& buffer) = 0;
    virtual void BackendUploadBuffer(BufferCore& buffer, UINT begin, UINT end, bool discard) = 0;
    virtual HRESULT BackendNewTexture(TextureCore& texture) = 0;
    virtual void BackendUploadTexture(TextureCore& texture, UINT index, const D3DBOX& box) = 0;
    // See TextureFill; a backend that fills nothing beside the frame keeps this.
    virtual FillState BackendTextureFill(TextureCore&) { return FillState::NotFilling; }
    // A surface standing for level Index of Texture (spec.Container and LevelIndex set).
    virtual HRESULT BackendNewLevelSurface(TextureCore& texture, const D3DSURFACE_DESC& desc, const SurfaceSpec& spec,
                                           SurfaceCore** surface) = 0;
    // Compiles and links the program's stages: sets Linked and Log.
    virtual void BackendNewProgram(ProgramCore& program) = 0;
    // A validated draw inside a scene on a device that is not lost.
    virtual void BackendDraw(const DrawCall& call) = 0;

    StateStore FState;

private:
    HRESULT BuildImplicitObjects(const D3DPRESENT_PARAMETERS& pp);
    void ReleaseBindings();
    void ShutDownObjects();
    bool ExternalDefaultPoolObjects();
    void ResetViewportToTarget();
    HRESULT CheckSurfaceMultisample(D3DMULTISAMPLE_TYPE type, DWORD quality);
    // False (and nothing bound) when the object belongs to another device.
    template <class T>
    bool Bind(T*& slot, T* object);
    void BindSurface(SurfaceCore*& slot, SurfaceCore* surface);
    // The bound declaration's elements, or those of the FVF; null without either.
    const std::vector<D3DVERTEXELEMENT9>* CurrentLayout(uint64_t& id);
    const std::vector<D3DVERTEXELEMENT9>* FindLayout(uint64_t& id);
    HRESULT PrepareDraw(DrawCall& call, bool userVertices);
    // The checks CreateTexture, CreateCubeTexture and CreateVolumeTexture share; Levels
    // is completed to the chain of the largest edge.
    HRESULT CheckTextureRequest(D3DRESOURCETYPE type, UINT width, UINT height, UINT depth, UINT& levels,
                                DWORD usage, D3DFORMAT format, D3DPOOL pool);
    // D3D_OK when Bytes more fit: of the default and managed pools in the
    // adapter's video memory with every texture, surface and buffer the device
    // holds (D3DERR_OUTOFVIDEOMEMORY otherwise, with the refusal's figures in
    // LastVideoMemoryRefusal: whether it could ever fit), and, with HostCopy (the CPU
    // copy textures and buffers keep), in the program's memory account
    // (E_OUTOFMEMORY otherwise).
    HRESULT CheckRoom(uint64_t Bytes, D3DPOOL Pool, bool HostCopy) const;
    // Backend storage for a new texture; a failure releases the texture.
    HRESULT NewTextureStorage(TextureCore& texture);
    void UnbindAfterUserDraw(bool indexed);

    RootCore* FRoot;
    UINT FAdapter;
    D3DDEVTYPE FDeviceType;
    HWND FFocus;
    DWORD FFlags;
    D3DCAPS9 FCaps{};
    D3DPRESENT_PARAMETERS FParams{};
    SwapChainCore* FImplicitChain = nullptr;
    SurfaceCore* FAutoDepth = nullptr;
    SurfaceCore* FTargets[4] = {};
    SurfaceCore* FDepth = nullptr;
    bool FInScene = false;
    LostState FLost = LostState::Operational;
    int FLostSteps = 0;
    std::atomic<ULONG> FRefs{1};
    std::atomic<int> FChildren{0};
    bool FShutDown = false;
    std::set<Tracked*> FDefaultPool;
    std::atomic<int64_t> FVideoBytes{0};
    std::atomic<int64_t> FOwnSurfaceBytes{0};
    std::unique_ptr<TestHooks> FHooks;
    testing::Counters FCounters;
    std::vector<RECT> FClearRects;
    std::thread::id FOwnerThread;
    UINT FStreamFrequency[kStreamCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::unordered_map<DWORD, std::vector<D3DVERTEXELEMENT9>> FFvfLayouts;
    // The layout of the bound declaration or FVF, found again after either changes.
    bool FLayoutValid = false;
    const std::vector<D3DVERTEXELEMENT9>* FLayout = nullptr;
    uint64_t FLayoutId = 0;
    ProgramCore* FProgram = nullptr;
};

}  // namespace zarn::ex9::detail
