#include "utils/ProgramModules.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace zarn {

void* LoadProgramModule(const char* FileName, const char* Entry, std::string& Why) {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        Why = "the program's folder is unknown (" + error.message() + ")";
        return nullptr;
    }
    const std::string path = (executable.parent_path() / "bin" / FileName).string();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = ::dlerror();
        Why = "the module " + std::string(FileName) + " cannot be loaded (" + (reason ? reason : path) + ")";
        return nullptr;
    }
    auto entry = reinterpret_cast<void* (*)()>(::dlsym(module, Entry));
    void* result = entry ? entry() : nullptr;
    if (!result) Why = "the module " + path + " has no " + Entry;
    return result;
}

bool SharedLibraryLoaded(const char* Name) {
    struct TKSearch {
        const char* Name;
        bool Found;
    } search{Name, false};
    dl_iterate_phdr(
        [](dl_phdr_info* Info, size_t, void* Data) {
            auto* s = static_cast<TKSearch*>(Data);
            if (Info->dlpi_name && std::strstr(Info->dlpi_name, s->Name)) s->Found = true;
            return 0;
        },
        &search);
    return search.Found;
}

}  // namespace zarn
