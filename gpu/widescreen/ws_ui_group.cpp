// Grouping of UI records into elements: neighbouring pieces of one element
// are joined (union-find) and share the anchor of the whole element's X range.
#include <memory>
#include <new>

#include "gpu/widescreen/ws_ui_prepass.h"

int ws_ui_anchor_thirds(int left, int right, int width);

namespace {

constexpr int kJoinGap = 24, kStackGap = 4;

int find(int *parent, int i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

int vertical_gap(const WsUiItem &a, const WsUiItem &b) {
    if (a.y + a.h <= b.y) return b.y - (a.y + a.h);
    if (b.y + b.h <= a.y) return a.y - (b.y + b.h);
    return 0;
}

int horizontal_gap(const WsUiItem &a, const WsUiItem &b) {
    return a.x + a.w <= b.x ? b.x - (a.x + a.w) : a.x - (b.x + b.w);
}

// Consecutive glyphs of one line of text: same texture page and CLUT, same
// width, close beside each other and at most one glyph height apart in Y.
// A waving or scrolling line crosses the Y bands of the key, so the band is
// not consulted here.
int glyph_width(const WsUiItem &a) { return a.glyph_w ? a.glyph_w : a.w; }

bool same_line_glyphs(const WsUiItem &a, const WsUiItem &b) {
    if (a.style == 0 || a.style != b.style || glyph_width(a) != glyph_width(b)) return false;
    const int glyph_h = a.h < b.h ? a.h : b.h;
    return horizontal_gap(a, b) <= kJoinGap && vertical_gap(a, b) <= glyph_h;
}

bool joined(const WsUiItem &a, const WsUiItem &b, bool consecutive) {
    if (consecutive && same_line_glyphs(a, b)) return true;
    const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w;
    if (overlap) return vertical_gap(a, b) <= kStackGap || a.key == b.key;
    const int gap = horizontal_gap(a, b);
    if (a.key == b.key && gap <= kJoinGap) return true;
    return consecutive && gap <= kJoinGap && vertical_gap(a, b) <= kStackGap;
}

}  // namespace

void ws_ui_group_assign(WsUiItem *items, int count, int display_width, int dense) {
    if (!items || count <= 0) return;
    if (dense) {
        for (int i = 0; i < count; i++) {
            items[i].anchor = display_width / 2;
            items[i].root = i;
        }
        return;
    }
    std::unique_ptr<int[]> parent(new (std::nothrow) int[count]);
    if (!parent) {
        for (int i = 0; i < count; i++) {
            items[i].anchor = ws_ui_anchor_thirds(items[i].x, items[i].x + items[i].w, display_width);
            items[i].root = i;
        }
        return;
    }
    int *p = parent.get();
    for (int i = 0; i < count; i++) p[i] = i;
    for (int a = 0; a < count; a++)
        for (int b = a + 1; b < count; b++)
            if (joined(items[a], items[b], b == a + 1)) {
                const int ra = find(p, a), rb = find(p, b);
                if (ra != rb) p[rb] = ra;
            }
    std::unique_ptr<int[]> lo(new (std::nothrow) int[count]), hi(new (std::nothrow) int[count]);
    if (!lo || !hi) return;
    for (int i = 0; i < count; i++) {
        lo[i] = INT32_MAX;
        hi[i] = INT32_MIN;
    }
    for (int i = 0; i < count; i++) {
        const int r = find(p, i);
        items[i].root = r;
        if (items[i].x < lo[r]) lo[r] = items[i].x;
        if (items[i].x + items[i].w > hi[r]) hi[r] = items[i].x + items[i].w;
    }
    for (int i = 0; i < count; i++)
        items[i].anchor = ws_ui_anchor_thirds(lo[items[i].root], hi[items[i].root], display_width);
}
