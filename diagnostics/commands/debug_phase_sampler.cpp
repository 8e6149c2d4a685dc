// The phase sampler with phase_profile and phase_hot.
#include "diagnostics/commands/debug_phase_sampler.h"

#include <time.h>
#include <atomic>
#include <chrono>
#include <thread>

#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/machine/psx_services.h"

namespace {

using ull = unsigned long long;
// Relaxed order is enough here: each counter must be read whole, but the commands can live with
// counts that come from slightly different moments.
constexpr auto kRelaxed = std::memory_order_relaxed;

// phase_profile reads at most 62 past seconds, so the bin of the running second and the one after
// it stay out of a full window even if the sampler moves on during the read.
constexpr int kBins = 64;
// A power of two, so the slot (h + k) % kHotSlots stays right when h + k wraps at 32 bits.
constexpr uint32_t kHotSlots = 4096;
constexpr uint32_t kHotProbes = 16;

struct Bin {
    // All ones marks a bin that no second owns yet; milliseconds divided by 1000 cannot reach that
    // value.
    std::atomic<uint64_t> sec{~0ull};
    std::atomic<uint32_t> total{0}, interp{0}, native{0}, stat{0}, gpu{0}, exc{0};
};
Bin s_bins[kBins];

struct HotTable {
    std::atomic<uint32_t> addr[kHotSlots];
    std::atomic<uint64_t> count[kHotSlots];
    std::atomic<uint64_t> drops{0}, total{0};
};
HotTable s_phot, s_phots;  // native overlay functions, static-code functions
std::atomic<uint64_t> s_phase_samples_all{0}, s_phase_interp_all{0};

std::atomic<uint64_t (*)()> s_clock{nullptr};
std::atomic<bool> s_started{false};

void bump(std::atomic<uint32_t> &c) { c.store(c.load(kRelaxed) + 1, kRelaxed); }
void bump(std::atomic<uint64_t> &c) { c.store(c.load(kRelaxed) + 1, kRelaxed); }

// Only the sampler writes the tables, so a load and a store suffice.
void count_hot(HotTable &table, uint32_t address) {
    // Counted before the address is looked at, so samples without a function and dropped ones
    // still weigh in the shares that phase_hot reports.
    bump(table.total);
    if (!address) return;
    // Dividing by 4 drops the two low bits, which are zero in aligned code addresses, and the
    // multiplier spreads neighbours: address 4 starts at slot 2481, address 8 at slot 866.
    const uint32_t h = (address / 4) * 0x9E3779B1u;
    for (uint32_t k = 0; k < kHotProbes; k++) {
        const uint32_t slot = (h + k) % kHotSlots;
        const uint32_t held = table.addr[slot].load(kRelaxed);
        if (held == address) return bump(table.count[slot]);
        // Addresses leave the table only through a reset, so the first empty slot proves that this
        // one is not stored further on.
        if (!held) {
            table.count[slot].store(1, kRelaxed);
            table.addr[slot].store(address, kRelaxed);
            return;
        }
    }
    // All 16 slots belong to other addresses: the sample is kept in the totals but credited to no
    // function.
    bump(table.drops);
}

uint64_t steady_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

void sampler_main() {
    for (;;) {
        // The service is optional. Without it native samples carry address 0, which count_hot adds
        // to the total without taking a slot.
        const uint32_t native =
            g_psx_services.overlay_loader_get_inprogress ? g_psx_services.overlay_loader_get_inprogress() : 0;
        phase_sampler_sample(phase_sampler_now_ms(), g_exec_phase, native, g_psx_last_fn_entry, psx_get_in_exception());
        // The sleep lasts at least a millisecond, so a second holds at most about 1000 samples and
        // often fewer; shares are therefore taken of the samples counted, not of elapsed time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// An empty window gives 0.0 instead of a division by zero, whose NaN would not be valid JSON.
double share(uint64_t part, uint64_t whole) { return whole ? (double)part / (double)whole : 0.0; }

}  // namespace

uint64_t phase_sampler_now_ms() {
    // Loaded once, so that a clock set back to null between the test and the call cannot lead to a
    // null call.
    uint64_t (*clock)() = s_clock.load(kRelaxed);
    return clock ? clock() : steady_ms();
}

void phase_sampler_set_clock(uint64_t (*clock)()) { s_clock.store(clock, kRelaxed); }

void phase_sampler_sample(uint64_t now_ms, int32_t phase, uint32_t native_fn, uint32_t static_fn, int in_exception) {
    const uint64_t s = now_ms / 1000;
    Bin &b = s_bins[s % kBins];
    // Bins are reused without a separate sweep: second 70 falls on bin 6, finds second 6 there and
    // clears its counts before taking it over.
    if (b.sec.load(kRelaxed) != s) {
        for (std::atomic<uint32_t> *c : {&b.total, &b.interp, &b.native, &b.stat, &b.gpu, &b.exc})
            c->store(0, kRelaxed);
        b.sec.store(s, kRelaxed);
    }
    bump(b.total);
    bump(s_phase_samples_all);
    // A phase outside 1 to 4 raises just the totals and shows up as "other" in phase_profile.
    switch (phase) {
        case 1:
            bump(b.interp);
            bump(s_phase_interp_all);
            break;
        case 2:
            bump(b.native);
            count_hot(s_phot, native_fn);
            break;
        case 3:
            bump(b.stat);
            count_hot(s_phots, static_fn);
            break;
        case 4: bump(b.gpu); break;
        default: break;
    }
    // Exceptions are counted across the phases, so this count overlaps the others and must stay
    // out of the sum that "other" is derived from.
    if (in_exception) bump(b.exc);
}

// Clears counts only: a running sampler thread goes on, and a replaced clock stays in place.
void phase_sampler_reset() {
    for (Bin &b : s_bins) {
        b.sec.store(~0ull, kRelaxed);
        for (std::atomic<uint32_t> *c : {&b.total, &b.interp, &b.native, &b.stat, &b.gpu, &b.exc})
            c->store(0, kRelaxed);
    }
    for (HotTable *t : {&s_phot, &s_phots}) {
        for (uint32_t i = 0; i < kHotSlots; i++) {
            t->addr[i].store(0, kRelaxed);
            t->count[i].store(0, kRelaxed);
        }
        t->drops.store(0, kRelaxed);
        t->total.store(0, kRelaxed);
    }
    s_phase_samples_all.store(0, kRelaxed);
    s_phase_interp_all.store(0, kRelaxed);
}

void phase_sampler_start() {
    // The exchange lets one caller through even when several arrive together.
    if (s_started.exchange(true)) return;
    try {
        std::thread(sampler_main).detach();  // runs until the process ends
    } catch (...) {
        // Thread creation can throw; the flag goes back so that a later call may try again, and
        // the caller carries on without samples.
        s_started.store(false);
    }
}

void dbgcmd_phase_profile(int32_t id, const char *line) {
    const int32_t window = debug_clamp(json_get_int(line, "window", 10), 1, 62);
    const uint64_t now = phase_sampler_now_ms() / 1000;
    uint64_t total = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    // Starts one second back because the current second is still filling. The test against now
    // keeps the subtraction from wrapping during the first seconds of uptime.
    for (int32_t back = 1; back <= window && (uint64_t)back <= now; back++) {
        const uint64_t s = now - (uint64_t)back;
        const Bin &b = s_bins[s % kBins];
        if (b.sec.load(kRelaxed) != s) continue;  // nothing sampled in that second
        total += b.total.load(kRelaxed);
        interp += b.interp.load(kRelaxed);
        native += b.native.load(kRelaxed);
        stat += b.stat.load(kRelaxed);
        gpu += b.gpu.load(kRelaxed);
        exc += b.exc.load(kRelaxed);
    }
    // Counts of neighbouring milliseconds may mix: "other" never goes below 0.
    const uint64_t known = interp + native + stat + gpu, other = total > known ? total - known : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
        "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,\"gpu_samples\":%u,"
        "\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,\"exc_share\":%.4f,"
        "\"samples_total\":%llu,\"interp_total\":%llu}",
        id, window, (unsigned)total, (unsigned)interp, share(interp, total), (unsigned)native, share(native, total),
        (unsigned)stat, share(stat, total), (unsigned)gpu, share(gpu, total), (unsigned)other, share(other, total),
        (unsigned)exc, share(exc, total), (ull)s_phase_samples_all.load(kRelaxed),
        (ull)s_phase_interp_all.load(kRelaxed));
}

void dbgcmd_phase_hot(int32_t id, const char *line) {
    // The upper limit must not exceed the size of top[] below.
    const int32_t n = debug_clamp(json_get_int(line, "top", 20), 1, 64);
    char set[32] = "native";
    json_get_str(line, "set", set, sizeof set);
    // The first letter alone decides: any text that starts with "s" picks the static table,
    // everything else the native one.
    const bool statics = set[0] == 's';
    const HotTable &table = statics ? s_phots : s_phot;
    struct Hot {
        uint32_t addr;
        uint64_t count;
    } top[64];
    int listed = 0;
    for (uint32_t i = 0; i < kHotSlots; i++) {
        const uint32_t addr = table.addr[i].load(kRelaxed);
        if (!addr) continue;
        const Hot h{addr, table.count[i].load(kRelaxed)};
        // With a full list a count must beat the smallest one held, so on a tie the entry found
        // first stays.
        if (listed == n && h.count <= top[n - 1].count) continue;
        int at = listed < n ? listed++ : n - 1;  // the smallest leaves when full
        // Keeps the list sorted from high to low: with n = 3 and counts 9, 5, 2, a new 7 drops the
        // 2, moves the 5 down and gives 9, 7, 5.
        while (at > 0 && top[at - 1].count < h.count) {
            top[at] = top[at - 1];
            at--;
        }
        top[at] = h;
    }
    const uint64_t total = table.total.load(kRelaxed);
    DebugText t;
    if (!debug_text_open(&t, 4096)) return debug_send_error(id, "oom");
    debug_text_add(&t,
                   "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
                   id, statics ? "static" : "native", (ull)total, (ull)table.drops.load(kRelaxed));
    // Ending the rows past 3999 bytes leaves room in the 4096 for the closing brackets.
    for (int i = 0; i < listed && t.len <= 3999; i++)
        debug_text_add(&t, "%s{\"addr\":" DBG_HEX8 ",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", top[i].addr,
                       (ull)top[i].count, share(top[i].count, total));
    t.failed = false;
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}
