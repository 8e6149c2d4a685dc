/*
 * Turns the guest's display area into one packed ARGB picture in the shared staging buffer
 * sdl_pixel_buf. present_classify picks the path and output width; present_compose then runs the
 * wide, 24-bit or plain composer, falls back when the wide one fails, and cuts the result to one
 * player's half if asked. smooth_60_present and frame_blend_apply are separate passes that modify
 * a finished picture in place, each with its own copy of an earlier unblended frame. A pointer
 * into the staging buffer holds only until the next reserve or free, which may move it.
 */
#include "frontend/present/present_compose.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/boot/host_bringup.h"
#include "frontend/present/present_hooks.h"
#include "frontend/present/present_ring.h"
#include "frontend/present/renderer_select.h"
#include "frontend/present/ws_projection.h"
#include "frontend/settings/frontend_config.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_gpu_services.h"
#include "gpu/widescreen/ws_present_services.h"
#include "netplay/session/psx_netplay.h"
#include "platform/env/psx_env.h"

// Count of 24-bit frames still to be shown black; depth24_stage_scanout lowers it by one each time
// it blanks.
int32_t s_d24_cutover_blank;

namespace {

constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;
constexpr uint32_t HALF_MASK = 0x7F7F7Fu;  // per-channel halving without carries
constexpr int D24_EDGE_COLUMNS = 8;        // right-edge columns a 24-bit row may not fill

// Capacity of sdl_pixel_buf in pixels, not bytes; reserve and free update it together with the
// pointer.
size_t s_staging_px;

// prev_repeat records that the last frame was an exact repeat, the sign of a half-rate game;
// announced limits the console message to one.
struct Smooth60State {
    std::vector<uint32_t> prev;
    uint64_t hash = 0;
    uint32_t width = 0, height = 0;
    bool have_prev = false, prev_repeat = false, announced = false;
};
Smooth60State g_smooth_60_state;

constexpr size_t FRAME_BLEND_MAX = 0x50000;  // 327,680 pixels: 640 x 512
std::vector<uint32_t> prev_buf;
size_t prev_px;

// Each channel loses its low bit before the sum, so 255 with 255 gives 127 + 127 = 254. The source
// alpha is masked off and replaced by opaque.
uint32_t blend_pixels(uint32_t a, uint32_t b) {
    return OPAQUE_BLACK | (((a >> 1) & HALF_MASK) + ((b >> 1) & HALF_MASK));
}

bool netplay_sw_flags() { return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale; }

// Cuts every row of a `width`-wide picture to its left (0) or right (1) half,
// packed at half the width; in place, since each row moves down or stays.
void cut_to_half(uint32_t *px, int width, int rows, int half) {
    // An odd width drops its middle column: 5 columns give halves of 2, starting at columns 0 and
    // 3.
    const int hw = width / 2;
    for (int y = 0; y < rows; y++)
        std::memmove(px + size_t(y) * hw, px + size_t(y) * width + (half ? width - hw : 0), size_t(hw) * 4);
}

// The frame's sampling step for smoothing: every pixel up to 8191, else n >> 12.
size_t sample_step(size_t n) { return n > 8191 ? n >> 12 : 1; }

uint64_t frame_hash(const uint32_t *px, size_t n) {
    constexpr uint64_t FNV_PRIME = 0x100000001B3ull;
    uint64_t h = 0x14650FB0739D0383ull;
    // A 640 x 480 frame has 307,200 pixels and a step of 75, so 4,096 of them are hashed. Equal
    // hashes therefore do not prove equal frames, and smooth_60_present compares the pixels as
    // well.
    for (size_t i = 0; i < n; i += sample_step(n)) h = (h ^ px[i]) * FNV_PRIME;
    return (n ^ h) * FNV_PRIME;
}

// Whether two frames of a half-rate game differ little enough to blend.
bool close_enough_to_blend(const uint32_t *cur, const uint32_t *prev, size_t n) {
    uint64_t k = 0, s = 0, samples = 0;
    for (size_t i = 0; i < n; i += sample_step(n), samples++) {
        const uint32_t a = cur[i], b = prev[i];
        // Sum of the three channel differences, 0 to 765.
        const int d = std::abs(int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF)) +
                      std::abs(int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF)) + std::abs(int(a & 0xFF) - int(b & 0xFF));
        if (d > 320) k++;
        s += uint64_t(d);
    }
    // Refused only when both tests fail: more than three quarters of the samples differ by over
    // 320, and the mean difference is above 360. With 4,096 samples the limits are k = 3,072 and s
    // = 1,474,560.
    return 3 * samples >= 4 * k || 360 * samples >= s;
}

