// Where a node's window is, written back into the patch: what the user does
// to a window (moves it, sizes it) becomes an edit action of every patch the
// node lies in (the root patch's own window: of the patch factory), so it is
// undoable and saved with the patch. Patch windows, node windows and renderer
// windows all store their place this way.
#pragma once

#include <cstdint>

#include "core/node/Node.h"

class QWidget;

namespace zarn {

// Window bounds are stored at a fixed 15 twips per pixel, whatever the screen.
inline constexpr std::int32_t KWindowTwips = 15;

// Whether a move or size of the top-level Window reported now can be the
// user's: nobody moves a window that is not on the screen yet, so what the
// window manager does to it before it first shows (its placement, a frame
// put around it) is where the window opens, no change of a patch.
bool UserCanPlace(const QWidget* Window);

// Stores the client rectangle (pixels) as Node's window bounds.
void StoreNodeWindowBounds(TKBigNode* Node, std::int32_t Left, std::int32_t Top, std::int32_t Width,
                           std::int32_t Height);

}  // namespace zarn
