// Read speed of the drive: the speed divisor, warm routes (known loads at a
// fixed sectors-per-frame rate), the post-load boost and the drive queries.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_internal.h"
#include "platform/env/psx_env.h"
#include "runtime/cycles/psx_clock.h"

// Turns the console's sector timing into the delays the drive runs at. A read asks for its first
// delay and its period; each starts from the mode register's speed, then is shortened either by
// the matched warm route or by the divisor, unless XA playback rules out both. Route matching is
// fed by every seek target passed to cd_warm_route_track_setloc and runs through armed, active and
// mismatch. A separate countdown caps the drive's deadlines for some vblanks after a savestate
// load. State is file-wide, so callers share one drive.
int g_disc_speed_divisor = 1;
int g_game_divisor = 1;
int g_instant_max_per_frame = 32;

constexpr int kMaxRoutes = 16;
constexpr int kMaxRouteTargets = 64;
// Period used when a route counts as active but its index yields no rate.
constexpr int32_t kUnknownRoutePeriod = 17640;
constexpr int kBoostFrames = 180;
// Longest wait, in cycles from now, that a deadline may keep while the boost runs.
constexpr int32_t kBoostCap = 4096;
// Frames after the last sector during which a load still counts as going on; cd_burst_note_sector
// joins sectors into one burst over the same gap of 30.
constexpr uint32_t kBurstGapFrames = 30;

// One known load: a seek to start_lba arms it, then the seeks must hit targets[0] to targets[count
// - 1] in order. The rate is in sectors per frame and is clamped on registration, so it is at
// least 1 and can be divided by.
struct WarmRoute {
    int start_lba;
    int targets[kMaxRouteTargets];
    int count;
    int rate;
};

static WarmRoute s_warm_routes[kMaxRoutes];
static int s_warm_routes_count = 0;
static int s_warm_route_configured = 0;
static int s_warm_route_enabled = 0;
// Armed means that a start LBA was seen and the first target is awaited; active means that the
// first target matched. The tracker sets one and clears the other, so both are never set together.
static int s_warm_route_armed = 0, s_warm_route_armed_lba = -1;
static int s_warm_route_active = 0, s_warm_route_active_index = -1;
// Index of the target expected next in the active route; it equals count once the last one was
// reached.
static int s_warm_route_next = 0;
// Last location accepted, kept so that a repeated seek to it is not taken for a mismatch.
static int s_warm_route_last_lba = -1;
static uint64_t s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors;
static uint64_t s_warm_route_consumer_waits, s_warm_route_consumer_wait_cycles;
static int s_savestate_cd_boost_vblanks = 0;

static int clamp_rate(int rate) { return rate < 1 ? 1 : (rate > kCdMaxInstantRate ? kCdMaxInstantRate : rate); }

static void clear_tracking() {
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
}

// Forgets the routes by zeroing their count; the array itself stays, since registration clears a
// slot before it fills it. The game's divisor and the instant rate are settings and survive.
void cd_speed_reset() {
    g_disc_speed_divisor = 1;
    s_warm_routes_count = 0;
    s_warm_route_configured = 0;
    s_warm_route_enabled = 0;
    clear_tracking();
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
}

void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor; }
// The game's divisor takes effect here, so until this call the drive runs at whatever divisor was
// set before.
void cdrom_notify_game_started() {
    psx_device_events_changed();
    g_disc_speed_divisor = g_game_divisor;
}
void cdrom_set_speed(int divisor) {
    psx_device_events_changed();
    g_disc_speed_divisor = divisor;
}
void cdrom_set_instant_rate(int rate) { g_instant_max_per_frame = clamp_rate(rate); }
int cdrom_get_instant_rate() { return g_instant_max_per_frame; }

// A divisor of 1 or more divides the console's delay: 100000 cycles at divisor 4 become 25000. A
// divisor below 1 ignores that delay and spreads the instant rate evenly over a frame. Both
// results are raised to kCdMinDelay.
int32_t cd_accelerate(int32_t console_delay) {
    int32_t d =
        g_disc_speed_divisor >= 1 ? console_delay / g_disc_speed_divisor : kCdFrameCycles / g_instant_max_per_frame;
    return d < kCdMinDelay ? kCdMinDelay : d;
}

int cd_warm_route_active() { return s_warm_route_active; }

int cd_warm_route_rate() {
    if (s_warm_route_active_index < 0 || s_warm_route_active_index >= s_warm_routes_count) return 0;
    return s_warm_routes[s_warm_route_active_index].rate;
}

static int32_t warm_route_period() {
    int rate = cd_warm_route_rate();
    if (rate <= 0) return kUnknownRoutePeriod;
    int32_t d = kCdFrameCycles / rate;
    return d < kCdMinDelay ? kCdMinDelay : d;
}

