// Programs: linked GLSL stage pairs owned by a device and bound in place of the
// fixed-function pipeline.
#include <cstring>
#include <utility>

#include "platform/gfx/ex9/detail/Core.h"

namespace zarn::ex9 {

const IID IID_IEx9Program = {0x5A9E000D, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x0D}};

namespace detail {

namespace {
const IID IID_Ex9Program = {0x5A9E0107, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 1, 0x07}};
}  // namespace

ProgramCore* AsProgram(IUnknown* object) {
    void* p = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(IID_Ex9Program, &p))) return static_cast<ProgramCore*>(p);
    return nullptr;
}

ProgramCore::ProgramCore(DeviceCore* device, const EX9_PROGRAM_DESC& desc) : FDevice(device) {
    Glsl[0] = desc.VertexGlsl ? desc.VertexGlsl : "";
    Glsl[1] = desc.PixelGlsl ? desc.PixelGlsl : "";
    BlockName[0] = desc.VertexBlock ? desc.VertexBlock : "";
    BlockName[1] = desc.PixelBlock ? desc.PixelBlock : "";
    FDevice->ChildAdded();
}

ProgramCore::~ProgramCore() {
    Storage.reset();
    FDevice->ChildRemoved();
}

ULONG ProgramCore::Release() {
    const ULONG r = --FRefs;
    if (r == 0) delete this;
    return r;
}

HRESULT ProgramCore::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_Ex9Tracked) {
        *ppvObject = static_cast<Tracked*>(this);
        return S_OK;
    }
    if (riid == IID_Ex9Program) {
        *ppvObject = this;
        return S_OK;
    }
    if (riid == IID_IUnknown || riid == IID_IEx9Program) {
        *ppvObject = static_cast<IEx9Program*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

HRESULT ProgramCore::GetDevice(IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    *ppDevice = FDevice;
    FDevice->AddRef();
    return D3D_OK;
}

HRESULT ProgramCore::SetBlockData(UINT Stage, const void* pData, UINT Bytes) {
    if (Stage > 1 || (!pData && Bytes > 0)) return D3DERR_INVALIDCALL;
    Block[Stage].assign(static_cast<const BYTE*>(pData), static_cast<const BYTE*>(pData) + Bytes);
    ++BlockSerial[Stage];
    return D3D_OK;
}

HRESULT ProgramCore::SetSamplerStage(const char* Name, UINT Stage) {
    if (!Name || Stage >= 16) return D3DERR_INVALIDCALL;
    for (auto& s : SamplerStages)
        if (s.first == Name) {
            s.second = Stage;
            ++SamplerSerial;
            return D3D_OK;
        }
    SamplerStages.emplace_back(Name, Stage);
    ++SamplerSerial;
    return D3D_OK;
}

HRESULT DeviceCore::CreateProgram(const EX9_PROGRAM_DESC* desc, IEx9Program** program) {
    EX9_DEVICE_ENTER("CreateProgram", desc);
    if (!desc || !program || !desc->VertexGlsl || !desc->PixelGlsl) return D3DERR_INVALIDCALL;
    auto* p = new ProgramCore(this, *desc);
    BackendNewProgram(*p);
    *program = p;
    return D3D_OK;
}

HRESULT DeviceCore::SetProgram(IEx9Program* program) {
    EX9_DEVICE_ENTER("SetProgram", program);
    ProgramCore* core = program ? AsProgram(program) : nullptr;
    if (program && !core) return D3DERR_INVALIDCALL;
    return BindProgram(core) ? D3D_OK : D3DERR_INVALIDCALL;
}

bool DeviceCore::BindProgram(ProgramCore* program) {
    if (program == FProgram) return true;
    if (program) {
        if (program->OwnerDevice() != this) return false;
        program->AddRef();
        ++program->BindRefs;
    }
    if (ProgramCore* old = std::exchange(FProgram, program)) {
        --old->BindRefs;
        old->Release();
    }
    FState.Dirty |= dgVertexInput;
    return true;
}

}  // namespace detail

HRESULT Ex9CreateProgram(IDirect3DDevice9* pDevice, const EX9_PROGRAM_DESC* pDesc, IEx9Program** ppProgram) {
    detail::DeviceCore* device = detail::AsDevice(pDevice);
    if (ppProgram) *ppProgram = nullptr;
    return device ? device->CreateProgram(pDesc, ppProgram) : D3DERR_INVALIDCALL;
}

std::shared_ptr<IEx9Linker> Ex9GetLinker(IDirect3DDevice9* pDevice) {
    detail::DeviceCore* device = detail::AsDevice(pDevice);
    return device ? device->BackendLinker() : nullptr;
}

HRESULT Ex9SetProgram(IDirect3DDevice9* pDevice, IEx9Program* pProgram) {
    detail::DeviceCore* device = detail::AsDevice(pDevice);
    return device ? device->SetProgram(pProgram) : D3DERR_INVALIDCALL;
}

HRESULT Ex9GetProgram(IDirect3DDevice9* pDevice, IEx9Program** ppProgram) {
    detail::DeviceCore* device = detail::AsDevice(pDevice);
    if (!device || !ppProgram) return D3DERR_INVALIDCALL;
    *ppProgram = device->BoundProgram();
    if (*ppProgram) (*ppProgram)->AddRef();
    return D3D_OK;
}

}  // namespace zarn::ex9
