#include "core/startup/CommandLine.h"

#include <filesystem>

#include "core/runtime/Log.h"
#include "core/startup/StartupLog.h"
#include "utils/AnsiText.h"
#include "utils/CommaText.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

TKCommandLine* GCommandLine = nullptr;

bool IsSwitchArgument(std::string_view Argument) {
    if (Argument.size() < 2 || Argument[0] != '/') return false;
    for (char c : Argument.substr(1))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

namespace {

// The argument names a patch file by its extension (whatever else its name
// holds: a name that cannot be opened is reported when opened).
bool HasPatchFileExtension(std::string_view Argument) {
    const std::size_t slash = Argument.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? Argument : Argument.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = AnsiUpperCase(name.substr(dot + 1));
    return ext == "ZNP" || ext == "XML";
}

// "#" and a switch: a switch commented out (CommentOutRootSwitches).
bool IsCommentedSwitch(std::string_view Argument) {
    return Argument.size() > 2 && Argument[0] == '#' && IsSwitchArgument(Argument.substr(1));
}

}  // namespace

std::string RefusedFileNameReason(std::string_view FileName) {
    const std::size_t at = FileName.find_first_of(KRefusedNameChars);
    if (at != std::string_view::npos)
        return std::string("a file name to open may not hold '") + FileName[at] +
               "' (patch files read it as a folder separator, so the name could not be kept)";
    for (const std::string_view macro : KFolderMacros)
        if (FileName.find(macro) != std::string_view::npos)
            return "a file name to open may not hold \"" + std::string(macro) +
                   "\" (patch files read it as a folder of the program, so the name could not be kept)";
    return std::string();
}

void TKCommandLine::Parse(std::string_view CommandLine, bool WithArgsFile) {
    Arguments.SetCommaText(CommandLine);
    if (Arguments.Count() > 0) Arguments.Delete(0);

    bool anySwitch = false;
    for (const std::string& a : Arguments.Strings()) anySwitch = anySwitch || IsSwitchArgument(a);
    if (!anySwitch) {
        for (int i = Arguments.Count() - 1; i >= 0; --i)
            if (HasPatchFileExtension(Arguments[i])) Arguments.Insert(i, "/o");
    }

    if (WithArgsFile) {
        const std::string fileName = ArgsFilePath();
        const int before = Arguments.Count();
        Arguments.SetCommaText(Arguments.GetCommaText() + "," + LoadArgsFile(fileName));
        for (int i = before; i < Arguments.Count(); ++i)
            if (!Arguments[i].empty())
                StartupMessage("argument from Args.txt: " + EscapeLineBreaks(Arguments[i]));
    }

    if (OnChange.Assigned()) OnChange.Code(OnChange.Data, this, TKVariant());
}

bool TKCommandLine::HasSwitch(std::string_view Name, TKStringList* Params) const {
    bool found = false;
    const int count = Arguments.Count();
    for (int i = 0; i < count; ++i) {
        if (Arguments[i] != Name) continue;
        found = true;
        if (!Params) return true;
        for (int j = i + 1; j < count; ++j) {
            const std::string& a = Arguments[j];
            if (IsSwitchArgument(a) || IsCommentedSwitch(a)) break;
            if (!a.empty()) Params->Add(a);
        }
    }
    return found;
}

std::int32_t TKCommandLine::FilesToOpen(TKStringList& Files) const {
    TKStringList all;
    HasSwitch("/o", &all);
    std::int32_t refused = 0;
    for (const std::string& file : all.Strings()) {
        const std::string reason = RefusedFileNameReason(file);
        if (reason.empty()) {
            Files.Add(file);
            continue;
        }
        ++refused;
        // A name of thousands of characters is shortened: the reason stays on the line.
        const std::string line = "not opened: \"" + LogExcerpt(file, KRefusedNameExcerptBytes) + "\": " + reason;
        StartupLogAdd(line);
        EnsureLog();
        GLog->Error(line);
    }
    return refused;
}

std::string TKCommandLine::LoadArgsFile(const std::string& FileName) {
    std::string text;
    std::string reason;
    switch (LoadOwnFile(FileName, KArgsFileMaxBytes, text, reason)) {
        case TKOwnFileRead::ofrLoaded:
            return ArgsFileText(text);
        case TKOwnFileRead::ofrMissing:
            return std::string();
        case TKOwnFileRead::ofrRefused:
            break;
    }
    StartupMessage("couldn't load \"" + EscapeLineBreaks(FileName) +
                   "\" which should hold the startup paramteres: " + reason + ", ignored");
    return std::string();
}

std::string TKCommandLine::MakeCommandLine(std::span<const std::string> Argv) {
    return JoinCommaText(Argv, StandardQuoteChar);
}

std::string TKCommandLine::MakeCommandLineFromSystem(std::span<const std::string> Argv) {
    std::vector<std::string> args;
    args.reserve(Argv.size());
    for (const std::string& arg : Argv) args.push_back(Utf8ToAnsi(arg));
    return MakeCommandLine(args);
}

std::string TKCommandLine::MakeCommandLine(int Argc, const char* const* Argv) {
    std::vector<std::string> args;
    for (int i = 0; i < Argc; ++i) args.emplace_back(Argv[i] ? Argv[i] : "");
    return MakeCommandLineFromSystem(args);
}

void TKCommandLine::StartupMessage(std::string Text) {
    if (GStartupLog) {
        GStartupLog->Add(Text);
    } else {
        FPendingMessages.push_back(std::move(Text));
    }
}

void TKCommandLine::FlushStartupMessages() {
    if (!GStartupLog) return;
    for (const std::string& message : FPendingMessages) GStartupLog->Add(message);
    FPendingMessages.clear();
}

// --- Args.txt -------------------------------------------------------------------------

// Kept in the working directory, as users and Set as Root expect it.
std::string ArgsFilePath() { return MakeAbsolutePath("Args.txt", ""); }

namespace {
bool IsArgsBlank(char C) { return static_cast<unsigned char>(C) <= 32; }
}  // namespace

std::string CommentOutRootSwitches(std::string_view Text) {
    // The reader's rules (SplitCommaText with the double quote): blanks
    // before an item, a quoted item to its closing quote, an unquoted one to
    // the next blank or ",".
    std::string result;
    result.reserve(Text.size() + 8);
    std::size_t i = 0;
    while (i < Text.size()) {
        if (IsArgsBlank(Text[i]) || Text[i] == ',') {
            result += Text[i++];
            continue;
        }
        const std::size_t start = i;
        if (Text[i] == '"') {
            for (++i; i < Text.size(); ++i) {
                if (Text[i] != '"') continue;
                if (i + 1 < Text.size() && Text[i + 1] == '"') {
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
        } else {
            while (i < Text.size() && !IsArgsBlank(Text[i]) && Text[i] != ',') ++i;
        }
        const std::string_view item = Text.substr(start, i - start);
        if (item == "/r" || item == "\"/r\"") result += '#';
        result += item;
    }
    return result;
}

std::string ArgsTextWithRoot(std::string_view OldText, const std::string& RootFile) {
    TKCommaTextWriter writer(StandardQuoteChar);
    writer.Add(RootFile);
    std::string text = "/r " + writer.Finish() + "\n";
    return text + CommentOutRootSwitches(OldText);
}

std::string ArgsFileText(std::string_view Raw) {
    constexpr std::string_view KByteOrderMark = "\xEF\xBB\xBF";
    // A hand-edited UTF-8 file with "é" or "日" in a file name was read byte
    // by byte as Windows-1252, so the files it named were never found.
    if (Raw.substr(0, KByteOrderMark.size()) == KByteOrderMark) Raw.remove_prefix(KByteOrderMark.size());
    if (IsValidUtf8(Raw)) return Utf8ToAnsi(Raw);
    return std::string(Raw);
}

bool SetRootInArgsFile(const std::string& ArgsFile, const std::string& RootFile, std::string& Error) {
    std::string old;
    std::string reason;
    if (LoadOwnFile(ArgsFile, KArgsFileMaxBytes, old, reason) == TKOwnFileRead::ofrRefused) {
        Error = reason;
        return false;
    }
    try {
        ReplaceFileWithString(AnsiToUtf8(ArgsTextWithRoot(ArgsFileText(old), RootFile)), ArgsFile,
                              ReplacedFileMode(ArgsFile) & ~0022u);
    } catch (const EKFileError& e) {
        Error = e.what();
        return false;
    }
    return true;
}

TKCommandLine* EnsureCommandLine() {
    if (!GCommandLine) {
        StartupLogAdd("creating GCommandLine");
        GCommandLine = new TKCommandLine();
    }
    return GCommandLine;
}

void DestroyCommandLine() {
    delete GCommandLine;
    GCommandLine = nullptr;
}

}  // namespace zarn
