// Failures of Direct3D calls: the names of HRESULT codes and the exception that carries
// a failed code to the place where a piece of work ends.
#pragma once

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

}  // namespace zarn::ex9
