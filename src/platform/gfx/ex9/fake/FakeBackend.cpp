#include "platform/gfx/ex9/fake/FakeBackend.h"

#include <cstring>
#include <vector>

#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9/detail/Core.h"

namespace zarn::ex9::fake {

namespace {

using detail::DeviceCore;
using detail::RootCore;
using detail::SurfaceCore;
using detail::SurfaceSpec;

class FakeSurface : public SurfaceCore {
public:
    FakeSurface(DeviceCore* device, const D3DSURFACE_DESC& desc, const SurfaceSpec& spec)
        : SurfaceCore(device, desc, spec) {
        if (!spec.Container) Memory.assign(size_t(FormatBytes(desc.Format, desc.Width, desc.Height)), 0);
    }

    // A level surface's pixels are the level's CPU copy.
    std::vector<BYTE>& Pixels() {
        return Spec().Container ? Spec().Container->Levels[Spec().LevelIndex].Memory : Memory;
    }
    BYTE* PixelAddress(LONG x, LONG y) {
        return Pixels().data() + size_t(y) * Pitch + size_t(x) * FindFormat(Desc().Format)->BytesPerBlock;
    }
};

class FakeDevice : public DeviceCore {
public:
    using DeviceCore::DeviceCore;

protected:
    ~FakeDevice() override = default;

    HRESULT BackendInitialize() override {
        Hooks().Recording = true;
        return D3D_OK;
    }

    HRESULT BackendNewSurface(const D3DSURFACE_DESC& desc, const SurfaceSpec& spec, SurfaceCore** surface) override {
        *surface = new FakeSurface(this, desc, spec);
        return D3D_OK;
    }

    void BackendClear(const RECT* rects, UINT count, DWORD flags, D3DCOLOR color, float, DWORD) override {
        FlushState();
        if (!(flags & D3DCLEAR_TARGET)) return;
        for (UINT i = 0; i < 4; ++i) {
            auto* target = static_cast<FakeSurface*>(Target(i));
            if (!target) continue;
            BYTE pixel[16];
            if (!PackColor(target->Desc().Format, color, pixel)) continue;
            const UINT size = FindFormat(target->Desc().Format)->BytesPerBlock;
            for (UINT r = 0; r < count; ++r)
                for (LONG y = rects[r].top; y < rects[r].bottom; ++y)
                    for (LONG x = rects[r].left; x < rects[r].right; ++x)
                        std::memcpy(target->PixelAddress(x, y), pixel, size);
        }
    }

    HRESULT BackendReadSurface(SurfaceCore* source, SurfaceCore* dest) override {
        dest->Memory = static_cast<FakeSurface*>(source)->Pixels();
        return D3D_OK;
    }

    // Nearest-pixel copy through the colour of each pixel (the fake does not filter);
    // depth surfaces are copied whole.
    HRESULT BackendStretch(SurfaceCore* source, const RECT& sr, SurfaceCore* dest, const RECT& dr,
                           D3DTEXTUREFILTERTYPE) override {
        if (source->IsDepth()) {
            static_cast<FakeSurface*>(dest)->Pixels() = static_cast<FakeSurface*>(source)->Pixels();
            return D3D_OK;
        }
        auto* s = static_cast<FakeSurface*>(source);
        auto* d = static_cast<FakeSurface*>(dest);
        const LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
        const LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
        for (LONG y = 0; y < dh; ++y)
            for (LONG x = 0; x < dw; ++x) {
                D3DCOLOR c;
                const LONG sx = sr.left + x * sw / dw, sy = sr.top + y * sh / dh;
                if (!UnpackColor(s->Desc().Format, s->PixelAddress(sx, sy), c)) return D3D_OK;
                PackColor(d->Desc().Format, c, d->PixelAddress(dr.left + x, dr.top + y));
            }
        return D3D_OK;
    }

