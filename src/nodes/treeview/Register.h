// The tree view nodes' unit: registers TreeView (String) and TreeView (String
// Advanced) with the node factory. Called from the program's unit table.
#pragma once

namespace zarn {

void InitTreeViewNodes();

}  // namespace zarn
