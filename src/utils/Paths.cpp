#include "utils/Paths.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "utils/AnsiText.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

std::size_t LastSeparator(std::string_view Path) {
    for (std::size_t i = Path.size(); i > 0; --i) {
        if (IsPathSeparator(Path[i - 1])) return i - 1;
    }
    return std::string_view::npos;
}

std::string CurrentDirectory() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::current_path(ec);
    return ec ? std::string() : FileSystemName(p);
}

}  // namespace

bool IsPathSeparator(char C) { return C == '/' || C == '\\'; }

std::string ToNativePath(std::string_view Path) {
    std::string result(Path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string ToStoredPath(std::string_view Path) {
    std::string result(Path);
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

bool IsAbsolutePath(std::string_view Path) { return !Path.empty() && IsPathSeparator(Path.front()); }

std::string ExtractFileName(std::string_view Path) {
    std::size_t sep = LastSeparator(Path);
    return std::string(sep == std::string_view::npos ? Path : Path.substr(sep + 1));
}

std::string ExtractFilePath(std::string_view Path) {
    std::size_t sep = LastSeparator(Path);
    return sep == std::string_view::npos ? std::string() : ToNativePath(Path.substr(0, sep + 1));
}

std::string AddTrailingBackslash(std::string_view Path) {
    std::string result = ToNativePath(Path);
    if (result.empty() || result.back() != '/') result += '/';
    return result;
}

std::string MakeAbsolutePath(std::string_view Path, std::string_view BaseDir) {
    if (IsAbsolutePath(Path)) return ToNativePath(Path);
    std::string base = BaseDir.empty() ? CurrentDirectory() : std::string(BaseDir);
    return AddTrailingBackslash(base) + ToNativePath(Path);
}

std::string MakeAbsoluteFolder(std::string_view Path, std::string_view BaseDir) {
    return AddTrailingBackslash(MakeAbsolutePath(Path, BaseDir));
}

std::string ResolveRelativePath(std::string_view BaseDir, std::string_view RelPath) {
    std::string base = ToNativePath(BaseDir);
    if (!base.empty() && base.back() == '/') base.pop_back();
    const std::size_t climbable = static_cast<std::size_t>(std::count(base.begin(), base.end(), '/'));

    std::vector<std::string_view> kept;  // components of RelPath still standing
    std::size_t cut = 0;                 // folders taken off the end of BaseDir
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < RelPath.size() && !IsPathSeparator(RelPath[end])) ++end;
        std::string_view part = RelPath.substr(start, end - start);
        const bool last = end >= RelPath.size();
        if (part == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            } else if (++cut > climbable) {
                return base;
            }
        } else if (part != "." && (!part.empty() || last)) {
            // Doubled separators collapse; an empty part at the end keeps
            // RelPath's trailing separator.
            kept.push_back(part);
        }
        if (last) break;
        start = end + 1;
    }

    for (std::size_t i = 0; i < cut; ++i) base.erase(base.rfind('/'));
    std::string result = base;
    result += '/';
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result += '/';
        result += kept[i];
    }
    return result;
}

std::string FileNameWithoutExtension(std::string_view FileName) {
    std::string name = ExtractFileName(FileName);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

std::string PathWithoutExtension(std::string_view FileName) {
    return ExtractFilePath(FileName) + FileNameWithoutExtension(FileName);
}

std::string ExtractExtension(std::string_view FileName) {
    std::string name = ExtractFileName(FileName);
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool IsValidFileName(std::string_view Name) {
    return Name.find_first_of("\"*/:<>?\\|") == std::string_view::npos;
}

std::string SanitizeFileName(std::string_view Name) {
    std::string result(Name);
    for (char& c : result) {
        if (!IsValidFileName(std::string_view(&c, 1))) c = '_';
    }
    return result;
}

bool IsPatchFile(std::string_view FileName) {
    std::string name = ExtractFileName(FileName);
    if (!IsValidFileName(name)) return false;
    const std::string ext = AnsiUpperCase(ExtractExtension(name));
    return ext == "ZNP" || ext == "XML";
}

// Read once: the program's folder is where it started (the class registry asks
// for it for every class it registers), even if the file is moved later.
std::string ExecutablePath() {
    static const std::string path = [] {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : FileSystemName(p);
    }();
    return path;
}

}  // namespace zarn
