#include "nodes/system/ProgramControl.h"

#include <algorithm>
#include <cmath>

#include "core/node/Credits.h"
#include "core/node/Globals.h"
#include "core/patch/PatchFolder.h"
#include "core/pins/PinChanges.h"
#include "core/runtime/Clock.h"
#include "core/runtime/MainLoop.h"
#include "core/startup/CommandLine.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/system/ProcessPriority.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"
#include "utils/WritePath.h"

namespace zarn {

TKEnumSubType* GEnumLogSeverity = nullptr;
TKEnumSubType* GEnumTimeMode = nullptr;

const char* const GProgramWebsite = "http://zarn.example.org";
const char* const GProgramCopyright = "Copyright (c) the zarn developers";

namespace {

std::vector<std::string> ListOf(const TKStringList* List) {
    return List ? List->Strings() : std::vector<std::string>();
}

}  // namespace

// ---------------------------------------------------------------------------
// LogFile

void TKLogNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Configures the log file");
}

TKLogNode::TKLogNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    FileNamePin =
        TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, StringTypeLib()->LogFile, cmpsmSingle);
    ThresholdPin = TKEnumPin::New(this, "Threshold", TKPinMethod(), cmpdInput, GEnumLogSeverity, cmpsmSingle);
    EnsureLog();
    Sink = new TKFileLogSink(GLog);
    SetPrepareGraphHandler(ZK_METHOD(this, TKLogNode, Frame));
}

void TKLogNode::Destroy() {
    delete Sink;
    Sink = nullptr;
    TKNode::Destroy();
}

void TKLogNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    if (FirstSliceChanged(FileNamePin)) {
        // A log file is a file the patch writes: confined as every writer is.
        const std::string name = FileNamePin->GetString(0);
        std::string reason;
        if (!name.empty() && !IsWritePathAllowed(name, PatchFileFolder(this), &reason)) {
            LogErrorFmt("%s: not logging to \"%s\": %s", GetClassFullName(), name, reason);
            Sink->SetFileName("");
        } else {
            Sink->SetFileName(name);
        }
    }
    if (FirstSliceChanged(ThresholdPin)) {
        const std::int32_t ord = ThresholdPin->GetValidOrd(0);
        Sink->SetThreshold(static_cast<TKLogSeverity>(std::clamp<std::int32_t>(ord, cmlNone, cmlError)));
    }
}

// ---------------------------------------------------------------------------
// About

void TKAboutNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "create your own about dialog!");
}

TKAboutNode::TKAboutNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringSubType* text = StringTypeLib()->SingleLine;
    AuthorsPin = TKStringPin::New(this, "Authors", TKPinMethod(), cmpdOutput, text, cmpsmManual);
    CoauthorsPin = TKStringPin::New(this, "Coauthors", TKPinMethod(), cmpdOutput, text, cmpsmManual);
    CreditsPin = TKStringPin::New(this, "Credits", TKPinMethod(), cmpdOutput, text, cmpsmManual);
    VersionPin = TKStringPin::New(this, "Version", TKPinMethod(), cmpdOutput, text, cmpsmSingle);
    CompileDatePin =
        TKValuePin::New(this, "Compile Date", TKPinMethod(), cmpdOutput, GValueAbsoluteTime, cmpsmSingle);
    WebsitePin = TKStringPin::New(this, "Website", TKPinMethod(), cmpdOutput, text, cmpsmSingle);
    CopyrightPin = TKStringPin::New(this, "Copyright", TKPinMethod(), cmpdOutput, text, cmpsmSingle);

    AuthorsPin->SetStringArray(ListOf(GAuthors));
    CoauthorsPin->SetStringArray(ListOf(GCoauthors));
    if (GCredits) GCredits->Sort();
    CreditsPin->SetStringArray(ListOf(GCredits));
    std::string version;
    if (GGlobals) GGlobals->GetVersion(version);
    VersionPin->SetString(0, version);
    double created = 0;
    double modified = 0;
    double accessed = 0;
    if (GetFileTimes(ExecutablePath(), created, modified, accessed)) CompileDatePin->SetValue(0, modified);
    WebsitePin->SetString(0, GProgramWebsite);
    CopyrightPin->SetString(0, GProgramCopyright);
}

// ---------------------------------------------------------------------------
// MainLoop

void TKMainLoopNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Configure the mainloop");
}

