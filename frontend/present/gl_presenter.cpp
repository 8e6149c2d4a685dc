/*
 * Connects the OpenGL renderer to the frontend through a table of callbacks for the on-screen
 * panels, screenshots, clock and interpolation schedule. gl_presenter_install registers the start
 * function; when that runs, it hands over the table, wraps the SDL window as a surface and has the
 * renderer initialise its context on it. The schedule callbacks share one record held here.
 */
#include "frontend/present/gl_presenter.h"

#include "frontend/boot/host_bringup.h"
#include "frontend/frame/host_time.h"
#include "frontend/present/frame_interpolation_schedule.h"
#include "frontend/present/gl_surface_sdl.h"
#include "frontend/present/host_osd_internal.h"
#include "frontend/present/present_cadence.h"
#include "frontend/present/present_hooks.h"
#include "frontend/present/present_shot.h"

namespace {

// At file scope so that the schedule callbacks, which capture nothing, can reach it.
FrameInterpolationSchedule s_schedule;
// Outlives gl_presenter_start, which passes its address to the renderer.
GlSurface s_surface;

// Panels are registered by their subsystems at any time: looked up per call.
int rewind_image(const uint32_t **px, int *w, int *h) {
    const OsdPanels &p = host_osd_panels();
    return p.rewind_image ? p.rewind_image(px, w, h) : 0;
}

// With no callback registered the slide is 1.0, while the image wrappers return 0.
float rewind_slide() {
    const OsdPanels &p = host_osd_panels();
    return p.rewind_slide ? p.rewind_slide() : 1.0f;
}

int savestate_menu_image(const uint32_t **px, int *w, int *h) {
    const OsdPanels &p = host_osd_panels();
    return p.savestate_menu_image ? p.savestate_menu_image(px, w, h) : 0;
}

// The hook is looked up on each call and may be unset, in which case the mark is dropped.
void latency_mark(int mark) {
    if (present_hooks().latency_mark) present_hooks().latency_mark(mark);
}

}  // namespace

GlPresentHost gl_presenter_host() {
    GlPresentHost h{};
    h.osd_needs_present = host_osd_needs_present;
    h.osd_image = host_osd_image;
    h.osd_volume_image = host_osd_volume_image;
    h.rewind_image = rewind_image;
    h.rewind_slide = rewind_slide;
    h.savestate_menu_image = savestate_menu_image;
    h.osd_present_done = host_osd_present_done;
    h.vsync_owns_cadence = present_vsync_owns_cadence;
    h.shot_pending = present_shot_pending;
    h.shot_take = present_shot_take;
    h.shot_done = present_shot_done;
    h.latency_mark = latency_mark;
    h.ticks = psx_host_ticks;
    h.tick_frequency = psx_host_tick_frequency;
    h.ms_ticks = [] { return (uint32_t)SDL_GetTicks(); };
    h.sleep_ms = psx_host_sleep_ms;
    h.schedule_reset = [] { frame_interpolation_schedule_reset(&s_schedule); };
    h.schedule_begin = [](uint64_t now, uint64_t frequency, double source_fps, double display_hz) {
        return frame_interpolation_schedule_begin(&s_schedule, now, frequency, source_fps, display_hz);
    };
    h.schedule_next = [](uint64_t now, uint64_t *time, float *weight) {
        return frame_interpolation_schedule_next(&s_schedule, now, time, weight);
    };
    h.schedule_end = [] { return frame_interpolation_schedule_end(&s_schedule); };
    return h;
}

int gl_presenter_start(SDL_Window *window) {
    if (!window) return 0;
    GlPresentHost host = gl_presenter_host();
    // The table goes in before the context is initialised, so the callbacks are already in place
    // at that point.
    gl_renderer_set_present_host(&host);
    s_surface = gl_surface_sdl(window);
    return gl_renderer_init_context(&s_surface);
}

void gl_presenter_install() { host_set_gl_presenter(gl_presenter_start); }
