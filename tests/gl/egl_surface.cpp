#include "tests/gl/egl_surface.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

static EGLDisplay s_display = EGL_NO_DISPLAY;
static std::string s_reason = "not tried";

static void open_display() {
    static bool tried = false;
    if (tried) return;
    tried = true;
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) {
        s_reason = "EGL has no eglGetPlatformDisplayEXT";
        return;
    }
    EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
        s_reason = "no surfaceless EGL display";
        return;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        s_reason = "EGL cannot bind desktop OpenGL";
        return;
    }
    s_display = d;
    s_reason.clear();
}

std::string egl_unavailable_reason() {
    open_display();
    return s_reason;
}

static void *create_context(void *user) {
    auto *self = static_cast<EglSurface *>(user);
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext c = eglCreateContext(s_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (c == EGL_NO_CONTEXT) return nullptr;
    self->contexts_made++;
    return c;
}

static void destroy_context(void *, void *ctx) {
    eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(s_display, static_cast<EGLContext>(ctx));
}

static int make_current(void *, void *ctx) {
    return eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                          static_cast<EGLContext>(ctx)) == EGL_TRUE;
}

static int set_swap_interval(void *user, int n) {
    static_cast<EglSurface *>(user)->last_interval = n;
    return n >= 0;
}

static void swap(void *) {}

static void pixel_size(void *, int *w, int *h) {
    *w = 640;
    *h = 480;
}

static void *proc_address(void *user, const char *name) {
    if (static_cast<EglSurface *>(user)->hidden.count(name)) return nullptr;
    return reinterpret_cast<void *>(eglGetProcAddress(name));
}

static const char *error(void *) { return "EGL error"; }

GlSurface EglSurface::surface() {
    open_display();
    return GlSurface{this,       create_context, destroy_context, make_current, set_swap_interval,
                     swap,       pixel_size,     proc_address,    error};
}
