#include "core/patch/Converter.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "core/node/Globals.h"
#include "core/runtime/Log.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/PatchUIService.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

// Version 33, release 7, build 4: patches older than this name modules,
// effects and plug-ins without their folders.
constexpr std::int64_t KLegacyNamesBefore = 330007000004LL;

std::string PatchVersionText(const std::string& SystemId) {
    std::string version;
    DTDToVersion(SystemId, version);
    return version;
}

bool IsDebugVersion(const std::string& VersionText) {
    TKVersion v;
    ParseVersion(VersionText, v);
    return v.Debug != 0;
}

const std::string* Attr(const TKXmlElement* E, std::string_view Name) { return E->FindRawAttribute(Name); }

std::string AttrText(const TKXmlElement* E, std::string_view Name) {
    const std::string* s = Attr(E, Name);
    return s == nullptr ? std::string() : ResolveAttributeText(*s);
}

bool HasFolder(const std::string& Name) { return Name.find_first_of("\\/") != std::string::npos; }

// The first file matching Mask under Folder (recursively) whose upper-cased
// key equals Name, as ":PREFIX:" and its path below Folder.
template <typename KeyOf>
std::string FindBelow(const std::string& Folder, std::string_view Mask, const std::string& Name,
                      const char* Prefix, KeyOf Key) {
    for (const std::string& file : ListFiles(Folder, Mask, lfoRecurse)) {
        if (Key(file) != Name) continue;
        std::string relative = file.substr(std::min(file.size(), Folder.size()));
        while (!relative.empty() && IsPathSeparator(relative.front())) relative.erase(0, 1);
        return std::string(Prefix) + ToStoredPath(relative);
    }
    return {};
}

}  // namespace

std::int64_t TKConzarnerter::VersionNumber(const std::string& VersionText) {
    TKVersion v;
    ParseVersion(VersionText, v);
    return static_cast<std::int64_t>(v.Major) * 10000000000LL + static_cast<std::int64_t>(v.Minor) * 1000000LL +
           v.Build;
}

TKConzarnerter::TKConzarnerter(const std::string& RulesFileName, const std::string& ProgramFolder)
    : FProgramFolder(ProgramFolder) {
    ParseXml(LoadFileToString(RulesFileName), FParsed);
    Rules = FParsed.DocumentElement();
    if (Rules == nullptr || Rules->TagName() != "CONZARNERTER") throw std::runtime_error("no CONZARNERTER tag found.");
}

bool TKConzarnerter::NeedsConversion(TKPatchAction* Action, const std::string& SystemId,
                                     const std::string& AFileName) {
    return Convert(Action, SystemId, true, AFileName);
}

bool TKConzarnerter::Convert(TKPatchAction* Action, const std::string& SystemId, bool CheckOnly,
                             const std::string& AFileName) {
    std::string patchVersion, programVersion;
    try {
        ConvertedAction = Action;
        FileName = AFileName;
        patchVersion = PatchVersionText(SystemId);
        programVersion = GVersionString;
        PatchVersionNumber = VersionNumber(patchVersion);
        const std::int64_t programNumber = VersionNumber(programVersion);
        if (PatchVersionNumber == programNumber) {
            if (!CheckOnly)
                ProgramLog().Message(
                    Format("didn't convert patch %s from %s to %s.", FileName, patchVersion, programVersion));
            return false;
        }
        if (!CheckOnly) {
            const bool debugPatch = IsDebugVersion(patchVersion);
            const bool debugProgram = IsDebugVersion(programVersion);
            if (debugPatch || debugProgram) {
                std::string text;
                if (debugPatch)
                    text += "the patch " + FileName + " was saved with a debug / experimental version of zarn.\r\n";
                if (debugProgram) text += "you're running a debug / experimental version of zarn.\r\n";
                text += Format(
                    "do you want to convert from the patch version (%s) to the current program version (%s)?",
                    patchVersion, programVersion);
                if (!AskPatchUIYesNo("convert " + FileName + "?", text)) return false;
            }
        }
        std::int64_t from, to;
        bool forward = PatchVersionNumber < programNumber;
        if (forward) {
            from = PatchVersionNumber, to = programNumber;
            FromSide = "old", ToSide = "new";
        } else {
            if (!CheckOnly &&
                !AskPatchUIYesNo("convert back?",
                                 "the patch " + FileName + " was saved with a newer version of zarn.\r\n" +
                                     Format("do you want to TRY to convert from the patch version (%s) BACK to the "
                                            "current program version (%s)?",
                                            patchVersion, programVersion)))
                return false;
            from = programNumber, to = PatchVersionNumber;
            FromSide = "new", ToSide = "old";
        }
        std::vector<TKXmlElement*> versions;
        for (TKXmlNode* node : Rules->ChildNodes()) {
            if (node->NodeType() != xntElement) continue;
            auto* e = static_cast<TKXmlElement*>(node);
            if (e->TagName() != "PATCH" || Attr(e, "version") == nullptr) continue;
            const std::int64_t n = VersionNumber(AttrText(e, "version"));
            if (n > from && n <= to) versions.push_back(e);
        }
        if (!forward) std::reverse(versions.begin(), versions.end());
        for (TKXmlElement* version : versions) {
            if (CheckOnly) {
                if (NeedsNodeConversion(version)) return true;
            } else {
                ConvertNodes(version);
            }
        }
        if (CheckOnly) return false;
    } catch (const std::exception&) {
        if (CheckOnly) return false;
        try {
            ProgramLog().Error(Format("couldn't convert patch %s.", FileName));
        } catch (...) {
            ProgramLog().Error("couldn't convert patch without name.");
        }
    }
    ProgramLog().Warning(Format(
        "patch %s has been marked as changed because of convertions (from %s to %s). you will be asked for "
        "OVERWRITING your patch with the updated version..",
        FileName, patchVersion, programVersion));
    return false;
}

