// zarn-effectcompiler: the shader compiler of effects in a process of its own (see
// ex9x/detail/EffectCompilerProtocol.h and utils/HelperProcess.h). The server loads
// the compiler and builds its tables once; each stage is compiled by a worker forked
// from it, with its memory and processor time limited, so that a text that makes the
// compiler run without end or take all memory ends there. A worker whose stage
// compiled may compile the next one (the program's choice): it keeps nothing of it.
#include <string>

#include "platform/gfx/ex9x/detail/EffectCompilerProtocol.h"
#include "platform/gfx/ex9x/detail/StageCompiler.h"
#include "utils/HelperProcess.h"

namespace {

using namespace zarn;
using namespace zarn::ex9::fx;

void Refuse(TKHelperMessage& Reply, const std::string& Reason) {
    TKHelperWriter w;
    w.U32(0).Str(Reason.substr(0, 4096));
    Reply.Text = std::move(w.Text);
}

void Handle(TKHelperMessage& Request, TKHelperMessage& Reply) {
    TKStageRequest request;
    if (!ReadStageRequest(Request, request)) return Refuse(Reply, "malformed request");
    const std::shared_ptr<CompiledStage> stage =
        CompileStageHere(request.Hlsl, request.Entry, request.Vertex, request.Fallback);
    if (!WriteStageAnswer(*stage, Reply)) Refuse(Reply, "out of memory");
}

}  // namespace

int main(int argc, char** argv) {
    return RunHelperServer(
        argc, argv,
        [] {
            // The compiler builds its tables and built-in symbols on its first use:
            // once here, not in every worker.
            CompileStageHere("float4 main(float4 p : POSITION) : POSITION { return p; }", "main", true,
                             Where{"memory", 1});
        },
        Handle, [] {});
}