void store_prev(const uint32_t *px, size_t n, uint64_t hash, uint32_t w, uint32_t h) {
    Smooth60State &st = g_smooth_60_state;
    st.prev.assign(px, px + n);
    st.hash = hash;
    st.width = w;
    st.height = h;
    st.have_prev = true;
}

// A wide readout writes whole surface rows; reserve for the surface's width
// even when it is wider than the output, so no row can run past the buffer.
int wide_surface_width() { return std::max(0, ws_disp_w() + 2 * ws_nw_offset()); }

bool compose_wide(PresentFrame &f, int half, ComposedPicture *out) {
    const int s = std::max(1, gr_scale());
    const int stride = f.out_width * s, rows = f.height * s;
    const size_t need = size_t(std::max(stride, wide_surface_width() * s)) * rows;
    uint32_t *buf = present_staging_reserve(need);
    if (!buf) return false;
    if (gr_render_wide_display(buf, stride * 4, f.info.display_x, f.info.display_y, f.height) <= 0) return false;
    *out = ComposedPicture{stride, rows, s, true};
    // A viewport narrower than the output replaces the plain half cut. `half` then only says that
    // a cut is wanted, and the base column picks the side.
    const int lv = half >= 0 ? gpu_ws_netplay_local_viewport_width() : 0;
    if (lv > 0 && lv < f.out_width) {
        // This player's half of the split screen, starting at its base column.
        const int base = std::clamp(gpu_ws_netplay_local_viewport_base_x(), 0, f.out_width - lv) * s;
        // The base is clamped before scaling: an output 400 wide with a 180-wide viewport at scale
        // 2 allows at most 220 * 2 = 440. Rows are packed from the top, and as lv is below the
        // full width, no move overwrites a row not yet read.
        for (int y = 0; y < rows; y++)
            std::memmove(buf + size_t(y) * lv * s, buf + size_t(y) * stride + base, size_t(lv) * s * 4);
        out->width = lv * s;
    } else if (half >= 0) {
        cut_to_half(buf, stride, rows, half);
        out->width = stride / 2;
    }
    return true;
}

bool compose_depth24(const PresentFrame &f, ComposedPicture *out) {
    // A local copy, so filling in the frame height leaves the caller's frame unchanged.
    GpuDisplayInfo info = f.info;
    if (info.frame_height == 0) {
        // No staged frame height: the picture is the display itself.
        info.frame_height = f.height;
        info.frame_y = 0;
    }
    uint32_t *buf = present_staging_reserve(size_t(f.out_width) * f.height);
    if (!buf) return false;
    depth24_stage_scanout(&info, buf, f.out_width);
    *out = ComposedPicture{f.out_width, f.height, 1, false};
    return true;
}

bool compose_plain(const PresentFrame &f, ComposedPicture *out) {
    // The high-resolution readout needs a g_video_scale of at least 2 and no netplay flag.
    // Otherwise, or when it yields nothing, the picture is read pixel by pixel at scale 1.
    const int hires = g_video_scale >= 2 && !netplay_sw_flags() ? gr_scale() : 1;
    if (hires >= 2) {
        const size_t need = size_t(f.out_width) * hires * size_t(f.info.height) * hires;
        uint32_t *buf = present_staging_reserve(need);
        if (!buf) return false;
        if (gr_render_display_hires(buf, f.out_width * hires * 4, f.info.display_x, f.info.display_y, f.out_width,
                                    f.info.height) > 0) {
            *out = ComposedPicture{f.out_width * hires, f.info.height * hires, hires, false};
            return true;
        }
    }
    uint32_t *buf = present_staging_reserve(size_t(f.out_width) * f.info.height);
    if (!buf) return false;
    for (int y = 0; y < f.info.height; y++)
        for (int x = 0; x < f.out_width; x++) buf[size_t(y) * f.out_width + x] = gpu_display_pixel_argb(&f.info, x, y);
    *out = ComposedPicture{f.out_width, f.info.height, 1, false};
    return true;
}

}  // namespace

