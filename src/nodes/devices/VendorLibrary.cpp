#include "nodes/devices/VendorLibrary.h"

#include <dlfcn.h>

#include <filesystem>

#include "utils/Paths.h"

namespace zarn {

std::string VendorLibraryPath(const std::string& ExeDir, const char* RelativeName) {
    return (std::filesystem::path(ExeDir) / RelativeName).lexically_normal().string();
}

std::string ProgramVendorLibraryPath(const char* RelativeName) {
    const std::string exe = ExecutablePath();
    return exe.empty() ? std::string() : VendorLibraryPath(ExtractFilePath(exe), RelativeName);
}

void* OpenVendorLibrary(const std::string& Path) {
    // Only an absolute path: a bare name would make the loader search.
    if (!std::filesystem::path(Path).is_absolute()) return nullptr;
    std::error_code error;
    if (!std::filesystem::is_regular_file(Path, error)) return nullptr;
    return ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace zarn
