// The runtime settings overlay drawn into an ARGB8888 buffer with its own
// rectangles and 5x7 font: a dimmed frame, a centred panel scaled by
// height / 224, the section or item list, the help line and the toast.
#include "launcher/runtime_ui/tovrel_runtime_ui_sw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace runtime_ui_sw {

// Renders the open overlay into a caller's 32-bit pixel buffer, using nothing but clipped, blended
// rectangles. Text is drawn as small squares from this glyph table, and a Canvas binds buffer,
// size and unit so that the layout code can work in multiples of u. The render entry dims the
// frame, draws the panel, the scrolled list and the help line, and reads the cursor from the
// overlay object. The one thing it changes there is the toast countdown.
const uint64_t kFont5x7[64] = {
    0x000000000, 0x100421084, 0x100420A2E, 0x015F52BEA, 0x100420A2E, 0x460821051, 0x100420A2E, 0x000000884,
    0x088842082, 0x208210888, 0x100420A2E, 0x0084F9080, 0x10C600000, 0x0000F8000, 0x18C000000, 0x410820841,
    0x3A39ACE2E, 0x388421184, 0x7D041062E, 0x78217043E, 0x085F928C2, 0x7821F421F, 0x3A31F420E, 0x21082083F,
    0x3A317462E, 0x38217C62E, 0x008401080, 0x100420A2E, 0x088882082, 0x001F07C00, 0x208208888, 0x10041062E,
    0x100420A2E, 0x4631FC62E, 0x7A31F463E, 0x3A308422E, 0x7A318C63E, 0x7E10F421F, 0x4210F421F, 0x3E31BC22E,
    0x4631FC631, 0x38842108E, 0x325210847, 0x4654C5251, 0x7E1084210, 0x4631AD771, 0x46319D731, 0x3A318C62E,
    0x4210F463E, 0x36558C62E, 0x4654F463E, 0x78217420F, 0x10842109F, 0x3A318C631, 0x11518C631, 0x2AB5AC631,
    0x462A22A31, 0x108422A31, 0x7E082083F, 0x39084210E, 0x100420A2E, 0x38421084E, 0x100420A2E, 0x7C0000000,
};

namespace {

// Compares without regard to case by setting bit 0x20, so letter must be given in lower case.
bool is(char c, char letter) { return (static_cast<unsigned char>(c) | 0x20) == letter; }

// Used for a null or empty id and for one that matches no prefix.
const Palette kDefault = {0x131A28, 0x2B3550, 0x242F46, 0x9A5CFF, 0x8690A8, 0xEBEDF6};

}  // namespace

// Matches on the first two or three characters and ignores the rest, so longer ids share a
// palette. Within "gb" the third letter is tried first, and any other, as in "gbx", gets the plain
// set.
Palette palette_for(const char *id) {
    if (!id || !id[0]) return kDefault;
    // Each character is read only if the one before it was not the terminator, so a short id is
    // not read past its end.
    const char a = id[0], b = a ? id[1] : 0, c = b ? id[2] : 0;
    if (is(a, 'p') && is(b, 's')) return {0x121725, 0x283147, 0x202C45, 0x2D7CFF, 0x7D89A2, 0xE8EBF5};
    if (is(a, 'g') && is(b, 'b')) {
        if (is(c, 'a')) return {0x17152A, 0x342F52, 0x292545, 0x766CF0, 0x8582A4, 0xEBEAF4};
        if (is(c, 'c')) return {0x1A121D, 0x3B2943, 0x2D1F34, 0x9A5CFF, 0x97899E, 0xEEEAF0};
        return {0x141A0F, 0x2D381F, 0x232C18, 0x9A5CFF, 0x8A9279, 0xE9ECDF};
    }
    if (is(a, 'g') && is(b, 'e')) return {0x111725, 0x25344B, 0x1F2C43, 0x16A1E6, 0x7E8AA3, 0xE9ECF5};
    if (is(a, 'n') && is(b, 'd') && is(c, 's')) return {0x13151A, 0x343B44, 0x212A30, 0x5392EC, 0x8E97A2, 0xEBEFF4};
    if (is(a, 'n') && b == '6' && c == '4') return {0x181A1D, 0x34363B, 0x2C2E34, 0x3473DF, 0x898E97, 0xECEDF0};
    if (is(a, 'n') && is(b, 'e') && is(c, 's')) return {0x181B1E, 0x33373C, 0x2C2F36, 0xE43127, 0x898E95, 0xEBEBED};
    return kDefault;
}

uint64_t glyph_for(unsigned char c) {
    if (c >= 0x20 && c <= 0x5F) return kFont5x7[c - 0x20];
    // Lower case uses the capitals: 'a' is 0x61 - 0x40 = 0x21, the same slot as 'A' at 0x41 -
    // 0x20.
    if (c >= 0x61 && c <= 0x7A) return kFont5x7[c - 0x40];
    return kQuestionGlyph;
}

