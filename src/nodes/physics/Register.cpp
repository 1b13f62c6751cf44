#include "nodes/physics/Register.h"

#include <cstdarg>
#include <cstdio>

#include "core/node/NodeFactory.h"
#include "core/runtime/Log.h"
#include "utils/Errors.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/physics/PhysicsNodes.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

namespace {

std::string EngineText(int Number, const char* Message, va_list Args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, Message, Args);
    return "ODE " + std::to_string(Number) + ": " + text;
}

// The engine's own failures (its assertions, errors) abort the process when
// the handler returns. The values nodes pass are kept in the engine's ranges;
// should it fail anyway, the failure goes into the log and unwinds into the
// node's evaluation, which logs it too, and the frame goes on.
[[noreturn]] void EngineFailed(int Number, const char* Message, va_list Args) {
    const std::string text = EngineText(Number, Message, Args);
    if (GLog) GLog->Error(text);
    throw EKError(text);
}

void EngineMessage(int Number, const char* Message, va_list Args) {
    if (GLog) GLog->Warning(EngineText(Number, Message, Args));
}

}  // namespace

void InitPhysicsNodes() {
    EnsureCoreSingletons();
    if (!GODEWorld) {
        dInitODE2(0);
        dSetErrorHandler(&EngineFailed);
        dSetDebugHandler(&EngineFailed);
        dSetMessageHandler(&EngineMessage);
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
        dSetErrorHandler(nullptr);
        dSetDebugHandler(nullptr);
        dSetMessageHandler(nullptr);
    }
}

}  // namespace zarn
