// ex9: the Direct3D 9 shaped device layer.
//
// Node code is written against these interfaces as it would be against Direct3D 9:
// same object names, numeric constants, HRESULT results, out-parameters and reference
// counting (AddRef/Release; hold them in ComPtr). Two backends implement them: "gl"
// (OpenGL 3.3 core through libepoxy and EGL, runs with no display and no GPU on Mesa's
// software renderer) and "fake" (no OpenGL; records every call, scripts failures and
// simulates lost devices for tests, see Testing.h). Direct3DCreate9 picks the backend.
//
// Direct3D 9 rules the layer keeps, because the rendering code relies on them:
//  - Reset answers D3DERR_INVALIDCALL while any default-pool object of the device is
//    still referenced from outside the device (render targets, depth surfaces,
//    additional swap chains, references to the implicit back buffer or depth surface).
//    A failed Reset leaves the device lost (TestCooperativeLevel: DEVICENOTRESET).
//  - Clear covers only the current viewport (and the scissor rectangle while the scissor
//    test is on); it ignores the colour and depth write masks.
//  - SetRenderTarget(0, s) resets the viewport and the scissor rectangle to the whole of s.
//  - While a device is lost, clears and scene calls succeed and do nothing; Present
//    answers D3DERR_DEVICELOST.
//  - On a pure device (D3DCREATE_PUREDEVICE) the state getters answer INVALIDCALL.
//  - BeginScene inside a scene and EndScene outside one answer INVALIDCALL.
//  - An additional swap chain ignores EnableAutoDepthStencil.
//
// Orientation (decided once for the whole layer; nothing else flips):
//  - Memory row 0 is the top row of a picture, as in Direct3D: in locked rectangles, in
//    GetRenderTargetData read-backs, in presented images, and in the storage of OpenGL
//    textures and render targets (OpenGL's row 0 holds Direct3D's top row).
//  - Viewport, scissor and clear rectangles are handed to OpenGL unchanged (X, Y from
//    the top-left), because rendering is flipped instead: every vertex shader the layer
//    builds or translates ends with the shared epilogue kVertexEpilogueGlsl below, which
//    negates clip-space y so that Direct3D's top (y = +1) lands on memory row 0.
//  - Depth: clip control is set to (GL_LOWER_LEFT, GL_ZERO_TO_ONE), so clip-space z runs
//    0..1 as in Direct3D; the viewport's MinZ..MaxZ go to glDepthRange.
//  - Pixel centres: Direct3D 9 puts pixel centres on integer coordinates, OpenGL on
//    half-integers; the epilogue moves every vertex by half a pixel right and down.
//  - Culling: the y-flip mirrors the winding, so a triangle clockwise on screen in
//    Direct3D terms is counter-clockwise to OpenGL; D3DCULL_CCW becomes
//    glFrontFace(GL_CCW) + glCullFace(GL_BACK), D3DCULL_CW glFrontFace(GL_CW) + GL_BACK.
//  - Matrices (row-major, row vectors) are uploaded unchanged with transpose = GL_FALSE;
//    GLSL then sees the transposes, so v * W * V * P is written P' * V' * W' * v there.
//  - Padding bytes of X formats (X8R8G8B8, X1R5G5B5 ...) read back as all ones.
//
// Textures: 2D, cube and volume textures keep a CPU copy of every level (what locks
// hand out; unlocks upload the locked box). Cube faces are stored in Direct3D's order
// and orientation, which OpenGL's cube-map targets share, so no face is flipped.
// D3DSAMP_SRGBTEXTURE decodes the 8-bit colour formats as sRGB by sampling a view of
// the texture's storage (renderers without texture views sample them undecoded).
//
// Threads: every ex9 object belongs to the thread that created its device (the GUI
// thread). Every device method, lock and present checks the calling thread on both
// backends and fails an assertion on any other; the resource loader's jobs therefore
// prepare data only and leave creating device objects to their finishing part on the
// GUI thread. Reference counting (AddRef, Release) works from any thread.
#pragma once

#include "platform/gfx/ex9/D3D9Types.h"

