#include "platform/gfx/ex9/gl/Egl.h"

#include <mutex>

namespace zarn::ex9::gl {

namespace {
std::mutex GDisplayLock;
// The display stays initialised until the process ends: terminating it unloads the
// driver, which keeps some blocks it frees only on unload, and a later device would
// load it again.
std::shared_ptr<EglDisplay>* GDisplay = nullptr;
}  // namespace

std::shared_ptr<EglDisplay> EglDisplay::Acquire() {
    std::lock_guard lock(GDisplayLock);
    if (GDisplay) return *GDisplay;

    std::shared_ptr<EglDisplay> d(new EglDisplay);
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
        d->FDisplay = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d->FDisplay == EGL_NO_DISPLAY) d->FDisplay = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d->FDisplay == EGL_NO_DISPLAY) return nullptr;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d->FDisplay, &major, &minor)) {
        d->FDisplay = EGL_NO_DISPLAY;
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) return nullptr;
    d->FSurfaceless = epoxy_has_egl_extension(d->FDisplay, "EGL_KHR_surfaceless_context");
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(d->FDisplay, attributes, &d->FConfig, 1, &count) || count == 0) d->FConfig = nullptr;
    if (!d->FConfig && !(d->FSurfaceless && epoxy_has_egl_extension(d->FDisplay, "EGL_KHR_no_config_context")))
        return nullptr;
    GDisplay = new std::shared_ptr<EglDisplay>(d);
    return d;
}

EglDisplay::~EglDisplay() {
    if (FDisplay != EGL_NO_DISPLAY) {
        eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(FDisplay);
    }
    eglReleaseThread();
}

EglContext::EglContext(std::shared_ptr<EglDisplay> display, EGLContext shareWith) : FDisplay(std::move(display)) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLConfig config = FDisplay->Config() ? FDisplay->Config() : EGLConfig(nullptr);
    // The API is chosen per thread: a context made on another thread than the
    // display's first would otherwise be an OpenGL ES one.
    if (!eglBindAPI(EGL_OPENGL_API)) return;
    FContext = eglCreateContext(FDisplay->Handle(), config, shareWith, attributes);
    if (FContext == EGL_NO_CONTEXT) return;
    if (!FDisplay->Surfaceless()) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        FSurface = eglCreatePbufferSurface(FDisplay->Handle(), config, size);
        if (FSurface == EGL_NO_SURFACE) {
            eglDestroyContext(FDisplay->Handle(), FContext);
            FContext = EGL_NO_CONTEXT;
        }
    }
}

EglContext::~EglContext() {
    if (FContext == EGL_NO_CONTEXT) return;
    ReleaseCurrent();
    eglDestroyContext(FDisplay->Handle(), FContext);
    if (FSurface != EGL_NO_SURFACE) eglDestroySurface(FDisplay->Handle(), FSurface);
}

namespace {
// The context this thread made current through EglContext. Every context of the program
// is made current here, so the cache stands for EGL's answer without asking EGL, whose
// query costs a system call per call (a draw asks twice).
thread_local const EglContext* tCurrent = nullptr;
}  // namespace

bool EglContext::MakeCurrent() {
    if (tCurrent == this) return true;
    if (eglGetCurrentContext() != FContext &&
        eglMakeCurrent(FDisplay->Handle(), FSurface, FSurface, FContext) != EGL_TRUE)
        return false;
    tCurrent = this;
    return true;
}

void EglContext::ReleaseCurrent() {
    if (tCurrent == this) tCurrent = nullptr;
    if (eglGetCurrentContext() == FContext)
        eglMakeCurrent(FDisplay->Handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace zarn::ex9::gl
