#include "nodes/system/Register.h"

#include <string>
#include <vector>

#include "core/runtime/CoreSingletons.h"
#include "core/node/NodeFactory.h"
#include "core/types/EnumSubType.h"
#include "nodes/system/AudioMixer.h"
#include "nodes/system/DesktopNodes.h"
#include "nodes/system/PatchControl.h"
#include "nodes/system/ProgramControl.h"
#include "nodes/system/ShellNodes.h"

namespace zarn {

namespace {

TKEnumSubType* CreateEnum(const std::string& Name, const std::vector<std::string>& Entries,
                          std::int32_t Default) {
    auto* result = new TKEnumSubType(Name);
    result->AddStrings(Entries);
    result->SetDefaultIndex(Default);
    AllEnums()->RegisterEnum(result, true);
    return result;
}

void FreeEnum(TKEnumSubType*& Enum) { FreeRegisteredEnum(Enum); }

}  // namespace

void InitSystemNodes() {
    EnsureCoreSingletons();
    if (!GEnumLogSeverity)
        GEnumLogSeverity =
            CreateEnum("Log Severity", {"None", "Debug", "Message", "Warning", "Error"}, cmlMessage);
    if (!GEnumTimeMode) GEnumTimeMode = CreateEnum("TimeMode", {"Raw", "Filtered", "Increment"}, 0);

    GNodeFactory->Register<TKLogNode>();
    GNodeFactory->Register<TKAboutNode>();
    GNodeFactory->Register<TKMainLoopNode>();
    GNodeFactory->Register<TKPriorityBoostNode>();
    GNodeFactory->Register<TKQuitNode>();
    GNodeFactory->Register<TKOnOpenNode>();
    GNodeFactory->Register<TKOnActivateNode>();
    GNodeFactory->Register<TKOnQuitNode>();
    GNodeFactory->Register<TKFinallyNode>();
    GNodeFactory->Register<TKCommandLineNode>();
    GNodeFactory->Register<TKOnResumeNode>();

    InitPatchControlTypes();
    GNodeFactory->Register<TKCreateNode>();
    GNodeFactory->Register<TKDeleteNode>();
    GNodeFactory->Register<TKGetPatchNode>();
    GNodeFactory->Register<TKSetPatchNode>();
    GNodeFactory->Register<TKAliasNode>();
    GNodeFactory->Register<TKSelfNode>();
    GNodeFactory->Register<TKGetPatchComponentModeNode>();
    GNodeFactory->Register<TKSetPatchComponentModeNode>();

    InitShellNodeTypes();
    GNodeFactory->Register<TKShellExecuteNode>();
    GNodeFactory->Register<TKMessageBeepNode>();
    GNodeFactory->Register<TKBeepNode>();
    GNodeFactory->Register<TKLocalInfoNode>();
    GNodeFactory->Register<TKEjectCD>();

    InitDesktopNodeTypes();
    GNodeFactory->Register<TKDesktopIconNode>();
    GNodeFactory->Register<TKSetGammaRampNode>();
    GNodeFactory->Register<TKGetGammaRampNode>();
    GNodeFactory->Register<TKPowerOffNode>();
    GNodeFactory->Register<TKMonitorPowerOffNode>();
    GNodeFactory->Register<TKShutDownNode>();
    GNodeFactory->Register<TKDudiNode>();

    InitAudioMixerTypes();
    GNodeFactory->Register<TKAudioMixerNode>();
    GNodeFactory->Register<TKRecordSelectNode>();
}

void FinalizeSystemNodes() {
    FinalizePatchControlTypes();
    FinalizeShellNodeTypes();
    FinalizeDesktopNodeTypes();
    FinalizeAudioMixerTypes();
    FreeEnum(GEnumTimeMode);
    FreeEnum(GEnumLogSeverity);
}

}  // namespace zarn
