#include "platform/gfx/ex9x/detail/ImageCodec.h"

#include <mutex>
#include <thread>

#include "platform/gfx/ex9x/D3DX9Image.h"
#include "utils/ProgramModules.h"

namespace zarn::ex9 {

namespace codec {

namespace {

const TKProgramModule& CodecModule() {
    static const TKProgramModule module(KImageCodecModuleName, KImageCodecEntryName);
    return module;
}

// The preloading thread, joined when the process ends.
struct TKCodecPreload {
    std::thread Thread;
    ~TKCodecPreload() {
        if (Thread.joinable()) Thread.join();
    }
};

}  // namespace

IKImageCodec* ImageCodec(std::string& Why) { return static_cast<IKImageCodec*>(CodecModule().Interface(Why)); }

}  // namespace codec

void PreloadImageCodec() {
    static codec::TKCodecPreload preload;
    static std::once_flag started;
    std::call_once(started, [] { preload.Thread = std::thread([] { codec::CodecModule(); }); });
}

}  // namespace zarn::ex9
