// An element of our own that hands every buffer passing it to a handler that
// changes the samples in place. The element makes each buffer writable before
// the handler sees it (a copy when the buffer is shared), so nothing upstream
// ever sees the change. The caps come from whatever sits in front of it
// (a capsfilter), and reach the handler before the first buffer.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct _GstElement GstElement;
typedef struct _GstCaps GstCaps;

namespace zarn::media {

class TKInPlaceHandler {
public:
    virtual ~TKInPlaceHandler() = default;
    // GUI or streaming thread, before the buffers of the new format; false
    // refuses the format.
    virtual bool SetCaps(GstCaps* Caps) = 0;
    // Streaming thread: one buffer of Size bytes in the format set last.
    virtual void Process(std::uint8_t* Data, std::size_t Size) = 0;
};

// A new element (floating reference) that calls Handler, which must outlive
// the element's streaming (the element's owner sets it to the null state first).
GstElement* MakeInPlaceElement(TKInPlaceHandler* Handler, const char* Name = nullptr);

}  // namespace zarn::media
