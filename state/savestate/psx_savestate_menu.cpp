/*
 * Draws the savestate menu into a picture kept in memory and hands it out for display. Callers set
 * the open flag and the selected slot; a change only marks the picture dirty, and the drawing
 * happens when the picture is next asked for while the menu is open. A redraw repaints everything,
 * rereading the thumbnails and times of the slots through the savestate functions. All of it works
 * on one static menu state, with no locking.
 */
#include "state/savestate/psx_savestate_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "devices/pads/host_keymap.h"
#include "state/savestate/overlay_canvas.h"
#include "state/savestate/savestate.h"

namespace {

constexpr int W = kSavestateMenuWidth, H = kSavestateMenuHeight;
constexpr int TW = kSavestateThumbWidth, TH = kSavestateThumbHeight;

// Colours of the panel (0xAARRGGBB).
constexpr uint32_t kBackground = 0xFF0F1118, kBand = 0xFF171B25, kGold = 0xFFFFD24D, kDim = 0xFFB8BDC8;
constexpr uint32_t kPage = 0xFF7F8796, kCardOn = 0xFF2B2830, kCardOff = 0xFF191D27, kEdgeOff = 0xFF303746;
constexpr uint32_t kLabel = 0xFFE2E5EB, kNoThumb = 0xFF242A35, kNoThumbEdge = 0xFF3A4352, kNewText = 0xFF707887;
constexpr uint32_t kTimeOn = 0xFFFFFFFF, kTimeOff = 0xFFB2B8C2;
constexpr uint32_t kPad = 0xFFD7DCE6, kCross = 0xFF5FA8FF, kSquare = 0xFFFF7EB6, kCircle = 0xFFFF6B6B;
constexpr int kFooterIconY = 428;

struct Menu {
    int open = 0;
    int selected = 0;
    // Starts at 1 so that the first request for the picture allocates and draws it.
    int dirty = 1;
    // The pictures are made when the menu is first drawn, not at program start.
    std::vector<uint32_t> panel;
    // The thumbnails of all slots back to back, TW x TH pixels each; slot s starts at s * TW * TH.
    std::vector<uint32_t> thumbs;
    bool have_thumb[kSavestateSlots] = {};
};

Menu s_menu;

OverlayCanvas canvas() { return {s_menu.panel.data(), W, H}; }
void fill(int x0, int y0, int x1, int y1, uint32_t c) { canvas_fill(canvas(), x0, y0, x1, y1, c); }
void border(int x0, int y0, int x1, int y1, uint32_t c) { canvas_border(canvas(), x0, y0, x1, y1, c); }
void text(int x, int y, const char *s, uint32_t c, int scale = 1) { canvas_text(canvas(), x, y, s, c, scale); }
void put(int x, int y, uint32_t c) { canvas_put(canvas(), x, y, c); }

// Also paints the footer's band, so it has to run before footer() puts icons and text on it.
void header() {
    fill(0, 0, W - 1, 46, kBand);
    fill(0, 410, W - 1, H - 1, kBand);
    text(24, 14, "SAVE STATES", kGold, 2);
    char key[48], line[64];
    const char *label = host_keymap_label(kHostKeySaveStateMenu, key, sizeof key);
    // F7 stands in when the key has no label or an empty one.
    std::snprintf(line, sizeof line, "%s MENU", label && *label ? label : "F7");
    text(432, 18, line, kDim);
}

// Needs thumbs at its full size already. The flag recorded for a slot decides whether thumb_box()
// reads its pixels at all.
void read_thumbs() {
    for (int s = 0; s < kSavestateSlots; s++)
        s_menu.have_thumb[s] = savestate_read_thumb(s, &s_menu.thumbs[size_t(s) * TW * TH], TW, TH) != 0;
}

void thumb_box(int s, int y0) {
    constexpr int x0 = 146, bw = 136, bh = 102;
    if (!s_menu.have_thumb[s]) {
        fill(x0, y0 + 3, x0 + bw - 1, y0 + 3 + bh - 1, kNoThumb);
        border(x0, y0 + 3, x0 + bw - 1, y0 + 3 + bh - 1, kNoThumbEdge);
        text(197, y0 + 46, "NEW", kNewText);
        return;
    }
    const uint32_t *t = &s_menu.thumbs[size_t(s) * TW * TH];
    // Nearest-pixel scaling to 136 x 102: box row 51 takes source row TH / 2. Multiplying before
    // dividing keeps the fraction from being lost. The OR forces full opacity whatever alpha the
    // thumbnail has.
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++) put(x0 + x, y0 + 3 + y, t[(y * TH / bh) * TW + x * TW / bw] | 0xFF000000u);
}

