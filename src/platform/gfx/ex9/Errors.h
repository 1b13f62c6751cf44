// Failures of Direct3D calls: the names of HRESULT codes and the exception that carries
// a failed code to the place where a piece of work ends.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gfx/ex9/D3D9Types.h"
#include "utils/Errors.h"

namespace zarn::ex9 {

// The symbolic name of a result code ("D3DERR_INVALIDCALL", "E_OUTOFMEMORY", "S_OK");
// codes without a name give their hexadecimal text ("0x8876FFFF").
std::string ErrorName(HRESULT hr);

// A Direct3D call that had to succeed failed. what() is the code's name.
class D3DError : public EKError {
public:
    explicit D3DError(HRESULT hr);
    HRESULT Code() const { return FCode; }

private:
    HRESULT FCode;
};

// Throws D3DError when hr is a failure; returns hr otherwise.
inline HRESULT Check(HRESULT hr) {
    if (FAILED(hr)) throw D3DError(hr);
    return hr;
}

// Why a device refused the calling thread's last creation of a texture,
// surface or buffer for its video memory (D3DERR_OUTOFVIDEOMEMORY): the bytes
// asked for, the device's whole video memory, what its own surfaces (the back
// buffers and the automatic depth surface) hold, and what everything else it
// holds takes. Bytes 0: the last creation's room was not refused by the
// device (it fitted, or the driver refused its memory).
struct VideoMemoryRefusal {
    std::uint64_t Bytes = 0, Budget = 0, OwnSurfaces = 0, Others = 0;
    // More than the device can ever hold beside its own surfaces: no release
    // of other textures and buffers would make room for it.
    bool NeverFits() const { return Bytes > 0 && (OwnSurfaces >= Budget || Bytes > Budget - OwnSurfaces); }
};
const VideoMemoryRefusal& LastVideoMemoryRefusal();
// The device layer's side: each room check sets it (a refusal) or clears it.
void SetLastVideoMemoryRefusal(const VideoMemoryRefusal& Refusal);

// What a creation refused with D3DERR_OUTOFVIDEOMEMORY says, Subject ("a 12000
// x 12000 texture") first: that it can never fit on this device, or that the
// device's other textures and buffers hold the room it needs now, with the
// figures in MB (what is needed rounded up, what is there rounded down, so
// that the two never read the same).
std::string VideoMemoryRefusalText(const std::string& Subject);

}  // namespace zarn::ex9
