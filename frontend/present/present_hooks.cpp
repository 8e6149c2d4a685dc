/*
 * Holds two replaceable tables of function pointers, through which presenting code reaches the
 * OpenGL presenter and the netplay, latency and rewind services. They start with the defaults, and
 * a null argument to a setter builds the defaults again. A setter copies the caller's whole table,
 * and references handed out earlier then show the new entries.
 */
#include "frontend/present/present_hooks.h"

#include "diagnostics/traces/latency_ring.h"
#include "frontend/frame/frame_services.h"
#include "frontend/netplay/netplay_timing.h"
#include "gpu/opengl/gl_renderer.h"
#include "state/rewind/psx_rewind.h"

namespace {

// The OpenGL renderer's own presenter; each call does nothing without a context.
PresentGlOps gl_renderer_ops() {
    PresentGlOps ops{};
    ops.present_vram = gl_renderer_present_vram;
    ops.present_wide_fbo = gl_renderer_present_wide_fbo;
    ops.present = gl_renderer_present;
    ops.present_blank = gl_renderer_present_blank;
    ops.present_hold_last = gl_renderer_present_hold_last;
    ops.set_interpolation_suspended = gl_renderer_set_interpolation_suspended;
    return ops;
}

// The netplay session front and the latency probes of the frame services.
PresentHooks frame_service_hooks() {
    PresentHooks h{};
    h.note_present = netplay_note_present;
    // Reaches g_frame_services when called, not while this table is built during static
    // initialization, so the order of the two does not matter.
    h.local_slot = [] { return g_frame_services.np_local_slot(); };
    h.latency_mark = latency_ring_mark;
    h.latency_set_present_mode = latency_ring_set_present_mode;
    // Keeps the low 32 bits of the time, which wrap after about 49.7 days.
    h.rewind_present_tick = [](uint64_t ms) { psx_rewind_present_tick(uint32_t(ms)); };
    return h;
}

PresentGlOps s_gl_ops = gl_renderer_ops();
PresentHooks s_hooks = frame_service_hooks();

}  // namespace

void present_set_gl_ops(const PresentGlOps *ops) { s_gl_ops = ops ? *ops : gl_renderer_ops(); }
const PresentGlOps &present_gl_ops() { return s_gl_ops; }
void present_set_hooks(const PresentHooks *hooks) { s_hooks = hooks ? *hooks : frame_service_hooks(); }
const PresentHooks &present_hooks() { return s_hooks; }
