#include "platform/gfx/ex9/Testing.h"

#include <cstring>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/detail/Core.h"
#include "platform/gfx/ex9/fake/FakeBackend.h"
#include "platform/gfx/ex9/gl/GlBackend.h"
#include "utils/Errors.h"

namespace zarn::ex9::testing {

namespace {

detail::DeviceCore& Core(IDirect3DDevice9* device) {
    detail::DeviceCore* core = detail::AsDevice(device);
    ZK_ASSERT(core, "The test hooks were given a device that is not an ex9 device.");
    return *core;
}

detail::RootCore& Core(IDirect3D9* root) {
    detail::RootCore* core = detail::AsRoot(root);
    ZK_ASSERT(core, "The test hooks were given a root object that is not an ex9 root.");
    return *core;
}

}  // namespace

IDirect3D9* CreateDirect3D(Backend backend, std::shared_ptr<AdapterProvider> adapters) {
    return backend == Backend::Fake ? fake::CreateFakeDirect3D(std::move(adapters))
                                    : gl::CreateGlDirect3D(std::move(adapters));
}

void SimulateDeviceLost(IDirect3DDevice9* device, int lostSteps) { Core(device).SimulateLost(lostSteps); }

void AdvanceLostDevice(IDirect3DDevice9* device) { Core(device).AdvanceLost(); }

void FailNext(IDirect3DDevice9* device, const std::string& call, HRESULT result, int times) {
    Core(device).Hooks().Failures.push_back({call, result, times});
}

void FailNext(IDirect3D9* root, const std::string& call, HRESULT result, int times) {
    Core(root).Hooks().Failures.push_back({call, result, times});
}

size_t CallLog::Count(const std::string& method) const {
    size_t n = 0;
    for (const CallEntry& e : FEntries)
        if (e.Method == method) ++n;
    return n;
}

std::vector<std::string> CallLog::Calls(const std::string& method) const {
    std::vector<std::string> calls;
    for (const CallEntry& e : FEntries)
        if (e.Method == method) calls.push_back(e.Text());
    return calls;
}

CallLog& GetCallLog(IDirect3DDevice9* device) {
    detail::TestHooks& hooks = Core(device).Hooks();
    hooks.Recording = true;
    return hooks.Log;
}

CallLog& GetCallLog(IDirect3D9* root) {
    detail::TestHooks& hooks = Core(root).Hooks();
    hooks.Recording = true;
    return hooks.Log;
}

Counters GetCounters(IDirect3DDevice9* device) { return Core(device).Counters(); }

void FlushState(IDirect3DDevice9* device) { Core(device).FlushState(); }

void WaitForTextureFills(IDirect3DDevice9* device) { Core(device).WaitForTextureFills(); }

void SetTextureFillBandHook(void (*hook)()) { gl::SetFillBandHook(hook); }
void SetTextureFillStorageHook(void (*hook)()) { gl::SetFillStorageHook(hook); }

Image ReadBack(IDirect3DDevice9* device, IDirect3DSurface9* surface) {
    Image image;
    D3DSURFACE_DESC desc;
    if (!surface || FAILED(surface->GetDesc(&desc))) return image;
    if (desc.Format != D3DFMT_X8R8G8B8 && desc.Format != D3DFMT_A8R8G8B8) return image;
    ComPtr<IDirect3DSurface9> copy;
    if (FAILED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                   copy.ReleaseAndGetAddressOf(), nullptr)))
        return image;
    if (FAILED(device->GetRenderTargetData(surface, copy.Get()))) return image;
    D3DLOCKED_RECT locked;
    if (FAILED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return image;
    image.Width = desc.Width;
    image.Height = desc.Height;
    image.Pixels.resize(size_t(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&image.Pixels[size_t(y) * desc.Width], static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch,
                    desc.Width * 4);
    copy->UnlockRect();
    return image;
}

ImagePresentTarget::ImagePresentTarget(UINT clientWidth, UINT clientHeight)
    : FWindow(WindowRegistry::Register(this)), FWidth(clientWidth), FHeight(clientHeight) {}

ImagePresentTarget::~ImagePresentTarget() { WindowRegistry::Unregister(FWindow); }

void ImagePresentTarget::GetClientSize(UINT& width, UINT& height) const {
    width = FWidth;
    height = FHeight;
}

void ImagePresentTarget::PresentImage(const ImageView& image, const RECT*) {
    ++FCount;
    FLast.Width = image.Width;
    FLast.Height = image.Height;
    FLast.Pixels.resize(size_t(image.Width) * image.Height);
    for (UINT y = 0; y < image.Height; ++y) {
        const auto* row = static_cast<const DWORD*>(
            static_cast<const void*>(static_cast<const BYTE*>(image.Bits) + size_t(y) * size_t(image.Pitch)));
        DWORD* out = &FLast.Pixels[size_t(y) * image.Width];
        for (UINT x = 0; x < image.Width; ++x) out[x] = row[x] | 0xFF000000u;
    }
}

}  // namespace zarn::ex9::testing
