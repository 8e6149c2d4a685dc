// Rewind settings: the launcher's preferences and the PSX_REWIND* switches,
// resolved once per process.
#include <cstdlib>

#include "platform/env/psx_env.h"
#include "state/rewind/rewind_internal.h"

namespace {

// Distances are 64-bit so that a far negative n cannot overflow the subtraction. For intervals, 6
// is 2 away from both 4 and 8 and gives 4, while 60 gives 15.
template <size_t N>
uint32_t nearest(int n, const uint32_t (&allowed)[N]) {
    uint32_t best = allowed[0];
    int64_t best_distance = -1;
    for (uint32_t a : allowed) {
        const int64_t d = n > int64_t(a) ? n - int64_t(a) : int64_t(a) - n;
        if (best_distance < 0 || d < best_distance) {  // ties keep the smaller, listed first
            best = a;
            best_distance = d;
        }
    }
    return best;
}

constexpr uint32_t kIntervals[] = {1, 4, 8, 12, 15};
constexpr uint32_t kDepths[] = {50, 100, 150, 200};

// The switch's number when it is set and not empty.
bool switch_value(PsxEnv id, long *out) {
    int64_t n = 0;
    if (!psx_env_number(id, &n)) return false;
    *out = long(n);
    return true;
}

bool rewind_switch_set() { return psx_env_flag(PsxEnv::PSX_REWIND) >= 0; }

}  // namespace

uint32_t psx_rewind_snap_interval(int n) { return nearest(n, kIntervals); }
uint32_t psx_rewind_snap_depth(int n) { return nearest(n, kDepths); }

// An enabled value of -1 marks the settings as unresolved, so later calls return at once and the
// setters below can tell which stage they are in.
void rewind_resolve_settings() {
    RewindState &s = s_rw;
    if (s.enabled != -1) return;
    if (rewind_switch_set()) {
        s.enabled = psx_env_flag(PsxEnv::PSX_REWIND);
    } else {
        // A preference never set is -1 and leaves the rewind off.
        s.enabled = s.enabled_pref == 1;
    }

    long v = 0;
    int interval = 15;
    if (switch_value(PsxEnv::PSX_REWIND_INTERVAL, &v)) {
        // The clamped number still passes through the list: -5 becomes 60 and then 15, and 0
        // becomes 1.
        interval = v == 0 ? 1 : (v < 0 || v > 60) ? 60 : int(v);
    } else if (s.interval_pref >= 0) {
        interval = s.interval_pref;
    }
    s.interval = psx_rewind_snap_interval(interval);

    s.fmv_interval = 4;
    // This interval is only clamped to 1 to 16, not matched to a list.
    if (switch_value(PsxEnv::PSX_REWIND_FMV_INTERVAL, &v)) s.fmv_interval = v <= 0 ? 1 : v > 16 ? 16 : uint32_t(v);

    int depth = 50;
    if (switch_value(PsxEnv::PSX_REWIND_DEPTH, &v)) {
        // A negative depth asks for the largest, 200. A 4 ends as 50 and 120 as 100 after the
        // matching below.
        depth = v < 0 ? 200 : v < 4 ? 4 : v > 200 ? 200 : int(v);
    } else if (s.depth_pref >= 0) {
        depth = s.depth_pref;
    }
    s.depth = psx_rewind_snap_depth(depth);
}

// The preference is stored in either case, but a set switch keeps deciding the value in force.
void psx_rewind_set_enabled(int on) {
    s_rw.enabled_pref = on ? 1 : 0;
    if (s_rw.enabled != -1 && !rewind_switch_set()) s_rw.enabled = on ? 1 : 0;
}

// Before the settings are resolved this only stores the preference, which rewind_resolve_settings
// picks up.
void psx_rewind_set_depth(int n) {
    s_rw.depth_pref = int(psx_rewind_snap_depth(n));
    if (s_rw.enabled != -1) s_rw.depth = uint32_t(s_rw.depth_pref);
}

void psx_rewind_set_interval(int n) {
    s_rw.interval_pref = int(psx_rewind_snap_interval(n));
    if (s_rw.enabled != -1) s_rw.interval = uint32_t(s_rw.interval_pref);
}
