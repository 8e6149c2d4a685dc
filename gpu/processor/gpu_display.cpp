// Display description and pixel readout (15-bit through the screen colour
// table, 24-bit as packed bytes).
#include "gpu/processor/gpu_display.h"

#include "gpu/processor/color_lut.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/processor/gpu_worker.h"
#include "platform/env/psx_env.h"

#include <algorithm>
#include <cstdlib>

// Works out which picture the display registers in g_gpu select and reads its pixels from VRAM.
// gpu_get_display_info turns the registers into a GpuDisplayInfo, with fill_lines doing the
// vertical part, and the pixel and row readers use that record to find their place in VRAM. Direct
// VRAM reads come after gpu_worker_fence, so that queued drawing has landed. The 15-bit path
// shares one colour table, built on first use and rebuilt after the screen kind changes. The
// 24-bit helpers share an upload edge and a hold counter in g_gpu with the GP0 upload and GP1
// range code.
static int s_screen_kind_cfg;
static ColorLut *s_screen_lut;
static int s_screen_lut_init;

// Whoever asks for VRAM reads or writes it now: queued drawing lands first.
uint16_t *gpu_get_vram() {
    gpu_worker_fence();
    return &vram[0][0];
}
uint16_t *gpu_get_vram_ptr() { return gpu_get_vram(); }
uint32_t gpu_get_vram_bytes() { return sizeof vram; }

int gpu_display_is_depth24() { return g_gpu.display_depth & 1; }

int gpu_display_width_raw() {
    const GpuRegs &g = g_gpu;
    int x1 = g.h_display_x1, x2 = g.h_display_x2;
    int w;
    if (g.hres2) {
        w = x1 < x2 ? ((x2 - x1) / 7 + 2) & ~3 : 368;
    } else {
        static const int kBase[4] = {256, 320, 512, 640};
        static const int kDivider[4] = {10, 8, 5, 4};  // dot clocks per pixel
        int i = g.hres1 & 3;
        // Adding 2 and clearing the low two bits rounds to the nearest multiple of 4: 512 to 3072
        // at divider 10 gives 256, then 258 & ~3 = 256. An empty or reversed range takes the base
        // width.
        w = x1 < x2 ? ((x2 - x1) / kDivider[i] + 2) & ~3 : kBase[i];
    }
    // A range shorter than two pixels rounds down to 0, so the smallest width is 4.
    return w == 0 ? 4 : w;
}

int gpu_display_width() { return std::min(gpu_display_width_raw(), 640); }

// Scanline limits of one video standard. A range whose ends add up to centre_sum gets offset 0,
// such as 35 to 291 for PAL (326).
struct LineWindow {
    int top, bottom, field, frame, centre_sum;
};

static void fill_lines(GpuDisplayInfo *o) {
    const GpuRegs &g = g_gpu;
    static const LineWindow kNtsc = {16, 256, 240, 480, 272};
    static const LineWindow kPal = {20, 308, 288, 576, 326};
    const LineWindow &win = g.video_mode ? kPal : kNtsc;
    bool d24 = g.display_depth & 1;
    int y1 = g.v_display_y1, y2 = g.v_display_y2;
    o->frame_y = o->skip_y = o->screen_offset_y = 0;
    if (y1 >= y2) {
        o->height = o->frame_height = g.vres ? 480 : 240;
        return;
    }
    int s = std::clamp(y1, win.top, win.bottom), e = std::clamp(y2, win.top, win.bottom);
    if (s >= e) {
        o->height = 0;
        o->frame_height = d24 ? (g.vres ? win.frame : win.field) : 0;
        return;
    }
    int rows = e - s, first = s - win.top;
    int skip = y1 < win.top ? win.top - y1 : 0;
    int offset = (s + e - win.centre_sum) / 2;
    if (!g.vres && !d24) {
        o->height = o->frame_height = rows;
        o->screen_offset_y = offset;
    } else if (!g.vres) {
        o->frame_height = win.field;
        o->frame_y = std::min(first, win.field);
        o->height = first < win.field ? std::min(rows, win.field - first) : 0;
        o->skip_y = skip;
        o->screen_offset_y = offset;
    } else if (!d24) {
        o->height = o->frame_height = std::min(2 * rows, 512);
        o->screen_offset_y = 2 * offset;
    } else {
        o->frame_height = win.frame;
        if (2 * first < win.frame) {
            o->frame_y = 2 * first;
            o->height = std::min(2 * rows, win.frame - 2 * first);
        } else {
            o->frame_y = win.frame;
            o->height = 0;
        }
        o->skip_y = 2 * skip;
        o->screen_offset_y = 2 * offset;
    }
}

