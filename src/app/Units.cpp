#include "app/Units.h"

#include <cstddef>
#include <span>
#include <vector>

#include "app/ProgramArguments.h"
#include "core/runtime/Clock.h"
#include "core/patch/Converter.h"
#include "core/patch/Undo.h"
#include "core/generic/Register.h"
#include "core/startup/CommandLine.h"
#include "core/runtime/CoreSingletons.h"
#include "cluster/ClusterSystem.h"
#include "core/node/Credits.h"
#include "core/runtime/Events.h"
#include "core/node/Globals.h"
#include "core/input/InputObjects.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/node/NodeFactory.h"
#include "core/patch/PatchFactory.h"
#include "core/startup/Startup.h"
#include "core/startup/StartupLog.h"
#include "core/types/ColorSubType.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/SubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/animation/Register.h"
#include "nodes/color/Register.h"
#include "nodes/devices/MidiPorts.h"
#include "nodes/devices/Register.h"
#include "nodes/geometry/Register.h"
#include "nodes/strings/Register.h"
#include "nodes/ex9/Register.h"
#include "nodes/math/Register.h"
#include "nodes/media/Register.h"
#include "nodes/physics/Register.h"
#include "nodes/spreads/Register.h"
#include "nodes/strings/Register.h"
#include "nodes/animation/Register.h"
#include "nodes/time/Register.h"
#include "nodes/files/Register.h"
#include "nodes/network/Register.h"
#include "nodes/system/Register.h"
#include "nodes/treeview/Register.h"
#include "nodes/fonts/Register.h"
#include "nodes/xml/Register.h"
#ifdef ZARN_HAS_GDI
#include "nodes/gdi/Register.h"
#endif
#ifdef ZARN_HAS_HTML
#include "nodes/html/HTMLRenderers.h"
#endif
#ifdef ZARN_HAS_TTY
#include "nodes/tty/FlashRenderer.h"
#include "nodes/tty/TTYNodes.h"
#endif
#ifdef ZARN_HAS_WINDOWS_NODES
#include "nodes/windows/Register.h"
#endif
#include "nodes/cluster/Register.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {

// The start-up unit: floating-point exceptions stay masked for the whole
// process; the command line (with Args.txt) is read first, and the start-up
// log is written to a file only with "/logstartup".
void InitStartup() {
    MaskFPUExceptions();
    TKCommandLine* commandLine = EnsureCommandLine();
    commandLine->Parse(TKCommandLine::MakeCommandLine(ProgramArgc(), ProgramArgv()), true);
    CreateStartupLog(commandLine->HasSwitch("/logstartup"));
    commandLine->FlushStartupMessages();
    RunStartup(GetStartupPlatform(), std::vector<std::string>(ProgramArgv(), ProgramArgv() + ProgramArgc()));
}

// The registries of sub-types outlive every table that fills them: they are
// freed last, after the enumerations and value sub-types that sit in them.
void InitTypeRegistries() {}
void FinalizeTypeRegistries() {
    FreeStringTypeLib();
    FreeAllStringSubtypes();
    FreeAllEnums();
}

void FinalizeStartup() {
    DestroyStartupLog();
    DestroyCommandLine();
}

