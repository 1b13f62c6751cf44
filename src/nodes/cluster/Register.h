// The cluster's node family: Boygroup (ZARN Server / Client) and, with the
// GDI renderer, Graph (Debug) and NetworkStatus (Debug).
#pragma once

namespace zarn {

void InitClusterNodes();
void FinalizeClusterNodes();

}  // namespace zarn
