#pragma once

namespace zarn {

// The string nodes' unit: their enumerations, then their node classes in order.
void InitStringNodes();
void FinalizeStringNodes();

}  // namespace zarn
