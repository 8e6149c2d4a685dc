/*
 * Keeps the text and volume overlays as flags, deadlines and dirty marks, and turns them into
 * pixels when an image is asked for. Toast and status share one image buffer, with a live toast
 * taking precedence, so a change to either marks that buffer dirty. A presenter asks
 * host_osd_needs_present, fetches the images, draws them and then settles the pending clear.
 * Returned pixel pointers refer to static buffers that later calls redraw.
 */
#include "frontend/present/host_osd.h"

#include <cstring>

#include "frontend/frame/host_time.h"
#include "frontend/present/host_osd_internal.h"
#include "platform/osd_font.h"

namespace {

constexpr int TEXT_CHARS_DRAWN = 64;
// 16 pixels per character (an 8-pixel glyph doubled) plus a 4-pixel border on each side.
constexpr int TEXT_IMG_W = 16 * TEXT_CHARS_DRAWN + 8;  // 1,032
constexpr int TEXT_IMG_H = 24;
constexpr uint32_t BACKGROUND = 0xFF202020;
constexpr uint32_t INK = 0xFFFFFFFF;
constexpr uint32_t BAR_FRAME = 0xFFE0E0E0;
constexpr int VOLUME_SHOW_MS = 2000;
constexpr int BAR_INNER = 232;  // rows 4..235

char s_msg[OSD_TEXT_MAX + 1];
bool s_active;
uint32_t s_pushed;
uint32_t s_expire_ms;
char s_status_msg[OSD_TEXT_MAX + 1];
bool s_status_active;
bool s_status_dirty = true;
uint32_t s_img[TEXT_IMG_W * TEXT_IMG_H];
int s_img_w, s_img_h;
bool s_img_dirty = true;
int s_volume = 100;
int s_vol_pct = 100;
bool s_vol_active;
uint32_t s_vol_expire_ms;
bool s_vol_dirty = true;
uint32_t s_vol_img[OSD_VOLUME_W * OSD_VOLUME_H];
// Set when an element goes away, so that one more present wipes its old pixels.
bool s_needs_clear;
OsdPanels s_panels;

uint32_t now_ms() { return uint32_t(psx_host_mono_ms()); }
// Signed difference, so a wrapping millisecond count is harmless.
bool reached(uint32_t deadline) { return int32_t(now_ms() - deadline) >= 0; }
int clamp_volume(int v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

void copy_text(char *dst, const char *src) {
    // strncpy adds no terminator when the source fills the limit, so the last byte is set by hand.
    std::strncpy(dst, src, OSD_TEXT_MAX);
    dst[OSD_TEXT_MAX] = 0;
}

// Rows are packed at the width of this text, not at TEXT_IMG_W: "OK" has 2 characters, so its rows
// are 40 pixels long and its glyphs start at x = 4 and x = 20.
void rasterise(const char *text) {
    int n = int(strnlen(text, TEXT_CHARS_DRAWN));
    s_img_w = 16 * n + 8;
    s_img_h = TEXT_IMG_H;
    for (int i = 0; i < s_img_w * s_img_h; i++) s_img[i] = BACKGROUND;
    for (int i = 0; i < n; i++) {
        const uint8_t *g = osd_font_glyph((unsigned char)text[i]);
        int x0 = 4 + 16 * i;
        for (int gy = 0; gy < 8; gy++)
            for (int gx = 0; gx < 8; gx++) {
                // Bit 0 is the leftmost column of a glyph row; each set bit becomes a 2 x 2 block.
                if (!(g[gy] >> gx & 1)) continue;
                uint32_t *p = s_img + (4 + 2 * gy) * s_img_w + x0 + 2 * gx;
                p[0] = p[1] = p[s_img_w] = p[s_img_w + 1] = INK;
            }
    }
    s_img_dirty = false;
}

void hide_toast() {
    s_active = false;
    s_msg[0] = 0;
    s_needs_clear = true;
    // The shared buffer still holds the toast, so a status line has to be drawn again.
    s_img_dirty = true;
}

// Expiry happens here, on query: the first call past the deadline hides the toast and requests the
// clearing present.
bool toast_live() {
    if (!s_active) return false;
    if (!reached(s_expire_ms)) return true;
    hide_toast();
    return false;
}

void draw_volume_bar() {
    for (int y = 0; y < OSD_VOLUME_H; y++)
        for (int x = 0; x < OSD_VOLUME_W; x++) {
            bool inside = x >= 4 && x < OSD_VOLUME_W - 4 && y >= 4 && y < OSD_VOLUME_H - 4;
            s_vol_img[y * OSD_VOLUME_W + x] = inside ? BACKGROUND : BAR_FRAME;
        }
    // Rounded to the nearest row: 50 % gives (50 * 232 + 50) / 100 = 116 rows, filled from row 235
    // up to row 120.
    int fill = (clamp_volume(s_vol_pct) * BAR_INNER + 50) / 100;
    for (int y = OSD_VOLUME_H - 5; y > OSD_VOLUME_H - 5 - fill; y--)
        for (int x = 4; x < OSD_VOLUME_W - 4; x++) s_vol_img[y * OSD_VOLUME_W + x] = INK;
    s_vol_dirty = false;
}

// Fills whichever outputs the caller passed; a null image returns 0 with zero sizes.
int give(const uint32_t *img, int w, int h, const uint32_t **px, int *pw, int *ph) {
    if (px) *px = img;
    if (pw) *pw = w;
    if (ph) *ph = h;
    return img != nullptr;
}

}  // namespace

void host_osd_set_panels(const OsdPanels *panels) { s_panels = panels ? *panels : OsdPanels{}; }
const OsdPanels &host_osd_panels() { return s_panels; }

void host_osd_push(const char *text, int ms) {
    if (!text || !*text) return;
    copy_text(s_msg, text);
    s_active = true;
    // Zero or negative durations take the default.
    s_expire_ms = now_ms() + uint32_t(ms > 0 ? ms : OSD_TOAST_DEFAULT_MS);
    s_img_dirty = true;
    s_pushed++;
}

const char *host_osd_toast_text() { return s_msg; }
uint32_t host_osd_toasts_pushed() { return s_pushed; }

int host_osd_set_status(const char *text) {
    if (text && *text) {
        copy_text(s_status_msg, text);
        s_status_active = true;
        s_status_dirty = true;
        s_img_dirty = true;
        return 1;
    }
    int was = s_status_active;
    // Clearing a status that was not shown asks for no extra present.
    if (was) s_needs_clear = true;
    s_status_active = false;
    s_status_msg[0] = 0;
    s_img_dirty = true;
    return was;
}

int host_volume_get() { return s_volume; }
void host_volume_set(int v) { s_volume = clamp_volume(v); }

// Shows the bar even when the level is already at 0 or 100 and does not move.
int host_volume_adjust(int delta) {
    s_volume = clamp_volume(s_volume + delta);
    s_vol_pct = s_volume;
    s_vol_active = true;
    s_vol_expire_ms = now_ms() + VOLUME_SHOW_MS;
    s_vol_dirty = true;
    return s_volume;
}

// More than a query: it may expire a toast or the bar while looking.
int host_osd_needs_present() {
    if (s_panels.rewind_needs_present && s_panels.rewind_needs_present()) return 1;
    if (s_panels.savestate_menu_needs_present && s_panels.savestate_menu_needs_present()) return 1;
    if (toast_live()) return 1;
    if (s_status_active) return 1;
    if (s_vol_active) {
        if (reached(s_vol_expire_ms)) {
            // One more present takes the bar off the screen.
            s_vol_active = false;
            s_needs_clear = true;
            s_vol_dirty = true;
        }
        return 1;
    }
    return s_needs_clear;
}

int host_osd_image(const uint32_t **px, int *w, int *h) {
    if (toast_live()) {
        if (s_img_dirty) rasterise(s_msg);
        return give(s_img, s_img_w, s_img_h, px, w, h);
    }
    if (s_status_active) {
        if (s_status_dirty || s_img_dirty) rasterise(s_status_msg);
        s_status_dirty = false;
        return give(s_img, s_img_w, s_img_h, px, w, h);
    }
    return give(nullptr, 0, 0, px, w, h);
}

int host_osd_volume_image(const uint32_t **px, int *w, int *h) {
    if (!s_vol_active) return give(nullptr, 0, 0, px, w, h);
    if (s_vol_dirty) draw_volume_bar();
    return give(s_vol_img, OSD_VOLUME_W, OSD_VOLUME_H, px, w, h);
}

// Looks at the flags only, not at the deadlines, so it belongs after the images were fetched.
int host_osd_settle_clear() {
    if (s_active || s_status_active || s_vol_active) return 1;
    s_needs_clear = false;
    return 0;
}

int host_osd_present_done() { return host_osd_settle_clear(); }

// The scale grows by one per 480 lines: 1080 lines give scale 2 and margin 16. From 4320 lines on
// it stays at 8.
OsdPlacement host_osd_placement(int output_h) {
    if (output_h < 480) return {1, 8};
    if (output_h < 4320) return {output_h / 480, 8 * (output_h / 480)};
    return {8, 64};
}

void host_osd_reset() {
    s_msg[0] = s_status_msg[0] = 0;
    s_active = s_status_active = s_vol_active = s_needs_clear = false;
    s_status_dirty = s_img_dirty = s_vol_dirty = true;
    s_expire_ms = s_vol_expire_ms = 0;
    s_pushed = 0;
    s_img_w = s_img_h = 0;
    s_volume = s_vol_pct = 100;
    // The panel callbacks are dropped too and must be registered again.
    s_panels = OsdPanels{};
}
