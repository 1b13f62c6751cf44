// Where presented pictures go. A window (or a test) registers a PresentTarget and gets
// an HWND for it; swap chains present into the target registered for their window.
// This layer stays free of any window toolkit: the renderer window wraps the image in
// its own picture type and paints it, scaled to its client area.
#pragma once

#include "platform/gfx/ex9/D3D9Types.h"

namespace zarn::ex9 {

// A picture lent to a PresentTarget for the duration of one call. Pixels are 32-bit
// 0xxxRRGGBB words (bytes B, G, R, x in memory), row 0 is the top row, rows are Pitch
// bytes apart. The top byte is whatever the back buffer holds there: show the picture
// as opaque (it is not made 0xFF, which would cost a pass over every pixel).
struct ImageView {
    UINT Width = 0;
    UINT Height = 0;
    INT Pitch = 0;
    const void* Bits = nullptr;

    DWORD Pixel(UINT x, UINT y) const {
        return static_cast<const DWORD*>(static_cast<const void*>(static_cast<const BYTE*>(Bits) + y * Pitch))[x];
    }
};

class PresentTarget {
public:
    virtual ~PresentTarget() = default;
    // The size of the area the picture is shown in; used for back buffers created with
    // width or height 0.
    virtual void GetClientSize(UINT& width, UINT& height) const = 0;
    // Shows the picture, scaled to the destination rectangle (the whole client area when
    // pDestRect is null). The picture is only valid during the call.
    virtual void PresentImage(const ImageView& image, const RECT* pDestRect) = 0;
    // Whether the target shows the newest picture that finished reading back rather than
    // waiting for the one just presented: presenting then never stalls the frame loop,
    // and what is shown runs a frame or two behind (renderer windows). Targets that
    // check the pixels of each present (tests, picture dumps) keep the default.
    virtual bool TakesLatePictures() const { return false; }
};

// Process-wide table from window handles to present targets. GUI thread only.
class WindowRegistry {
public:
    // A new handle, never 0 and never reused while the process runs.
    static HWND Register(PresentTarget* target);
    static void Unregister(HWND window);
    static PresentTarget* Find(HWND window);
};

}  // namespace zarn::ex9
