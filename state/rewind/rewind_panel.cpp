// The rewind panel: a 640 x 176 strip with the selected snapshot's number
// and frame, the thumbnails around the selection and the keys.
#include <cstdio>

#include "devices/pads/host_keymap.h"
#include "state/rewind/rewind_internal.h"
#include "state/savestate/overlay_canvas.h"

namespace {

constexpr int kPanelW = kRewindPanelWidth, kPanelH = kRewindPanelHeight;
constexpr uint32_t kPanel = 0xE0101218, kPanelGold = 0xFFFFD24D, kInfo = 0xFFE8E8E8, kNone = 0xFF888888;
constexpr uint32_t kPanelLabel = 0xFFE2E5EB, kMenu = 0xFFAAAAAA, kEdge = 0xFF3A3A3A;
constexpr uint32_t kPanelPad = 0xFFD7DCE6, kPanelCross = 0xFF5FA8FF, kPanelCircle = 0xFFFF6B6B;
constexpr int kStripX = 260, kStep = 106, kAfterShift = 24;

// Scales by nearest pixel: each target row and column maps back into the 128 x 96 source. For the
// selected size of 120 x 90, x 119 reads column 126 and y 89 reads row 94, so the index stays
// inside px. The edge rings grow outwards from the picture and cover none of it.
void thumbnail(const OverlayCanvas &c, const RewindThumb &t, int x0, int y0, int w, int h, int frame, uint32_t edge) {
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            canvas_put(c, x0 + x, y0 + y,
                       t.px[(y * kStateThumbHeight / h) * kStateThumbWidth + x * kStateThumbWidth / w]);
    for (int k = 0; k < frame; k++) canvas_border(c, x0 - 1 - k, y0 - 1 - k, x0 + w + k, y0 + h + k, edge);
}

void strip(const OverlayCanvas &c) {
    const RewindState &s = s_rw;
    for (uint32_t i = 0; i < s.count; i++) {
        const bool selected = i == s.sel;
        // Both indices become signed first, because a thumbnail left of the selection needs a
        // negative offset. With sel 5, thumbnail 4 starts at 154 and thumbnail 6 at 390. The extra
        // 24 makes room for the wider selected picture, which ends at 379 before its border.
        int x = kStripX + (int(i) - int(s.sel)) * kStep;
        if (i > s.sel) x += kAfterShift;
        const int w = selected ? 120 : 96, h = selected ? 90 : 72;
        if (x + w < 0 || x >= kPanelW) continue;  // wholly off the panel
        thumbnail(c, s.thumbs[i], x, selected ? 20 : 28, w, h, selected ? 3 : 1, selected ? kPanelGold : kEdge);
    }
}

}  // namespace

// Needs s_rw.panel to hold kPanelW x kPanelH pixels. The whole strip is repainted, so nothing of
// the previous selection remains.
void rewind_draw_panel() {
    RewindState &s = s_rw;
    const OverlayCanvas c{s.panel, kPanelW, kPanelH};
    canvas_fill(c, 0, 0, kPanelW - 1, kPanelH - 1, kPanel);
    canvas_text(c, 12, 8, "REWIND", kPanelGold);
    char line[64];
    // ticks[sel] is read only when a snapshot exists; sel is 0 on an empty list too.
    if (s.count) {
        std::snprintf(line, sizeof line, "%d / %u   F%u", int(s.sel) + 1, s.count, s.ticks[s.sel]);
        canvas_text(c, 120, 8, line, kInfo);
    } else {
        canvas_text(c, 120, 8, "NO SNAPSHOTS YET", kNone);
    }
    strip(c);
    constexpr int top = 156, text_y = 159;
    canvas_icon_pad(c, 12, top, kPanelPad);
    canvas_text(c, 36, text_y, "SEEK", kPanelLabel);
    canvas_icon_cross(c, 116, top, kPanelCross);
    canvas_text(c, 140, text_y, "LOAD", kPanelLabel);
    canvas_icon_circle(c, 216, top, kPanelCircle, kPanel);
    canvas_text(c, 240, text_y, "CLOSE", kPanelLabel);
    char key[48];
    const char *label = host_keymap_label(kHostKeyRewind, key, sizeof key);
    std::snprintf(line, sizeof line, "%s MENU", label && *label ? label : "F8");
    canvas_text(c, 512, text_y, line, kMenu);
    s.panel_dirty = 0;
}