TKMainLoopNode::TKMainLoopNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    ForegroundPin = TKDiffValuePin::New(this, "Maximum forground fps", TKPinMethod(), cmpdInput,
                                        GValueIntegerMin1Def120, cmpsmSingle);
    BackgroundPin = TKDiffValuePin::New(this, "Maximum background fpsS", TKPinMethod(), cmpdInput,
                                        GValueIntegerMin0Def30, cmpsmSingle);
    TimeModePin = TKEnumPin::New(this, "Time Mode", TKPinMethod(), cmpdInput, GEnumTimeMode, cmpsmSingle);
    ThreadPriorityPin = TKDiffValuePin::New(this, "AsyncThreadPriority", TKPinMethod(), cmpdInput,
                                            GValueIntegerDefMinus1, cmpsmSingle);
    CurrentFramePin =
        TKValuePin::New(this, "Current Frame", ZK_PIN_METHOD(this, TKMainLoopNode, EvaluateFrame), cmpdOutput,
                        GValueIntegerMin0, cmpsmSingle);
    // The program's frame, whatever a setting holds.
    KeepOutputCountsOfEmptyNode(*this);
    SetPrepareGraphHandler(ZK_METHOD(this, TKMainLoopNode, Frame));
}

void TKMainLoopNode::Destroy() {
    if (GGlobals) {
        GGlobals->ForegroundFramePeriod = 1.0 / 120.0;
        GGlobals->BackgroundFramePeriod = 1.0 / 30.0;
    }
    if (GMainloop) GMainloop->SetPeriod(1.0 / 120.0);
    TKNode::Destroy();
}

// A background rate of 0 gives an infinite period: no frames while the
// application is in the background. The clock's fixed step, which follows the
// loop period, then becomes 0 ticks rather than an infinite one.
void TKMainLoopNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    if (FirstSliceChanged(ForegroundPin) || FirstSliceChanged(BackgroundPin)) {
        EnsureGlobals();
        GGlobals->ForegroundFramePeriod = std::min(1.0 / ForegroundPin->GetValue(0), 2.0);
        const double background = 1.0 / BackgroundPin->GetValue(0);
        GGlobals->BackgroundFramePeriod = background < 0 ? 0 : background;
        GMainloop->SetPeriod(GGlobals->AppActive ? GGlobals->ForegroundFramePeriod
                                                 : GGlobals->BackgroundFramePeriod);
    }
    if (FirstSliceChanged(TimeModePin)) {
        switch (TimeModePin->GetValidOrd(0)) {
            case ctmRaw:
                GClock->SetTimeMode(ctmRaw);
                break;
            case ctmIncrement:
                GClock->SetTimeMode(ctmIncrement);
                break;
            default:
                GClock->SetTimeMode(ctmFiltered);
                break;
        }
    }
    if (FirstSliceChanged(ThreadPriorityPin)) {
        TKThreadPriority priority = tpNormal;
        switch (ThreadPriorityPin->GetInteger(0)) {
            case -2:
                priority = tpLowest;
                break;
            case -1:
                priority = tpLower;
                break;
            case 1:
                priority = tpHigher;
                break;
            case 2:
                priority = tpHighest;
                break;
            default:
                break;
        }
        if (IKAsyncThreadControl* thread = GetAsyncThreadControl()) thread->SetThreadPriority(priority);
    }
    UpdateAllOutputs();
}

void TKMainLoopNode::EvaluateFrame(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    CurrentFramePin->SetValue(0, static_cast<double>(GClock->FrameCount));
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// Boost

void TKPriorityBoostNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Sets zarn\xB4s priority in the systems. On NT systems you must have PROCESS_SET_INFORMATION "
        "rights to "
        "set the priority");
}

TKPriorityBoostNode::TKPriorityBoostNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    EnabledPin = TKValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueInteger, cmpsmSingle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKPriorityBoostNode, Frame));
}

void TKPriorityBoostNode::Destroy() {
    ApplyLevel(0);
    TKNode::Destroy();
}

void TKPriorityBoostNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    if (EnabledPin->SliceCount > 0) ApplyLevel(EnabledPin->GetInteger(0));
}

void TKPriorityBoostNode::ApplyLevel(std::int32_t Level) {
    if (Level == LastLevel) return;
    LastLevel = Level;
    const TKPriorityLevel level = Level == -1 ? plIdle : Level == 1 ? plHigh : plNormal;
    std::string note;
    // Raising the priority needs a privilege most users lack: the refusal,
    // or what was done in place of the level, is logged against the node and
    // the program goes on.
    if (!GetProcessPriority().SetPriority(level, note)) {
        LogWarningFmt("Boost: the system refused priority level %d: %s", Level, note);
    } else if (!note.empty()) {
        LogWarningFmt("Boost: priority level %d: %s", Level, note);
    }
}

