#include "platform/gfx/ex9x/detail/ImageCodec.h"

#include "utils/ProgramModules.h"

namespace zarn::ex9::codec {

IKImageCodec* ImageCodec(std::string& Why) {
    struct TKLoaded {
        IKImageCodec* Codec = nullptr;
        std::string Why;
    };
    static const TKLoaded loaded = [] {
        TKLoaded result;
        result.Codec = static_cast<IKImageCodec*>(
            LoadProgramModule(KImageCodecModuleName, KImageCodecEntryName, result.Why));
        return result;
    }();
    if (!loaded.Codec) Why = loaded.Why;
    return loaded.Codec;
}

}  // namespace zarn::ex9::codec
