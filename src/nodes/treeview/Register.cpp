#include "nodes/treeview/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/treeview/TreeView.h"

namespace zarn {

void InitTreeViewNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKTreeViewNode>();
    GNodeFactory->Register<TKFoldedTreeViewNode>();
}

}  // namespace zarn
