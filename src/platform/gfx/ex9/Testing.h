// Test support of the ex9 layer: lost-device simulation, scripted failures, the call
// log, counters, read-back of render targets and a present target that keeps the last
// picture. Both backends implement all of it (the fake backend records every call from
// the start; the gl backend starts recording when asked).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/ex9/Adapters.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/Present.h"

namespace zarn::ex9::testing {

// A root object of the chosen backend on the given adapters (null: the backend's own).
// Null when the backend cannot start (gl without EGL or OpenGL 3.3).
IDirect3D9* CreateDirect3D(Backend backend, std::shared_ptr<AdapterProvider> adapters = nullptr);

// The device becomes lost: Present answers D3DERR_DEVICELOST; TestCooperativeLevel
// answers D3DERR_DEVICELOST until LostSteps steps have ended (AdvanceLostDevice; 0
// steps: at once), then D3DERR_DEVICENOTRESET until a Reset succeeds; Reset answers
// D3DERR_DEVICELOST while the device is still lost. Clears and scenes succeed and do
// nothing meanwhile. Queries never end a step, as TestCooperativeLevel has no side
// effects in Direct3D 9.
void SimulateDeviceLost(IDirect3DDevice9* device, int lostSteps = 1);
// Ends one step of a simulated loss (a test's frame, say).
void AdvanceLostDevice(IDirect3DDevice9* device);

// The next Times calls of the named method answer Result and do nothing else. Names
// are the method names ("Reset", "Present", "CreateAdditionalSwapChain", "Clear"...);
// a swap chain's own Present is "SwapChain.Present".
void FailNext(IDirect3DDevice9* device, const std::string& call, HRESULT result, int times = 1);
void FailNext(IDirect3D9* root, const std::string& call, HRESULT result, int times = 1);

struct CallEntry {
    std::string Method;
    std::string Arguments;  // decimal numbers and "null"/"ptr", joined by ", "
    std::string Text() const { return Method + "(" + Arguments + ")"; }
};

class CallLog {
public:
    const std::vector<CallEntry>& Entries() const { return FEntries; }
    size_t Count(const std::string& method) const;
    // The entries of one method, as Text().
    std::vector<std::string> Calls(const std::string& method) const;
    void Clear() { FEntries.clear(); }
    void Add(CallEntry entry) { FEntries.push_back(std::move(entry)); }

private:
    std::vector<CallEntry> FEntries;
};

// The device's call log, switching recording on; owned by the device.
CallLog& GetCallLog(IDirect3DDevice9* device);
CallLog& GetCallLog(IDirect3D9* root);

struct Counters {
    uint64_t Clears = 0;
    uint64_t Presents = 0;
    uint64_t StateFlushes = 0;
    uint64_t DrawCalls = 0;
    uint64_t ProgramsCompiled = 0;
    // Bytes of texture levels sent to the backend: on a texture's creation (unless
    // its contents come later) and on every upload of a written box (whole rows).
    uint64_t TextureBytesSent = 0;
    // Bytes of texture levels the backend sent beside the frame (see
    // DeviceCore::TextureFill), counted when the device's thread takes the texture.
    uint64_t TextureBytesFilled = 0;
    // Bytes of texture storage the device's thread had the backend set aside.
    uint64_t TextureBytesAllocated = 0;
};
Counters GetCounters(IDirect3DDevice9* device);

// Applies the dirty state to the renderer, as the device does before a clear or a draw.
void FlushState(IDirect3DDevice9* device);

// Blocks until the textures the backend fills beside the frame are done (they are
// still taken by the device's thread, see DeviceCore::TextureFill).
void WaitForTextureFills(IDirect3DDevice9* device);
// The gl backend's filler calls Hook on its own thread before each band of a
// texture it sends (null: none), so that a test holds a fill where it likes.
void SetTextureFillBandHook(void (*hook)());
// The same before the filler sets a texture's storage aside: the storage is set
// aside between this call and the first band's.
void SetTextureFillStorageHook(void (*hook)());

// A picture as 0xAARRGGBB words, row 0 at the top.
struct Image {
    UINT Width = 0;
    UINT Height = 0;
    std::vector<DWORD> Pixels;
    DWORD Pixel(UINT x, UINT y) const { return Pixels.at(size_t(y) * Width + x); }
};

// Reads a render target through GetRenderTargetData into a system-memory surface.
// Empty on failure (formats other than the 32-bit RGB ones, a lost device).
Image ReadBack(IDirect3DDevice9* device, IDirect3DSurface9* surface);

// Keeps a copy of the last picture presented into it (made opaque); registers itself
// on construction and unregisters on destruction. It waits for each picture unless
// told to take late ones, as a renderer window does.
class ImagePresentTarget : public PresentTarget {
public:
    explicit ImagePresentTarget(UINT clientWidth = 640, UINT clientHeight = 480);
    ~ImagePresentTarget() override;
    HWND Window() const { return FWindow; }
    const Image& Last() const { return FLast; }
    int PresentCount() const { return FCount; }
    void SetClientSize(UINT width, UINT height) { FWidth = width, FHeight = height; }
    void SetTakesLatePictures(bool late) { FLate = late; }
    bool TakesLatePictures() const override { return FLate; }

    void GetClientSize(UINT& width, UINT& height) const override;
    void PresentImage(const ImageView& image, const RECT* pDestRect) override;

private:
    HWND FWindow;
    UINT FWidth, FHeight;
    Image FLast;
    int FCount = 0;
    bool FLate = false;
};

}  // namespace zarn::ex9::testing
