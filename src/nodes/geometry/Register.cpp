#include "nodes/geometry/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/geometry/VectorNodes.h"

namespace zarn {

void InitGeometryNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKPointsToVector2d>();
    GNodeFactory->Register<TKVectorToPoints2d>();
    GNodeFactory->Register<TKCartesian3d>();
    GNodeFactory->Register<TKPolar3d>();
    GNodeFactory->Register<TKMovingTriad3d>();
    GNodeFactory->Register<TKMovingTriad3dVector>();
    GNodeFactory->Register<TKVector3dSplit>();
    GNodeFactory->Register<TKVector3dJoin>();
    GNodeFactory->Register<TKVector4dNormalize>();
    GNodeFactory->Register<TKVector4dNormalizeVector>();
    GNodeFactory->Register<TKVector3dNormalize>();
    GNodeFactory->Register<TKVector3dNormalizeVector>();
    GNodeFactory->Register<TKVector3dCross>();
    GNodeFactory->Register<TKVector3dDot>();
    GNodeFactory->Register<TKVector2dSplit>();
    GNodeFactory->Register<TKVector2dJoin>();
    GNodeFactory->Register<TKVector4dSplit>();
    GNodeFactory->Register<TKVector4dJoin>();
}

}  // namespace zarn