void slot_time(int s, char *out, size_t size) {
    int64_t mtime = 0;
    std::tm local{};
    const bool known = savestate_slot_mtime(s, &mtime) != 0;
    const std::time_t when = static_cast<std::time_t>(mtime);
    // A slot without a time, a failed conversion and a date that does not fit all end in the same
    // text. The order matters, as local is filled only by a successful localtime_r.
    if (!known || !localtime_r(&when, &local) || !std::strftime(out, size, "%Y-%m-%d %H:%M", &local))
        std::snprintf(out, size, "NEW SLOT");
}

void card(int k, int first) {
    // Cards start at rows 58, 172 and 286 and are 108 rows tall, so the last ends at row 393,
    // above the footer band at 410. Slots count from 0 inside and from 1 on screen.
    const int s = first + k, y0 = 58 + 114 * k;
    const bool on = s == s_menu.selected;
    fill(28, y0, 611, y0 + 107, on ? kCardOn : kCardOff);
    border(28, y0, 611, y0 + 107, on ? kGold : kEdgeOff);
    char line[32];
    std::snprintf(line, sizeof line, "SLOT %02d", s + 1);
    text(46, y0 + 18, line, on ? kGold : kLabel);
    thumb_box(s, y0);
    // The buffer that held the slot title is reused here, which works because the title has
    // already been drawn.
    slot_time(s, line, sizeof line);
    text(306, y0 + 42, line, on ? kTimeOn : kTimeOff);
    if (on) text(524, y0 + 82, "SELECT", kGold);
}

void footer() {
    constexpr int top = kFooterIconY - 2;
    canvas_icon_pad(canvas(), 32, top, kPad);
    text(56, kFooterIconY, "SLOT", kLabel);
    canvas_icon_cross(canvas(), 132, top, kCross);
    text(156, kFooterIconY, "LOAD", kLabel);
    canvas_icon_square(canvas(), 230, top, kSquare);
    text(254, kFooterIconY, "SAVE", kLabel);
    // The hole takes the band's colour, since the band is what lies behind this icon.
    canvas_icon_circle(canvas(), 328, top, kCircle, kBand);
    text(352, kFooterIconY, "BACK", kLabel);
    text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kDim);
}

// The order is back to front: background, bands, then cards and text. The resizes allocate on the
// first call and change nothing later, so a picture pointer handed out earlier stays valid but its
// pixels are overwritten.
void redraw() {
    s_menu.panel.resize(size_t(W) * H);
    s_menu.thumbs.resize(size_t(kSavestateSlots) * TW * TH);
    std::fill(s_menu.panel.begin(), s_menu.panel.end(), kBackground);
    header();
    read_thumbs();
    // The selection sits in the middle card except at the ends.
    const int first = std::clamp(s_menu.selected - 1, 0, kSavestateSlots - 3);
    char page[32];
    std::snprintf(page, sizeof page, "%02d-%02d / %02d", first + 1, first + 3, kSavestateSlots);
    // Has to follow header(), whose band reaches row 46 and would cover the top of this text.
    text(24, 42, page, kPage);
    for (int k = 0; k < 3; k++) card(k, first);
    footer();
    s_menu.dirty = 0;
}

}  // namespace

// An out-of-range slot is clamped, so -3 selects slot 0. The comparison comes before the
// assignments because it needs the old values, and a repeated call with the same state causes no
// redraw.
void psx_savestate_menu_set_state(int open, int slot) {
    slot = std::clamp(slot, 0, kSavestateSlots - 1);
    open = open ? 1 : 0;
    if (open != s_menu.open || slot != s_menu.selected) s_menu.dirty = 1;
    s_menu.open = open;
    s_menu.selected = slot;
}

// Thumbnails and times are baked into the picture, so a slot written or removed while the
// selection stays put shows up only after this call.
void psx_savestate_menu_note_slots_changed() { s_menu.dirty = 1; }
// Follows the open flag rather than dirty, so it stays 1 for as long as the menu is open.
int psx_savestate_menu_needs_present() { return s_menu.open; }
int psx_savestate_menu_selected() { return s_menu.selected; }

// Any of the out pointers may be null. The pixels belong to the menu, and the caller must not free
// them.
int psx_savestate_menu_overlay_image(const uint32_t **pixels, int *width, int *height) {
    if (!s_menu.open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (s_menu.dirty) redraw();
    if (pixels) *pixels = s_menu.panel.data();
    if (width) *width = W;
    if (height) *height = H;
    return 1;
}

// Keeps the picture memory allocated; the dirty mark makes the next opening draw it afresh.
void psx_savestate_menu_reset() {
    s_menu.open = 0;
    s_menu.selected = 0;
    s_menu.dirty = 1;
}
