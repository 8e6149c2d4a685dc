/*
 * Records presented frames, loading transitions and stack depth in fixed arrays that overwrite
 * their oldest entries. A running total serves both as the next sequence number and, modulo the
 * ring size, as the slot to write. Readers fetch by sequence number and are refused once the
 * record has been overwritten. The stack samples have no such getter and leave as JSON text.
 */
#include "frontend/present/present_ring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/widescreen/ws_present_services.h"

uint32_t g_stack_frame_now;
uint32_t g_stack_used_now_kb;
uint32_t g_stack_used_max_kb;
uint32_t g_stack_prof_seq;

namespace {

struct StackSample {
    uint32_t frame;
    uint32_t kb;
};

PresentRingEntry s_pres_ring[PRESENT_RING_SIZE];
uint64_t s_pres_ring_total;
LoadTransitionEntry s_load_transitions[LOAD_TRANSITION_RING_SIZE];
uint64_t s_load_transition_total;
StackSample g_stack_prof[STACK_PROFILE_SIZE];

constexpr size_t SAMPLE_ROOM = 48;  // bytes a sample needs with the closing brackets

// Saturates instead of wrapping: 70000 is stored as 65535, not 4464.
uint16_t clamp16(uint32_t v) { return uint16_t(std::min<uint32_t>(v, 0xFFFF)); }

// The record of sequence `seq` when it is still in a ring of `size` records.
template <typename T>
int ring_get(const T *ring, uint32_t size, uint64_t total, uint64_t seq, T *out) {
    // The test against `total` comes first, so the unsigned subtraction cannot wrap. With 4096
    // slots and a total of 5000, sequences 904 to 4999 can be read.
    if (!out || seq >= total || total - seq > size) return 0;
    *out = ring[seq % size];
    return 1;
}

}  // namespace

PresentRingEntry *present_ring_commit(uint8_t path, int width, int height, int out_width) {
    GpuWsDebug ws{};
    gpu_ws_get_debug(&ws);
    PresentRingEntry &e = s_pres_ring[s_pres_ring_total++ % PRESENT_RING_SIZE];
    // Clears what the slot's former record left, including `fallback`, which is not set below.
    e = PresentRingEntry{};
    e.frame = ws.frame;
    // A negative size becomes 0 before the cast; -1 would otherwise end up as 65535.
    e.width = clamp16(uint32_t(std::max(width, 0)));
    e.height = clamp16(uint32_t(std::max(height, 0)));
    e.out_width = clamp16(uint32_t(std::max(out_width, 0)));
    e.nw_extra = clamp16(uint32_t(std::max(ws.nw_extra, 0)));
    e.path = path;
    e.gameplay_gate = ws.gameplay_gate;
    e.native_43 = ws.native_43;
    // Subtracts in 64 bits, so a stamp ahead of the frame gives a plain negative: frame 10 with
    // stamp 12 gives -2.
    const int64_t since = int64_t(ws.frame) - int64_t(ws.last_tag_stamp);
    e.since_tag = since >= INT32_MIN && since <= INT32_MAX ? int32_t(since) : 0x7FFFFFFF;
    e.gte_prev_verts = clamp16(ws.gte_prev_verts);
    e.ovh_prev = clamp16(ws.ovh_prev);
    return &e;
}

uint64_t present_ring_total() { return s_pres_ring_total; }

int present_ring_get(uint64_t seq, PresentRingEntry *out) {
    return ring_get(s_pres_ring, PRESENT_RING_SIZE, s_pres_ring_total, seq, out);
}

void load_transition_record(const LoadTransitionEntry &entry) {
    s_load_transitions[s_load_transition_total++ % LOAD_TRANSITION_RING_SIZE] = entry;
}

uint64_t load_transition_total() { return s_load_transition_total; }

int load_transition_get(uint64_t seq, LoadTransitionEntry *out) {
    return ring_get(s_load_transitions, LOAD_TRANSITION_RING_SIZE, s_load_transition_total, seq, out);
}

void stack_profile_note(uint32_t frame, uint32_t used_kb) {
    g_stack_frame_now = frame;
    g_stack_used_now_kb = used_kb;
    g_stack_used_max_kb = std::max(g_stack_used_max_kb, used_kb);
    if (frame % STACK_PROFILE_STRIDE == 0)
        g_stack_prof[g_stack_prof_seq++ % STACK_PROFILE_SIZE] = StackSample{frame, used_kb};
}

int stack_profile_json(char *buffer, size_t size) {
    const uint32_t count = std::min(g_stack_prof_seq, STACK_PROFILE_SIZE);
    // The oldest sample still held: after 600 samples, 512 remain and reading starts at sequence
    // 88.
    const uint32_t first = g_stack_prof_seq - count;
    char head[160];
    const int head_len = std::snprintf(
        head, sizeof head, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
        g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, STACK_PROFILE_STRIDE, count);
    size_t need = size_t(head_len), used = 0;
    // Two bytes for the closing brackets, and the strict comparison leaves one more for the NUL.
    const bool fits_head = buffer && size > size_t(head_len) + 2;
    if (fits_head) {
        std::memcpy(buffer, head, size_t(head_len));
        used = size_t(head_len);
    }
    for (uint32_t i = 0; i < count; i++) {
        const StackSample &s = g_stack_prof[(first + i) % STACK_PROFILE_SIZE];
        char item[48];
        const int n = std::snprintf(item, sizeof item, "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.kb);
        need += size_t(n);
        // `used` equals the length before this item only while no earlier sample was skipped, so
        // the first one left out ends the copying. An item takes at most 33 bytes, so 48 also
        // leave room for the closing text.
        if (fits_head && used == need - size_t(n) && size - used >= SAMPLE_ROOM) {
            std::memcpy(buffer + used, item, size_t(n));
            used += size_t(n);
        }
    }
    need += 2;
    if (fits_head) {
        // The third byte is the terminating NUL; the returned length does not count it.
        std::memcpy(buffer + used, "]}", 3);
    } else if (buffer && size > 0) {
        buffer[0] = 0;
    }
    return int(need);
}

// Numbering restarts at 0, so a sequence number kept from before no longer names the same record.
void present_ring_reset() {
    s_pres_ring_total = 0;
    s_load_transition_total = 0;
    g_stack_frame_now = g_stack_used_now_kb = g_stack_used_max_kb = g_stack_prof_seq = 0;
    std::memset(s_pres_ring, 0, sizeof s_pres_ring);
    std::memset(s_load_transitions, 0, sizeof s_load_transitions);
    std::memset(g_stack_prof, 0, sizeof g_stack_prof);
}
