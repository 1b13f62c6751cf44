#include "platform/gfx/ex9x/detail/ImageCodec.h"

#include "platform/gfx/ex9x/D3DX9Image.h"
#include "utils/ProgramModules.h"

namespace zarn::ex9 {

namespace codec {

namespace {

const TKProgramModule& CodecModule() {
    static const TKProgramModule module(KImageCodecModuleName, KImageCodecEntryName);
    return module;
}

}  // namespace

IKImageCodec* ImageCodec(std::string& Why) { return static_cast<IKImageCodec*>(CodecModule().Interface(Why)); }

}  // namespace codec

}  // namespace zarn::ex9
