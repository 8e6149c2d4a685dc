#include "state/psx_savestate_menu.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <vector>

#include "devices/host_keymap.h"
#include "frontend/osd_font.h"
#include "state/savestate.h"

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
    int dirty = 1;
    std::vector<uint32_t> panel = std::vector<uint32_t>(size_t(W) * H);
    std::vector<uint32_t> thumbs = std::vector<uint32_t>(size_t(kSavestateSlots) * TW * TH);
    bool have_thumb[kSavestateSlots] = {};
};

Menu s_menu;

void put(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < W && y < H) s_menu.panel[size_t(y) * W + x] = c;
}

void fill(int x0, int y0, int x1, int y1, uint32_t c) {  // inclusive corners
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) put(x, y, c);
}

void border(int x0, int y0, int x1, int y1, uint32_t c) {
    fill(x0, y0, x1, y0, c);
    fill(x0, y1, x1, y1, c);
    fill(x0, y0, x0, y1, c);
    fill(x1, y0, x1, y1, c);
}

// Capitals, digits and punctuation up to 'Z'; lower case as capitals, the rest as '?'.
unsigned char menu_char(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    return c >= 0x20 && c <= 0x5A ? c : '?';
}

void text(int x, int y, const char *s, uint32_t c, int scale = 1) {
    for (; *s; s++, x += 8 * scale) {
        const uint8_t *glyph = osd_font_glyph(menu_char(static_cast<unsigned char>(*s)));
        for (int row = 0; row < 8; row++)
            for (int col = 0; col < 8; col++)
                if (glyph[row] >> col & 1)
                    fill(x + col * scale, y + row * scale, x + col * scale + scale - 1, y + row * scale + scale - 1, c);
    }
}

void icon_pad(int x) {
    fill(x + 7, 426, x + 11, 440, kPad);
    fill(x + 2, 431, x + 16, 435, kPad);
}

void stroke(int x0, int y0, int x1, int y1, uint32_t c) {
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; i++) {
        const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
        fill(x - 1, y - 1, x + 1, y + 1, c);
    }
}

void icon_cross(int x) {
    stroke(x + 4, 427, x + 14, 438, kCross);
    stroke(x + 14, 427, x + 4, 438, kCross);
}

void icon_square(int x) {
    border(x + 3, 427, x + 15, 439, kSquare);
    border(x + 4, 428, x + 14, 438, kSquare);
}

void disc(int cx, int cy, int r, uint32_t c) {
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++)
            if (dx * dx + dy * dy <= r * r) put(cx + dx, cy + dy, c);
}

void icon_circle(int x) {
    disc(x + 9, 433, 8, kCircle);
    disc(x + 9, 433, 5, kBand);
}

void header() {
    fill(0, 0, W - 1, 46, kBand);
    fill(0, 410, W - 1, H - 1, kBand);
    text(24, 14, "SAVE STATES", kGold, 2);
    char key[48], line[64];
    const char *label = host_keymap_label(kHostKeySaveStateMenu, key, sizeof key);
    std::snprintf(line, sizeof line, "%s MENU", label && *label ? label : "F7");
    text(432, 18, line, kDim);
}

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
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++) put(x0 + x, y0 + 3 + y, t[(y * TH / bh) * TW + x * TW / bw] | 0xFF000000u);
}

void slot_time(int s, char *out, size_t size) {
    int64_t mtime = 0;
    std::tm local{};
    const bool known = savestate_slot_mtime(s, &mtime) != 0;
    const std::time_t when = static_cast<std::time_t>(mtime);
    if (!known || !localtime_r(&when, &local) || !std::strftime(out, size, "%Y-%m-%d %H:%M", &local))
        std::snprintf(out, size, "NEW SLOT");
}

void card(int k, int first) {
    const int s = first + k, y0 = 58 + 114 * k;
    const bool on = s == s_menu.selected;
    fill(28, y0, 611, y0 + 107, on ? kCardOn : kCardOff);
    border(28, y0, 611, y0 + 107, on ? kGold : kEdgeOff);
    char line[32];
    std::snprintf(line, sizeof line, "SLOT %02d", s + 1);
    text(46, y0 + 18, line, on ? kGold : kLabel);
    thumb_box(s, y0);
    slot_time(s, line, sizeof line);
    text(306, y0 + 42, line, on ? kTimeOn : kTimeOff);
    if (on) text(524, y0 + 82, "SELECT", kGold);
}

void footer() {
    icon_pad(32);
    text(56, kFooterIconY, "SLOT", kLabel);
    icon_cross(132);
    text(156, kFooterIconY, "LOAD", kLabel);
    icon_square(230);
    text(254, kFooterIconY, "SAVE", kLabel);
    icon_circle(328);
    text(352, kFooterIconY, "BACK", kLabel);
    text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kDim);
}

void redraw() {
    std::fill(s_menu.panel.begin(), s_menu.panel.end(), kBackground);
    header();
    read_thumbs();
    // The selection sits in the middle card except at the ends.
    const int first = std::clamp(s_menu.selected - 1, 0, kSavestateSlots - 3);
    char page[32];
    std::snprintf(page, sizeof page, "%02d-%02d / %02d", first + 1, first + 3, kSavestateSlots);
    text(24, 42, page, kPage);
    for (int k = 0; k < 3; k++) card(k, first);
    footer();
    s_menu.dirty = 0;
}

}  // namespace

void psx_savestate_menu_set_state(int open, int slot) {
    slot = std::clamp(slot, 0, kSavestateSlots - 1);
    open = open ? 1 : 0;
    if (open != s_menu.open || slot != s_menu.selected) s_menu.dirty = 1;
    s_menu.open = open;
    s_menu.selected = slot;
}

void psx_savestate_menu_note_slots_changed() { s_menu.dirty = 1; }
int psx_savestate_menu_needs_present() { return s_menu.open; }
int psx_savestate_menu_selected() { return s_menu.selected; }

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

void psx_savestate_menu_reset() {
    s_menu.open = 0;
    s_menu.selected = 0;
    s_menu.dirty = 1;
}
