// zarn-meshdecoder: .x files read by assimp in a process of their own (see
// ex9x/detail/XFileDecoderProtocol.h and utils/HelperProcess.h). The server
// loads assimp's importers once; each file is read by a worker forked from it,
// with its memory and processor time limited, so that a file that crashes or
// stalls the library ends there.
#include <sys/stat.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <string>

#include "platform/gfx/ex9x/D3DX9XFile.h"
#include "platform/gfx/ex9x/detail/XFileDecoderProtocol.h"
#include "utils/HelperProcess.h"

namespace {

using namespace zarn;
using namespace zarn::ex9;

void Refuse(TKHelperMessage& Reply, const std::string& Reason) {
    TKHelperWriter w;
    w.U32(0).Str(Reason.substr(0, 4096));
    Reply.Text = std::move(w.Text);
}

void Handle(TKHelperMessage& Request, TKHelperMessage& Reply) {
    struct stat info {};
    if (!Request.Fd.Valid() || ::fstat(Request.Fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Refuse(Reply, "malformed request");
    XFileGeometry geometry;
    std::string reason;
    if (!ReadXFileDescriptor(Request.Fd.Get(), geometry, reason)) return Refuse(Reply, reason);
    const std::size_t size = detail::xfile::EncodedXFileGeometrySize(geometry);
    TKHelperBlob blob;
    if (!blob.Create(size)) return Refuse(Reply, "out of memory");
    detail::xfile::EncodeXFileGeometry(geometry, static_cast<unsigned char*>(blob.Data()));
    Reply.Fd = blob.Finish();
    TKHelperWriter w;
    w.U32(1).U64(size);
    Reply.Text = std::move(w.Text);
}

}  // namespace

int main(int argc, char** argv) {
    return RunHelperServer(
        argc, argv, [] { Assimp::Importer warm; }, Handle);
}
