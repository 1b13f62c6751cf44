// EGL on Mesa without a window system: one process-wide display (surfaceless when the
// driver offers it, else a pbuffer per context) and OpenGL 3.3 core contexts on it.
#pragma once

#include <epoxy/egl.h>

#include <memory>

namespace zarn::ex9::gl {

class EglDisplay {
public:
    // The shared display, initialised on first use and kept to the end of the process;
    // null when EGL or desktop OpenGL is not available (asked again on the next call).
    static std::shared_ptr<EglDisplay> Acquire();
    ~EglDisplay();

    EGLDisplay Handle() const { return FDisplay; }
    EGLConfig Config() const { return FConfig; }
    bool Surfaceless() const { return FSurfaceless; }

private:
    EglDisplay() = default;
    EGLDisplay FDisplay = EGL_NO_DISPLAY;
    EGLConfig FConfig = nullptr;
    bool FSurfaceless = false;
};

// One OpenGL 3.3 core context (and its pbuffer when the display needs one).
class EglContext {
public:
    explicit EglContext(std::shared_ptr<EglDisplay> display, EGLContext shareWith = EGL_NO_CONTEXT);
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    bool Valid() const { return FContext != EGL_NO_CONTEXT; }
    EGLContext Handle() const { return FContext; }
    // Makes the context current on the calling thread unless it already is.
    bool MakeCurrent();
    void ReleaseCurrent();

private:
    std::shared_ptr<EglDisplay> FDisplay;
    EGLContext FContext = EGL_NO_CONTEXT;
    EGLSurface FSurface = EGL_NO_SURFACE;
};

}  // namespace zarn::ex9::gl
