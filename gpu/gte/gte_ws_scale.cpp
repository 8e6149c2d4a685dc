// The GTE's widescreen X scale: projected X narrowed by the display aspect so
// that a 4:3 scene fills a wider screen, with the far-depth exception, dome
// widening of far geometry, dome call sites, far-depth statistics and the
// dome probe (the last four reached from the debug server).
#include "gpu/gte/gte_precision.h"
#include "gpu/widescreen/ws_gpu_services.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"

namespace PSXTovrel::GTE {
namespace {

// Scales the projected X of a vertex by integer ratios and gathers statistics about depths. The
// setters at the end choose the ratios and modes; ws_scale_projected_x then applies the aspect
// ratio or, for far depths, the dome ratio, and hands the depth to the probe. Listed call sites,
// recognised by the return address of the current command, skip the aspect ratio. While the replay
// sandbox is active the statistics and probe counts stand still, but scaling goes on.
constexpr int kDomeSiteCap = 32, kProbeEntries = 48;

// A count of 0 marks a free slot, so no caller value has to be reserved for that.
struct DomeProbeEntry {
    uint32_t caller, count, max_sz;
};

// An equal pair means no scale; the code tests for equality, so 1:1 is the off state.
int s_ws_xnum = 1, s_ws_xden = 1;
int s_ws_suppress = 0;
int s_ws_far_threshold = 900;
int s_ws_dome_on = 0, s_ws_dome_num = 1, s_ws_dome_den = 1;
uint32_t s_ws_dome_call_sites[kDomeSiteCap];
int s_ws_dome_call_sites_n = 0;
int s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;
int s_dome_probe_on = 0, s_dome_probe_thr = 4000;
DomeProbeEntry s_dome_probe[kProbeEntries];

int gcd(int a, int b) {
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool dome_site(uint32_t ra) {
    // A MIPS call returns past its delay slot, 8 bytes after the jump. The mask drops the segment
    // bits, so 80012348h becomes 00012340h, the form in which the list is stored.
    const uint32_t site = (ra - 8) & 0x1FFFFFFF;
    for (int i = 0; i < s_ws_dome_call_sites_n; i++)
        if (s_ws_dome_call_sites[i] == site) return true;
    return false;
}

// Multiplying first keeps the fraction until the division, which truncates toward zero: at 3:4,
// 101 gives 75 and -101 gives -75.
int64_t scale(int64_t p, int num, int den) { return p * num / den; }

void fold_sz(uint16_t sz3) {
    if (replay_sandbox_active()) return;
    if (sz3 < s_ws_sz_min) s_ws_sz_min = sz3;
    if (sz3 > s_ws_sz_max) s_ws_sz_max = sz3;
    s_ws_sz_n++;
}

void count_far() {
    if (!replay_sandbox_active()) s_ws_sz_far++;
}

void probe(uint16_t sz3) {
    if (replay_sandbox_active() || !s_dome_probe_on || sz3 < s_dome_probe_thr) return;
    DomeProbeEntry *slot = nullptr;
    // The whole table is searched for the caller before a free slot is taken, so a caller never
    // holds two. Once all slots are in use, new callers are dropped.
    for (DomeProbeEntry &e : s_dome_probe)
        if (e.count != 0 && e.caller == gte_caller_ra()) {
            slot = &e;
            break;
        }
    if (!slot)
        for (DomeProbeEntry &e : s_dome_probe)
            if (e.count == 0) {
                slot = &e;
                break;
            }
    if (!slot) return;
    slot->caller = gte_caller_ra();
    slot->count++;
    if (slot->max_sz < sz3) slot->max_sz = sz3;
}

// Dome widening of a far vertex; P unchanged unless it applies.
int64_t dome(int64_t p, uint16_t sz3) {
    if (s_ws_dome_num == s_ws_dome_den || gpu_ws_present_native_43()) return p;
    fold_sz(sz3);
    if (sz3 < s_ws_far_threshold) return p;
    count_far();
    return scale(p, s_ws_dome_num, s_ws_dome_den);
}

}  // namespace

int64_t ws_scale_projected_x(int64_t p, uint16_t sz3) {
    const bool applies = s_ws_xnum != s_ws_xden && !dome_site(gte_caller_ra()) && !gpu_ws_present_native_43();
    if (applies) {
        if (!s_ws_suppress) {
            p = scale(p, s_ws_xnum, s_ws_xden);
        } else {
            fold_sz(sz3);
            // Suppression spares only far vertices: with a threshold of 900, depth 899 is still
            // narrowed and 900 is not.
            if (sz3 < s_ws_far_threshold) {
                p = scale(p, s_ws_xnum, s_ws_xden);
            } else {
                count_far();
                if (s_ws_dome_on) p = dome(p, sz3);
            }
        }
    } else if (s_ws_dome_on) {
        // Reached with no aspect scale set, at a listed call site or in native 4:3; in the last
        // case dome() returns P as it came.
        p = dome(p, sz3);
    }
    probe(sz3);
    return p;
}

}  // namespace PSXTovrel::GTE

using namespace PSXTovrel::GTE;

void gte_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) {
        s_ws_xnum = s_ws_xden = 1;
        return;
    }
    // 16:9 gives a = 36, b = 48, g = 12 and so 3:4. 4:3 gives 12 and 12, reduced to 1:1, which
    // switches the scale off.
    const int a = 4 * den, b = 3 * num, g = gcd(a, b);
    s_ws_xnum = a / g;
    s_ws_xden = b / g;
}

