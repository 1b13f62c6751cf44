#include "utils/WritePath.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "utils/AnsiText.h"
#include "utils/FileUtils.h"

namespace zarn {

namespace fs = std::filesystem;

TKWriteSettings GWriteSettings;

namespace {

// Absolute and normal, with links resolved for the part of the path that exists.
fs::path Canonical(std::string_view Name) {
    std::error_code ec;
    fs::path path = fs::absolute(FileSystemPath(Name), ec);
    if (ec) return FileSystemPath(Name).lexically_normal();
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

}  // namespace

bool IsPathInsideFolder(std::string_view Path, std::string_view Folder) {
    const fs::path path = Canonical(Path);
    const fs::path folder = Canonical(Folder);
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f) {
        // A trailing separator leaves an empty last element.
        if (f->empty()) continue;
        if (p == path.end() || *p != *f) return false;
        ++p;
    }
    return p != path.end() && !p->empty();
}

void CheckWritePath(const std::string& FileName, const std::string& ConfineFolder) {
    if (ConfineFolder.empty() || IsPathInsideFolder(FileName, ConfineFolder)) return;
    throw EKFileError("Writing outside the folder \"" + ConfineFolder + "\" is not allowed: \"" + FileName +
                      "\"");
}

void WriteFileReplacing(std::string_view S, const std::string& FileName, const std::string& ConfineFolder) {
    CheckWritePath(FileName, ConfineFolder);
    struct stat old {};
    const unsigned mode =
        ::stat(FileSystemPath(FileName).c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    ReplaceFileWithString(S, FileName, mode);
}

void AppendToFile(std::string_view S, const std::string& FileName, const std::string& ConfineFolder) {
    CheckWritePath(FileName, ConfineFolder);
    AppendStringToFile(S, FileName);
}

}  // namespace zarn
