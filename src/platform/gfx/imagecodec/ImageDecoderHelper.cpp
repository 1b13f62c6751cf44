// zarn-imagedecoder: the image layer's decoders in a process of their own (see
// ex9x/detail/ImageDecoderProtocol.h and utils/HelperProcess.h). The server
// loads the image library once; each picture is decoded by a worker forked
// from it, with its memory and processor time limited, so that a file that
// crashes or stalls the library ends there. A worker whose picture decoded
// well may decode the next one (the program's choice), with nothing of the
// last one kept and its limits started again.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/ex9x/detail/ImageCodec.h"
#include "platform/gfx/ex9x/detail/ImageDecoderProtocol.h"
#include "utils/HelperProcess.h"

extern "C" void* zarn_image_codec();

namespace zarn::ex9::codec {
namespace {

IKImageCodec* GCodec = nullptr;

// The picture of the session (one per worker).
std::unique_ptr<IKImageSource> GSource;
std::unique_ptr<IKImageReader> GReader;
std::vector<TKImageLayout> GLevels;

void Refuse(TKHelperMessage& Reply, const std::string& Error) {
    TKHelperWriter w;
    w.U32(0).Str(Error.substr(0, 4096));
    Reply.Text = std::move(w.Text);
}

void Open(TKHelperReader& R, TKHelperMessage& Request, TKHelperMessage& Reply) {
    const std::string format = R.Str(), name = R.Str();
    if (!R.AtEnd() || !Request.Fd.Valid() || GReader) return Refuse(Reply, "malformed request");
    // The file is read through this descriptor alone: a file saved over
    // under its name meanwhile is not opened again.
    GSource = GCodec->DescriptorSource(Request.Fd.Release());
    if (!GSource) return Refuse(Reply, "the file cannot be read");
    GReader = GCodec->CreateReader(format.c_str());
    if (!GReader) return Refuse(Reply, "no decoder for this image format");
    TKImageLayout first;
    if (!GReader->Open(GSource.get(), name, first)) return Refuse(Reply, GReader->Error());
    GLevels.assign(1, first);
    TKImageLayout level;
    while (GLevels.size() < KMostLevels && GReader->SeekLevel(int(GLevels.size()), level)) GLevels.push_back(level);
    if (GLevels.size() > 1) GReader->SeekLevel(0, level);
    TKHelperWriter w;
    w.U32(1).U32(std::uint32_t(GLevels.size()));
    for (const TKImageLayout& l : GLevels) WriteLayout(w, l);
    Reply.Text = std::move(w.Text);
}

void Read(TKHelperReader& R, TKHelperMessage& Reply) {
    const std::int32_t level = R.I32(), channels = R.I32();
    if (!R.AtEnd() || !GReader || level < 0 || std::size_t(level) >= GLevels.size() || channels < 1 ||
        channels > 64)
        return Refuse(Reply, "malformed request");
    // The answer holds the level as Open described it, and the reader fills
    // exactly that (a file that holds another picture by now is refused).
    const TKPixelType type = GReader->ExactType(level);
    if (AnswerTypeBytes(type) == 0) return Refuse(Reply, "malformed request");
    const std::uint64_t bytes = LevelBytes(GLevels[std::size_t(level)], channels, type);
    TKHelperBlob blob;
    if (!blob.Create(std::size_t(bytes))) return Refuse(Reply, "out of memory");
    if (!GReader->ReadLevelAs(level, channels, type, blob.Data(), bytes)) return Refuse(Reply, GReader->Error());
    TKHelperWriter w;
    w.U32(1).U32(std::uint32_t(type)).U64(bytes);
    Reply.Text = std::move(w.Text);
    Reply.Fd = blob.Finish();
}

void Handle(TKHelperMessage& Request, TKHelperMessage& Reply) {
    TKHelperReader r(Request.Text);
    const std::uint32_t op = r.U32();
    if (op == KOpen) return Open(r, Request, Reply);
    if (op == KRead) return Read(r, Reply);
    Refuse(Reply, "malformed request");
}

}  // namespace
}  // namespace zarn::ex9::codec

int main(int argc, char** argv) {
    using namespace zarn::ex9::codec;
    return zarn::RunHelperServer(
        argc, argv,
        [] {
            GCodec = static_cast<IKImageCodec*>(zarn_image_codec());
            // The library builds its table of formats on the first reader it
            // makes: once here, not in every worker.
            for (const char* format : {"png", "jpeg", "bmp", "targa", "dds", "hdr", "pnm"}) GCodec->CreateReader(format);
        },
        Handle,
        [] {
            // The next file of a reused worker starts with nothing of this one.
            GReader.reset();
            GSource.reset();
            GLevels.clear();
        });
}
