#include "platform/gfx/ex9x/detail/ImageCodec.h"

#include "utils/ProgramModules.h"

namespace zarn::ex9::codec {

IKImageCodec* ImageCodec(std::string& Why) {
    static const TKProgramModule module(KImageCodecModuleName, KImageCodecEntryName);
    return static_cast<IKImageCodec*>(module.Interface(Why));
}

}  // namespace zarn::ex9::codec