namespace zarn::ex9 {

// Interface identifiers answered by QueryInterface (values of this layer's own).
extern const IID IID_IUnknown;
extern const IID IID_IDirect3D9;
extern const IID IID_IDirect3DDevice9;
extern const IID IID_IDirect3DResource9;
extern const IID IID_IDirect3DSurface9;
extern const IID IID_IDirect3DSwapChain9;
extern const IID IID_IDirect3DBaseTexture9;
extern const IID IID_IDirect3DTexture9;
extern const IID IID_IDirect3DCubeTexture9;
extern const IID IID_IDirect3DVolumeTexture9;
extern const IID IID_IDirect3DVertexBuffer9;
extern const IID IID_IDirect3DIndexBuffer9;
extern const IID IID_IDirect3DVertexDeclaration9;
extern const IID IID_IDirect3DVertexShader9;
extern const IID IID_IDirect3DPixelShader9;

// The GLSL tail of every vertex shader of the gl backend (see Orientation above).
// ex9_HalfPixel holds (1 / viewport width, 1 / viewport height).
extern const char* const kVertexEpilogueGlsl;

class IDirect3D9;
class IDirect3DDevice9;

// Base of every ex9 object: an intrusive, thread-safe reference count. Objects are
// freed by their last Release, never by delete.
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IDirect3DResource9 : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual D3DRESOURCETYPE GetType() = 0;
};

class IDirect3DSurface9 : public IDirect3DResource9 {
public:
    // The object the surface belongs to: its swap chain for back buffers, its device for
    // stand-alone surfaces. Answers E_NOINTERFACE when the container lacks riid.
    virtual HRESULT GetContainer(REFIID riid, void** ppContainer) = 0;
    virtual HRESULT GetDesc(D3DSURFACE_DESC* pDesc) = 0;
    // Lockable: system-memory and scratch surfaces, default-pool offscreen plain
    // surfaces, render targets created lockable, back buffers of chains with
    // D3DPRESENTFLAG_LOCKABLE_BACKBUFFER. Others answer INVALIDCALL.
    virtual HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
    virtual HRESULT UnlockRect() = 0;
    // A device context on the surface: only R5G6B5, X1R5G5B5, R8G8B8 and X8R8G8B8 give
    // one (other formats, a surface already locked or already handed out, a depth or
    // multisampled surface answer INVALIDCALL). The context is the surface's CPU copy,
    // locked (whatever the pool) until ReleaseDC, which writes it back; SurfaceDCOf
    // reads its memory. ReleaseDC with another handle answers INVALIDCALL.
    virtual HRESULT GetDC(HDC* phdc) = 0;
    virtual HRESULT ReleaseDC(HDC hdc) = 0;
};

// What a surface's device context hands out: Height rows of Pitch bytes from Bits.
struct SurfaceDC {
    void* Bits = nullptr;
    INT Pitch = 0;
    UINT Width = 0;
    UINT Height = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
};
// The memory behind a handle from IDirect3DSurface9::GetDC (null for null).
inline const SurfaceDC* SurfaceDCOf(HDC hdc) { return reinterpret_cast<const SurfaceDC*>(hdc); }

// Resource kinds the device creates, stores and references in its state.
class IDirect3DBaseTexture9 : public IDirect3DResource9 {
public:
    virtual DWORD GetLevelCount() = 0;
};
// Mip level Level of a 2D texture is a surface of the texture (GetSurfaceLevel); its
// LockRect and UnlockRect are those of the texture's level.
class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
public:
    virtual HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;
    virtual HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) = 0;
    virtual HRESULT UnlockRect(UINT Level) = 0;
    // The level as a surface; it shares the texture's reference count (holding the
    // surface keeps the texture). Render-target textures give render targets.
    virtual HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) = 0;
};
// Six square faces, each with the same mip chain; faces lock and give surfaces as the
// levels of a 2D texture do.
class IDirect3DCubeTexture9 : public IDirect3DBaseTexture9 {
public:
    virtual HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) = 0;
    virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) = 0;
    virtual HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                             DWORD Flags) = 0;
    virtual HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) = 0;
};
// Levels of Width x Height x Depth texels; slice 0 is the front. Locked boxes of
// compressed formats cover whole 4 x 4 blocks of each slice.
class IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9 {
public:
    virtual HRESULT GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) = 0;
    virtual HRESULT LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) = 0;
    virtual HRESULT UnlockBox(UINT Level) = 0;
};
// Lock(0, 0, ...) locks the whole buffer. DISCARD (dynamic buffers only) hands out
// fresh storage, NOOVERWRITE promises not to touch what queued draws read; neither
// waits for drawing. A lock of a default-pool buffer never reads it back.
class IDirect3DVertexBuffer9 : public IDirect3DResource9 {
public:
    virtual HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) = 0;
};
class IDirect3DIndexBuffer9 : public IDirect3DResource9 {
public:
    virtual HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) = 0;
};
class IDirect3DVertexDeclaration9 : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // The elements including the end marker; with pElement null only the count.
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) = 0;
};
class IDirect3DVertexShader9 : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
};
class IDirect3DPixelShader9 : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
};

