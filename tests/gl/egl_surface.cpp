/*
 * Lets the OpenGL backend run without a window. surface() opens one EGL display for the whole
 * process and returns a table of callbacks, each of which gets the EglSurface back as its user
 * pointer. If a size was set beforehand, the context draws into a pbuffer; otherwise it is made
 * current with no surface at all. Swaps and swap intervals are merely recorded for the tests to
 * read. The EglSurface must stay at its address for as long as the table is in use.
 */
#include "tests/gl/egl_surface.h"

#include <cstdlib>

#include <EGL/egl.h>
#include <EGL/eglext.h>

// Stays empty until every step of open_display has worked. From then on s_reason is empty, so the
// two always tell the same story.
static EGLDisplay s_display = EGL_NO_DISPLAY;
static std::string s_reason = "not tried";

static void open_display() {
    // The display is tried once per process. A failure is remembered too, and later calls keep
    // reporting the first reason.
    static bool tried = false;
    if (tried) return;
    tried = true;
    // This entry point belongs to an EGL extension, so it is looked up at run time and may be
    // missing.
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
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
    // EGL creates OpenGL ES contexts unless told otherwise; without this call the desktop core
    // profile asked for later could not be made.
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

// An RGBA8 pbuffer config with a stencil buffer, or null.
static EGLConfig pbuffer_config() {
    const EGLint attrs[] = {EGL_SURFACE_TYPE,
                            EGL_PBUFFER_BIT,
                            EGL_RENDERABLE_TYPE,
                            EGL_OPENGL_BIT,
                            EGL_RED_SIZE,
                            8,
                            EGL_GREEN_SIZE,
                            8,
                            EGL_BLUE_SIZE,
                            8,
                            EGL_ALPHA_SIZE,
                            8,
                            EGL_STENCIL_SIZE,
                            8,
                            EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    // The call also succeeds when nothing matches, so the number of configs has to be checked as
    // well.
    if (!eglChooseConfig(s_display, attrs, &config, 1, &n) || n < 1) return nullptr;
    return config;
}

static EGLSurface make_pbuffer(EGLConfig config, int w, int h) {
    const EGLint attrs[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
    return eglCreatePbufferSurface(s_display, config, attrs);
}

static void *create_context(void *user) {
    auto *self = static_cast<EglSurface *>(user);
    const EGLint attrs[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // A context that will have no surface needs no config. It is replaced below when a pbuffer is
    // wanted, because the surface and the context must then be compatible.
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (self->window_w > 0) {
        config = pbuffer_config();
        if (!config) return nullptr;
        // A pbuffer from an earlier context is used again, so making a new context does not change
        // the drawing surface.
        if (!self->pbuffer) self->pbuffer = make_pbuffer(config, self->window_w, self->window_h);
        if (self->pbuffer == EGL_NO_SURFACE) return nullptr;
        self->config = config;
    }
    EGLContext c = eglCreateContext(s_display, config, EGL_NO_CONTEXT, attrs);
    if (c == EGL_NO_CONTEXT) return nullptr;
    self->contexts_made++;
    self->context = c;
    return c;
}

static void destroy_context(void *user, void *ctx) {
    auto *self = static_cast<EglSurface *>(user);
    // EGL puts off destroying a context that is still current, so it is released first.
    eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(s_display, static_cast<EGLContext>(ctx));
    // If a newer context has been recorded in the meantime, destroying the older one must not
    // clear it.
    if (self->context == ctx) self->context = nullptr;
}

static int make_current(void *user, void *ctx) {
    auto *self = static_cast<EglSurface *>(user);
    EGLSurface s = self->pbuffer ? static_cast<EGLSurface>(self->pbuffer) : EGL_NO_SURFACE;
    return eglMakeCurrent(s_display, s, s, static_cast<EGLContext>(ctx)) == EGL_TRUE;
}

bool EglSurface::resize(int w, int h) {
    // config is filled in only on the pbuffer path, so a context without a surface cannot be
    // resized and gives false.
    if (!config || !context) return false;
    EGLSurface s = make_pbuffer(static_cast<EGLConfig>(config), w, h);
    // The new pbuffer becomes current before the old one is destroyed. On failure the fields are
    // left alone, so the old surface and size stay recorded.
    if (s == EGL_NO_SURFACE || !eglMakeCurrent(s_display, s, s, static_cast<EGLContext>(context))) return false;
    if (pbuffer) eglDestroySurface(s_display, static_cast<EGLSurface>(pbuffer));
    pbuffer = s;
    window_w = w;
    window_h = h;
    return true;
}

// Releases the pbuffer and whatever is current. The context itself is not destroyed here; that is
// left to the destroy_context callback.
EglSurface::~EglSurface() {
    if (pbuffer && s_display != EGL_NO_DISPLAY) {
        eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(s_display, static_cast<EGLSurface>(pbuffer));
    }
}

static int set_swap_interval(void *user, int n) {
    // Recorded even if refused: a request for -1 leaves -1 here and returns 0.
    static_cast<EglSurface *>(user)->last_interval = n;
    return n >= 0;
}

static void swap(void *user) { static_cast<EglSurface *>(user)->swaps++; }

static void pixel_size(void *user, int *w, int *h) {
    auto *self = static_cast<EglSurface *>(user);
    *w = self->window_w > 0 ? self->window_w : 640;
    *h = self->window_h > 0 ? self->window_h : 480;
}

static void *proc_address(void *user, const char *name) {
    // A hidden name looks like a function the driver lacks, so a test can try the backend's path
    // for that case on any machine.
    if (static_cast<EglSurface *>(user)->hidden.count(name)) return nullptr;
    return reinterpret_cast<void *>(eglGetProcAddress(name));
}

static const char *error(void *) { return "EGL error"; }

GlSurface EglSurface::surface() {
    open_display();
    // The values are matched to the fields of GlSurface by position, so their order here must
    // follow its declaration.
    return GlSurface{this, create_context, destroy_context, make_current, set_swap_interval,
                     swap, pixel_size,     proc_address,    error};
}

bool gl_required() {
    const char *v = std::getenv("PSX_REQUIRE_GL");
    // Unset, empty or starting with 0 means no; any other text, such as "1", means yes.
    return v && v[0] && v[0] != '0';
}
