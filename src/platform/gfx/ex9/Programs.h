// ex9 programs: a vertex and a pixel stage in GLSL 330 (as the effect layer translates
// them), linked on the device and bound in place of the fixed-function pipeline.
//
// A program is a counted object of its device, like a vertex declaration: it lives
// through resets and binds only on the device that made it. While one is bound, draws
// use it instead of the generated fixed-function program; the device's render states
// (blending, depth, culling...), its textures and sampler states still apply. Each
// stage's globals sit in one uniform block (named in the description) whose bytes the
// caller hands over with SetBlockData; samplers are bound by name to texture stages.
// The vertex stage must end with kVertexEpilogueGlsl (D3D9.h) and read its inputs at
// the attribute locations of the layer (by semantic).
//
// A program whose stages do not compile or link is still created: IsLinked answers
// false and draws with it bound draw nothing. The fake backend links by matching the
// pixel stage's "in" declarations with the vertex stage's "out" declarations.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/ex9/D3D9.h"

namespace zarn::ex9 {

extern const IID IID_IEx9Program;

struct EX9_PROGRAM_DESC {
    const char* VertexGlsl;
    const char* PixelGlsl;
    const char* VertexBlock;  // uniform block names; null or "" when the stage has none
    const char* PixelBlock;
};

class IEx9Program : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual BOOL IsLinked() = 0;
    // The compiler's and linker's messages (empty when linked).
    virtual const char* GetLinkLog() = 0;
    // Stage 0: vertex, 1: pixel. The bytes are copied and reach the block before the
    // next draw with the program.
    virtual HRESULT SetBlockData(UINT Stage, const void* pData, UINT Bytes) = 0;
    // The sampler uniform Name reads texture stage Stage (0..15).
    virtual HRESULT SetSamplerStage(const char* Name, UINT Stage) = 0;
};

HRESULT Ex9CreateProgram(IDirect3DDevice9* pDevice, const EX9_PROGRAM_DESC* pDesc, IEx9Program** ppProgram);

// The sources of one program, owned.
struct Ex9ProgramSources {
    std::string VertexGlsl, PixelGlsl, VertexBlock, PixelBlock;
};

// Programs linked beside the frame: on a thread of the device's own, in a context that
// shares its objects, so that the driver's compile and link hold no frame. While a
// job lives, Ex9CreateProgram with the same sources takes what it linked instead of
// linking on the caller's thread; its programs go with the job when nothing took them.
// Wait blocks until every program of the job is linked or refused (or the device went);
// call it anywhere but on the device's thread. A job may go on any thread.
class IEx9LinkJob {
public:
    virtual ~IEx9LinkJob() = default;
    virtual void Wait() = 0;
};
// Link may be called on any thread, as long as the caller holds the linker.
class IEx9Linker {
public:
    virtual ~IEx9Linker() = default;
    virtual std::shared_ptr<IEx9LinkJob> Link(const std::vector<Ex9ProgramSources>& Programs) = 0;
};
// The device's thread. Null when the device has no such thread (it links when the
// programs are made, as before).
std::shared_ptr<IEx9Linker> Ex9GetLinker(IDirect3DDevice9* pDevice);
// For tests: called on the linking thread before each program it links (null: nothing).
void Ex9SetLinkHook(void (*Hook)());
// Null: the fixed-function pipeline again.
HRESULT Ex9SetProgram(IDirect3DDevice9* pDevice, IEx9Program* pProgram);
HRESULT Ex9GetProgram(IDirect3DDevice9* pDevice, IEx9Program** ppProgram);

}  // namespace zarn::ex9
