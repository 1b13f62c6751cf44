// Where a node's window is, written back into the patch: what the user does
// to a window (moves it, sizes it) becomes an edit action of every patch the
// node lies in (the root patch's own window: of the patch factory), so it is
// undoable and saved with the patch. Patch windows, node windows and renderer
// windows all store their place this way.
#pragma once

#include <cstdint>

#include "core/node/Node.h"

namespace zarn {

// Window bounds are stored at a fixed 15 twips per pixel, whatever the screen.
inline constexpr std::int32_t KWindowTwips = 15;

// Stores the client rectangle (pixels) as Node's window bounds.
void StoreNodeWindowBounds(TKBigNode* Node, std::int32_t Left, std::int32_t Top, std::int32_t Width,
                           std::int32_t Height);

}  // namespace zarn
