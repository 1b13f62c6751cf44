#include "nodes/geometry/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/geometry/AttractorNodes.h"
#include "nodes/geometry/Delaunay.h"
#include "nodes/geometry/GridNodes.h"
#include "nodes/geometry/LineNodes.h"
#include "nodes/geometry/PerlinNoise.h"
#include "nodes/geometry/QuaternionNodes.h"
#include "nodes/geometry/VectorNodes.h"
#include "nodes/values/UnitEnums.h"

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

void InitQuaternionNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKQuatMultiply>();
    GNodeFactory->Register<TKQuatSlerp>();
    GNodeFactory->Register<TKQuatFromAxisAngle>();
    GNodeFactory->Register<TKQuatFromAxisAngleVector>();
    GNodeFactory->Register<TKQuatToAxisAngle>();
    GNodeFactory->Register<TKQuatToAxisAngleVector>();
    GNodeFactory->Register<TKQuatFromEuler>();
    GNodeFactory->Register<TKQuatFromEulerVector>();
    GNodeFactory->Register<TKQuatRotatePoint>();
    GNodeFactory->Register<TKQuatRotatePointVector>();
    GNodeFactory->Register<TKQuatJoin>();
    GNodeFactory->Register<TKQuatSplit>();
    CreateUnitEnum<TKSlerpMode>(GEnumQuaternionSlerpMode, "Quaternion Slerp Mode", 0);
}

void FinalizeQuaternionNodes() { FreeUnitEnum(GEnumQuaternionSlerpMode); }

void InitAttractorNodes() {
    EnsureCoreSingletons();
    if (!GEnumAttractorParameters)
        GEnumAttractorParameters =
            PublishNamedEnum("Attractor Parameters", {"Once Per Attractor", "For Each Dimension"});
    GNodeFactory->Register<TKAttractorNode>();
    GNodeFactory->Register<TKAttractor2dNode>();
    GNodeFactory->Register<TKAttractorSelfNode>();
    GNodeFactory->Register<TKHeadingNode>();
}

void FinalizeAttractorNodes() { FreeUnitEnum(GEnumAttractorParameters); }

void InitGridNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKAspectRatioGridSplitNode>();
    GNodeFactory->Register<TKGridSplitNode>();
    GNodeFactory->Register<TKGridPickNode>();
}

void InitLineNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKConnectAllNode>();
    GNodeFactory->Register<TKConnectNode>();
    GNodeFactory->Register<TKHullNode>();
    GNodeFactory->Register<TKTravellingSalesmanNode>();
}

void InitDelaunayNodes() {
    EnsureCoreSingletons();
    CreateUnitEnum<TKDelaunayMethod>(GEnumDelaunayMethod, "DelaunayMethod", 0);
    CreateUnitEnum<TKDelaunayBorderMode>(GEnumDelaunayBorder, "DelaunayBorder", 0);
    GNodeFactory->Register<TKDelaunayNode2d>();
    GNodeFactory->Register<TKDelaunayIndicesNode2d>();
}

void FinalizeDelaunayNodes() {
    FreeUnitEnum(GEnumDelaunayBorder);
    FreeUnitEnum(GEnumDelaunayMethod);
}

void InitPerlinNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKPerlinNoise3d>();
    GNodeFactory->Register<TKPerlinNoise2d>();
}

}  // namespace zarn