bool present_frame_is_blank(const GpuDisplayInfo &info) { return info.disabled || info.width <= 0 || info.height <= 0; }

// 24-bit pictures are native 4:3 whatever the widescreen state, so that test comes first. Only the
// wide path adds columns: a 320-wide display with an extra of 108 comes out 428 wide.
PresentFrame present_classify(const GpuDisplayInfo &info) {
    PresentFrame f{};
    f.info = info;
    // A 24-bit display may carry a staged frame height of its own, which then sets the picture's
    // height.
    f.height = info.depth24 && info.frame_height != 0 ? info.frame_height : info.height;
    f.out_width = info.width;
    if (info.depth24 || !g_ws_engaged || gpu_ws_present_native_43()) {
        f.path = PRESENT_PATH_NATIVE_43;
    } else if (ws_native_wide_active() && gr_wide_supported()) {
        f.path = PRESENT_PATH_WIDE;
        f.out_width = info.width + std::max(0, ws_nw_extra());
    } else {
        f.path = PRESENT_PATH_CANONICAL;
    }
    f.pillarbox = f.path == PRESENT_PATH_NATIVE_43 || (f.path == PRESENT_PATH_CANONICAL && g_ws_native_wide);
    return f;
}

// Gives 0 or 1 for the local player's half and -1 for the whole picture; a missing hook or any
// other slot counts as -1.
int present_local_viewport_half() {
    if (g_netplay_local_viewport != 1 || !psx_netplay_active() || !gpu_last_frame_vertical_split_screen()) return -1;
    const int slot = present_hooks().local_slot ? present_hooks().local_slot() : -1;
    return slot == 0 || slot == 1 ? slot : -1;
}

// The buffer grows but does not shrink until it is freed. Growing may move it, so pointers from
// earlier calls go stale; when realloc fails, the old buffer and its capacity stay valid. A
// request for 0 pixels still reserves one, since realloc with size 0 may return null.
uint32_t *present_staging_reserve(size_t pixels) {
    if (sdl_pixel_buf && pixels <= s_staging_px) return sdl_pixel_buf;
    void *grown = std::realloc(sdl_pixel_buf, std::max<size_t>(pixels, 1) * sizeof(uint32_t));
    if (!grown) return nullptr;
    sdl_pixel_buf = static_cast<uint32_t *>(grown);
    s_staging_px = std::max<size_t>(pixels, 1);
    return sdl_pixel_buf;
}

size_t present_staging_capacity() { return sdl_pixel_buf ? s_staging_px : 0; }

void present_staging_free() {
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
    s_staging_px = 0;
}

bool present_compose(PresentFrame &f, PresentRingEntry *rec, int half, ComposedPicture *out) {
    if (f.path == PRESENT_PATH_WIDE) {
        // compose_wide makes its own cut, so success returns before the halving below.
        if (compose_wide(f, half, out)) return true;
        // No buffer at all means that even the first reservation failed, so the fallback is not
        // tried.
        if (!present_staging_capacity()) return false;
        // The wide surfaces gave nothing: show the frame as canonical.
        f.path = PRESENT_PATH_CANONICAL;
        f.out_width = f.info.width;
        f.pillarbox = g_ws_native_wide != 0;
        // The ring entry is corrected as well, so that it records the path that was really drawn.
        if (rec) {
            rec->path = PRESENT_PATH_CANONICAL;
            rec->fallback = 1;
            rec->out_width = uint16_t(f.out_width);
        }
    }
    const bool ok = f.info.depth24 ? compose_depth24(f, out) : compose_plain(f, out);
    if (ok && half >= 0) {
        // Both composers leave the picture at the start of the staging buffer, packed at
        // out->width, as the cut expects.
        cut_to_half(sdl_pixel_buf, out->width, out->height, half);
        out->width /= 2;
    }
    return ok;
}

