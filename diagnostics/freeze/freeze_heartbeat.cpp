// The heartbeat thread: samples, classification and the heartbeat file.
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/crash/stack_sample.h"
#include "diagnostics/freeze/freeze_state.h"
#include "diagnostics/traces/diag_memory.h"
#include "diagnostics/traces/diag_text.h"
#include "platform/seqlock_record.h"

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

char g_freeze_backend[32] = "psx-runtime";
FreezeDumpPolicy g_freeze_policy{};
std::atomic<int> g_freeze_last_wedge_kind{0};

namespace {

constexpr const char *kHeartbeatFile = "psx_freeze_heartbeat.json";
constexpr long kTickNs = 100 * 1000 * 1000;  // 100 ms
constexpr int kWindow = 19;                  // ticks between the compared samples
constexpr int kFirstClassified = 20;         // ticks before anything is classified
constexpr uint64_t kStormPerFrame = 20000;   // re-entry blocks per frame that make a storm
constexpr uint64_t kSlowFrames = 10;         // fewer frames than this over the window are slow

std::atomic<int> s_started{0};
std::atomic<bool> s_paused{false};
std::atomic<uint64_t> s_pauses{0};
// The stop flag is written under the mutex and signalled, so a stop ends the
// pause between ticks at once instead of waiting for the next tick.
std::mutex s_stop_mutex;
std::condition_variable s_stop_signal;
bool s_stop = false;
pthread_t s_thread;
char s_text[65536];
// The ring is the heartbeat thread's own; each tick hands a copy to the
// writers on other threads (the fatal dump).
HeartbeatRing s_heartbeat_ring;
SeqlockRecord<HeartbeatRing> s_ring_shared;

const uint32_t kDumpStackSamples[] = {0, 1, 8, 8, 0, 8};  // by kind

void append_ring(DiagText *t) {
    diag_text_appendf(t, ",\n  \"ring\":[\n");
    char line[512];
    for (int i = 0; i < s_heartbeat_ring.count; i++) {
        freeze_format_ring_line(line, sizeof line, s_heartbeat_ring, i);
        if (!diag_text_appendf(t, "%s", line)) break;
    }
    diag_text_appendf(t, "  ]");
}

void format_state(DiagText *t, const FreezeReading &r) {
    char fatal[400];
    const char *reason = g_psx_fatal_reason.load();
    if (reason) diag_escape(fatal, sizeof fatal, reason, 381, 1);

    freeze_format_head(t, r, 1);
    freeze_format_dirty(t, r);
    diag_text_appendf(t, "  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n", (unsigned)r.s.t1_count,
                      r.t1_target, r.t1_mode & 0xFFFF);
    diag_text_appendf(t, "  \"t1_clock_src\":%u,\n  \"t1_irq_on_target\":%u,\n  \"t1_irq_fired\":%llu,\n",
                      (r.t1_mode >> 8) & 3, (r.t1_mode >> 4) & 1, (unsigned long long)r.s.t1_irq_fired);
    diag_text_appendf(t,
                      "  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n"
                      "  \"bail_top_site_sp\":\"0x%08X\",\n  \"bail_top_guest_sp\":\"0x%08X\",\n",
                      r.bail_top_fn, r.bail_top_target, r.bail_top_sp, r.bail_top_ra);
    diag_text_appendf(t, "  \"bail_top_count\":%llu,\n  \"bail_unique_keys\":%u,\n",
                      (unsigned long long)r.bail_top_count, r.bail_top_distinct);
    diag_text_appendf(t,
                      "  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n"
                      "  \"bail_first_frame\":%u,\n  \"bail_first_in_exc\":%u,\n",
                      r.bail_first_ra, r.bail_first_target, r.bail_first_frame, r.bail_first_in_exc);
    diag_text_appendf(t,
                      "  \"ra_tw_latched\":%d,\n  \"ra_tw_site\":\"0x%08X\",\n  \"ra_tw_pc\":\"0x%08X\",\n"
                      "  \"ra_tw_prev_ra\":\"0x%08X\",\n  \"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n"
                      "  \"ra_tw_sp\":\"0x%08X\",\n",
                      r.ra_tw_latched, r.ra_tw_site, r.ra_tw_pc, r.ra_tw_prev_ra, r.ra_tw_frame, r.ra_tw_in_exc,
                      r.ra_tw_sp);
    // Only the acknowledge count has a producer in this build.
    diag_text_appendf(t,
                      "  \"vblank_raise_count\":0,\n  \"vblank_deliver_count\":0,\n  \"vblank_ack_count\":%llu,\n"
                      "  \"irq_deliver_count\":0,\n",
                      (unsigned long long)r.s.vblank_acks);
    freeze_format_tcp_bail(t, r);
    diag_text_appendf(t,
                      "  \"automatic_freeze_dumps\":%d,\n  \"failed_freeze_dumps\":%d,\n"
                      "  \"suppressed_freeze_events\":%d,\n  \"automatic_freeze_dump_limit\":2,\n",
                      g_freeze_policy.automatic_dumps, g_freeze_policy.failed_dumps, g_freeze_policy.suppressed_events);
    if (reason)
        diag_text_appendf(t, "  \"fatal\":\"%s\"", fatal);
    else
        diag_text_appendf(t, "  \"fatal\":null");
}

void *heartbeat_thread(void *) {
    psx_crash_trace_register_thread();
    std::unique_lock<std::mutex> lock(s_stop_mutex);
    while (!s_stop) {
        lock.unlock();
        heartbeat_write();
        lock.lock();
        // A relative pause: after a stall the ticks do not catch up in a burst,
        // so the 19-tick window always spans about two seconds.
        s_stop_signal.wait_for(lock, std::chrono::nanoseconds(kTickNs), [] { return s_stop; });
    }
    return nullptr;
}

}  // namespace

