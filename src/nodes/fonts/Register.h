// The font information nodes' unit: registers GlyphInfo (String) and
// TextMetrics (String) with the node factory. Called from the program's unit table.
#pragma once

namespace zarn {

void InitFontNodes();

}  // namespace zarn
