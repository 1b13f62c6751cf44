#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/gfx/ex9/Adapters.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/detail/Core.h"
#include "platform/gfx/ex9/fake/FakeBackend.h"
#include "platform/gfx/ex9/gl/GlBackend.h"

namespace zarn::ex9 {

namespace {
std::atomic<Backend> GBackend{Backend::Default};

Backend ChosenBackend() {
    Backend b = GBackend.load();
    if (b != Backend::Default) return b;
    const char* name = std::getenv("ZARN_EX9_BACKEND");
    if (name && std::strcmp(name, "fake") == 0) return Backend::Fake;
    return Backend::Gl;
}
}  // namespace

void SetBackend(Backend backend) { GBackend = backend; }

HRESULT StartDirect3D(IDirect3D9* root) {
    detail::RootCore* core = root ? detail::AsRoot(root) : nullptr;
    return core ? core->Start() : D3DERR_INVALIDCALL;
}

IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
    if ((SDKVersion & 0x7FFFFFFFu) != D3D_SDK_VERSION) return nullptr;
    std::shared_ptr<AdapterProvider> adapters = GetAdapterProvider();
    return ChosenBackend() == Backend::Fake ? fake::CreateFakeDirect3D(std::move(adapters))
                                            : gl::CreateGlDirect3D(std::move(adapters));
}

}  // namespace zarn::ex9
