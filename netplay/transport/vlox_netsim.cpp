/*
 * Imitates a poor link by losing or delaying datagrams handed to it, with settings read from the
 * environment. A hold either drops a datagram, stores a copy with a due time, or declines it;
 * vlox_netsim_due later hands stored copies back one at a time. Storage is a fixed set of slots:
 * free_slots lists the unused ones, and a heap of slot numbers orders the others by due time. A
 * slot number is in one of the two, so free_count and heap_count add up to kVLoxSimSlots between
 * calls.
 */
#include "netplay/transport/vlox_netsim.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/transport/vlox_platform.h"
#include "platform/env/psx_env.h"

namespace {

constexpr uint32_t kMaxLossPct = 90;
constexpr uint64_t kHeartbeatMs = 10000;
constexpr uint32_t kDefaultSeed = 0x5EED1234u;

// Set, not empty and starting with a digit: its unsigned decimal value.
bool env_number(PsxEnv id, uint32_t *out) {
    int64_t n = 0;
    if (!psx_env_number(id, &n)) return false;
    *out = uint32_t(n);
    return true;
}

// A xorshift step: state 1 becomes 270369. Zero would map to itself for good, which is why create
// replaces a zero seed.
uint32_t draw(VLoxNetSim *sim) {
    uint32_t x = sim->rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    sim->rng = x;
    return x;
}

// The sequence number breaks ties, so datagrams due in the same millisecond leave in arrival
// order. Jitter can still reorder: due 115 with seq 9 goes before due 120 with seq 7.
bool due_before(const VLoxNetSim *sim, uint16_t a, uint16_t b) {
    const VLoxNetSimSlot &x = sim->slots[a], &y = sim->slots[b];
    return x.due_ms != y.due_ms ? x.due_ms < y.due_ms : x.seq < y.seq;
}

// Adds at the end and swaps upward while the new slot is due before its parent. Cannot outgrow the
// slot count, because the caller first takes the slot from the free list.
void heap_push(VLoxNetSim *sim, uint16_t slot) {
    uint32_t i = sim->heap_count++;
    sim->heap[i] = slot;
    while (i > 0) {
        const uint32_t parent = (i - 1) / 2;
        if (!due_before(sim, sim->heap[i], sim->heap[parent])) break;
        const uint16_t t = sim->heap[i];
        sim->heap[i] = sim->heap[parent];
        sim->heap[parent] = t;
        i = parent;
    }
}

// Needs a non-empty heap. The last entry moves to the root and sinks, swapping with the earlier of
// its children until neither is due before it.
uint16_t heap_pop(VLoxNetSim *sim) {
    const uint16_t top = sim->heap[0];
    sim->heap[0] = sim->heap[--sim->heap_count];
    for (uint32_t i = 0;;) {
        const uint32_t l = 2 * i + 1, r = l + 1;
        uint32_t m = i;
        if (l < sim->heap_count && due_before(sim, sim->heap[l], sim->heap[m])) m = l;
        if (r < sim->heap_count && due_before(sim, sim->heap[r], sim->heap[m])) m = r;
        if (m == i) break;
        const uint16_t t = sim->heap[i];
        sim->heap[i] = sim->heap[m];
        sim->heap[m] = t;
        i = m;
    }
    return top;
}

void log_line(const char *line) {
    std::fputs(line, stderr);
    std::fflush(stderr);
}

void log_engaged(const VLoxNetSim *sim) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "vlox: *** LINK SIMULATOR ENGAGED *** +%ums recv delay, +/-%ums jitter, %u%% loss (this side only; "
                  "peer adds its own). held=%llu dropped=%llu overflow=%llu queue=%u/%u\n",
                  sim->latency_ms, sim->jitter_ms, sim->loss_pct, (unsigned long long)sim->held,
                  (unsigned long long)sim->dropped, (unsigned long long)sim->overflow, sim->queue, kVLoxSimSlots);
    log_line(line);
}

}  // namespace

VLoxNetSim *vlox_netsim_create() {
    uint32_t latency = 0, loss = 0;
    const bool has_latency = env_number(PsxEnv::VLOX_SIM_LATENCY_MS, &latency);
    const bool has_loss = env_number(PsxEnv::VLOX_SIM_LOSS_PCT, &loss);
    // Jitter alone does not engage the simulator; a non-zero latency or loss is needed.
    if ((!has_latency && !has_loss) || (latency == 0 && loss == 0)) return nullptr;
    char line[256];
    if (loss > kMaxLossPct) {
        std::snprintf(line, sizeof line,
                      "vlox: VLOX_SIM_LOSS_PCT=%u clamped to 90 — above that the handshakes never complete and the run "
                      "measures nothing\n",
                      loss);
        log_line(line);
        loss = kMaxLossPct;
    }
    if (latency > kVLoxSimMaxLatencyMs) {
        std::snprintf(
            line, sizeof line,
            "vlox: VLOX_SIM_LATENCY_MS=%u exceeds the %u ms ceiling — refusing to engage (a hold that long is "
            "indistinguishable from a hung link)\n",
            latency, kVLoxSimMaxLatencyMs);
        log_line(line);
        return nullptr;
    }
    uint32_t jitter = 0;
    env_number(PsxEnv::VLOX_SIM_JITTER_MS, &jitter);
    // Keeps latency minus jitter from going below zero in hold, where the arithmetic is unsigned.
    // Latency 50 with jitter 80 becomes 50 and 50, so delays span 0 to 100 ms.
    if (jitter > latency) {
        std::snprintf(line, sizeof line,
                      "vlox: VLOX_SIM_JITTER_MS=%u clamped to the %u ms latency (a wider spread would need negative "
                      "delay)\n",
                      jitter, latency);
        log_line(line);
        jitter = latency;
    }
    uint32_t seed = 0;
    // Unset and zero both select the fixed default, so runs without a seed draw the same sequence.
    if (!env_number(PsxEnv::VLOX_SIM_SEED, &seed) || seed == 0) seed = kDefaultSeed;
    auto *sim = static_cast<VLoxNetSim *>(std::calloc(1, sizeof(VLoxNetSim)));
    if (!sim) return nullptr;
    sim->latency_ms = latency;
    sim->jitter_ms = jitter;
    sim->loss_pct = loss;
    sim->rng = seed;
    // Filled in descending order, so the first slot taken from the end is 0.
    for (int i = 0; i < kVLoxSimSlots; i++) sim->free_slots[i] = uint16_t(kVLoxSimSlots - 1 - i);
    sim->free_count = kVLoxSimSlots;
    log_engaged(sim);
    sim->next_heartbeat_ms = vlox_os_monotonic_ms() + kHeartbeatMs;
    return sim;
}

