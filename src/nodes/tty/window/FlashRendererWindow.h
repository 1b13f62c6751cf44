// The window of Renderer (Flash): a renderer window with "Flash" in its caption. With
// no Flash player on this platform it shows nothing but its background.
//
// GUI thread only.
#pragma once

#include "nodes/rendering/window/RendererWindow.h"
#include "nodes/tty/FlashRenderer.h"

namespace zarn {

// The component factory of Renderer (Flash): registered by the program and the tools
// that show renderers; unregistered before the units finalize.
void RegisterFlashRendererWindow();
void UnregisterFlashRendererWindow();

}  // namespace zarn