// XA streaming and filtered reads keep the console's timing.
static bool read_may_accelerate() { return !g_cd.xa_stream_active && !(g_cd.mode_reg & 0x48); }

// The first sector takes two sector periods at console speed, but on an active route a single
// route period. Bit 0x80 of the mode register selects double speed.
int32_t cd_read_first_delay() {
    int32_t d = (g_cd.mode_reg & 0x80) ? 2 * kCdSectorPeriod2x : 2 * kCdSectorPeriod1x;
    if (!read_may_accelerate()) return d;
    return s_warm_route_active ? warm_route_period() : cd_accelerate(d);
}

int32_t cd_read_period() {
    int32_t d = (g_cd.mode_reg & 0x80) ? kCdSectorPeriod2x : kCdSectorPeriod1x;
    if (!read_may_accelerate()) return d;
    return s_warm_route_active ? warm_route_period() : cd_accelerate(d);
}

void cd_warm_route_note_sector() { s_warm_route_sectors++; }

void cd_warm_route_note_wait(uint32_t elapsed) {
    s_warm_route_consumer_waits++;
    s_warm_route_consumer_wait_cycles += elapsed;
}

// Bad arguments and a full table are ignored silently. The targets are copied, so the caller keeps
// its array. Tracking restarts, and a route switch turned off earlier is turned on again.
void cdrom_register_warm_route(int start_lba, const int *targets, int count, int rate) {
    if (count < 1 || count > kMaxRouteTargets || !targets || start_lba < 0 || s_warm_routes_count >= kMaxRoutes) return;
    WarmRoute &r = s_warm_routes[s_warm_routes_count++];
    r = WarmRoute{};
    r.start_lba = start_lba;
    std::memcpy(r.targets, targets, sizeof(int) * (size_t)count);
    r.count = count;
    r.rate = clamp_rate(rate);
    s_warm_route_configured = 1;
    s_warm_route_enabled = 1;
    clear_tracking();
}

void cdrom_warm_route_set_enabled(int enabled) {
    s_warm_route_enabled = enabled != 0;
    if (!s_warm_route_enabled) clear_tracking();
}

static void warm_route_mismatch() {
    s_warm_route_mismatches++;
    clear_tracking();
}

void cd_warm_route_track_setloc(int t) {
    if (!s_warm_route_configured || !s_warm_route_enabled) return;
    // Start LBAs are tested before the active route's next target, so a location that is both
    // restarts matching and ends the acceleration until a first target follows.
    for (int i = 0; i < s_warm_routes_count; i++) {
        if (s_warm_routes[i].start_lba != t) continue;
        s_warm_route_armed = 1;
        s_warm_route_armed_lba = t;
        s_warm_route_active = 0;
        s_warm_route_active_index = -1;
        s_warm_route_next = 0;
        s_warm_route_last_lba = t;
        return;
    }
    if (s_warm_route_active) {
        int idx = s_warm_route_active_index;
        if (idx < 0 || idx >= s_warm_routes_count) {
            if (t != s_warm_route_last_lba) warm_route_mismatch();
            return;
        }
        const WarmRoute &r = s_warm_routes[idx];
        if (t == s_warm_route_last_lba) return;
        // With targets 500, 620 and 700 and next at 1, a seek to 620 moves next to 2, and another
        // seek to 620 returns above without change. Past the last target the bound fails, so a
        // seek elsewhere ends the route.
        if (s_warm_route_next < r.count && t == r.targets[s_warm_route_next]) {
            s_warm_route_last_lba = t;
            s_warm_route_next++;
            return;
        }
        warm_route_mismatch();
        return;
    }
    if (!s_warm_route_armed) return;
    // Several routes may share a start LBA; the first target tells them apart, and the earliest
    // registered wins a tie.
    for (int i = 0; i < s_warm_routes_count; i++) {
        if (s_warm_routes[i].start_lba != s_warm_route_armed_lba || s_warm_routes[i].targets[0] != t) continue;
        s_warm_route_active_index = i;
        s_warm_route_matches++;
        s_warm_route_armed = 0;
        s_warm_route_armed_lba = -1;
        s_warm_route_active = 1;
        s_warm_route_next = 1;
        s_warm_route_last_lba = t;
        return;
    }
    s_warm_route_mismatches++;
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
}

// Writes bare key and value pairs without braces, so the caller supplies the enclosing object.
// With no active route the first registered one is described, while active_route stays -1.
int cdrom_warm_route_stats_json(char *buffer, int size) {
    if (!buffer || size <= 0) return size;
    const WarmRoute *r = nullptr;
    if (s_warm_route_active && s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_routes_count)
        r = &s_warm_routes[s_warm_route_active_index];
    else if (s_warm_routes_count > 0)
        r = &s_warm_routes[0];
    return std::snprintf(
        buffer, (size_t)size,
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
        "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active, s_warm_routes_count,
        s_warm_route_active ? s_warm_route_active_index : -1, r ? r->start_lba : -1, r ? r->count : 0,
        s_warm_route_next, r ? r->rate : 0, (unsigned long long)s_warm_route_matches,
        (unsigned long long)s_warm_route_mismatches, (unsigned long long)s_warm_route_sectors,
        (unsigned long long)s_warm_route_consumer_waits, (unsigned long long)s_warm_route_consumer_wait_cycles);
}