// The order of the program's units. Utilities need no initialization; the
// start-up unit comes first so that every later "creating G..." reaches the
// start-up log; the sub-type tables follow the core singletons they need;
// the last unit makes sure the core singletons exist.
constexpr TKUnit KUnits[] = {
    {"Startup", &InitStartup, &FinalizeStartup, false},
    {"Events", &CheckEvents, nullptr},
    {"Clock", &EnsureGClock, &DestroyGClock},
    {"MainLoop", &EnsureMainLoop, &DestroyMainLoop},
    {"Log", &EnsureLog, &DestroyLog},
    // GNetworkSystem and GGlobalBoyGroup, before any network exists.
    {"Cluster", &InitClusterUnit, &FinalizeClusterUnit},
    {"TypeRegistries", &InitTypeRegistries, &FinalizeTypeRegistries},
    {"NodeTypes", &InitNodeTypes, &FinalizeNodeTypes},
    {"ValueTypes", &InitValueTypes, &FinalizeValueTypes},
    {"BasicEnums", &InitBasicEnums, &FinalizeBasicEnums},
    {"NodeFactory", &EnsureNodeFactory, &DestroyNodeFactory},
    {"Globals", &EnsureGlobals, &DestroyGlobals},
    {"Credits", &InitCredits, &FinalizeCredits},
    {"CoreSingletons", &EnsureCoreSingletons, nullptr},
    {"Input", &InitInputObjects, &FinalizeInputObjects},
    {"ColorTypes", &InitColorTypes, &FinalizeColorTypes},
    {"SystemEnums", &InitSystemEnums, &FinalizeSystemEnums},
    {"FileVersionConverter", &RegisterFileVersionConverter, nullptr},
    // Before the patches: the MIDI nodes still listening when the patches
    // go at exit find their ports.
    {"MidiPorts", &InitMidiPorts, &FinalizeMidiPorts},
    {"PatchFactory", &InitPatchFactory, &FinalizePatchFactory},
    {"Undo", &InitUndo, &DestroyUndo},
    {"MathNodes", &InitMathNodes, nullptr},
    {"SpreadNodes", &InitSpreadNodes, &FinalizeSpreadNodes},
    {"StringEnumNodes", &InitStringEnumNodes, &FinalizeStringEnumNodes},
    {"ValueEnumNodes", &InitValueEnumNodes, nullptr},
    {"NodeNodes", &InitNodeNodes, nullptr},
    {"IONodes", &InitIONodes, &FinalizeIONodes},
    {"SendReceiveNodes", &InitSendReceiveNodes, &FinalizeSendReceiveNodes},
    {"ColorNodes", &InitColorNodes, &FinalizeColorNodes},
    {"GeometryNodes", &InitGeometryNodes, nullptr},
    {"Ex9Utils", &InitEx9Utils, &FinalizeEx9Utils},
    {"Ex9Nodes", &InitEx9Nodes, &FinalizeEx9Nodes},
    {"DirectShowNodes", &InitDirectShowNodes, &FinalizeDirectShowNodes},
#ifdef ZARN_HAS_GDI
    {"GDINodes", &InitGDINodes, &FinalizeGDINodes},
#endif
#ifdef ZARN_HAS_TTY
    {"TTYNodes", &InitTTYNodes, &FinalizeTTYNodes},
    {"FlashNodes", &InitFlashNodes, &FinalizeFlashNodes},
#endif
#ifdef ZARN_HAS_HTML
    {"HTMLNodes", &InitHTMLNodes, &FinalizeHTMLNodes},
#endif
#ifdef ZARN_HAS_WINDOWS_NODES
    {"WindowsNodes", &InitWindowsNodes, &FinalizeWindowsNodes},
#endif
    {"ClusterNodes", &InitClusterNodes, &FinalizeClusterNodes},
    {"SystemNodes", &InitSystemNodes, &FinalizeSystemNodes},
    {"DeviceNodes", &InitDeviceNodes, &FinalizeDeviceNodes},
    {"FileNodes", &InitFileNodes, &FinalizeFileNodes},
    {"NetworkNodes", &InitNetworkNodes, &FinalizeNetworkNodes},
    {"TreeViewNodes", &InitTreeViewNodes, nullptr},
    {"FontNodes", &InitFontNodes, nullptr},
    {"XmlNodes", &InitXmlNodes, &FinalizeXmlNodes},
    {"StringNodes", &InitStringNodes, &FinalizeStringNodes},
    {"AnimationNodes", &InitAnimationNodes, &FinalizeAnimationNodes},
    {"TimeNodes", &InitTimeNodes, nullptr},
    {"RangeNodes", &InitRangeNodes, &FinalizeRangeNodes},
    {"LogicStateNodes", &InitLogicStateNodes, &FinalizeLogicStateNodes},
    {"SwitchNodes", &InitSwitchNodes, nullptr},
    {"SliceAccessNodes", &InitSliceAccessNodes, nullptr},
    {"IntegerNodes", &InitIntegerNodes, &FinalizeIntegerNodes},
    {"PaletteNodes", &InitPaletteNodes, &FinalizePaletteNodes},
    {"QuaternionNodes", &InitQuaternionNodes, &FinalizeQuaternionNodes},
    {"AttractorNodes", &InitAttractorNodes, &FinalizeAttractorNodes},
    {"GridNodes", &InitGridNodes, nullptr},
    {"LineNodes", &InitLineNodes, nullptr},
    {"DelaunayNodes", &InitDelaunayNodes, &FinalizeDelaunayNodes},
    {"BSplineNode", &InitBSplineNode, &FinalizeBSplineNode},
    {"PerlinNodes", &InitPerlinNodes, nullptr},
    {"PhysicsNodes", &InitPhysicsNodes, &FinalizePhysicsNodes},
    {"ExprNode", &InitExprNode, nullptr},
    {"ComplexNodes", &InitComplexNodes, &FinalizeComplexNodes},
    {"DFTNode", &InitDFTNode, nullptr},
    {"SolverNodes", &InitSolverNodes, nullptr},
};

constexpr std::size_t KUnitCount = sizeof(KUnits) / sizeof(KUnits[0]);

// The units initialized so far, in order (a headless run leaves some out).
std::vector<const TKUnit*> GInitialized;

}  // namespace

void InitUnits(TKUnitSet Set, std::span<const TKUnit> Tail) {
    try {
        for (const std::span<const TKUnit> units : {std::span<const TKUnit>(KUnits, KUnitCount), Tail})
            for (const TKUnit& unit : units) {
                if (Set == usHeadless && !unit.Headless) continue;
                unit.Initialize();
                GInitialized.push_back(&unit);
                // A second start that handed its files to the running
                // instance ends right after the start-up unit: the node
                // libraries, fonts and devices it would start (seconds of
                // work) are never used.
                if (!GRunApplication) return;
            }
    } catch (...) {
        FinalizeUnits();
        throw;
    }
}

void FinalizeUnits() {
    while (!GInitialized.empty()) {
        const TKUnit* unit = GInitialized.back();
        GInitialized.pop_back();
        if (unit->Finalize) unit->Finalize();
    }
}

void ClosePatchLayer() {
    if (!GMainloop || !GPatchFactory) return;
    if (IKQuitTarget* layer = GMainloop->GetQuitTarget()) {
        layer->CloseAllPatches();
        layer->FreePatchLayer();
    }
}

}  // namespace zarn
