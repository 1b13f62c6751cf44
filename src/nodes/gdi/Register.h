// The GDI unit: interface ids and sub-types, the GDI enumerations, Renderer (GDI), the
// GDI groups and the drawing nodes.
#pragma once

namespace zarn {

void InitGDINodes();
void FinalizeGDINodes();

}  // namespace zarn