// ---------------------------------------------------------------------------
// DoQuit

void TKQuitNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Banging this node is the same as selecting Quit in the menu");
}

TKQuitNode::TKQuitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    QuitPin = TKDiffValuePin::New(this, "Quit ZARN", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKQuitNode, Frame));
}

void TKQuitNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    if (!Armed || QuitPin->SliceCount == 0 || !QuitPin->GetBoolean(0)) return;
    LogWarning("QuitNode is quitting the program");
    Armed = 0;
    ExecuteQuit(this);
}

// ---------------------------------------------------------------------------
// OnOpen, OnActivate, OnQuit

TKBangNode::TKBangNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    BangPin = TKValuePin::New(this, "Bang", ZK_PIN_METHOD(this, TKBangNode, EvaluateBang), cmpdOutput,
                              GValueBang, cmpsmSingle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKBangNode, Frame));
}

void TKBangNode::Frame(void*, const TKVariant&) { UpdateAllOutputs(); }

void TKBangNode::EvaluateBang(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    BangPin->SetValue(0, Pending ? 1 : 0);
    Pending = 0;
    OutputsRangeUpdated(From, To);
}

void TKOnOpenNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Bangs once, when the patch is loaded");
}

TKOnOpenNode::TKOnOpenNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKBangNode(Class, ParentPatch, NodeId) {
    Pending = 1;
}

void TKOnActivateNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Bangs once, when zarn gets activated");
}

TKOnActivateNode::TKOnActivateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKBangNode(Class, ParentPatch, NodeId) {
    EnsureApplication();
    GApplication->OnActivate.Subscribe(ZK_METHOD(this, TKBangNode, Arm));
}

void TKOnActivateNode::Destroy() {
    if (GApplication) GApplication->OnActivate.Unsubscribe(ZK_METHOD(this, TKBangNode, Arm));
    TKBangNode::Destroy();
}

void TKOnQuitNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Bangs once, when the program is about to quit");
}

TKOnQuitNode::TKOnQuitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKBangNode(Class, ParentPatch, NodeId) {
    EnsureApplication();
    GApplication->OnQuit.Subscribe(ZK_METHOD(this, TKBangNode, Arm));
}

void TKOnQuitNode::Destroy() {
    if (GApplication) GApplication->OnQuit.Unsubscribe(ZK_METHOD(this, TKBangNode, Arm));
    TKBangNode::Destroy();
}

// ---------------------------------------------------------------------------
// OnResume

void TKOnResumeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Bangs once when your computer resumes from standby or hibernation");
}

TKOnResumeNode::TKOnResumeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    BangPin = EventPin(TKDiffValuePin::New(this, "Bang", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmSingle));
    EnsureApplication();
    GApplication->OnResume.Subscribe(ZK_METHOD(this, TKOnResumeNode, Resumed));
    SetPrepareGraphHandler(ZK_METHOD(this, TKOnResumeNode, Frame));
}

void TKOnResumeNode::Destroy() {
    if (GApplication) GApplication->OnResume.Unsubscribe(ZK_METHOD(this, TKOnResumeNode, Resumed));
    TKNode::Destroy();
}

void TKOnResumeNode::Frame(void*, const TKVariant&) {
    BangPin->SetValue(0, Pending ? 1 : 0);
    Pending = 0;
    UpdateAllOutputs();
    OutputsRangeUpdated(0, BangPin->SliceCount - 1);
}

// ---------------------------------------------------------------------------
// Finally

void TKFinallyNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Bangs once, when the program is about to quit");
}

TKFinallyNode::TKFinallyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    FinallyPin = TKDiffValuePin::New(this, "Finally", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    EnsureGlobals();
    ++GGlobals->PendingFinallyCount;
    SetPrepareGraphHandler(ZK_METHOD(this, TKFinallyNode, Frame));
}

void TKFinallyNode::Destroy() {
    if (Armed && GGlobals) --GGlobals->PendingFinallyCount;
    Armed = 0;
    TKNode::Destroy();
}

void TKFinallyNode::Frame(void*, const TKVariant&) {
    UpdateInputs(0, SliceCount - 1);
    if (!Armed || FinallyPin->SliceCount == 0 || !FinallyPin->GetBoolean(0)) return;
    --GGlobals->PendingFinallyCount;
    Armed = 0;
}

