// The software table whose drawing runs on the worker thread: operations that
// only change what is drawn are queued with their arguments; operations that
// read VRAM or renderer state, or hand over memory the caller keeps, drain the
// queue and run here. While a wide surface is configured (native-wide
// widescreen) everything runs here: its drawing asks the widescreen engine
// about the packet being drawn.
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_worker.h"
#include "gpu/software/sw_hires.h"
#include "gpu/software/sw_renderer.h"

#include <new>
#include <tuple>
#include <type_traits>

namespace {

template <auto Fn>
struct Queued;
template <class... A, void (*Fn)(A...)>
struct Queued<Fn> {
    using Args = std::tuple<std::decay_t<A>...>;
    static_assert(sizeof(Args) <= gpu_worker_arg_capacity());
    static_assert(alignof(Args) <= 8);
    static_assert(std::is_trivially_destructible_v<Args>);
    static void run(const void *args) { std::apply(Fn, *static_cast<const Args *>(args)); }
    static void call(A... a) {
        if (g_wide_w > 0) return Fn(a...);  // only configuring changes it, after a fence
        new (gpu_worker_reserve(run)) Args(a...);
        gpu_worker_publish();
    }
};

template <auto Fn>
struct Fenced;
template <class R, class... A, R (*Fn)(A...)>
struct Fenced<Fn> {
    static R call(A... a) {
        gpu_worker_fence();
        return Fn(a...);
    }
};

template <auto Fn>
constexpr auto queued = &Queued<Fn>::call;
template <auto Fn>
constexpr auto fenced = &Fenced<Fn>::call;

void set_wide_target(int target) { sw_wide_set_target(target); }

}  // namespace

// Slot order as in SW_BACKEND.
const GpuBackend SW_WORKER_BACKEND = {
    "software",
    fenced<sw_renderer_init>,
    fenced<sw_renderer_set_scale>,
    fenced<sw_renderer_scale>,
    fenced<sw_set_texture_filter>,
    fenced<sw_texture_filter>,
    queued<sw_set_semi_transparency>,
    queued<sw_set_mask_bits>,
    queued<sw_set_texture_window>,
    queued<sw_set_color_modulation>,
    queued<sw_set_precise_triangle>,
    queued<sw_set_perspective_triangle>,
    queued<sw_fill_rect>,
    queued<sw_copy_rect>,
    queued<sw_draw_flat_triangle>,
    queued<sw_draw_gouraud_triangle>,
    queued<sw_draw_textured_triangle>,
    queued<sw_draw_shaded_textured_triangle>,
    queued<sw_draw_flat_rect>,
    queued<sw_draw_textured_rect>,
    queued<sw_draw_textured_rect_scaled>,
    queued<sw_draw_line>,
    queued<sw_draw_shaded_line>,
    fenced<sw_render_display>,
    fenced<sw_render_display_hires>,
    fenced<sw_vram_write>,
    fenced<sw_vram_read>,
    fenced<sw_vram_transfer_in>,
    fenced<sw_vram_transfer_out>,
    queued<sw_set_draw_area>,
    fenced<sw_get_draw_area>,
    queued<sw_set_draw_offset>,
    fenced<sw_wide_configure>,
    queued<set_wide_target>,
    queued<sw_wide_disable_target>,
    queued<sw_wide_clear>,
    queued<sw_wide_clear_margins>,
    fenced<sw_render_wide_display>,
    fenced<sw_wide_dump_full>,
};