class IDirect3DSwapChain9 : public IUnknown {
public:
    // Reads the back buffer and hands it to the PresentTarget registered for
    // hDestWindowOverride, else for the chain's hDeviceWindow, else for the device's
    // focus window; with none registered nothing is shown. Source and destination
    // rectangles need D3DSWAPEFFECT_COPY. pDirtyRegion must be null.
    virtual HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                            const RGNDATA* pDirtyRegion, DWORD dwFlags) = 0;
    // Every index below BackBufferCount answers the one back buffer the chain draws into.
    virtual HRESULT GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) = 0;
    virtual HRESULT GetDisplayMode(D3DDISPLAYMODE* pMode) = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) = 0;
};

class IDirect3DDevice9 : public IUnknown {
public:
    // ---- device
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual UINT GetAvailableTextureMem() = 0;
    virtual HRESULT GetDirect3D(IDirect3D9** ppD3D9) = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS9* pCaps) = 0;
    virtual HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) = 0;
    virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) = 0;
    virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                              IDirect3DSwapChain9** ppSwapChain) = 0;
    virtual HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** ppSwapChain) = 0;
    virtual UINT GetNumberOfSwapChains() = 0;
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) = 0;
    virtual HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                            const RGNDATA* pDirtyRegion) = 0;
    virtual HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                  IDirect3DSurface9** ppBackBuffer) = 0;

    // ---- surfaces and copies
    virtual HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                       DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                       HANDLE* pSharedHandle) = 0;
    virtual HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                              D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                              BOOL Discard, IDirect3DSurface9** ppSurface,
                                              HANDLE* pSharedHandle) = 0;
    virtual HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) = 0;
    // Render target (default pool, not multisampled) into a system-memory surface of the
    // same size and format.
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) = 0;
    // Default-pool copy with scaling: D3DTEXF_NONE and POINT copy nearest, LINEAR filters.
    virtual HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                D3DTEXTUREFILTERTYPE Filter) = 0;
    virtual HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) = 0;
    virtual HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) = 0;
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) = 0;
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) = 0;

    // ---- scenes and clearing
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                          DWORD Stencil) = 0;

    // ---- state
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) = 0;
    virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT9* pViewport) = 0;
    virtual HRESULT GetViewport(D3DVIEWPORT9* pViewport) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) = 0;
    virtual HRESULT GetMaterial(D3DMATERIAL9* pMaterial) = 0;
    virtual HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) = 0;
    virtual HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) = 0;
    virtual HRESULT LightEnable(DWORD Index, BOOL Enable) = 0;
    virtual HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) = 0;
    virtual HRESULT SetClipPlane(DWORD Index, const float* pPlane) = 0;
    virtual HRESULT GetClipPlane(DWORD Index, float* pPlane) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) = 0;
    virtual HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) = 0;
    virtual HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) = 0;
    virtual HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) = 0;
    virtual HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) = 0;
    virtual HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) = 0;
    virtual HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) = 0;
    virtual HRESULT SetScissorRect(const RECT* pRect) = 0;
    virtual HRESULT GetScissorRect(RECT* pRect) = 0;
    // Stored and reported; vertex processing is always done by the layer's shaders.
    virtual HRESULT SetSoftwareVertexProcessing(BOOL bSoftware) = 0;
    virtual BOOL GetSoftwareVertexProcessing() = 0;
    virtual HRESULT SetNPatchMode(float nSegments) = 0;
    virtual float GetNPatchMode() = 0;
    virtual HRESULT SetFVF(DWORD FVF) = 0;
    virtual HRESULT GetFVF(DWORD* pFVF) = 0;
    virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) = 0;
    virtual HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) = 0;
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) = 0;
    virtual HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) = 0;
    virtual HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) = 0;
    virtual HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) = 0;
    virtual HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) = 0;
    virtual HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) = 0;
    virtual HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) = 0;
    virtual HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) = 0;
    virtual HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                    UINT Stride) = 0;
    virtual HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                                    UINT* pStride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) = 0;
    virtual HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) = 0;
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) = 0;
    virtual HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) = 0;
    virtual HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) = 0;
    virtual HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) = 0;
    virtual HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) = 0;
    virtual HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) = 0;
    virtual HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) = 0;
    virtual HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) = 0;
    // ---- resources and drawing
    // Levels 0: the whole mip chain. Pools: DEFAULT (lost on reset; not lockable unless
    // DYNAMIC), MANAGED, SYSTEMMEM (not for drawing). Formats: every texture format of
    // the format table and the lockable depth formats.
    virtual HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) = 0;
    // The same rules for cube textures (texture formats) and volume textures (formats
    // marked for volumes; no render targets, no generated mip levels).
    virtual HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) = 0;
    virtual HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                        D3DFORMAT Format, D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture,
                                        HANDLE* pSharedHandle) = 0;
    virtual HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                       IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) = 0;
    // Format: D3DFMT_INDEX16 or D3DFMT_INDEX32.
    virtual HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) = 0;
    virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                            IDirect3DVertexDeclaration9** ppDecl) = 0;
    virtual HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) = 0;
    virtual HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) = 0;
    // Draws with the bound streams, declaration or FVF, and shaders (none bound: the
    // fixed-function pipeline). PrimitiveCount counts primitives of PrimitiveType.
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) = 0;
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                         UINT NumVertices, UINT StartIndex, UINT PrimCount) = 0;
    // From memory: stream 0 becomes unset afterwards (and the indices), as in Direct3D 9.
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                    const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) = 0;
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                           UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                           const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) = 0;
};