void TKConzarnerter::ConvertNodes(TKXmlElement* VersionElement) {
    for (std::int32_t i = 0; i < ConvertedAction->ChildCount(); ++i)
        if (auto* node = dynamic_cast<TKNodeAction*>(ConvertedAction->GetChild(i)))
            if (node->TagName() == "NODE") ConvertNode(node, VersionElement);
}

bool TKConzarnerter::IsLegacyName(const std::string& Name) const {
    if (PatchVersionNumber >= KLegacyNamesBefore) return false;
    return (!HasFolder(Name) && Name.find(".ZNP") != std::string::npos) ||
           Name.find("(EX9.EFFECT)") != std::string::npos || Name.find("(FREEFRAME DSHOW9)") != std::string::npos;
}

std::string TKConzarnerter::LegacyPath(const std::string& Name) const {
    if (!HasFolder(Name) && Name.find(".ZNP") != std::string::npos)
        return FindBelow(FProgramFolder + "modules", "*.znp", Name, ":MODULES:",
                         [](const std::string& F) { return AnsiUpperCase(ExtractFileName(F)); });
    if (Name.find("(EX9.EFFECT)") != std::string::npos)
        return FindBelow(FProgramFolder + "effects", "*.fx", Name, ":EFFECTS:", [](const std::string& F) {
            return AnsiUpperCase(FileNameWithoutExtension(ExtractFileName(F))) + " (EX9.EFFECT)";
        });
    if (Name.find("(FREEFRAME DSHOW9)") != std::string::npos)
        return FindBelow(FProgramFolder + "freeframe", "*.dll", Name, ":FREEFRAME:", [](const std::string& F) {
            return AnsiUpperCase(FileNameWithoutExtension(FreeFramePluginName(F))) + " (FREEFRAME DSHOW9)";
        });
    return {};
}

TKXmlElement* TKConzarnerter::FindRule(TKXmlElement* VersionElement, const std::string& Name) const {
    for (TKXmlNode* node : VersionElement->ChildNodes()) {
        if (node->NodeType() != xntElement) continue;
        auto* rule = static_cast<TKXmlElement*>(node);
        if (Attr(rule, FromSide) != nullptr && AnsiUpperCase(AttrText(rule, FromSide)) == Name) return rule;
    }
    return nullptr;
}

