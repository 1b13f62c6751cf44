#include "utils/WritePath.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/SettingsFile.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

std::mutex GWriteConfinementLock;
bool GWriteConfinementKnown = false;
bool GWriteConfinementForced = false;
TKWriteConfinement GWriteConfinement;

bool SettingIsOn(const std::string& Value) {
    const std::string v = AnsiLowerCase(Value);
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

TKWriteConfinement LockedWriteConfinement() {
    if (!GWriteConfinementKnown) {
        GWriteConfinementKnown = true;
        if (const std::string path = UserSettingsFilePath(); !path.empty())
            for (const auto& [key, value] : ReadSettingsGroup(path, "Writers")) {
                if (key == "Confine") GWriteConfinement.Confine = SettingIsOn(value);
                if (key == "OutputFolder") GWriteConfinement.OutputFolder = value;
            }
    }
    TKWriteConfinement result = GWriteConfinement;
    if (GWriteConfinementForced) result.Confine = true;
    return result;
}

// Absolute and normal, with links resolved for the part of the path that exists.
fs::path Canonical(std::string_view Name) {
    std::error_code ec;
    fs::path path = fs::absolute(FileSystemPath(Name), ec);
    if (ec) return FileSystemPath(Name).lexically_normal();
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

// Whether Path lies inside Folder (both canonical; Folder itself excluded).
bool IsInside(const fs::path& Path, const fs::path& Folder) {
    if (Folder.empty() || !Folder.is_absolute()) return false;
    auto p = Path.begin();
    for (auto f = Folder.begin(); f != Folder.end(); ++f) {
        // A trailing separator leaves an empty last element.
        if (f->empty()) continue;
        if (p == Path.end() || *p != *f) return false;
        ++p;
    }
    return p != Path.end() && !p->empty();
}

}  // namespace

void SetWriteConfinement(const TKWriteConfinement& Value) {
    std::lock_guard lock(GWriteConfinementLock);
    GWriteConfinementKnown = true;
    GWriteConfinement = Value;
}

TKWriteConfinement GetWriteConfinement() {
    std::lock_guard lock(GWriteConfinementLock);
    return LockedWriteConfinement();
}

void ForceWriteConfinement(bool On) {
    std::lock_guard lock(GWriteConfinementLock);
    GWriteConfinementForced = On;
}

bool IsPathInsideFolder(std::string_view Path, std::string_view Folder) {
    return IsInside(Canonical(Path), Canonical(Folder));
}

bool IsWritePathAllowed(const std::string& Path, const std::string& PatchFolder, std::string* Reason) {
    const TKWriteConfinement confinement = GetWriteConfinement();
    if (!confinement.Confine) return true;
    const auto allowed = [&](const fs::path& P) {
        return (!PatchFolder.empty() && IsInside(P, Canonical(PatchFolder))) ||
               (!confinement.OutputFolder.empty() && IsInside(P, Canonical(confinement.OutputFolder)));
    };
    // The name's own place (where a rename or a removal acts) and the file a
    // write through it lands on (a link at the name may point anywhere).
    const fs::path name = FileSystemPath(Path);
    const fs::path place = name.has_filename() ? Canonical(FileSystemName(name.parent_path())) / name.filename()
                                               : Canonical(Path);
    if (allowed(place) && allowed(Canonical(FileToWrite(Path)))) return true;
    if (Reason)
        *Reason = confinement.OutputFolder.empty()
                      ? "writers may write only inside the patch's folder"
                      : "writers may write only inside the patch's folder or \"" + confinement.OutputFolder + "\"";
    return false;
}

void CheckWritePath(const std::string& FileName, const std::string& PatchFolder) {
    std::string reason;
    if (!IsWritePathAllowed(FileName, PatchFolder, &reason))
        throw EKFileError("Not writing \"" + FileName + "\": " + reason);
}

void WriteFileReplacing(std::string_view S, const std::string& FileName, const std::string& PatchFolder) {
    CheckWritePath(FileName, PatchFolder);
    ReplaceFileKeepingMode(S, FileName);
}

void ReplaceFileKeepingMode(std::string_view S, const std::string& FileName) {
    ReplaceFileWithString(S, FileName, ReplacedFileMode(FileName));
}

void AppendToFile(std::string_view S, const std::string& FileName, const std::string& PatchFolder) {
    CheckWritePath(FileName, PatchFolder);
    AppendStringToFile(S, FileName);
}

}  // namespace zarn