void vlox_netsim_destroy(VLoxNetSim *sim) {
    if (!sim) return;
    char line[200];
    std::snprintf(
        line, sizeof line, "vlox: link simulator released — held=%llu dropped=%llu overflow=%llu peak queue=%u\n",
        (unsigned long long)sim->held, (unsigned long long)sim->dropped, (unsigned long long)sim->overflow, sim->peak);
    log_line(line);
    // The slots live inside this one allocation, so datagrams still queued are discarded with it.
    std::free(sim);
}

// Returns 1 when the datagram was taken, whether stored or lost, and 0 when it was not and remains
// the caller's to deliver.
int vlox_netsim_hold(VLoxNetSim *sim, const uint8_t *data, int length, const sockaddr_in *source) {
    if (!sim || !data || length < 1 || length > int(sizeof sim->slots[0].data)) return 0;
    // With a loss of 25, remainders 0 to 24 out of 100 drop the datagram. Nothing is drawn when
    // loss is 0, so the setting also changes which draws jitter gets.
    if (sim->loss_pct > 0 && draw(sim) % 100 < sim->loss_pct) {
        sim->dropped++;
        return 1;
    }
    if (!sim->free_count) {
        sim->overflow++;
        char line[200];
        std::snprintf(line, sizeof line,
                      "vlox: LINK SIMULATOR OVERFLOW — hold queue full at %u, delivering undelayed (total %llu). "
                      "Timings in this run are NOT the configured ones.\n",
                      kVLoxSimSlots, (unsigned long long)sim->overflow);
        log_line(line);
        return 0;
    }
    uint64_t delay = sim->latency_ms;
    if (sim->jitter_ms > 0) {
        const uint32_t j = sim->jitter_ms;
        // Latency 100 and jitter 20 give 80 plus 0 to 40, so 80 to 120 ms with both ends included.
        delay = sim->latency_ms - j + draw(sim) % (2 * j + 1);
    }
    const uint16_t index = sim->free_slots[--sim->free_count];
    VLoxNetSimSlot *slot = &sim->slots[index];
    std::memcpy(slot->data, data, size_t(length));
    slot->length = length;
    if (source)
        slot->source = *source;
    else
        std::memset(&slot->source, 0, sizeof slot->source);
    slot->due_ms = vlox_os_monotonic_ms() + delay;
    slot->seq = sim->next_seq++;
    slot->in_use = 1;
    heap_push(sim, index);
    sim->held++;
    // Unlike held, which is a running total, queue falls again as datagrams leave.
    sim->queue++;
    if (sim->queue > sim->peak) sim->peak = sim->queue;
    return 1;
}

// Returns one datagram's length, or 0 when none is due, so a caller has to repeat the call to
// collect several.
int vlox_netsim_due(VLoxNetSim *sim, uint8_t *buf, int cap, sockaddr_in *source) {
    if (!sim) return 0;
    const uint64_t now = vlox_os_monotonic_ms();
    // The heap's root has the earliest due time, so if it must wait, the others must too.
    if (!sim->heap_count || sim->slots[sim->heap[0]].due_ms > now) return 0;
    const uint16_t index = heap_pop(sim);
    VLoxNetSimSlot *best = &sim->slots[index];
    best->in_use = 0;
    // Released before the size check, so a datagram too big for the buffer is discarded and cannot
    // block those behind it. The copy below can still read the slot, as nothing reuses it before
    // the return.
    sim->free_slots[sim->free_count++] = index;
    sim->queue--;
    if (!buf || cap < best->length) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "vlox: link simulator dropping a %u-byte datagram into a %u-byte buffer — this is a caller bug, "
                      "not simulated loss\n",
                      unsigned(best->length), unsigned(cap < 0 ? 0 : cap));
        log_line(line);
        return 0;
    }
    std::memcpy(buf, best->data, size_t(best->length));
    if (source) *source = best->source;
    return best->length;
}

void vlox_netsim_heartbeat(VLoxNetSim *sim) {
    if (!sim) return;
    const uint64_t now = vlox_os_monotonic_ms();
    if (now < sim->next_heartbeat_ms) return;
    log_engaged(sim);
    // Counted from now, not from the missed time, so a long gap between calls produces one line
    // and no burst.
    sim->next_heartbeat_ms = now + kHeartbeatMs;
}
