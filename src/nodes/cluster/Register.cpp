#include "nodes/cluster/Register.h"

#include "core/runtime/CoreSingletons.h"
#include "nodes/cluster/ClusterNodes.h"
#ifdef ZARN_CLUSTER_HAS_GDI
#include "nodes/cluster/ClusterDebugNodes.h"
#endif

namespace zarn {

void InitClusterNodes() {
    EnsureCoreSingletons();
    InitBoygroupNodes();
#ifdef ZARN_CLUSTER_HAS_GDI
    InitClusterDebugNodes();
#endif
}

void FinalizeClusterNodes() { FinalizeBoygroupNodes(); }

}  // namespace zarn