int gpu_get_display_info(GpuDisplayInfo *out) {
    GpuDisplayInfo o{};
    o.display_x = g_gpu.display_area_x;
    o.display_y = g_gpu.display_area_y;
    o.depth24 = g_gpu.display_depth & 1;
    o.disabled = g_gpu.display_disabled;
    o.width = gpu_display_width();
    fill_lines(&o);
    if (out) *out = o;
    return o.screen_offset_y;
}

void gpu_set_screen_kind(int kind) {
    if (kind < 0 || kind >= 4) kind = 0;
    if (kind != s_screen_kind_cfg) {
        s_screen_kind_cfg = kind;
        s_screen_lut_init = 0;
    }
}

static const ColorLut *screen_lut() {
    if (s_screen_lut_init) return s_screen_lut;
    // Set before the build so that a null result is remembered too, not retried for each pixel.
    s_screen_lut_init = 1;
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int kind = s_screen_kind_cfg;
    int env_kind;
    // A recognised PSX_SCREEN name overrides the configured kind.
    if (screen_kind_from_name(psx_env_text(PsxEnv::PSX_SCREEN), &env_kind)) kind = env_kind;
    if (kind == 0) return nullptr;
    ColorLutConfig req = {kind, -1.0, 0};
    s_screen_lut = color_lut_create(&req);
    if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
    return s_screen_lut;
}

// 24-bit pixel i of a line: bytes R, G, B from byte 2 * X + 3i of the VRAM row.
static uint32_t depth24_pixel(int display_x, int vram_row, int i) {
    int o = 2 * (display_x & 1023) + 3 * i;
    // A VRAM row is 2048 bytes. Unlike 15-bit pixels, these don't wrap to its start: a pixel that
    // would cross the end reads as opaque black.
    if (i < 0 || o + 2 > 2047) return 0xFF000000u;
    gpu_worker_fence();
    const uint8_t *row = (const uint8_t *)vram[vram_row & 511];
    return 0xFF000000u | (uint32_t)row[o] << 16 | (uint32_t)row[o + 1] << 8 | row[o + 2];
}

static inline uint8_t expand5(unsigned c) { return (uint8_t)((c << 3) | (c >> 2)); }

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo *info, int x, int y) {
    if (info->depth24) return depth24_pixel(info->display_x, info->display_y + y, x);
    gpu_worker_fence();
    uint16_t p = vram[(info->display_y + y) & 511][(info->display_x + x) & 1023];
    uint8_t r, g, b;
    if (const ColorLut *lut = screen_lut()) {
        color_lut_map555(lut, p, &r, &g, &b);
    } else {
        r = expand5(p & 31);
        g = expand5((p >> 5) & 31);
        b = expand5((p >> 10) & 31);
    }
    return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

void gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y, uint8_t *r, uint8_t *g, uint8_t *b) {
    uint32_t argb = gpu_display_pixel_argb(info, x, y);
    *r = (uint8_t)(argb >> 16);
    *g = (uint8_t)(argb >> 8);
    *b = (uint8_t)argb;
}

void gpu_depth24_present_row(const GpuDisplayInfo *info, int row, uint32_t *out, int n) {
    int x = info->display_x & 1023;
    // At x = 1022 one pixel fits: (2045 - 2044) / 3 + 1. At 1023 none does, but -1 / 3 truncates
    // to 0 and would still give 1, hence the separate case.
    int from_vram = x == 1023 ? 0 : std::min(n, (2045 - 2 * x) / 3 + 1);
    int vram_row = info->display_y + row;
    for (int i = 0; i < n; i++) out[i] = i < from_vram ? depth24_pixel(x, vram_row, i) : 0xFF000000u;
}

int gpu_depth24_rgb_limit(int vram_x, int n) {
    if (!(g_gpu.display_depth & 1) || n == 0) return n;
    int x = vram_x & 1023;
    // Bytes from x to the exclusive upload edge, three per pixel: x = 0 with edge 320 gives 640 /
    // 3 = 213 whole pixels.
    int d = 2 * (g_gpu.s_d24_upload_x1 - x);
    return x < g_gpu.s_d24_upload_x1 && d > 3 ? std::min(d / 3, n) : 0;
}

// Uses up one step of the hold set by a 24-bit height change; 1 means the hold was still running.
int gpu_depth24_present_hold_tick() {
    if (g_gpu.s_d24_present_hold <= 0) return 0;
    g_gpu.s_d24_present_hold--;
    return 1;
}

void gpu_depth24_upload_span_reset() { g_gpu.s_d24_upload_x1 = 0; }
void gpu_depth24_on_savestate_loaded() { g_gpu.s_d24_present_hold = 0; }
