#include "platform/gfx/ex9/Errors.h"

#include <cstdio>

namespace zarn::ex9 {

namespace {

struct NamedCode {
    HRESULT Code;
    const char* Name;
};

constexpr NamedCode kNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {D3DOK_NOAUTOGEN, "D3DOK_NOAUTOGEN"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_ABORT, "E_ABORT"},
    {E_FAIL, "E_FAIL"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY"},
    {D3DERR_WASSTILLDRAWING, "D3DERR_WASSTILLDRAWING"},
    {D3DERR_WRONGTEXTUREFORMAT, "D3DERR_WRONGTEXTUREFORMAT"},
    {D3DERR_UNSUPPORTEDCOLOROPERATION, "D3DERR_UNSUPPORTEDCOLOROPERATION"},
    {D3DERR_UNSUPPORTEDCOLORARG, "D3DERR_UNSUPPORTEDCOLORARG"},
    {D3DERR_UNSUPPORTEDALPHAOPERATION, "D3DERR_UNSUPPORTEDALPHAOPERATION"},
    {D3DERR_UNSUPPORTEDALPHAARG, "D3DERR_UNSUPPORTEDALPHAARG"},
    {D3DERR_TOOMANYOPERATIONS, "D3DERR_TOOMANYOPERATIONS"},
    {D3DERR_CONFLICTINGTEXTUREFILTER, "D3DERR_CONFLICTINGTEXTUREFILTER"},
    {D3DERR_UNSUPPORTEDFACTORVALUE, "D3DERR_UNSUPPORTEDFACTORVALUE"},
    {D3DERR_CONFLICTINGRENDERSTATE, "D3DERR_CONFLICTINGRENDERSTATE"},
    {D3DERR_UNSUPPORTEDTEXTUREFILTER, "D3DERR_UNSUPPORTEDTEXTUREFILTER"},
    {D3DERR_CONFLICTINGTEXTUREPALETTE, "D3DERR_CONFLICTINGTEXTUREPALETTE"},
    {D3DERR_DRIVERINTERNALERROR, "D3DERR_DRIVERINTERNALERROR"},
    {D3DERR_NOTFOUND, "D3DERR_NOTFOUND"},
    {D3DERR_MOREDATA, "D3DERR_MOREDATA"},
    {D3DERR_DEVICELOST, "D3DERR_DEVICELOST"},
    {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET"},
    {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE"},
    {D3DERR_INVALIDDEVICE, "D3DERR_INVALIDDEVICE"},
    {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL"},
    {D3DERR_DRIVERINVALIDCALL, "D3DERR_DRIVERINVALIDCALL"},
    {D3DXERR_CANNOTMODIFYINDEXBUFFER, "D3DXERR_CANNOTMODIFYINDEXBUFFER"},
    {D3DXERR_INVALIDMESH, "D3DXERR_INVALIDMESH"},
    {D3DXERR_CANNOTATTRSORT, "D3DXERR_CANNOTATTRSORT"},
    {D3DXERR_SKINNINGNOTSUPPORTED, "D3DXERR_SKINNINGNOTSUPPORTED"},
    {D3DXERR_TOOMANYINFLUENCES, "D3DXERR_TOOMANYINFLUENCES"},
    {D3DXERR_INVALIDDATA, "D3DXERR_INVALIDDATA"},
    {D3DXERR_LOADEDMESHASNODATA, "D3DXERR_LOADEDMESHASNODATA"},
    {D3DXERR_DUPLICATENAMEDFRAGMENT, "D3DXERR_DUPLICATENAMEDFRAGMENT"},
    {D3DXERR_CANNOTREMOVELASTITEM, "D3DXERR_CANNOTREMOVELASTITEM"},
};

}  // namespace

std::string ErrorName(HRESULT hr) {
    for (const NamedCode& n : kNames)
        if (n.Code == hr) return n.Name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

D3DError::D3DError(HRESULT hr) : EKError(ErrorName(hr)), FCode(hr) {}

namespace {

thread_local VideoMemoryRefusal tLastRefusal;

std::string MegabytesUp(std::uint64_t Bytes) {
    return std::to_string((Bytes + (1u << 20) - 1) >> 20) + " MB";
}
std::string MegabytesDown(std::uint64_t Bytes) { return std::to_string(Bytes >> 20) + " MB"; }

}  // namespace

const VideoMemoryRefusal& LastVideoMemoryRefusal() { return tLastRefusal; }

void SetLastVideoMemoryRefusal(const VideoMemoryRefusal& Refusal) { tLastRefusal = Refusal; }

std::string VideoMemoryRefusalText(const std::string& Subject) {
    const VideoMemoryRefusal& r = tLastRefusal;
    if (r.Bytes == 0) return Subject + " does not fit: the device's driver has no memory left for it";
    const std::string need = Subject + " (" + MegabytesUp(r.Bytes) + ")";
    if (r.NeverFits()) {
        const std::uint64_t room = r.OwnSurfaces < r.Budget ? r.Budget - r.OwnSurfaces : 0;
        return need + " can never fit on this device: its " + MegabytesDown(r.Budget) +
               " of video memory hold at most " + MegabytesDown(room) + " beside the device's own surfaces";
    }
    const std::uint64_t held = r.OwnSurfaces + r.Others;
    return need + " does not fit now: the device's other textures and buffers hold " + MegabytesUp(r.Others) +
           " of its " + MegabytesDown(r.Budget) + " of video memory, leaving " +
           MegabytesDown(held < r.Budget ? r.Budget - held : 0);
}

}  // namespace zarn::ex9