// Clips to the buffer, then writes opaque pixels. Callers may pass positions partly or wholly
// outside; stride is in bytes, not pixels.
void rect(uint32_t *pixels, int width, int height, int stride, int x, int y, int w, int h, uint32_t rgb, int alpha) {
    // Moving the edge to 0 has to shorten the width too: x = -3, w = 10 becomes x = 0, w = 7.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    w = std::min(w, width - x);
    h = std::min(h, height - y);
    if (w <= 0 || h <= 0) return;
    const uint32_t a = uint32_t(std::clamp(alpha, 0, 255));
    for (int row = y; row < y + h; row++) {
        uint32_t *p = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + size_t(row) * size_t(stride));
        for (int col = x; col < x + w; col++) {
            // Full alpha skips reading the old pixel, which is the path text takes.
            if (a == 255) {
                p[col] = 0xFF000000u | (rgb & 0xFFFFFFu);
                continue;
            }
            uint32_t out = 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                const uint32_t d = (p[col] >> shift) & 0xFF, s = (rgb >> shift) & 0xFF;
                // Weighted mean per channel, rounded down: an old value of 255 under black at
                // alpha 130 becomes 255 * 125 / 255 = 125.
                out |= ((d * (255 - a) + s * a) / 255) << shift;
            }
            p[col] = out;
        }
    }
}

// Returns the x where the next glyph would start. Null text draws nothing and returns x unchanged.
int draw_text(uint32_t *pixels, int width, int height, int stride, int x, int y, int scale, uint32_t rgb,
              const char *text, int max_x) {
    for (const char *s = text ? text : ""; *s; s++) {
        const unsigned char c = static_cast<unsigned char>(*s);
        // Skipped bytes take no room; width_of applies the same test, so measured and drawn widths
        // agree.
        if (!drawn_byte(c)) continue;
        // Stops before a glyph that would not fit whole: at scale 2 and max_x 100, one starting at
        // 92 would end at 102 and is left out.
        if (x + 5 * scale > max_x) break;
        const uint64_t g = glyph_for(c);
        // Row r, column col is bit 5 * r + (4 - col), so the top left dot is bit 4 and the bottom
        // left is bit 34, which is why a glyph needs 64 bits.
        for (int r = 0; r < 7; r++)
            for (int col = 0; col < 5; col++)
                if (g >> (5 * r + (4 - col)) & 1u)
                    rect(pixels, width, height, stride, x + col * scale, y + r * scale, scale, scale, rgb, 255);
        x += 6 * scale;
    }
    return x;
}

}  // namespace runtime_ui_sw

namespace {

using namespace runtime_ui_sw;

struct Canvas {
    uint32_t *px;
    int w, h, stride, u;
    void fill(int x, int y, int rw, int rh, uint32_t rgb, int alpha = 255) const {
        rect(px, w, h, stride, x, y, rw, rh, rgb, alpha);
    }
    void text(int x, int y, uint32_t rgb, const char *s, int max_x) const {
        draw_text(px, w, h, stride, x, y, u, rgb, s, max_x);
    }
    // Counts 6 units per drawn byte, including the gap after the last one. At u = 2 "On" measures
    // 24 though its dots end at 22, so right-aligned text stops one unit short of the edge.
    int width_of(const char *s) const {
        int n = 0;
        for (; s && *s; s++) n += drawn_byte(static_cast<unsigned char>(*s));
        return 6 * u * n;
    }
};

// The value column of an item (at most 96 bytes).
void value_text(const TovrelRuntimeUi *ui, const TovrelRuntimeUiItem *it, char (&out)[96]) {
    if (it->kind == TOVREL_RUNTIME_UI_ACTION) {
        std::snprintf(out, sizeof out, ">");
        return;
    }
    int v = 0;
    // A missing callback and a failed read look the same to the user.
    if (!ui->config.get_value || !ui->config.get_value(ui->config.user_data, it, &v)) {
        std::snprintf(out, sizeof out, "?");
        return;
    }
    if (it->kind == TOVREL_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, sizeof out, "%s", v ? "On" : "Off");
        return;
    }
    if (it->kind == TOVREL_RUNTIME_UI_CHOICE && it->choice_labels) {
        const char *label = tovrel_runtime_ui_choice_label(it, v);
        std::snprintf(out, sizeof out, "%s", label ? label : "?");
        return;
    }
    std::snprintf(out, sizeof out, "%d", v);
}

}  // namespace