bool TKConzarnerter::ConvertNode(TKNodeAction* Node, TKXmlElement* VersionElement) {
    std::string name;
    if (Node->HasNodeName()) {
        name = AnsiUpperCase(Node->GetNodeName());
    } else if (Node->HasId()) {
        ProgramLog().Error(Format("couldn't convert node without name but with id %d.", Node->GetId()));
    } else {
        ProgramLog().Error("couldn't convert node without name and without id.");
    }
    if (PatchVersionNumber < KLegacyNamesBefore && IsLegacyName(name)) {
        const std::string path = LegacyPath(name);
        if (!path.empty())
            Node->SetNodeName(path);
        else if (Node->HasNodeName())
            Node->SetNodeName(Node->GetNodeName());
    }
    TKXmlElement* rule = FindRule(VersionElement, name);
    if (rule == nullptr) return false;
    if (rule->AttributeCount() > 1) name = AttrText(rule, ToSide);
    Node->SetNodeName(name);
    const std::int32_t id = Node->HasId() ? Node->GetId() : 0;
    for (TKXmlNode* child : rule->ChildNodes()) {
        if (child->NodeType() != xntElement) continue;
        auto* rename = static_cast<TKXmlElement*>(child);
        const std::string oldName = AnsiUpperCase(AttrText(rename, FromSide));
        const std::string newName = AttrText(rename, ToSide);
        for (std::int32_t i = 0; i < Node->ChildCount(); ++i) {
            auto* pin = dynamic_cast<TKPinAction*>(Node->GetChild(i));
            if (pin != nullptr && pin->HasAttribute("pinname") && AnsiUpperCase(pin->GetPinName()) == oldName) {
                pin->SetPinName(newName);
                break;
            }
        }
        if (!Node->HasId()) continue;
        for (std::int32_t i = 0; i < ConvertedAction->ChildCount(); ++i) {
            auto* link = dynamic_cast<TKLinkAction*>(ConvertedAction->GetChild(i));
            if (link == nullptr) continue;
            if (link->HasAttribute("srcnodeid") && link->HasAttribute("srcpinname") && link->GetSrcNodeId() == id &&
                AnsiUpperCase(link->GetSrcPinName()) == oldName)
                link->SetSrcPinName(newName);
            if (link->HasAttribute("dstnodeid") && link->HasAttribute("dstpinname") && link->GetDstNodeId() == id &&
                AnsiUpperCase(link->GetDstPinName()) == oldName)
                link->SetDstPinName(newName);
        }
    }
    return true;
}

bool TKConzarnerter::NeedsNodeConversion(TKXmlElement* VersionElement) {
    for (std::int32_t i = 0; i < ConvertedAction->ChildCount(); ++i)
        if (auto* node = dynamic_cast<TKNodeAction*>(ConvertedAction->GetChild(i)))
            if (node->TagName() == "NODE" && NodeNeedsConversion(node, VersionElement)) return true;
    return false;
}

bool TKConzarnerter::NodeNeedsConversion(TKNodeAction* Node, TKXmlElement* VersionElement) {
    if (!Node->HasNodeName()) return false;
    const std::string name = AnsiUpperCase(Node->GetNodeName());
    return IsLegacyName(name) || FindRule(VersionElement, name) != nullptr;
}

// ---------------------------------------------------------------------------

std::string FreeFramePluginName(const std::string& LibraryFileName) {
    void* library = ::dlopen(LibraryFileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return {};
    std::string name;
    // FreeFrame 1.0: plugMain(function code, input value, instance id); the
    // answer to "get info" (0) points at the plug-in information record:
    // two 32-bit API numbers, a 4-byte id, the 16-byte name, the type.
    using TKPlugMain = void* (*)(std::uint32_t, std::uintptr_t, std::uintptr_t);
    if (void* symbol = ::dlsym(library, "plugMain")) {
        TKPlugMain plugMain = nullptr;
        std::memcpy(&plugMain, &symbol, sizeof plugMain);
        if (const auto* info = static_cast<const unsigned char*>(plugMain(0, 0, 0))) {
            char raw[16];
            std::memcpy(raw, info + 12, sizeof raw);
            std::string text(raw, strnlen(raw, sizeof raw));
            name = TrimBlanks(text);
            for (char& c : name)
                if (c == ' ') c = '_';
        }
    }
    ::dlclose(library);
    return name;
}

std::unique_ptr<IKPatchConverter> CreateFileVersionConverter() {
    const std::string folder = GPatchFactory != nullptr ? GPatchFactory->ProgramFolder
                                                        : ExtractFilePath(ExecutablePath());
    return std::make_unique<TKConzarnerter>(folder + "difff.xml", folder);
}

void RegisterFileVersionConverter() { SetPatchConverterFactory(&CreateFileVersionConverter); }

}  // namespace zarn