int freeze_format_ring_line(char *buf, size_t size, const HeartbeatRing &ring, int i) {
    int count = ring.count;
    const HeartbeatSample &s = ring.samples[((count < HEARTBEAT_RING ? 0 : ring.head) + i) % HEARTBEAT_RING];
    return diag_format(buf, size,
                       "    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,"
                       "\"cur_fn\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\","
                       "\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,"
                       "\"tcp_ms\":%llu}%s\n",
                       (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cycles,
                       (unsigned long long)s.exc_re, (unsigned long long)s.dirty_insns, s.cur_fn, s.store_pc, s.i_stat,
                       s.sio_stat, s.sio_ctrl, (unsigned)s.in_exc, (unsigned)s.mc_max, (unsigned)s.t1_count,
                       (unsigned long long)s.t1_irq_fired, (unsigned long long)s.tcp_ms, i + 1 < count ? "," : "") >= 0;
}

int heartbeat_classify(const HeartbeatSample &n, const HeartbeatSample &o) {
    // A player in the save-state menu or the rewind panel holds the guest on
    // purpose: the few frames of such a window are no freeze.
    if (n.paused || o.paused || n.pauses != o.pauses) return FREEZE_KIND_NONE;
    if (n.frame <= o.frame) return FREEZE_KIND_HARD;
    uint64_t df = n.frame - o.frame;
    if (n.exc_re >= o.exc_re && (n.exc_re - o.exc_re) / df > kStormPerFrame) return FREEZE_KIND_REENTRY_STORM;
    // Frames before the first come at start-up's pace, not the guest's.
    if (df < kSlowFrames) return o.frame == 0 ? FREEZE_KIND_NONE : FREEZE_KIND_SLOW_FRAMES;
    // The same function, store and interpreted count is also how a game waits
    // for VBlank; only a guest that takes no interrupt either is spinning.
    const bool same_place = n.cur_fn == o.cur_fn && n.store_pc == o.store_pc && n.dirty_insns == o.dirty_insns;
    if (same_place && n.irq_taken == o.irq_taken && n.vblank_acks == o.vblank_acks) return FREEZE_KIND_SPIN;
    return FREEZE_KIND_NONE;
}

void heartbeat_write() {
    // The reading the emulation thread published last; the next one is asked for now.
    FreezeReading r;
    freeze_read_published(&r);
    g_freeze_publish_request.store(1, std::memory_order_relaxed);
    // Read here, not published: a paused emulation thread publishes nothing.
    r.s.paused = s_paused.load() ? 1 : 0;
    r.s.pauses = s_pauses.load();
    s_heartbeat_ring.samples[s_heartbeat_ring.head] = r.s;
    s_heartbeat_ring.head = (s_heartbeat_ring.head + 1) % HEARTBEAT_RING;

    int kind = FREEZE_KIND_NONE;
    if (s_heartbeat_ring.count < HEARTBEAT_RING) s_heartbeat_ring.count++;
    s_ring_shared.store(s_heartbeat_ring);
    if (s_heartbeat_ring.count >= kFirstClassified) {
        const HeartbeatSample &older =
            s_heartbeat_ring.samples[(s_heartbeat_ring.head + HEARTBEAT_RING - 1 - kWindow) % HEARTBEAT_RING];
        kind = heartbeat_classify(r.s, older);
    }
    if (freeze_dump_policy_observe(&g_freeze_policy, kind, g_psx_fatal_reason.load() != nullptr)) {
        int written = freeze_dump_write(r, s_heartbeat_ring, kind, (int)kDumpStackSamples[kind]);
        freeze_dump_policy_record_result(&g_freeze_policy, written);
    }

    DiagText t{s_text, sizeof s_text, 0};
    format_state(&t, r);
    if (t.pos == 0) return;
    append_ring(&t);
    if (t.cap - t.pos >= 64) {
        static char cpu[6144];
        hb_format_cpu_scratchpad(cpu, sizeof cpu, r.cpu);
        diag_text_appendf(&t, ",\n%s", cpu);
    }
    if (!diag_text_appendf(&t, "\n}\n")) return;
    diag_file_replace(kHeartbeatFile, t.buf, t.pos);
}

void freeze_heartbeat_set_paused(bool paused) {
    // Counted first: a sample taken before the flag rises already sees a new pause.
    if (paused && !s_paused.load()) s_pauses.fetch_add(1);
    s_paused.store(paused);
}

void freeze_ring_copy(HeartbeatRing *out) { s_ring_shared.load(out); }

uint64_t freeze_heartbeat_ticks() { return s_ring_shared.writes(); }

int freeze_heartbeat_start(const char *name) {
    if (s_started.load()) return 1;
    if (name && name[0]) {
        size_t n = strnlen(name, sizeof g_freeze_backend - 1);
        memcpy(g_freeze_backend, name, n);
        g_freeze_backend[n] = 0;
    }
    diag_memory_init();  // pick up the modules loaded since the handlers were installed
    psx_crash_trace_register_thread();
    stack_sample_attach_current_thread();
    {
        std::lock_guard<std::mutex> lock(s_stop_mutex);
        s_stop = false;
    }
    if (pthread_create(&s_thread, nullptr, heartbeat_thread, nullptr) != 0) {
        stack_sample_detach();
        return 0;
    }
    s_started.store(1);
    return 2;
}

void freeze_heartbeat_stop() {
    if (!s_started.load() || pthread_equal(pthread_self(), s_thread)) return;
    {
        std::lock_guard<std::mutex> lock(s_stop_mutex);
        s_stop = true;
    }
    s_stop_signal.notify_all();
    pthread_join(s_thread, nullptr);
    g_freeze_publish_request.store(0, std::memory_order_relaxed);
    stack_sample_detach();
    s_started.store(0);
}