class IDirect3D9 : public IUnknown {
public:
    virtual UINT GetAdapterCount() = 0;
    virtual UINT GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) = 0;
    virtual HRESULT EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) = 0;
    virtual HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                    D3DFORMAT BackBufferFormat, BOOL bWindowed) = 0;
    virtual HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                      D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) = 0;
    virtual HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                               BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                               DWORD* pQualityLevels) = 0;
    virtual HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                           D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) = 0;
    virtual HRESULT CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                                D3DFORMAT TargetFormat) = 0;
    virtual HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) = 0;
    // The adapter's monitor; -1 for an adapter that does not exist.
    virtual HMONITOR GetAdapterMonitor(UINT Adapter) = 0;
    virtual HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                                 D3DPRESENT_PARAMETERS* pPresentationParameters,
                                 IDirect3DDevice9** ppReturnedDeviceInterface) = 0;
};

// The root object, or null when Direct3D is not available (no EGL display, no OpenGL
// 3.3 context, an unknown SDK version). The backend is the one chosen with
// SetBackend, else the one named by the environment variable ZARN_EX9_BACKEND
// ("gl" or "fake"), else gl. Adapters come from the provider set with
// SetAdapterProvider (Adapters.h), else from the backend's own.
IDirect3D9* Direct3DCreate9(UINT SDKVersion);

// The gl backend starts the graphics stack (EGL, an OpenGL 3.3 context) on first
// use, not in Direct3DCreate9, so a root exists even where no device can be made.
// StartDirect3D starts it now when it has not started: D3D_OK when the root can
// make devices, D3DERR_NOTAVAILABLE when it cannot, D3DERR_INVALIDCALL for null.
HRESULT StartDirect3D(IDirect3D9* root);

enum class Backend { Default, Gl, Fake };
// Chooses the backend of later Direct3DCreate9 calls; Backend::Default returns to the
// environment's choice.
void SetBackend(Backend backend);

// Receives diagnostic lines of the layer (for example the names of the default-pool
// objects that keep Reset from succeeding). Higher layers route it into the program
// log; without a sink the lines are dropped.
using DebugSink = void (*)(const char* line);
void SetDebugSink(DebugSink sink);

}  // namespace zarn::ex9
