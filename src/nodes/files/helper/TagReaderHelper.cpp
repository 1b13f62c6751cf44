// zarn-tagreader: MP3Parser's tag reading (TagLib) in a process of its own (see
// nodes/files/MP3Tags.h and utils/HelperProcess.h): a file that crashes or stalls
// TagLib ends there, and the node shows it as unreadable.
#include <taglib/id3v2framefactory.h>

#include <string>

#include "nodes/files/MP3Tags.h"
#include "utils/HelperProcess.h"

namespace {

void Handle(zarn::TKHelperMessage& Request, zarn::TKHelperMessage& Reply) {
    zarn::TKMP3Tags tags;
    std::string why = "malformed request";
    const bool ok = Request.Fd.Valid() && zarn::ReadMP3Tags(Request.Fd.Get(), tags, &why);
    Reply.Text = zarn::EncodeMP3Tags(ok, tags, why);
}

}  // namespace

int main(int argc, char** argv) {
    return zarn::RunHelperServer(
        argc, argv, [] { TagLib::ID3v2::FrameFactory::instance(); }, Handle);
}
