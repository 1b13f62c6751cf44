#pragma once

namespace zarn {

// The animation nodes' unit.
void InitAnimationNodes();

}  // namespace zarn
