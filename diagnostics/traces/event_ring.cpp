/*
 * Keeps a fixed ring of machine events, each stamped with the cycle count, interrupt registers and
 * code position at the moment of recording. The sequence counter s_seq is the only bookkeeping:
 * masked, it gives the slot to write, and compared with the ring size it tells which entries are
 * still held. Both JSON forms walk the sequence numbers from older to newer and share
 * format_entry. No locking protects the ring or the counter.
 */
#include "diagnostics/traces/event_ring.h"

#include <cstdio>
#include <cstring>

#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram_dispatch.h"
#include "runtime/machine/psx_services.h"

namespace {

EventRingEntry s_event_ring[kEventRingSize];
uint64_t s_seq;

int format_entry(char *out, std::size_t size, const EventRingEntry &e) {
    return std::snprintf(
        out, size,
        "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
        (unsigned long long)e.seq, (unsigned long long)e.cycle, event_ring_kind_name(e.kind),
        event_ring_mode_name(e.mode), e.store_pc, e.func, e.overlay, e.i_stat, e.i_mask, e.detail, e.aux);
}

}  // namespace

int event_ring_record_aux(int kind, int detail, uint32_t aux) {
    EventRingEntry &e = s_event_ring[s_seq & (kEventRingSize - 1)];
    const uint32_t overlay = g_psx_services.overlay_loader_get_inprogress();
    // An overlay in progress takes precedence over the interpreter flag, so an event with both set
    // is noted as mode 2.
    const uint8_t mode = overlay ? 2 : dirty_ram_interp_is_active() ? 3 : 1;
    // The values are matched by position and must follow the member order of EventRingEntry. Kind
    // is cut to 16 bits and detail to 8, so a detail of 256 is stored as 0; wider data belongs in
    // aux.
    e = EventRingEntry{s_seq,
                       psx_cycle_count,
                       g_debug_last_store_pc,
                       g_debug_current_func_addr,
                       overlay,
                       i_stat,
                       i_mask,
                       aux,
                       (uint16_t)kind,
                       mode,
                       (uint8_t)detail};
    s_seq++;
    return mode;
}

int event_ring_record(int kind, int detail) { return event_ring_record_aux(kind, detail, 0); }

void event_ring_clear() {
    std::memset(s_event_ring, 0, sizeof s_event_ring);
    s_seq = 0;
}

uint64_t event_ring_total() { return s_seq; }

const EventRingEntry *event_ring_entry(uint64_t seq) {
    // With 65,540 events recorded, entry 4 is the oldest held: 65,540 - 4 equals the ring size,
    // while entry 3 was overwritten by 65,539.
    if (seq >= s_seq || s_seq - seq > kEventRingSize) return nullptr;
    return &s_event_ring[seq & (kEventRingSize - 1)];
}

const char *event_ring_kind_name(unsigned kind) {
    static const char *const names[] = {"NONE",         "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE",
                                        "ISTAT_CHANGE", "DMA_KICK",    "DMA_DONE", "MODE",
                                        "DMA_SCHED",    "ENQ",         "DEQ"};
    // The bounds must grow with the table, or a new kind prints as NONE.
    return kind >= 1 && kind <= 10 ? names[kind] : "NONE";
}

const char *event_ring_mode_name(unsigned mode) {
    return mode == 1 ? "STATIC" : mode == 2 ? "NATIVE_OVERLAY" : mode == 3 ? "INTERP" : "UNKNOWN";
}

std::string event_ring_file_text(int64_t *count) {
    std::string out = "[";
    char line[512];
    int64_t n = 0;
    // Starts at the oldest entry still held, or at 0 before the ring has wrapped.
    for (uint64_t s = s_seq > kEventRingSize ? s_seq - kEventRingSize : 0; s < s_seq; s++, n++) {
        if (n) out += ",\n";
        format_entry(line, sizeof line, s_event_ring[s & (kEventRingSize - 1)]);
        out += line;
    }
    out += "]\n";
    if (count) *count = n;
    return out;
}

std::size_t event_ring_dump_json(char *buffer, std::size_t size, int count) {
    if (!buffer || size == 0) return 0;
    if (count <= 0) count = 256;
    const uint64_t n = (uint64_t)count < s_seq ? (uint64_t)count : s_seq;
    int len = std::snprintf(buffer, size, "{\"total\":%llu,\"events\":[", (unsigned long long)s_seq);
    std::size_t pos = len > 0 && (std::size_t)len < size ? (std::size_t)len : 0;
    // The 600 bytes are checked before each entry and exceed the longest one, so a comma, the
    // entry and the closing brackets fit without cutting the JSON.
    for (uint64_t s = s_seq - n, k = 0; s < s_seq && size - pos >= 600; s++, k++) {
        if (k) buffer[pos++] = ',';
        pos += (std::size_t)format_entry(buffer + pos, size - pos, s_event_ring[s & (kEventRingSize - 1)]);
    }
    len = std::snprintf(buffer + pos, size - pos, "]}");
    return pos + (len > 0 ? (std::size_t)len : 0);
}