// `buffer` must hold row_len * frame_height pixels. The whole frame is first made black, the
// scanned rows are laid in from frame_y down, and then the columns that are not to be shown are
// blacked out.
void depth24_stage_scanout(const GpuDisplayInfo *info, uint32_t *buffer, int row_len) {
    if (!info || !buffer || row_len <= 0 || info->frame_height <= 0) return;
    const int frame_h = info->frame_height;
    std::fill(buffer, buffer + size_t(row_len) * frame_h, OPAQUE_BLACK);
    if (info->frame_y >= frame_h) return;
    // Rows past the frame's bottom are dropped: a 240-line frame with frame_y 16 and height 240
    // takes 224.
    const int rows = std::max(0, std::min(info->height, frame_h - info->frame_y));
    for (int i = 0; i < rows; i++)
        gpu_depth24_present_row(info, info->skip_y + i, buffer + size_t(info->frame_y + i) * row_len, row_len);
    if (row_len < D24_EDGE_COLUMNS) return;
    int from = row_len - D24_EDGE_COLUMNS;
    // While the countdown runs, the scanned rows go black from column 0.
    if (s_d24_cutover_blank >= 1) {
        s_d24_cutover_blank--;
        from = 0;
    } else {
        const int limit = gpu_depth24_rgb_limit(info->display_x, row_len);
        // The limit can only widen the black edge: with 320 columns it starts at 312, a limit of
        // 300 moves it to 300 and a limit of 316 changes nothing.
        if (limit > 0 && limit < row_len) from = std::min(from, limit);
    }
    for (int i = 0; i < rows; i++) {
        uint32_t *row = buffer + size_t(info->frame_y + i) * row_len;
        std::fill(row + from, row + row_len, OPAQUE_BLACK);
    }
}

// For a game that shows each frame twice, the input A A B B comes out as A, A, the mix of A and B,
// then B. The first B is blended because A had just repeated; the second equals the stored frame
// and passes through.
void smooth_60_present(uint32_t *px, uint32_t width, uint32_t height) {
    Smooth60State &st = g_smooth_60_state;
    const size_t n = size_t(width) * height;
    if (n == 0 || !px) {
        smooth_60_reset();
        return;
    }
    const uint64_t h = frame_hash(px, n);
    // A first frame or a new size has nothing to blend with. Returning here also keeps the
    // comparisons below within the stored frame, which then holds exactly n pixels.
    if (!st.have_prev || st.width != width || st.height != height) {
        st.prev_repeat = false;
        store_prev(px, n, h, width, height);
        return;
    }
    if (h == st.hash && std::memcmp(px, st.prev.data(), n * 4) == 0) {
        st.prev_repeat = true;
        return;
    }
    if (st.prev_repeat && close_enough_to_blend(px, st.prev.data(), n)) {
        for (size_t i = 0; i < n; i++) {
            const uint32_t cur = px[i];
            px[i] = blend_pixels(st.prev[i], cur);
            // The unblended pixel is stored, so the next repeat still compares equal and blends do
            // not build up.
            st.prev[i] = cur;
        }
        st.hash = h;
        st.prev_repeat = false;
        if (!st.announced) {
            st.announced = true;
            std::printf("psxtovrel: 60 FPS smoothing active (guest timing preserved)\n");
        }
        return;
    }
    // The previous frame was no repeat, or the change is too large: show this one as it came.
    st.prev_repeat = false;
    store_prev(px, n, h, width, height);
}

void smooth_60_reset() {
    // Kept across the reset, so the message is not printed again.
    const bool announced = g_smooth_60_state.announced;
    g_smooth_60_state = Smooth60State{};
    g_smooth_60_state.announced = announced;
}

void frame_blend_apply(uint32_t *px, size_t n) {
    // A larger picture passes through unblended and leaves the history as it was.
    if (n > FRAME_BLEND_MAX) return;
    if (prev_buf.size() < FRAME_BLEND_MAX) prev_buf.assign(FRAME_BLEND_MAX, 0);
    // A new pixel count, or the first frame after a reset, only seeds the history and is shown
    // unblended.
    if (n != prev_px) {
        std::copy(px, px + n, prev_buf.begin());
        prev_px = n;
        return;
    }
    for (size_t i = 0; i < n; i++) {
        const uint32_t cur = px[i];
        px[i] = blend_pixels(cur, prev_buf[i]);
        prev_buf[i] = cur;
    }
}

// Zero matches no real frame, so the next one seeds prev_buf again; the memory is kept.
void frame_blend_reset() { prev_px = 0; }

bool present_frame_blend_enabled() { return psx_env_flag(PsxEnv::PSX_FRAME_BLEND) != 0; }
