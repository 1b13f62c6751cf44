// Apart from the rest of the fixed-function code: the effect compiler's helper
// process, which gives translated shaders these locations, links only this.
#include "platform/gfx/ex9/gl/FixedFunction.h"

namespace zarn::ex9::gl {

int AttributeLocation(BYTE usage, BYTE usageIndex) {
    switch (usage) {
        case D3DDECLUSAGE_POSITION:
        case D3DDECLUSAGE_POSITIONT: return usageIndex == 0 ? 0 : -1;
        case D3DDECLUSAGE_NORMAL: return usageIndex == 0 ? 1 : -1;
        case D3DDECLUSAGE_COLOR: return usageIndex < 2 ? 2 + usageIndex : -1;
        case D3DDECLUSAGE_TEXCOORD: return usageIndex < 8 ? 4 + usageIndex : -1;
        case D3DDECLUSAGE_PSIZE: return usageIndex == 0 ? 12 : -1;
        case D3DDECLUSAGE_BLENDWEIGHT: return usageIndex == 0 ? 13 : -1;
        case D3DDECLUSAGE_BLENDINDICES: return usageIndex == 0 ? 14 : -1;
        case D3DDECLUSAGE_TANGENT: return usageIndex == 0 ? 15 : -1;
        default: return -1;
    }
}

}  // namespace zarn::ex9::gl
