#include "frontend/frame/frame_present.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "devices/mdec/mdec.h"
#include "frontend/boot/host_bringup.h"
#include "frontend/frame/host_time.h"
#include "frontend/present/host_osd.h"
#include "frontend/present/present_cadence.h"
#include "frontend/present/present_compose.h"
#include "frontend/present/present_hooks.h"
#include "frontend/present/present_ring.h"
#include "frontend/present/present_shot.h"
#include "frontend/settings/frontend_config.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/vulkan/vk_renderer.h"

bool s_force_present_after_load;
bool s_d24_prev_mdec;
bool s_d24_saw_gap = true;
bool s_sw_hold_valid;
int32_t s_sw_hold_src[4];
int32_t s_sw_hold_dst[4];

bool s_disabled_frame_presented;

namespace {

constexpr int LOGICAL_W = 640, LOGICAL_H = 480;  // the SDL picture area per unit of scale
constexpr int TEXTURE_H = 576;                   // texture rows per unit of scale
constexpr int BLACK_ROW_MAX = 2560;
constexpr uint64_t SLOW_PRESENT_MS = 250;
constexpr int SLOW_PRESENTS_BEFORE_VSYNC_OFF = 2;
constexpr int D24_CUTOVER_FRAMES = 2;  // black frames when a movie starts
constexpr uint32_t D24_MDEC_GAP = 30;  // MDEC-idle frames that make the next movie "new"

// One opaque black row, uploaded under the picture.
const std::array<uint32_t, BLACK_ROW_MAX> s_black_pad = [] {
    std::array<uint32_t, BLACK_ROW_MAX> row{};
    row.fill(0xFF000000u);
    return row;
}();
int32_t s_sw_scale_nearest = -1;
uint64_t s_hold_last_ms;

void note_present() {
    if (present_hooks().note_present) present_hooks().note_present();
}

void latency_mark(int mark) {
    if (present_hooks().latency_mark) present_hooks().latency_mark(mark);
}

void track_depth24_cutover(const GpuDisplayInfo &info) {
    if (!info.depth24) {
        s_d24_prev_mdec = false;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = true;
        return;
    }
    const bool m3 = mdec_recently_active(3) != 0;
    if (!mdec_recently_active(D24_MDEC_GAP)) s_d24_saw_gap = true;
    if (m3 && s_d24_saw_gap && !s_d24_prev_mdec) {
        s_d24_cutover_blank = D24_CUTOVER_FRAMES;
        s_d24_saw_gap = false;
    }
    s_d24_prev_mdec = m3;
}

// Reads the rendered frame (OSD included) back and writes it as a PNG.
int take_screenshot(const char *path) {
    int w = 0, h = 0;
    uint32_t *px = nullptr;
    if (SDL_GetRendererOutputSize(sdl_renderer, &w, &h) == 0 && w > 0 && h > 0)
        px = static_cast<uint32_t *>(std::malloc(size_t(w) * h * 4));
    if (!px || SDL_RenderReadPixels(sdl_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px, w * 4) != 0) {
        std::fprintf(stderr, "psxtovrel: screenshot %s failed: cannot read the frame back\n", path);
        std::free(px);
        return 0;
    }
    const int ok = present_shot_write_argb(path, px, w, h, w);
    std::free(px);
    return ok;
}

// A waiting present shot is of the frame about to be shown.
void take_waiting_shot() {
    char shot[PRESENT_SHOT_PATH_MAX + 1];
    if (present_shot_take(shot, sizeof shot)) present_shot_done(take_screenshot(shot));
}

void sdl_present_black() {
    if (!sdl_renderer && ensure_sw_sdl_present() != 0) return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    take_waiting_shot();
    SDL_RenderPresent(sdl_renderer);
}

void present_blank(const GpuDisplayInfo &info) {
    smooth_60_reset();
    present_ring_commit(PRESENT_PATH_BLANK, info.width, info.height, 0);
    // Black is shown once; again after a load, or for a present shot.
    if (!s_disabled_frame_presented || s_force_present_after_load || present_shot_pending()) {
        if (g_gl_active) {
            if (present_gl_ops().present_blank) present_gl_ops().present_blank();
        } else if (g_vk_active) {
            vk_renderer_present_blank();
        } else {
            sdl_present_black();
        }
    }
    s_disabled_frame_presented = true;
    s_force_present_after_load = false;
}

void suspend_interpolation(const PresentFrame &f) {
    const PresentGlOps &gl = present_gl_ops();
    if (!g_gl_active || !gl.set_interpolation_suspended) return;
    if (f.path == PRESENT_PATH_NATIVE_43)
        gl.set_interpolation_suspended(1);
    else
        gl.set_interpolation_suspended(mdec_recently_active(2) ? 1 : 0);
}

SDL_Rect destination_rect(const PresentFrame &f, int s) {
    if (!f.pillarbox) return SDL_Rect{0, 0, g_logical_w, LOGICAL_H * s};
    SDL_Rect r{(g_logical_w - LOGICAL_W * s) / 2, 0, LOGICAL_W * s, LOGICAL_H * s};
    if (f.height <= 239) {
        r.h = std::max(1, f.height * LOGICAL_H * s / 240);
        r.y = (LOGICAL_H * s - r.h) / 2;
    }
    return r;
}

void note_slow_present(uint64_t elapsed_ms) {
    if (elapsed_ms <= SLOW_PRESENT_MS || g_present_vsync_disabled) return;
    if (++g_present_slow_count > SLOW_PRESENTS_BEFORE_VSYNC_OFF && SDL_RenderSetVSync(sdl_renderer, 0) == 0)
        g_present_vsync_disabled = 1;
}

void sdl_present_picture(const PresentFrame &f, const ComposedPicture &pic) {
    if ((!sdl_renderer || !sdl_texture) && ensure_sw_sdl_present() != 0) return;
    const int s = present_sdl_scale();
    int tw = 0, th = 0;
    SDL_QueryTexture(sdl_texture, nullptr, nullptr, &tw, &th);
    // A picture wider or taller than the texture shows its top-left part.
    const int w = std::min(pic.width, tw), h = std::min(pic.height, th);
    if (w <= 0 || h <= 0) return;
    const SDL_Rect src{0, 0, w, h};
    SDL_UpdateTexture(sdl_texture, &src, sdl_pixel_buf, pic.width * 4);
    if (h < std::min(s * TEXTURE_H, th)) {
        // Filtering at the bottom edge reads black, not last frame's rows.
        const SDL_Rect row{0, h, std::min(w, BLACK_ROW_MAX), 1};
        SDL_UpdateTexture(sdl_texture, &row, s_black_pad.data(), row.w * 4);
    }
    const SDL_Rect dst = destination_rect(f, s);
    const int nearest = f.info.depth24 || !g_video_aa ? 1 : 0;
    if (nearest != s_sw_scale_nearest) {
        SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        s_sw_scale_nearest = nearest;
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderCopy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    take_waiting_shot();
    s_sw_hold_valid = true;
    const int32_t hs[4] = {src.x, src.y, src.w, src.h}, hd[4] = {dst.x, dst.y, dst.w, dst.h};
    std::copy(hs, hs + 4, s_sw_hold_src);
    std::copy(hd, hd + 4, s_sw_hold_dst);
    latency_mark(2);
    const uint64_t t0 = psx_host_mono_ms();
    SDL_RenderPresent(sdl_renderer);
    const uint64_t elapsed = psx_host_mono_ms() - t0;
    latency_mark(3);
    note_present();
    note_slow_present(elapsed);
}

void post_process_sdl(const PresentFrame &f, const ComposedPicture &pic) {
    const size_t n = size_t(pic.width) * pic.height;
    if (g_smooth_60fps && sdl_pixel_buf && !f.info.depth24 && f.path != PRESENT_PATH_NATIVE_43)
        smooth_60_present(sdl_pixel_buf, uint32_t(pic.width), uint32_t(pic.height));
    else
        smooth_60_reset();
    if (present_frame_blend_enabled() && !g_smooth_60fps && pic.scale == 1 && !f.info.depth24 && !pic.from_wide)
        frame_blend_apply(sdl_pixel_buf, n);
}

bool present_gl(PresentFrame &f, PresentRingEntry *rec, int half) {
    const PresentGlOps &gl = present_gl_ops();
    bool wide_failed = false;
    if (g_gl_fbo_present && !f.info.depth24 && half < 0) {
        if (f.path != PRESENT_PATH_WIDE) {
            if (gl.present_vram)
                gl.present_vram(f.info.display_x, f.info.display_y, f.out_width, f.info.height, g_video_aa,
                                f.pillarbox);
            return true;
        }
        if (gl.present_wide_fbo && gl.present_wide_fbo(f.info.display_x, f.info.display_y, f.info.height, g_video_aa))
            return true;
        wide_failed = true;
    }
    if (!f.info.depth24 && !wide_failed) gl_renderer_sync_cpu();
    ComposedPicture pic{};
    if (!present_compose(f, rec, half, &pic)) return false;
    gl_renderer_set_fmv_filter(g_video_fmv_filter);
    if (gl.present) gl.present(sdl_pixel_buf, pic.width, pic.height, g_video_aa, f.pillarbox, 0);
    return true;
}

bool present_vk(PresentFrame &f, PresentRingEntry *rec) {
    if (f.info.depth24) {
        ComposedPicture pic{};
        if (!present_compose(f, rec, -1, &pic)) return false;
        vk_renderer_present_cpu();
    } else if (f.path != PRESENT_PATH_WIDE || !vk_renderer_present_wide()) {
        vk_renderer_present_vram();
    }
    return true;
}

void redraw_held() {
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    if (sdl_texture && s_sw_hold_valid) {
        const SDL_Rect src{s_sw_hold_src[0], s_sw_hold_src[1], s_sw_hold_src[2], s_sw_hold_src[3]};
        const SDL_Rect dst{s_sw_hold_dst[0], s_sw_hold_dst[1], s_sw_hold_dst[2], s_sw_hold_dst[3]};
        SDL_RenderCopy(sdl_renderer, sdl_texture, &src, &dst);
    }
    host_osd_draw_sdl(sdl_renderer);
    take_waiting_shot();
    SDL_RenderPresent(sdl_renderer);
}

}  // namespace

void present_frame() {
    if (s_force_present_after_load && g_gl_active) gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    track_depth24_cutover(info);
    if (present_frame_is_blank(info)) {
        present_blank(info);
        return;
    }
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    PresentFrame f = present_classify(info);
    const int half = present_local_viewport_half();
    suspend_interpolation(f);
    PresentRingEntry *rec = present_ring_commit(f.path, info.width, f.height, f.out_width);
    if (g_gl_active) {
        if (present_gl(f, rec, half)) note_present();
        return;
    }
    if (g_vk_active && half < 0) {
        if (present_vk(f, rec)) note_present();
        return;
    }
    ComposedPicture pic{};
    if (!present_compose(f, rec, half, &pic)) return;
    if (g_vk_active) {
        vk_renderer_present_cpu();
        note_present();
        return;
    }
    post_process_sdl(f, pic);
    sdl_present_picture(f, pic);
}

void rewind_pause_present() {
    if (present_hooks().rewind_present_tick) present_hooks().rewind_present_tick(psx_host_mono_ms());
    if (g_gl_active) {
        if (present_gl_ops().set_interpolation_suspended) present_gl_ops().set_interpolation_suspended(1);
        if (present_gl_ops().present_hold_last) present_gl_ops().present_hold_last();
    } else if (!g_vk_active && sdl_renderer) {
        redraw_held();
    }
}

void netplay_hold_last_present_tick() {
    const int every = std::clamp(int(g_frame_period_ms + 0.5), 8, 33);
    const uint64_t now = psx_host_mono_ms();
    if (s_hold_last_ms != 0 && now - s_hold_last_ms < uint64_t(every)) return;
    if (g_gl_active) {
        const PresentGlOps &gl = present_gl_ops();
        if (gl.set_interpolation_suspended) gl.set_interpolation_suspended(1);
        if (!gl.present_hold_last || !gl.present_hold_last()) return;
    } else if (g_vk_active || !sdl_renderer || !sdl_texture || !s_sw_hold_valid) {
        return;
    } else {
        redraw_held();
    }
    note_present();
    s_hold_last_ms = now;
}

void frame_present_reset() {
    s_force_present_after_load = false;
    s_disabled_frame_presented = false;
    s_d24_prev_mdec = false;
    s_d24_saw_gap = true;
    s_d24_cutover_blank = 0;
    s_sw_hold_valid = false;
    std::fill(s_sw_hold_src, s_sw_hold_src + 4, 0);
    std::fill(s_sw_hold_dst, s_sw_hold_dst + 4, 0);
    s_sw_scale_nearest = -1;
    s_hold_last_ms = 0;
    smooth_60_reset();
    frame_blend_reset();
}
