#pragma once

namespace zarn {

// The time and astronomy nodes' unit (and TimeToString).
void InitTimeNodes();

}  // namespace zarn
