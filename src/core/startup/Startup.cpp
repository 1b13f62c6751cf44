#include "core/startup/Startup.h"

#include <filesystem>

#include "core/node/Globals.h"
#include "core/node/NodeFactory.h"
#include "core/patch/PatchCommands.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/XmlTree.h"
#include "core/runtime/Log.h"
#include "core/startup/CommandLine.h"
#include "core/startup/FileAssociation.h"
#include "core/startup/StartupLog.h"
#include "utils/AnsiText.h"
#include "utils/Errors.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

bool GRunApplication = true;
int GStartupExitCode = 0;

namespace {

// No system behind it: the only instance, OpenGL assumed, no windows.
class TKNullStartupPlatform final : public IKStartupPlatform {
public:
    bool ClaimInstance() override { return true; }
    TKHandOverResult HandOver(const TKHandOver&) override { return TKHandOverResult::horNotReached; }
    bool HasOpenGL33() override { return true; }
    void ShowError(const std::string&) override {}
    void ShowWarning(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
    void CreateSplash() override {}
    void NotifyFileAssociationsChanged(const std::string&) override {}
};

TKNullStartupPlatform GNullStartupPlatform;
IKStartupPlatform* GStartupPlatform = nullptr;

constexpr const char* KNoAdminText =
    "Could not register the .znp filetype. Seems you are no admin.\r\n"
    "Never mind. There are more important things in life...";

// The arguments after the program path (as the system gave them), blank
// separated, for a message: in memory's form, line breaks escaped, and cut short after KArgumentsTextMax
// characters.
constexpr std::size_t KArgumentsTextMax = 300;
std::string ArgumentsText(const std::vector<std::string>& Argv) {
    std::string text;
    for (std::size_t i = 1; i < Argv.size(); ++i) {
        if (i > 1) text += ' ';
        text += EscapeLineBreaks(Utf8ToAnsi(Argv[i]));
        if (text.size() > KArgumentsTextMax) {
            text.resize(KArgumentsTextMax);
            return text + " ... (" + std::to_string(Argv.size() - 1) + " arguments in all)";
        }
    }
    return text;
}

// Single instance. True when start-up goes on in this process.
bool CheckSingleInstance(IKStartupPlatform& Platform, const std::vector<std::string>& Argv) {
    // With "/allowmultiple" the channel is still claimed when it is free, so
    // that later starts hand their files to this instance.
    const bool claimed = Platform.ClaimInstance();
    if (claimed || GCommandLine->HasSwitch("/allowmultiple")) return true;

    StartupLogAdd(
        "Quitting due to other instance of zarn already running. Start with commandline parameter "
        "/allowmultiple to allow multiple instances of zarn to run simultaneously");
    TKHandOver handOver;
    std::error_code error;
    handOver.WorkingDirectory = std::filesystem::current_path(error).string();
    handOver.Arguments = Argv;
    GRunApplication = false;
    const TKHandOverResult result = Platform.HandOver(handOver);
    if (result == TKHandOverResult::horAcknowledged) {
        GStartupExitCode = 0;
        return false;
    }
    // The files must not get lost without a word: the user hears what became
    // of them, in a text of bounded length whatever the arguments.
    std::string text;
    switch (result) {
        case TKHandOverResult::horTooLarge:
            // Say the limit that was hit: the count of texts or their size.
            if (handOver.Arguments.size() + 1 > KHandOverMaxTexts)
                text = "zarn is already running, but these are too many arguments to hand over (" +
                       std::to_string(Argv.size()) + " arguments; at most " +
                       std::to_string(KHandOverMaxTexts - 1) + "). Nothing was handed over.";
            else
                text = "zarn is already running, but these arguments are too long to hand over (" +
                       std::to_string(HandOverSize(handOver)) + " bytes in " + std::to_string(Argv.size()) +
                       " arguments; at most " + std::to_string(KHandOverMaxBytes) +
                       " bytes). Nothing was handed over.";
            break;
        case TKHandOverResult::horUnconfirmed:
            text =
                "zarn is already running, but it did not confirm that it took the arguments.\r\n"
                "It may still open them, so check before starting again: " +
                ArgumentsText(Argv);
            break;
        default:
            text =
                "zarn is already running, but it did not answer.\r\nThese arguments were not handed over: " +
                ArgumentsText(Argv);
            break;
    }
    StartupLogAdd(text);
    Platform.ShowError(text);
    GStartupExitCode = 1;
    return false;
}

// The renderer needs OpenGL 3.3 core.
void CheckOpenGL(IKStartupPlatform& Platform) {
    if (Platform.HasOpenGL33()) return;
    StartupLogAdd("OpenGL 3.3 (or later) is not available!");
    Platform.ShowWarning(
        "OpenGL 3.3 (or later) is not available!\r\n"
        "zarn will still run, but you will probably some lack video/3d features.\r\n"
        "Install the latest graphics driver for your system.");
}

// Patch files open with this executable.
void CheckFileAssociation(IKStartupPlatform& Platform) {
    const std::string executable = ExecutablePath();
    const std::string dataFolder = UserDataFolder();
    TKFileAssociation association;
    try {
        if (dataFolder.empty()) throw EKError("no user data folder ($XDG_DATA_HOME, $HOME)");
        association = MakeFileAssociation(executable, dataFolder);
    } catch (const EKError& e) {
        // Nothing a user could do about it at every start: a log line, no box.
        StartupLogAdd(std::string("not registering .znp as filetype: ") + e.what());
        return;
    }
    if (FileAssociationIsCurrent(association)) return;
    StartupLogAdd("registering .znp as filetype associated with " + executable);
    try {
        WriteFileAssociation(association);
    } catch (const EKError& e) {
        StartupLogAdd(e.what());
        StartupLogAdd(KNoAdminText);
        Platform.ShowInformation(KNoAdminText);
        return;
    }
    // Only after a change: bringing the desktop's caches up to date runs
    // two programs, too slow for every start.
    Platform.NotifyFileAssociationsChanged(dataFolder);
}

}  // namespace

IKStartupPlatform& GetStartupPlatform() {
    return GStartupPlatform ? *GStartupPlatform : GNullStartupPlatform;
}
void SetStartupPlatform(IKStartupPlatform* Platform) { GStartupPlatform = Platform; }

void RunStartup(IKStartupPlatform& Platform, const std::vector<std::string>& Argv) {
    GRunApplication = true;
    GStartupExitCode = 0;
    EnsureCommandLine();
    if (!CheckSingleInstance(Platform, Argv)) return;

    // The flow-chart canvas and the media plug-ins come with the program and
    // with GStreamer: there is no control to check or register.
    StartupLogAdd("flow-chart control: built in, nothing to check");
    Platform.CreateSplash();
    StartupLogAdd("flow-chart control: built in, nothing to register");
    CheckOpenGL(Platform);
    StartupLogAdd("media filters: GStreamer plug-ins, nothing to register");
    CheckFileAssociation(Platform);
    // Libraries beside the program are found through its run path.
    StartupLogAdd("setting environment variable for opencv .dlls to " + ExtractFilePath(ExecutablePath()) +
                  "bin");
}

const TKFileVersionInfo& ProgramFileVersion() {
    static const TKFileVersionInfo version{3, 3, 13, 0, vffBeta};
    return version;
}

std::string BuildVersionString(const TKFileVersionInfo& Info) {
    std::string text = std::to_string(Info.Major) + std::to_string(Info.Minor);
    const char* kind = nullptr;
    switch (Info.Flags) {
        case vffDebug:
            kind = "debug";
            break;
        case vffAlpha:
            kind = "alpha";
            break;
        case vffBeta:
            kind = "beta";
            break;
        case vffSpecial:
            kind = "special";
            break;
        default:
            break;
    }
    if (!kind) return text;
    text += kind + std::to_string(Info.Release);
    if (Info.Build != 0) text += "." + std::to_string(Info.Build);
    return text;
}

void HandleHandedOverCommandLine(const TKHandOver& HandOver) {
    TKCommandLine* commandLine = EnsureCommandLine();
    // The second start sent its arguments and folder as the system gave them.
    commandLine->Parse(TKCommandLine::MakeCommandLineFromSystem(HandOver.Arguments), false);
    const std::string workingDirectory = FileSystemName(HandOver.WorkingDirectory);
    EnsureLog();
    GLog->Message("command line handed over by a second start: " +
                  EscapeLineBreaks(commandLine->Arguments.GetCommaText()));
    if (GApplication) GApplication->OnActivate.Call(nullptr);

    TKStringList files;
    commandLine->FilesToOpen(files);
    for (const std::string& file : files.Strings()) {
        const std::string fileName =
            workingDirectory.empty() ? file : MakeAbsolutePath(file, workingDirectory);
        if (!GPatchFactory) {
            GLog->Warning("no patch layer to open " + EscapeLineBreaks(fileName));
            continue;
        }
        bool opened = false;
        try {
            opened = OpenFileInRootPatch(fileName) != nullptr;
        } catch (const EKError& e) {
            GLog->Error("could not open " + EscapeLineBreaks(fileName) + ": " + e.what());
        }
        if (!opened) ReportUnopenedFile(fileName);
    }
}

std::string UnopenedFileText(const std::string& File) {
    namespace fs = std::filesystem;
    const fs::path path = FileSystemPath(File);
    std::string reason;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
        reason = "the file does not exist";
    } else if (!fs::is_regular_file(status)) {
        // Never opened here: a named pipe would block.
        reason = fs::is_directory(status) ? "it is a folder" : "it is no regular file";
    } else if (IsKernelFileWithoutSize(File)) {
        reason = "it is a file of the kernel's that tells no size";
    } else if (fs::file_size(path, error) == 0 && !error) {
        reason = "the file is empty";
    } else if (!IsPatchFile(File)) {
        reason = GNodeFactory && GNodeFactory->CanCreate(File) ? "it did not become a node (the log tells why)"
                                                               : "no node is made of this kind of file";
    } else {
        try {
            TKXmlDocument parsed;
            ParseXml(LoadPatchFileText(File), parsed);
            const TKXmlElement* element = parsed.DocumentElement();
            if (element && element->TagName() == "ROOT") element = element->FirstElementChild("PATCH");
            reason = element && element->TagName() == "PATCH" ? "it did not become a node (the log tells why)"
                                                                : "the file holds no patch";
        } catch (const EKXmlError& e) {
            reason = std::string("the file is no patch file (") + e.what() + ")";
        } catch (const std::exception& e) {
            reason = e.what();
        }
    }
    return EscapeLineBreaks(File) + " was not opened: " + reason + ".";
}

void ReportUnopenedFile(const std::string& File) {
    const std::string text = UnopenedFileText(File);
    EnsureLog();
    GLog->Error(text);
    GetStartupPlatform().ShowWarning(text);
}

std::int32_t OpenCommandLineFilesReporting() {
    if (!GCommandLine) return 0;
    // A name refused as it was given (a backslash would be read as a folder
    // separator once it is made absolute) is said, not looked up.
    TKStringList files;
    std::int32_t failed = GCommandLine->FilesToOpen(files);
    for (const std::string& file : files.Strings()) {
        if (OpenFileInRootPatch(file)) continue;
        ReportUnopenedFile(MakeAbsolutePath(file, ""));
        ++failed;
    }
    return failed;
}

}  // namespace zarn
