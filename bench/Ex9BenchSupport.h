// What the benchmarks of ex9 nodes share: the units they need on the OpenGL backend,
// headless, set up once for the run (whatever an earlier benchmark set up stays).
#pragma once

#include <cstdlib>

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/Register.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn::bench {

inline void EnsureEx9Units() {
    unsetenv("DISPLAY");
    EnsureCoreSingletons();
    InitValueTypes();
    InitBasicEnums();
    InitColorTypes();
    ex9::SetBackend(ex9::Backend::Gl);
    InitEx9Utils();
    if (!GNodeFactory->CanCreate("Renderer (EX9)")) InitEx9Nodes();
}

// The same on the recording fake backend, with the system enumerations, for the
// renderers whose own pictures are measured (GDI, TTY) rather than the device's.
inline void EnsureFakeEx9Units() {
    EnsureCoreSingletons();
    InitValueTypes();
    InitBasicEnums();
    InitColorTypes();
    InitSystemEnums();
    ex9::SetBackend(ex9::Backend::Fake);
    InitEx9Utils();
    if (!GNodeFactory->CanCreate("Renderer (EX9)")) InitEx9Nodes();
}

}  // namespace zarn::bench