    void BackendPresent(SurfaceCore* backBuffer, const RECT& source, PresentTarget& target,
                        const RECT* destRect) override {
        auto* bb = static_cast<FakeSurface*>(backBuffer);
        const UINT width = UINT(source.right - source.left), height = UINT(source.bottom - source.top);
        FPresentPixels.resize(size_t(width) * height);
        for (UINT y = 0; y < height; ++y)
            for (UINT x = 0; x < width; ++x) {
                D3DCOLOR c = 0;
                UnpackColor(bb->Desc().Format, bb->PixelAddress(source.left + LONG(x), source.top + LONG(y)), c);
                FPresentPixels[size_t(y) * width + x] = c;
            }
        target.PresentImage({width, height, INT(width * 4), FPresentPixels.data()}, destRect);
    }

    void BackendFlushState() override {}
    void BackendShutdown() override {}
    HRESULT BackendNewBuffer(detail::BufferCore&) override { return D3D_OK; }
    void BackendUploadBuffer(detail::BufferCore&, UINT, UINT, bool) override {}
    HRESULT BackendNewTexture(detail::TextureCore& texture) override {
        for (const detail::TextureLevel& level : texture.Levels) Counters().TextureBytesAllocated += level.Memory.size();
        return D3D_OK;
    }
    void BackendUploadTexture(detail::TextureCore&, UINT, const D3DBOX&) override {}
    HRESULT BackendNewLevelSurface(detail::TextureCore&, const D3DSURFACE_DESC& desc, const SurfaceSpec& spec,
                                   SurfaceCore** surface) override {
        *surface = new FakeSurface(this, desc, spec);
        return D3D_OK;
    }
    // The fake draws nothing: the call log and the counters show the draws.
    void BackendDraw(const detail::DrawCall&) override { FlushState(); }
    // No compiler here: the stages link when every varying the pixel stage reads is one
    // the vertex stage writes, with the same type.
    void BackendNewProgram(detail::ProgramCore& program) override {
        program.Linked = 1;
        for (const std::string& declaration : Declared(program.Glsl[1], "in "))
            if (declaration.find(" ex9_v_") != std::string::npos && !Declares(program.Glsl[0], "out ", declaration)) {
                program.Linked = 0;
                program.Log += "pixel input '" + declaration + "' is not written by the vertex stage\n";
            }
    }

private:
    // "<type> <name>" of the lines declaring "<qualifier><type> <name>;".
    static std::vector<std::string> Declared(const std::string& glsl, const std::string& qualifier) {
        std::vector<std::string> declarations;
        size_t at = 0;
        while ((at = glsl.find("\n" + qualifier, at)) != std::string::npos) {
            const size_t begin = at + 1 + qualifier.size();
            const size_t end = glsl.find(';', begin);
            if (end == std::string::npos) break;
            declarations.push_back(glsl.substr(begin, end - begin));
            at = end;
        }
        return declarations;
    }
    static bool Declares(const std::string& glsl, const std::string& qualifier, const std::string& name) {
        for (const std::string& n : Declared(glsl, qualifier))
            if (n == name) return true;
        return false;
    }
    std::vector<DWORD> FPresentPixels;
};

class FakeRoot : public RootCore {
public:
    explicit FakeRoot(std::shared_ptr<AdapterProvider> adapters) : RootCore(std::move(adapters)) {
        Hooks().Recording = true;
    }

protected:
    CapsLimits BackendLimits() override { return CapsLimits{}; }
    DeviceCore* NewDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags) override {
        return new FakeDevice(this, adapter, type, focus, flags);
    }
};

}  // namespace

IDirect3D9* CreateFakeDirect3D(std::shared_ptr<AdapterProvider> adapters) {
    if (!adapters)
        adapters = std::make_shared<FixedAdapterProvider>(
            std::vector<AdapterInfo>{StandardAdapter(0)});
    return new FakeRoot(std::move(adapters));
}

}  // namespace zarn::ex9::fake
