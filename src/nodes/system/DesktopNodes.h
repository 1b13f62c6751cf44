// Desktop, display and power nodes: the desktop's icons (which belong to the
// file manager: no program may move them here), the display's gamma ramp, the
// monitor's and the machine's power, and the kiosk switches (which no
// program can take on this system). The machine's power goes through the
// power service the program registers; tools and tests have a silent one.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "nodes/system/SystemServices.h"

namespace zarn {

// "Shutdown Modes": LogOff, ShutDown, PowerOff, Reboot (default PowerOff).
// "Harshness Modes": GentlyAsk, Force, ForceIfHung (default ForceIfHung).
extern TKEnumSubType* GEnumShutdownModes;
extern TKEnumSubType* GEnumHarshnessModes;
void InitDesktopNodeTypes();
// Sets the ramp found at start-up back when a gamma node changed it.
void FinalizeDesktopNodeTypes();

// The ramp the display had when a gamma node first looked (the identity ramp
// when it could not be read).
const TKGammaRamp& StartupGammaRamp();

class TKDesktopIconNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Icon"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDesktopIconNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluatePositions(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Flags);
    void EvaluateCount(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Flags);

    TKDiffValuePin* XPin;
    TKDiffValuePin* YPin;
    TKValuePin* IndexPin;
    TKValuePin* XOutPin;
    TKValuePin* YOutPin;
    TKValuePin* CountPin;
};

class TKSetGammaRampNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SetGammaRamp"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool IsSingleton(const TKNodeClass&) { return true; }
    TKSetGammaRampNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* ColorPins[3];
    TKDiffValuePin* ResetPin;
    // The ramp this node last set (the start-up one at first).
    TKGammaRamp Applied;
};

class TKGetGammaRampNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GetGammaRamp"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGetGammaRampNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Flags);

    TKDiffValuePin* ColorPins[3];
    // The display's ramp could not be read in the last evaluation: the
    // failure is logged when it starts, not in every frame it lasts.
    bool ReadFailing = false;
};

class TKPowerOffNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SystemPower"; }
    static std::string GetCategory(const TKNodeClass&) { return "System"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKPowerOffNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* PowerPin;
    // Cleared once the machine accepted the power-off.
    bool Armed = true;
    // A refused call is tried again on the next bang, not while this one holds.
    bool WaitForRelease = false;
};

class TKMonitorPowerOffNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MonitorPower"; }
    static std::string GetCategory(const TKNodeClass&) { return "System"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMonitorPowerOffNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* PowerPin;
    bool LastOn = true;
};

class TKShutDownNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Shutdown"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKShutDownNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKEnumPin* ActionPin;
    TKEnumPin* HarshnessPin;
    TKValuePin* DoItPin;
};

class TKDudiNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Dudi"; }
    static std::string GetCategory(const TKNodeClass&) { return "Windows"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool IsSingleton(const TKNodeClass&) { return true; }
    TKDudiNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKDiffValuePin* CtrlAltDeletePin;
    TKDiffValuePin* AltTabPin;
    TKDiffValuePin* TaskManagerPin;
    TKDiffValuePin* TaskBarPin;
    TKDiffValuePin* KeepPin;
};

// Performs Action through the registered power service, logging the request
// (a warning, so the default log shows it) and a refusal with the service's
// reason; true when the service accepted it.
bool PerformPowerAction(TKObject* Source, TKPowerAction Action);

}  // namespace zarn