void gte_ws_get_display_scale(int *num, int *den) {
    if (num) *num = s_ws_xnum;
    if (den) *den = s_ws_xden;
}

void gte_ws_configure_dome_sites(const uint32_t *sites, int count) {
    // A null list or negative count empties the table; entries past its capacity are ignored.
    if (!sites || count < 0) count = 0;
    if (count > kDomeSiteCap) count = kDomeSiteCap;
    for (int i = 0; i < count; i++) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFF;
    s_ws_dome_call_sites_n = count;
}

void gte_ws_set_dome_expand(int on, int num, int den) {
    s_ws_dome_on = on != 0;
    // Accepts only ratios above 1. 16:9 gives 48:36, stored unreduced and reported that way by the
    // getter; 4:3 gives 12 against 12 and falls back to 1:1.
    if (0 < 4 * den && 4 * den < 3 * num) {
        s_ws_dome_num = 3 * num;
        s_ws_dome_den = 4 * den;
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
}

void gte_ws_get_dome_expand(int *on, int *num, int *den) {
    if (on) *on = s_ws_dome_on;
    if (num) *num = s_ws_dome_num;
    if (den) *den = s_ws_dome_den;
}

void gte_ws_set_far_threshold(int v) { s_ws_far_threshold = v; }
int gte_ws_get_far_threshold() { return s_ws_far_threshold; }
void gte_ws_set_suppress(int on) { s_ws_suppress = on != 0; }

void gte_ws_get_sz_stats(int *min, int *max, int *n, int *far) {
    if (min) *min = s_ws_sz_n != 0 ? s_ws_sz_min : 0;
    if (max) *max = s_ws_sz_max;
    if (n) *n = s_ws_sz_n;
    if (far) *far = s_ws_sz_far;
    // Each read starts a new window, so two readers would split the samples between them.
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_dome_probe(int on, int threshold) {
    s_dome_probe_on = on != 0;
    if (threshold > 0) s_dome_probe_thr = threshold;
    // Switching on clears the table even if the probe was already on; switching off keeps the
    // counts for a later dump.
    if (s_dome_probe_on)
        for (DomeProbeEntry &e : s_dome_probe) e = DomeProbeEntry{};
}

// Slots fill from the front, so entries come out in the order their callers were first seen. Null
// arrays are skipped, and the result is the number of entries visited, at most capacity.
int gte_dome_probe_dump(int *callers, int *counts, int *max_sz, int capacity) {
    if (capacity < 1) return 0;
    int n = 0;
    for (const DomeProbeEntry &e : s_dome_probe) {
        if (n >= capacity) break;
        if (e.count == 0) continue;
        if (callers) callers[n] = int(e.caller);
        if (counts) counts[n] = int(e.count);
        if (max_sz) max_sz[n] = int(e.max_sz);
        n++;
    }
    return n;
}

void gte_ws_scale_reset() {
    s_ws_xnum = s_ws_xden = 1;
    s_ws_suppress = 0;
    s_ws_far_threshold = 900;
    s_ws_dome_on = 0;
    s_ws_dome_num = s_ws_dome_den = 1;
    // Zeroing the count is enough, since dome_site reads no entry beyond it.
    s_ws_dome_call_sites_n = 0;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
    s_dome_probe_on = 0;
    s_dome_probe_thr = 4000;
    for (DomeProbeEntry &e : s_dome_probe) e = DomeProbeEntry{};
}
