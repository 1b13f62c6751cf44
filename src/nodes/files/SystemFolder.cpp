#include "nodes/files/SystemFolder.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <fstream>

#include "core/patch/Patch.h"
#include "core/patch/PatchFolder.h"
#include "core/patch/PatchClass.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"

namespace zarn {

TKEnumSubType* GEnumSystemFolderType = nullptr;

namespace {

std::string Env(const char* Name) {
    const char* value = std::getenv(Name);
    return value ? std::string(value) : std::string();
}

std::string Home() { return Env("HOME"); }

// An XDG base folder: the variable when it holds an absolute path, else Fallback below the home folder.
std::string XdgBase(const char* Variable, const char* Fallback) {
    const std::string value = Env(Variable);
    if (IsAbsolutePath(value)) return value;
    const std::string home = Home();
    return home.empty() ? std::string() : AddTrailingBackslash(home) + Fallback;
}

// A user folder of the XDG user-dirs file ("XDG_DESKTOP_DIR="$HOME/Desktop""),
// or $HOME/Fallback when the file does not name it.
std::string XdgUserDir(const std::string& Key, const char* Fallback) {
    const std::string home = Home();
    std::ifstream in(AddTrailingBackslash(XdgBase("XDG_CONFIG_HOME", ".config")) + "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(Key + "=", 0) != 0) continue;
        std::string value = line.substr(Key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (IsAbsolutePath(value)) return value;
    }
    return home.empty() ? std::string() : AddTrailingBackslash(home) + Fallback;
}

// A non-empty folder with its separator; empty stays empty.
std::string WithSeparator(const std::string& Folder) {
    return Folder.empty() ? Folder : AddTrailingBackslash(Folder);
}

}  // namespace

std::string SystemFolderPath(TKSystemFolderType Kind) {
    switch (Kind) {
        case sftApplication: return ExtractFilePath(ExecutablePath());
        case sftCurrentPatch: return {};
        case sftWindows: return "/";
        case sftWindowsSystem: return "/usr/lib/";
        case sftWindowsTemp: {
            const std::string temp = Env("TMPDIR");
            return IsAbsolutePath(temp) ? WithSeparator(temp) : "/tmp/";
        }
        case sftUserDesktop: return WithSeparator(XdgUserDir("XDG_DESKTOP_DIR", "Desktop"));
        case sftUserStartup: return WithSeparator(XdgBase("XDG_CONFIG_HOME", ".config") + "/autostart");
        case sftCommonStartup: return "/etc/xdg/autostart/";
        case sftStartMenu:
        case sftPrograms: return WithSeparator(XdgBase("XDG_DATA_HOME", ".local/share") + "/applications");
        case sftFonts: return WithSeparator(XdgBase("XDG_DATA_HOME", ".local/share") + "/fonts");
        case sftInternetCache: return WithSeparator(XdgBase("XDG_CACHE_HOME", ".cache"));
        case sftPrimaryDisk: return "/";
        case sftRAMDisk: return FindFirstDriveOfType(DRIVE_RAMDISK);
        case sftCDROM: return FindFirstDriveOfType(DRIVE_CDROM);
        case sftCommonDesktop:
        case sftFavorites:
        case sftRecent:
        case sftSendTo:
        case sftInternetCookies:
        case sftInternetHistory: return {};
    }
    return {};
}

void TKSystemFolderNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns various folders in the system");
}

TKSystemFolderNode::TKSystemFolderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    FolderPin = TKEnumPin::New(this, "Folder", TKPinMethod(), cmpdInput, GEnumSystemFolderType);
    RescanPin = TKDiffValuePin::New(this, "Do Rescan", TKPinMethod(), cmpdInput, GValueBang);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKSystemFolderNode, Evaluate), cmpdOutput,
                                 StringTypeLib()->Directory);
}

std::string TKSystemFolderNode::CurrentPatchFolder() const { return PatchFileFolder(this); }

void TKSystemFolderNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    FolderPin->Update(true);
    RescanPin->Update(true);
    const bool all = FirstEvaluation || FolderPin->SliceCountChanged;
    // Each kind is looked up once an evaluation, however many slices ask for
    // it, and its text is shared by them all: a lookup reads files and the
    // mount table, and millions of slices asking the same held the frame for
    // minutes.
    std::array<std::optional<TKSharedString>, sftCDROM + 1> found;
    for (std::int32_t b = From; b <= To; ++b) {
        if (!all && !RescanPin->GetBoolean(b) && !FolderPin->IsSliceChanged(b)) continue;
        const std::int32_t ord = FolderPin->GetValidOrd(b);
        if (ord < sftApplication || ord > sftCDROM) {
            OutputPin->SetString(b, "");
            continue;
        }
        const auto kind = static_cast<TKSystemFolderType>(ord);
        std::optional<TKSharedString>& folder = found[static_cast<std::size_t>(ord)];
        if (!folder) folder.emplace(kind == sftCurrentPatch ? CurrentPatchFolder() : SystemFolderPath(kind));
        OutputPin->SetString(b, *folder);
    }
    FirstEvaluation = false;
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