// Returns without drawing for a closed overlay, a missing buffer, an empty size or a stride
// shorter than one row of pixels.
extern "C" void tovrel_runtime_ui_render_argb8888(TovrelRuntimeUi *ui, uint32_t *pixels, int width, int height,
                                                  int stride) {
    if (!ui || !ui->open || !pixels || width <= 0 || height <= 0 || stride < 4 * width) return;
    // Whole-number unit, at least 1, so glyph dots stay square: heights 224, 480 and 1080 give 1,
    // 2 and 4.
    const int u = height < 224 ? 1 : height / 224;
    const Canvas cv{pixels, width, height, stride, u};
    const Palette pal = palette_for(ui->config.console);
    // Must come first, since the panel is itself slightly transparent and blends with the dimmed
    // frame.
    cv.fill(0, 0, width, height, 0x000000, 130);
    // Keeps 6 units free on each side when the display is narrow: 320 x 240 gives a panel of 244
    // at x 38, and 240 x 160 one of 228 at x 6.
    const int pw = std::min(244 * u, width - 12 * u), x0 = (width - pw) / 2;
    cv.fill(x0, 6 * u, pw, height - 12 * u, pal.panel, 238);
    cv.fill(x0, 6 * u, pw, u, pal.accent);
    cv.fill(x0, height - 6 * u - u, pw, u, pal.accent);
    cv.fill(x0, 6 * u, u, height - 12 * u, pal.accent);
    cv.fill(x0 + pw - u, 6 * u, u, height - 12 * u, pal.accent);
    const int R = x0 + pw - 8 * u;
    const char *title = ui->config.title ? ui->config.title : "Settings";
    cv.text(x0 + 8 * u, 14 * u, pal.accent, title, R);
    int shift = 0;
    const char *sub = ui->config.subtitle;
    if (sub && sub[0]) {
        int y = 14 * u;
        // When title and subtitle do not fit side by side with 4 units between them, the subtitle
        // drops 10 units, and shift moves the line and the list down as well.
        if (cv.width_of(title) + cv.width_of(sub) + 4 * u > pw - 16 * u) shift = 10 * u, y += shift;
        cv.text(std::max(x0 + 8 * u, R - cv.width_of(sub)), y, pal.muted, sub, R);
    }
    cv.fill(x0 + 8 * u, 30 * u + shift, pw - 16 * u, u, pal.line);
    const int top = 38 * u + shift, pitch = 15 * u;
    // At least one row is shown. A height of 224 gives (224 - 34 - 38) / 15 = 10.
    const int rows = std::max(1, (height - 34 * u - 38 * u) / pitch);
    const bool inside = ui->in_section != 0;
    const size_t count = inside ? tovrel_runtime_ui_section_item_count(ui, ui->section) : ui->section_count;
    const size_t cursor = inside ? ui->item : ui->section;
    // Scrolls just far enough to keep the cursor visible: with 10 rows and the cursor at 12, first
    // is 3 and the cursor sits on the last row.
    const size_t first = cursor < size_t(rows) ? 0 : cursor - size_t(rows) + 1;
    for (size_t i = first, y = size_t(top); i < count && i < first + size_t(rows); i++, y += size_t(pitch)) {
        const int yi = int(y);
        const bool current = i == cursor;
        if (current) cv.fill(x0 + 4 * u, yi - 3 * u, pw - 8 * u, 15 * u, pal.row);
        if (!inside) {
            // The name is cut 12 units before the edge to stay clear of the arrow, whose 5 units
            // end exactly at R.
            cv.text(x0 + 8 * u, yi, current ? pal.text : pal.muted, ui->sections[i], R - 12 * u);
            cv.text(R - 5 * u, yi, current ? pal.accent : pal.muted, ">", R);
            continue;
        }
        const TovrelRuntimeUiItem *it = tovrel_runtime_ui_section_item(ui, ui->section, i);
        char value[96];
        value_text(ui, it, value);
        // A disabled item keeps the row bar under the cursor but its text stays muted.
        const bool lit = current && tovrel_runtime_ui_item_enabled(ui, it);
        // The value is placed first because its left edge limits the label, which is cut 8 units
        // before it.
        const int vx = R - cv.width_of(value);
        cv.text(vx, yi, lit ? pal.accent : pal.muted, value, R);
        if (it->label) cv.text(x0 + 8 * u, yi, lit ? pal.text : pal.muted, it->label, vx - 8 * u);
    }
    cv.fill(x0 + 8 * u, height - 38 * u, pw - 16 * u, u, pal.line);
    const TovrelRuntimeUiItem *current = inside ? tovrel_runtime_ui_section_item(ui, ui->section, ui->item) : nullptr;
    // The key hints fill the line for the section list and for items without help.
    const char *help = current && current->help && current->help[0] ? current->help
                                                                    : "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    cv.text(x0 + 8 * u, height - 31 * u, pal.muted, help, R);
    if (ui->toast_frames) {
        cv.text(R - cv.width_of(ui->toast), height - 18 * u, pal.accent, ui->toast, R);
        // One step per drawn frame, so how long the toast lasts depends on the frame rate.
        ui->toast_frames--;
    }
}
