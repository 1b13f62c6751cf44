#include "nodes/fonts/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/fonts/FontInfoNodes.h"

namespace zarn {

void InitFontNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKGlyphInfoNode>();
    GNodeFactory->Register<TKTextMetricsNode>();
}

}  // namespace zarn
