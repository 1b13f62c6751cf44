#include "nodes/system/ShellNodes.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/devices/ToneOutput.h"
#include "nodes/system/SystemServices.h"
#include "utils/Errors.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"
#include "utils/WinUtils.h"

namespace zarn {

TKEnumSubType* GEnumSystemSounds = nullptr;

namespace {

std::mutex GWaitClockLock;
std::function<double()> GWaitClock;

std::function<double()> WaitClock() {
    std::lock_guard lock(GWaitClockLock);
    return GWaitClock;
}

}  // namespace

void InitShellNodeTypes() {
    if (!GEnumSystemSounds) {
        GEnumSystemSounds = new TKEnumSubType("SystemSounds");
        GEnumSystemSounds->AddStrings(
            {"StandardBeep", "SystemAsterisk", "SystemExclamation", "SystemHand", "SystemQuestion", "OK"});
        GEnumSystemSounds->SetDefaultIndex(0);
        AllEnums()->RegisterEnum(GEnumSystemSounds, true);
    }
}

void FinalizeShellNodeTypes() {
    FreeRegisteredEnum(GEnumSystemSounds);
}

std::string ShellResultText(int Code) {
    switch (Code) {
        case 0:
            return "ShellExecute: The operating system is out of memory or resources";
        case 2:
            return "The specified file was not found";
        case 3:
            return "The specified path was not found";
        case 5:
            return "The operating system denied access to the specified file";
        case 8:
            return "There was not enough memory to complete the operation";
        case 11:
            return "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image)";
        case 26:
            return "A sharing violation occurred";
        case 27:
            return "The filename association is incomplete or invalid";
        case 28:
            return "The DDE transaction could not be completed because the request timed out";
        case 29:
            return "The DDE transaction failed";
        case 30:
            return "The DDE transaction could not be completed because other DDE transactions were being processed";
        case 31:
            return "There is no application associated with the given filename extension";
        case 32:
            return "The specified dynamic-link library was not found";
        default:
            return Code > 32 ? "OK" : "unknown error";
    }
}

void SetShellWaitClock(std::function<double()> Now) {
    std::lock_guard lock(GWaitClockLock);
    GWaitClock = std::move(Now);
}

// ---------------------------------------------------------------------------
// ShellExecute

void TKShellExecuteNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Execute a specified file.");
    Info.Warnings = "starts programs named by its input";
    Info.Access = cmaShell;
}

TKShellExecuteNode::TKShellExecuteNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InitShellNodeTypes();
    FilePin = TKStringPin::New(this, "File", TKPinMethod(), cmpdInput, StringTypeLib()->ExecutableFile, cmpsmNode);
    ArgumentsPin = TKStringPin::New(this, "Commandline Arguments", TKPinMethod(), cmpdInput,
                                    StringTypeLib()->Multiline, cmpsmNode);
    ShowPin = TKDiffValuePin::New(this, "Show Window", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmNode);
    BlockPin =
        TKDiffValuePin::New(this, "Block until finished", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    ExecutePin = TKDiffValuePin::New(this, "Do Execute", TKPinMethod(), cmpdInput, GValueBang, cmpsmNode);
    ResultPin =
        TKStringPin::New(this, "Result", TKPinMethod(), cmpdOutput, StringTypeLib()->SingleLine, cmpsmManual);
    SetPrepareGraphHandler(ZK_METHOD(this, TKShellExecuteNode, Frame));
}

std::string TKShellExecuteNode::Execute(const std::string& File, const std::string& Arguments, bool Show,
                                        bool Block) {
    // Every command line started is in the log (a warning, so the default
    // log shows it): a patch opened from a file runs this on its first frame.
    LogWarning("ShellExecute starts \"" + File + "\"" + (Arguments.empty() ? "" : " " + Arguments));
    const std::vector<std::string> args = SplitWindowsCommandLine(Arguments);
    if (!Block) return ShellResultText(ShellExecuteProgram(File, args, Show));
    // Waiting for the program is what the pin asks for; a long wait is only
    // said in the log.
    TKWaitWatch watch;
    watch.Now = WaitClock();
    watch.OnLongWait = [this, &File] {
        LogWarningFmt("ShellExecute: still waiting for \"%s\" after 5 s (\"Block until finished\" holds the frame)",
                      File);
    };
    // The program runs in its own folder, so a relative name must not be
    // taken from there a second time.
    const std::string program = File.find('/') == std::string::npos ? File : MakeAbsolutePath(File, "");
    const TKRunResult run = RunAndWaitResult(program, args, ExtractFilePath(program), watch);
    if (!run.Started) return ShellResultText(ShellCodeOfErrno(run.StartError));
    return run.ExitCode == 0 ? "OK" : "Return Code " + std::to_string(run.ExitCode);
}

void TKShellExecuteNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::int32_t n = CombineSliceCounts(FilePin->SliceCount, ArgumentsPin->SliceCount);
    ResultPin->SetSliceCount(n);
    if (ExecutePin->SliceCount == 0) return;
    const bool block = BlockPin->SliceCount > 0 && BlockPin->GetBoolean(0);
    for (std::int32_t i = 0; i < n; ++i) {
        if (!ExecutePin->GetBoolean(i)) continue;
        const bool show = ShowPin->SliceCount > 0 && ShowPin->GetBoolean(i);
        ResultPin->SetString(
            i, Execute(TrimBlanks(FilePin->GetString(i)), TrimBlanks(ArgumentsPin->GetString(i)), show, block));
    }
}

// ---------------------------------------------------------------------------
// MessageBeep

void TKMessageBeepNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Calls the windows-api function MessageBeep.");
}

TKMessageBeepNode::TKMessageBeepNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InitShellNodeTypes();
    BeepPin = TKDiffValuePin::New(this, "DoBeep", TKPinMethod(), cmpdInput, GValueBang, cmpsmNode);
    SoundPin = TKEnumPin::New(this, "Sound", TKPinMethod(), cmpdInput, GEnumSystemSounds, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKMessageBeepNode, Frame));
}

void TKMessageBeepNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::int32_t n = CombineSliceCounts(BeepPin->SliceCount, SoundPin->SliceCount);
    for (std::int32_t i = 0; i < n; ++i) {
        if (!BeepPin->GetBoolean(i)) continue;
        // An ordinal outside the list rings the standard beep.
        const std::int32_t ord = SoundPin->GetOrd(i);
        GetBell().Ring(ord >= ssStandardBeep && ord <= ssOK ? static_cast<TKSystemSound>(ord) : ssStandardBeep);
    }
}

// ---------------------------------------------------------------------------
// Beep

void TKBeepNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Calls the windows-api function Beep.");
    Info.Warnings = "The underlying windowscall is blocking!";
}

TKBeepNode::TKBeepNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    BeepPin = TKDiffValuePin::New(this, "DoBeep", TKPinMethod(), cmpdInput, GValueBang, cmpsmNode);
    FrequencyPin = TKValuePin::New(this, "Frequency", TKPinMethod(), cmpdInput, GValueAudioFrequency, cmpsmNode);
    DurationPin = TKValuePin::New(this, "Duration", TKPinMethod(), cmpdInput, GValueTimeDef1, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKBeepNode, Frame));
}

void TKBeepNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::int32_t n = CombineSliceCounts(BeepPin->SliceCount, FrequencyPin->SliceCount);
    if (DurationPin->SliceCount == 0) return;
    for (std::int32_t i = 0; i < n; ++i) {
        if (!BeepPin->GetBoolean(i)) continue;
        const double frequency = FrequencyPin->GetValue(i);
        const double ms = DurationPin->GetValue(i) * 1000;
        if (!std::isfinite(frequency) || !std::isfinite(ms)) continue;
        // Halves of a millisecond go to the even one (the default rounding mode).
        const double duration = std::nearbyint(ms);
        ToneOutput().Tone(frequency > 0 ? std::round(frequency) : 0,
                          duration <= 0 ? 0 : duration >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(duration));
    }
}

// ---------------------------------------------------------------------------
// LocalInfo

void TKLocalInfoNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Retrieve windows localeinfo");
}

TKLocalInfoNode::TKLocalInfoNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    CountryPin = TKStringPin::New(this, "Country", ZK_PIN_METHOD(this, TKLocalInfoNode, Evaluate), cmpdOutput,
                                  StringTypeLib()->SingleLine, cmpsmSingle);
}

void TKLocalInfoNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    CountryPin->SetString(0, UserCountryName());
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// Eject

void TKEjectCD::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Open and Close a CD/DVD Drive.");
    Info.Bugs = "Now is blocking everything. Should be threaded.";
}

TKEjectCD::TKEjectCD(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    EjectPin = TKDiffValuePin::New(this, "Eject", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmNode);
    LetterPin =
        TKStringPin::New(this, "Drive Letter", TKPinMethod(), cmpdInput, StringTypeLib()->DriveLetter, cmpsmNode);
    SetPrepareGraphHandler(ZK_METHOD(this, TKEjectCD, Frame));
}

void TKEjectCD::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    if (EjectPin->SliceCount == 0 || LetterPin->SliceCount == 0) return;
    const std::int32_t n = GetSliceCount();
    for (std::int32_t i = 0; i < n; ++i) {
        if (!EjectPin->IsSliceChanged(i)) continue;
        const std::string text = LetterPin->GetString(i);
        std::string letter;
        if (!text.empty()) letter = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))));
        bool cannotOpen = false;
        std::string error;
        if (!GetDriveTray().SetDoor(letter, EjectPin->GetBoolean(i), cannotOpen, error))
            throw EKError(cannotOpen ? "Cannot open CDAUDIO-Device " + error : error);
    }
}

}  // namespace zarn