// --- post-load boost ---

static int probe_env() { return psx_env_flag(PsxEnv::PSX_POST_LOAD_PROBE); }

// Pulls deadlines in and never pushes one out: a response due 50000 cycles from now becomes due in
// 4096, one due in 1000 keeps its time. XA streams keep their read delay.
static void apply_boost_caps(bool log) {
    uint64_t now = cd_now();
    if (g_cd.pending.active && g_cd.pending.due > now + kBoostCap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g_cd.pending.cmd,
                         (int)cd_distance(g_cd.pending.due), kBoostCap);
        g_cd.pending.due = now + kBoostCap;
    }
    if (g_cd.reading && !g_cd.xa_stream_active && g_cd.read_delay > kBoostCap) {
        if (log) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g_cd.read_delay, kBoostCap);
        g_cd.read_delay = kBoostCap;
        // The due time moves with the delay, because the timing records compare each sector's
        // arrival with it.
        g_cd.timing_next_due = now + kBoostCap;
    }
    if (g_cd.irq_present_due > now + kBoostCap) g_cd.irq_present_due = now + kBoostCap;
}

// The boost is disc acceleration: at console speed (divisor 1) a load keeps
// the drive's schedule, so the run goes on exactly as it did after the save.
void cdrom_accelerate_after_savestate() {
    psx_device_events_changed();
    // Cleared before the divisor test, so a load at console speed also cancels a boost left from
    // an earlier load.
    s_savestate_cd_boost_vblanks = 0;
    if (g_disc_speed_divisor == 1) return;
    s_savestate_cd_boost_vblanks = kBoostFrames;
    bool log = probe_env();
    apply_boost_caps(log);
    if (log)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostFrames, kBoostCap);
}

void cdrom_savestate_boost_vblank() {
    psx_device_events_changed();
    if (s_savestate_cd_boost_vblanks <= 0) return;
    // Caps are applied again each vblank because the running drive may have set new, longer delays
    // since the last one.
    apply_boost_caps(false);
    s_savestate_cd_boost_vblanks--;
}

// The drive works for the guest: a command's second response is still to
// come, or a data read (one without an XA stream) runs. Saved state only.
static bool drive_works() {
    const bool pending_future = g_cd.pending.active && g_cd.pending.due > cd_now();
    return pending_future || (g_cd.reading && !g_cd.xa_stream_active);
}

int cdrom_savestate_cd_wait_active() { return s_savestate_cd_boost_vblanks > 0 && drive_works() ? 1 : 0; }

int cdrom_savestate_boost_vblanks_remaining() { return s_savestate_cd_boost_vblanks; }

void cdrom_resync_deadlines_after_restore() {
    psx_device_events_changed();
    // Restored deadlines are rebuilt from the remaining delay, counted from the current clock. An
    // idle drive gets 0, which cd_timing_begin_sector takes as having no schedule.
    if (g_cd.reading && g_cd.read_delay > 0)
        g_cd.timing_next_due = cd_now() + (uint64_t)g_cd.read_delay;
    else if (!g_cd.reading)
        g_cd.timing_next_due = 0;
    g_cd.lid = CdromLid{};
    g_cd.lid_irq_pending = 0;
}

// --- queries ---

int cdrom_data_read_active() { return g_cd.reading && !g_cd.xa_stream_active; }
int cdrom_fmv_stream_pending() { return g_cd.xa_stream_active || (g_cd.reading && (g_cd.mode_reg & 0x68)); }
int cdrom_get_delivered_lba() { return g_cd.last_sector_lba; }
uint64_t cdrom_get_dataready_fires() { return g_cd_counters.dataready_fires; }

// Defined beside the burst ring.
int cd_newest_burst_last_frame(uint32_t *frame);

int cdrom_load_wait_active() { return !g_cd.xa_stream_active && drive_works() ? 1 : 0; }

int cdrom_load_in_progress() {
    if (g_cd.xa_stream_active) return 0;
    if (g_cd.reading) return 1;
    uint32_t last;
    if (!cd_newest_burst_last_frame(&last)) return 0;
    // Bridges the pauses between reads of one load: with a last sector in frame 100 this holds
    // through frame 130 and ends at 131. The sum is made in 64 bits so that it cannot wrap.
    return (uint64_t)last + kBurstGapFrames >= cd_host_frame() ? 1 : 0;
}
