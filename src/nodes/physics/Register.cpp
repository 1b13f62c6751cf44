#include "nodes/physics/Register.h"

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/physics/PhysicsNodes.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

void InitPhysicsNodes() {
    EnsureCoreSingletons();
    if (!GODEWorld) {
        dInitODE2(0);
        GODEWorld = new TKODEWorld();
    }
    CreateUnitEnum<TKSolverMethod>(GEnumSolverMethod, "SolverMethod", 0);
    if (!GGeomInSubType) GGeomInSubType = new TKNodeSubType({}, {&IKODEGeom::IID}, "-> Geom");
    if (!GGeomOutSubType) GGeomOutSubType = new TKNodeSubType({&IKODEGeom::IID}, {}, "Geom ->");
    GNodeFactory->Register<TKODEWorldNode>();
    GNodeFactory->Register<TKODEBodyNode>();
    GNodeFactory->Register<TKODEBoxNode>();
    GNodeFactory->Register<TKODESphereNode>();
    GNodeFactory->Register<TKODECylinderNode>();
    GNodeFactory->Register<TKODECCylinderNode>();
    GNodeFactory->Register<TKODEPlaneNode>();
}

void FinalizePhysicsNodes() {
    delete GGeomOutSubType;
    delete GGeomInSubType;
    GGeomOutSubType = GGeomInSubType = nullptr;
    FreeUnitEnum(GEnumSolverMethod);
    if (GODEWorld) {
        delete GODEWorld;
        GODEWorld = nullptr;
        dCloseODE();
    }
}

}  // namespace zarn
