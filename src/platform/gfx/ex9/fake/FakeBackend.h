// The fake backend of ex9: the same objects and rules with no OpenGL. Every call is
// recorded (testing::GetCallLog), surfaces keep their pixels in memory (clears fill
// them, copies and presents read them), failures can be scripted and lost devices
// simulated. The rendering code's logic over device calls is tested on it.
#pragma once

#include <memory>

#include "platform/gfx/ex9/Adapters.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn::ex9::fake {

// A root object recording its calls. Adapters: the given provider, else one standard
// 1920 x 1080 adapter on monitor 0.
IDirect3D9* CreateFakeDirect3D(std::shared_ptr<AdapterProvider> adapters);

}  // namespace zarn::ex9::fake
