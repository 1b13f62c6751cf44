#include "nodes/system/DesktopNodes.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/runtime/CoreSingletons.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumShutdownModes = nullptr;
TKEnumSubType* GEnumHarshnessModes = nullptr;

namespace {

constexpr std::int32_t KRampSize = 256;
const char* const KColorNames[3] = {"Red", "Green", "Blue"};

std::optional<TKGammaRamp> GStartupRamp;
// A gamma node set a ramp since start-up: the start-up one goes back at exit.
bool GRampTouched = false;

std::array<std::uint16_t, 256>& Channel(TKGammaRamp& Ramp, int Color) {
    return Color == 0 ? Ramp.Red : Color == 1 ? Ramp.Green : Ramp.Blue;
}

TKEnumSubType* CreateLockedEnum(const std::string& Name, const std::vector<std::string>& Entries,
                                std::int32_t Default) {
    auto* result = new TKEnumSubType(Name);
    result->AddStrings(Entries);
    result->SetDefaultIndex(Default);
    AllEnums()->RegisterEnum(result, true);
    return result;
}

// The ramp's channel Color on Pin as 0..1, 256 slices.
void RampToPin(TKGammaRamp& Ramp, int Color, TKBasicValuePin* Pin) {
    Pin->ForceSliceCount(KRampSize);
    for (std::int32_t i = 0; i < KRampSize; ++i) Pin->SetValue(i, Channel(Ramp, Color)[i] / 65535.0);
}

bool SetRamp(const TKGammaRamp& Ramp) {
    GRampTouched = true;
    return GetDisplayGamma().SetRamp(Ramp);
}

// "ShutDown" halts; anything unknown ends only the session.
TKPowerAction ActionOfShutdownMode(std::int32_t Ord) {
    switch (Ord) {
        case 1:
            return paHalt;
        case 2:
            return paPowerOff;
        case 3:
            return paReboot;
        default:
            return paLogOff;
    }
}

}  // namespace

void InitDesktopNodeTypes() {
    if (!GEnumShutdownModes)
        GEnumShutdownModes = CreateLockedEnum("Shutdown Modes", {"LogOff", "ShutDown", "PowerOff", "Reboot"}, 2);
    if (!GEnumHarshnessModes)
        GEnumHarshnessModes = CreateLockedEnum("Harshness Modes", {"GentlyAsk", "Force", "ForceIfHung"}, 2);
}

void FinalizeDesktopNodeTypes() {
    if (GStartupRamp && GRampTouched && !GetDisplayGamma().SetRamp(*GStartupRamp) && GLog)
        GLog->Message("Failed setting new Gamma");
    GStartupRamp.reset();
    GRampTouched = false;
    FreeRegisteredEnum(GEnumHarshnessModes);
    FreeRegisteredEnum(GEnumShutdownModes);
}

const TKGammaRamp& StartupGammaRamp() {
    if (!GStartupRamp) {
        TKGammaRamp ramp;
        GStartupRamp = GetDisplayGamma().GetRamp(ramp) ? ramp : IdentityGammaRamp();
    }
    return *GStartupRamp;
}

bool PerformPowerAction(TKObject* Source, TKPowerAction Action) {
    // Every power action is in the log, whatever asked for it.
    Source->LogWarningFmt("asking the system for %s", PowerActionName(Action));
    std::string error;
    if (GetSystemPower().Perform(Action, error)) return true;
    Source->LogErrorFmt("%s was refused: %s", PowerActionName(Action), error);
    return false;
}

// ---------------------------------------------------------------------------
// Icon

void TKDesktopIconNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Mess around with desktop icons");
}

TKDesktopIconNode::TKDesktopIconNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    XPin = TKDiffValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode);
    YPin = TKDiffValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode);
    IndexPin = TKValuePin::New(this, "Icon Index", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmNode);
    const TKPinMethod positions = ZK_PIN_METHOD(this, TKDesktopIconNode, EvaluatePositions);
    XOutPin = TKValuePin::New(this, "X out", positions, cmpdOutput, GValueReal, cmpsmNode);
    YOutPin = TKValuePin::New(this, "Y out", positions, cmpdOutput, GValueReal, cmpsmNode);
    CountPin = TKValuePin::New(this, "Number of Icons", ZK_PIN_METHOD(this, TKDesktopIconNode, EvaluateCount),
                               cmpdOutput, GValueIntegerMin1, cmpsmSingle);
}

