#pragma once

namespace zarn {

// The keyboard, mouse, cursor, window and statistics nodes' unit.
void InitWindowsNodes();
void FinalizeWindowsNodes();

}  // namespace zarn
