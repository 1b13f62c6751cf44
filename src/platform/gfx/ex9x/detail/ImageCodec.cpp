#include "platform/gfx/ex9x/detail/ImageCodec.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace zarn::ex9::codec {

namespace {

struct TKLoadedCodec {
    IKImageCodec* Codec = nullptr;
    std::string Why;
};

// bin/ beside the executable, as the other helper files of the program. The
// module stays loaded until the process ends: decoders made by it may live in
// objects that the exit handlers free.
TKLoadedCodec LoadCodecModule() {
    TKLoadedCodec result;
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        result.Why = "the program's folder is unknown (" + error.message() + ")";
        return result;
    }
    const std::string path = (executable.parent_path() / "bin" / KImageCodecModuleName).string();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = ::dlerror();
        result.Why = "the image codec cannot be loaded (" + std::string(reason ? reason : path) + ")";
        return result;
    }
    auto entry = reinterpret_cast<TKImageCodecEntry>(::dlsym(module, KImageCodecEntryName));
    result.Codec = entry ? entry() : nullptr;
    if (!result.Codec) result.Why = "the image codec module " + path + " has no codec";
    return result;
}

}  // namespace

IKImageCodec* ImageCodec(std::string& Why) {
    static const TKLoadedCodec loaded = LoadCodecModule();
    if (!loaded.Codec) Why = loaded.Why;
    return loaded.Codec;
}

}  // namespace zarn::ex9::codec
