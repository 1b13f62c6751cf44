// The OpenGL 3.3 core backend of ex9. Every render target and depth surface is OpenGL
// storage attached to framebuffer objects; system-memory surfaces live in CPU memory;
// presenting reads the back buffer back into memory for a PresentTarget.
#pragma once

#include <memory>

#include "platform/gfx/ex9/Adapters.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn::ex9::gl {

// A root object on OpenGL. It starts EGL on first use (capabilities asked or a device
// made); where no OpenGL 3.3 core context can be had, making a device fails with
// D3DERR_NOTAVAILABLE. Adapters: the given provider, else one headless 1920 x 1080
// adapter on monitor 0.
IDirect3D9* CreateGlDirect3D(std::shared_ptr<AdapterProvider> adapters);

// For tests (see testing::SetTextureFillBandHook): called by every device's
// texture filler before each band it sends (null: nothing).
void SetFillBandHook(void (*hook)());
// For tests (see testing::SetTextureFillStorageHook): called by every device's
// texture filler before it sets a texture's storage aside (null: nothing).
void SetFillStorageHook(void (*hook)());

}  // namespace zarn::ex9::gl
