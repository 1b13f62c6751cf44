// ex9x lines: the line object that draws polylines of a width, with a 32-step stipple
// pattern and soft edges.
//
// Each DrawTransform moves the vertices through the matrix into clip space and onto
// the viewport, and builds one screen-space quad of the width per segment on the CPU
// (wider by one pixel on each side with antialiasing). The quads carry the distance
// along the line in pixels and the distance across it; a small program of the line's
// own draws them in one call: a pixel whose step of the pattern (distance divided by
// the pattern scale, modulo 32) has its bit off is dropped, and with antialiasing the
// alpha falls off over the last pixel of the width. Between Begin and End culling is
// off and, with antialiasing, alpha blending on; End puts back the states, the vertex
// format or declaration and the program it found, as a state block would (on a pure
// device too), so a render-state cache in front of the device stays true. A vertex at or behind the eye (clip
// w not above 0) ends the run: the segments on either side of it are not drawn.
//
// Pattern 0 has every step off and draws nothing; pattern 0xFFFFFFFF is solid.
//
// GUI thread (the device's), like every ex9 object; reference counting works from any
// thread.
#pragma once

#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9x/D3DX9Math.h"

namespace zarn::ex9 {

inline constexpr IID IID_ID3DXLine = {0x5A9E0300, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0x03, 0x00}};

class ID3DXLine : public IUnknown {
public:
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    // Begin and End bracket several draws; a draw outside them brackets itself.
    virtual HRESULT Begin() = 0;
    // Screen coordinates (pixels of the viewport, y down).
    virtual HRESULT Draw(const D3DXVECTOR2* pVertexList, DWORD dwVertexListCount, D3DCOLOR Color) = 0;
    virtual HRESULT DrawTransform(const D3DXVECTOR3* pVertexList, DWORD dwVertexListCount,
                                  const D3DXMATRIX* pTransform, D3DCOLOR Color) = 0;
    virtual HRESULT SetPattern(DWORD dwPattern) = 0;
    virtual DWORD GetPattern() = 0;
    // Pixels per step of the pattern (not below 1/64).
    virtual HRESULT SetPatternScale(float fPatternScale) = 0;
    virtual float GetPatternScale() = 0;
    virtual HRESULT SetWidth(float fWidth) = 0;
    virtual float GetWidth() = 0;
    virtual HRESULT SetAntialias(BOOL bAntialias) = 0;
    virtual BOOL GetAntialias() = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};

// Width 1, pattern 0xFFFFFFFF, pattern scale 1, antialias off.
HRESULT D3DXCreateLine(IDirect3DDevice9* pDevice, ID3DXLine** ppLine);

}  // namespace zarn::ex9