// ---------------------------------------------------------------------------
// Args

void TKCommandLineNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Gives access to the commandline parameters");
    Info.Bugs = "Doesn't update the last parameters name for the pin name";
}

TKCommandLineNode::TKCommandLineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringSubType* text = StringTypeLib()->SingleLine;
    AcceptPin = TKDiffValuePin::New(this, "Accept new arguments", TKPinMethod(), cmpdInput, GValueBooleanTrue,
                                    cmpsmSingle);
    ParametersPin = TKStringPin::New(this, "/ seperated Parameters",
                                     ZK_PIN_METHOD(this, TKCommandLineNode, ParametersChanged),
                                     cmpdConfiguration, text, cmpsmSingle);
    ExeNamePin = TKStringPin::New(this, "Exename", TKPinMethod(), cmpdOutput, text, cmpsmSingle);
    ArgumentsPin = TKStringPin::New(this, "Arguments", TKPinMethod(), cmpdOutput, text, cmpsmManual);
    // The template is listed nowhere; its clones are the parameter pins.
    ArgumentsPin->SetEntryVisibility(0, 0);

    ExeNamePin->SetString(0, ExecutablePath());
    ExeNamePin->SetEvaluated(true);
    EnsureGlobals();
    GGlobals->OnCommandLineChanged.Subscribe(ZK_METHOD(this, TKCommandLineNode, CommandLineChanged));
    KeepOutputCountsOfEmptyNode(*this);
}

void TKCommandLineNode::Destroy() {
    if (GGlobals)
        GGlobals->OnCommandLineChanged.Unsubscribe(ZK_METHOD(this, TKCommandLineNode, CommandLineChanged));
    ParameterPins.clear();
    TKNode::Destroy();
}

std::vector<std::string> TKCommandLineNode::ParseParameterNames(const std::string& Text) {
    std::vector<std::string> names;
    if (CountOccurrences(Text, "/") == 0) return names;
    std::string rest = CopyAfter(TrimBlanks(Text), "/");
    // Each "/" starts a name; the text between two of them is kept as it is.
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = rest.find('/', start);
        names.push_back("/" +
                        rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return names;
}

void TKCommandLineNode::ParametersChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    const std::string text = ParametersPin->SliceCount > 0 ? ParametersPin->GetString(0) : std::string();
    const std::int32_t count = CountOccurrences(text, "/");
    ParameterNames = ParseParameterNames(text);
    SetParameterPinCount(count);
    if (count > 0) ReadArguments();
}

// Pins beyond Count go; new pins take the name of their index, or "Errorneus
// Name " and the index when there is none; pins already there keep theirs.
void TKCommandLineNode::SetParameterPinCount(std::int32_t Count) {
    while (static_cast<std::int32_t>(ParameterPins.size()) > Count) {
        TKStringPin* pin = ParameterPins.back();
        ParameterPins.pop_back();
        pin->Free();
    }
    for (auto i = static_cast<std::int32_t>(ParameterPins.size()); i < Count; ++i) {
        auto* pin = static_cast<TKStringPin*>(ArgumentsPin->CreateLike(this, ArgumentsPin));
        const auto index = static_cast<std::size_t>(i);
        pin->SetEntryName(
            0, index < ParameterNames.size() ? ParameterNames[index] : Format("Errorneus Name %d", i));
        pin->SetEntryVisibility(0, 3);
        pin->GroupIndex = i;
        ParameterPins.push_back(pin);
    }
}

void TKCommandLineNode::CommandLineChanged(void*, const TKVariant&) { ReadArguments(); }

void TKCommandLineNode::ReadArguments() {
    AcceptPin->Update(true);
    if (AcceptPin->SliceCount == 0 || !AcceptPin->GetBoolean(0)) return;
    for (std::size_t i = 0; i < ParameterPins.size(); ++i) {
        // The names read are the current list's; a pin keeps the name it was
        // created with (the node's known shortcoming).
        const std::string name = i < ParameterNames.size() ? ParameterNames[i] : ParameterPins[i]->GetName();
        TKStringList arguments;
        if (GCommandLine) GCommandLine->HasSwitch(name, &arguments);
        ParameterPins[i]->SetStringArray(arguments.Strings());
    }
    for (TKStringPin* pin : ParameterPins) pin->SetEvaluated(true);
}

}  // namespace zarn
