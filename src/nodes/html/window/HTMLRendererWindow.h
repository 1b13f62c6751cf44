// The windows of Renderer (HTML String) and Renderer (HTML URL): a renderer window
// whose client area holds a web browser (QtWebEngine), the node's
// IKHTMLRendererWindow.
//
// The String window ("HTML") shows page texts against their base and cancels every
// navigation after that, keeping the address as the clicked link. The URL window
// ("HTML Renderer 2") opens addresses, reads the page's forms once it is
// interactive, on every load progress and, through a web channel, whenever the
// page changes, and fills and submits forms by script.
//
// Page scripts may open no windows; page texts and remote pages may read no file:
// addresses; the URL window follows no link to a file: address. Every window has a
// browser profile of its own that keeps nothing on disk. The browser's own scripts
// (snapshots, setting fields) run in a world of their own, out of the page's reach.
//
// GUI thread only.
#pragma once

#include "nodes/html/HTMLRenderers.h"
#include "nodes/rendering/window/RendererWindow.h"

namespace zarn {

// The component factories of both HTML renderers: registered by the program and
// the tools that show renderers; unregistered before the units finalize.
void RegisterHTMLRendererWindows();
void UnregisterHTMLRendererWindows();

}  // namespace zarn