// The desktop's icons belong to the file manager, and no other program may
// read or move them: there are no icons to move, and reading them fails as it
// does where the desktop's process cannot be reached.
void TKDesktopIconNode::EvaluatePositions(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    LogError("Didn't get access to the Desktop. Hmm...");
    // Once per evaluation: the positions keep what they held.
    XOutPin->SetEvaluated(false);
    YOutPin->SetEvaluated(false);
}

void TKDesktopIconNode::EvaluateCount(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    CountPin->SetValue(0, 0);
    CountPin->SetEvaluated(true);
}

// ---------------------------------------------------------------------------
// SetGammaRamp, GetGammaRamp

void TKSetGammaRampNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Set the displays gamma ramp. May not work on certain graphic cards.");
    Info.Access = cmaDesktop;
}

TKSetGammaRampNode::TKSetGammaRampNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKGammaRamp ramp = StartupGammaRamp();
    Applied = ramp;
    for (int c = 0; c < 3; ++c) {
        ColorPins[c] = TKDiffValuePin::New(this, KColorNames[c], TKPinMethod(), cmpdInput, GValueNormalized,
                                           cmpsmManual);
        RampToPin(ramp, c, ColorPins[c]);
    }
    ResetPin = TKDiffValuePin::New(this, "Reset", TKPinMethod(), cmpdInput, GValueBang, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKSetGammaRampNode, Frame));
}

void TKSetGammaRampNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    if (ResetPin->SliceCount > 0 && ResetPin->GetBoolean(0)) {
        Applied = StartupGammaRamp();
        if (!SetRamp(Applied)) LogMessage("Failed setting new Gamma");
        return;
    }
    if (!ColorPins[0]->Changed && !ColorPins[1]->Changed && !ColorPins[2]->Changed) return;
    TKGammaRamp ramp = StartupGammaRamp();
    for (int c = 0; c < 3; ++c) {
        TKDiffValuePin* pin = ColorPins[c];
        if (pin->SliceCount == 0) continue;
        for (std::int32_t i = 0; i < KRampSize; ++i) {
            const double v = pin->GetValue(i) * 65535;
            Channel(ramp, c)[i] =
                static_cast<std::uint16_t>(std::isnan(v) ? 0 : RoundHalfUp(std::clamp(v, 0.0, 65535.0)));
        }
    }
    // Pins refilled with the same ramp (at creation, or by a patch) change
    // nothing on the display.
    if (ramp == Applied) return;
    Applied = ramp;
    SetRamp(ramp);
}

void TKGetGammaRampNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Get the displays gamma ramp. May not work on certain graphic cards.");
}

TKGetGammaRampNode::TKGetGammaRampNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    StartupGammaRamp();
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKGetGammaRampNode, Evaluate);
    for (int c = 0; c < 3; ++c) {
        ColorPins[c] =
            TKDiffValuePin::New(this, KColorNames[c], evaluate, cmpdOutput, GValueNormalized, cmpsmManual);
        ColorPins[c]->ForceSliceCount(KRampSize);
    }
}

void TKGetGammaRampNode::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    TKGammaRamp ramp;
    const bool failing = !GetDisplayGamma().GetRamp(ramp);
    if (failing) {
        if (!ReadFailing) LogMessage("Failed getting Gamma");
        ramp = IdentityGammaRamp();
    }
    ReadFailing = failing;
    for (int c = 0; c < 3; ++c) {
        RampToPin(ramp, c, ColorPins[c]);
        ColorPins[c]->SetEvaluated(true);
    }
}

// ---------------------------------------------------------------------------
// SystemPower, MonitorPower, Shutdown

void TKPowerOffNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Switches off the power of your computer. Use with utmost caution");
    Info.Bugs = "Does not work on all systems";
    Info.Warnings = "powers off the machine";
    Info.Access = cmaPower;
}

TKPowerOffNode::TKPowerOffNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    PowerPin = TKDiffValuePin::New(this, "Turn off System Power (Take Care!)", TKPinMethod(), cmpdInput, GValueBang,
                                   cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKPowerOffNode, Frame));
}

void TKPowerOffNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const bool on = PowerPin->SliceCount > 0 && PowerPin->GetBoolean(0);
    if (!on) WaitForRelease = false;
    if (!on || !Armed || WaitForRelease) return;
    LogWarning("PowerOffNode is powering off the system");
    // A refused power-off leaves the node armed for the next bang.
    if (PerformPowerAction(this, paPowerOff))
        Armed = false;
    else
        WaitForRelease = true;
}

void TKMonitorPowerOffNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Switches off your monitor. Use with utmost caution");
    Info.Bugs = "After some milliseconds, the OS switches the monitor back on";
    Info.Access = cmaPower;
}

TKMonitorPowerOffNode::TKMonitorPowerOffNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    PowerPin = TKDiffValuePin::New(this, "Monitor Power (Take Care!)", TKPinMethod(), cmpdInput, GValueBooleanTrue,
                                   cmpsmNode);
    PowerPin->SetValue(0, 1);
    SetPrepareGraphHandler(ZK_METHOD(this, TKMonitorPowerOffNode, Frame));
}

void TKMonitorPowerOffNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    if (PowerPin->SliceCount == 0) return;
    const bool on = PowerPin->GetBoolean(0);
    if (on == LastOn) return;
    LastOn = on;
    LogWarning(on ? "MonitorPowerOffNode is restarting the monitor" : "MonitorPowerOffNode is powering off the monitor");
    GetMonitorPower().SetMonitorOn(on);
}

void TKShutDownNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "You can either log off the current user, shut down the system, or shut down and restart the "
                      "system.");
    Info.Bugs = "Force won't work on Windows XP (according to the windows api). use ForceIfHung instead.";
    Info.Warnings = "ends the session or powers off the machine";
    Info.Access = cmaPower;
}

TKShutDownNode::TKShutDownNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InitDesktopNodeTypes();
    ActionPin = TKEnumPin::New(this, "Action", TKPinMethod(), cmpdInput, GEnumShutdownModes, cmpsmNode);
    HarshnessPin =
        TKEnumPin::New(this, "Harshness to other Apps", TKPinMethod(), cmpdInput, GEnumHarshnessModes, cmpsmNode);
    DoItPin = TKValuePin::New(this, "Do it", TKPinMethod(), cmpdInput, GValueBang, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKShutDownNode, Frame));
}

void TKShutDownNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    if (DoItPin->SliceCount == 0 || !DoItPin->GetBoolean(0) || ActionPin->SliceCount == 0) return;
    // The session manager knows no harshness: it asks nobody, and it ends
    // every program of the session.
    PerformPowerAction(this, ActionOfShutdownMode(ActionPin->GetOrd(0)));
}

// ---------------------------------------------------------------------------
// Dudi

void TKDudiNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "makes your system invulnerable - handle with care!");
    Info.Access = cmaDesktop;
}

TKDudiNode::TKDudiNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    CtrlAltDeletePin =
        TKDiffValuePin::New(this, "Enable CtrlAltDelete", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmNode);
    AltTabPin = TKDiffValuePin::New(this, "Enable AltTab", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmNode);
    TaskManagerPin =
        TKDiffValuePin::New(this, "Enable Taskmanager", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmNode);
    TaskBarPin = TKDiffValuePin::New(this, "Show TaskBar", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmNode);
    KeepPin =
        TKDiffValuePin::New(this, "Keep Settings on Delete", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmNode);
    // The key combinations and the task switching belong to the desktop
    // session here, which no program can lock: there is no kiosk library,
    // none is ever looked for, and the node stays idle.
    LogMessage("WinLockDLL.dll could not be loaded");
}

}  // namespace zarn
