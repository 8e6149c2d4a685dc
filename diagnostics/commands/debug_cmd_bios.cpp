// The BIOS-call record (a ring of recent calls and a count per function) with
// bioscall_dump, and hle_dump over the execution core's BIOS shortcut ring.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diagnostics/commands/debug_bioscall.h"
#include "diagnostics/commands/debug_trace_dump.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/bios_hle/bios_hle.h"
#include "runtime/bios_hle/bios_hle_ring.h"
#include "runtime/bus/memory.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_bios_image.h"

namespace {

using ull = unsigned long long;

// The call with number seq sits at seq % kBiosCallRing, so a new call overwrites the one made
// kBiosCallRing calls earlier. Writer and dump must use the same mapping.
BiosCallEntry s_bioscall_ring[kBiosCallRing];
// The number the next call will get, which is also the count of calls since the last reset.
uint64_t s_bioscall_seq;
// A slot of an open-addressed hash table keyed by the pair (table, index). Slots are not freed one
// by one, only all together in psx_bioscall_reset, so an empty slot ends a search.
struct BiosCallCount {
    uint32_t table, index;
    uint64_t count;  // 0: empty slot
};
BiosCallCount s_bioscall_unique[kBiosCallUnique];
int32_t s_bioscall_unique_count;

}  // namespace

// Logs one call in the ring, then counts its pair by linear probing. Returns the pair's slot in
// s_bioscall_unique, or -1 when the table is full; even then the ring has kept the call.
int32_t psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                            uint32_t a3, uint32_t ra) {
    BiosCallEntry &e = s_bioscall_ring[s_bioscall_seq % kBiosCallRing];
    // Built before s_bioscall_seq goes up, so the stored seq agrees with the ring position the
    // entry was written to.
    e = BiosCallEntry{s_bioscall_seq,
                      table,
                      index,
                      func,
                      a0,
                      a1,
                      a2,
                      a3,
                      ra,
                      g_debug_current_func_addr,
                      (uint32_t)s_frame_count,
                      (uint8_t)(psx_get_in_exception() ? 1 : 0)};
    s_bioscall_seq++;
    // The unsigned product wraps modulo 2^32, which is harmless for a hash. For table 0xA0 and
    // index 1 it is 0x9E3779B1 ^ 0x28 = 0x9E377999, reduced to a slot number.
    uint32_t slot = ((index * 0x9E3779B1u) ^ (table / 4)) % kBiosCallUnique;
    // The probe count bounds the search: after kBiosCallUnique steps each slot has been seen once,
    // so a full table ends the loop instead of spinning.
    for (uint32_t probe = 0; probe < kBiosCallUnique; probe++, slot = (slot + 1) % kBiosCallUnique) {
        BiosCallCount &c = s_bioscall_unique[slot];
        // Reaching an empty slot proves the pair is new, since an earlier insert would have
        // stopped here or before. The slot is claimed with a count of 1, not 0, which would leave
        // it marked empty.
        if (!c.count) {
            c = BiosCallCount{table, index, 1};
            s_bioscall_unique_count++;
            return (int32_t)slot;
        }
        if (c.table == table && c.index == index) {
            c.count++;
            return (int32_t)slot;
        }
    }
    return -1;  // every slot holds another pair: not counted
}

// Leaves the ring's old entries in place. They can't be listed, because the dump reads no more
// than s_bioscall_seq entries and that is 0 again.
void psx_bioscall_reset() {
    s_bioscall_seq = 0;
    std::memset(s_bioscall_unique, 0, sizeof s_bioscall_unique);
    s_bioscall_unique_count = 0;
}

// With no "tail", or one below 1, answers the count per pair; otherwise the newest calls, oldest
// first. Both forms honour the optional "table" and "index" filters.
void dbgcmd_bioscall_dump(int32_t id, const char *line) {
    const int32_t tail = json_get_int(line, "tail", 0);
    const int32_t index = json_get_int(line, "index", -1);
    char table_text[40];
    const bool one_table = json_get_str(line, "table", table_text, sizeof table_text) != nullptr;
    // Base 0 lets the client write 0xA0 or 160 for the same table. Text that is no number gives 0,
    // and the filter still applies.
    const uint32_t table = one_table ? (uint32_t)std::strtoul(table_text, nullptr, 0) : 0;
    auto keeps = [&](uint32_t t, uint32_t i) {
        return (index < 0 || i == (uint32_t)index) && (!one_table || t == table);
    };
    DebugText t;
    if (!debug_text_open(&t, 2 * 1024 * 1024)) return debug_send_error(id, "oom");
    bool first = true;
    // "total" and "unique" cover everything since the reset, whatever the filters drop from the
    // list. Entries come in hash-slot order, not sorted by count.
    if (tail < 1) {
        debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, (ull)s_bioscall_seq,
                       s_bioscall_unique_count);
        // The buffer holds 2097152 bytes, so stopping past 2096896 leaves 256 for the entry about
        // to be written.
        for (uint32_t s = 0; s < kBiosCallUnique && t.len <= 2096896; s++) {
            const BiosCallCount &c = s_bioscall_unique[s];
            if (!c.count || !keeps(c.table, c.index)) continue;
            debug_text_add(&t, "%s{\"table\":" DBG_HEX8 ",\"index\":%u,\"count\":%llu}", first ? "" : ",", c.table,
                           c.index, (ull)c.count);
            first = false;
        }
    } else {
        uint64_t n = (uint64_t)tail < kBiosCallRing ? (uint64_t)tail : kBiosCallRing;
        // Keeps the subtraction below from wrapping when few calls exist: with 5 calls and a tail
        // of 10, n is 5 and the walk covers 0 to 4.
        if (n > s_bioscall_seq) n = s_bioscall_seq;
        debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"entries\":[", id, (ull)s_bioscall_seq,
                       (ull)n);
        for (uint64_t seq = s_bioscall_seq - n; seq < s_bioscall_seq && t.len <= 2096640; seq++) {
            const BiosCallEntry &e = s_bioscall_ring[seq % kBiosCallRing];
            // Filtered after the window is cut, so fewer than n entries may be listed; "tail" in
            // the header is the number walked.
            if (!keeps(e.table, e.index)) continue;
            debug_text_add(&t,
                           "%s{\"seq\":%llu,\"table\":" DBG_HEX8 ",\"index\":%u,\"func\":" DBG_HEX8 ",\"a0\":" DBG_HEX8
                           ",\"a1\":" DBG_HEX8 ",\"a2\":" DBG_HEX8 ",\"a3\":" DBG_HEX8 ",\"ra\":" DBG_HEX8
                           ",\"current_func\":" DBG_HEX8 ",\"in_exc\":%u,\"frame\":%u}",
                           first ? "" : ",", (ull)e.seq, e.table, e.index, e.func, e.a0, e.a1, e.a2, e.a3, e.ra,
                           e.current_func, e.in_exc, e.frame);
            first = false;
        }
    }
    t.failed = false;  // the walk stops 1 KiB before the end: the close fits
    debug_text_add(&t, "]}\n");
    debug_text_send(&t);
}

// Answers a short status unless the client sends a "tail" of at least 1 or a "since" of 0 or more.
// "since" takes precedence over "tail" when both are given.
void dbgcmd_hle_dump(int32_t id, const char *line) {
    const int32_t tail = json_get_int(line, "tail", 0);
    const uint64_t total = psx_hle_ring_seq();
    if (tail < 1 && json_get_int(line, "since", -1) < 0) {
        char backend[kJsonEscapeSize];
        json_escape_string(backend, psx_bios_hle_backend_name());
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,"
            "\"boot_turbo_active\":%d,\"total\":%llu}\n",
            id, backend, psx_bios_hle_boot_skip_enabled(), psx_bios_hle_boot_turbo_active(), (ull)total);
    }
    const int32_t fn = json_get_int(line, "fn", -1), route = json_get_int(line, "route", -1);
    const int32_t since = json_get_int(line, "since", -1);
    uint64_t start;
    if (since >= 0) {
        start = (uint64_t)since;
        // Entries older than the ring's capacity are overwritten, so an early "since" moves up to
        // the oldest number that can still be held. The answer's "start" shows the client whether
        // that happened. A "since" at or past total gives an empty list.
        if (start + PSX_HLE_RING_ENTRIES < total) start = total - PSX_HLE_RING_ENTRIES;
    } else {
        uint64_t n = (uint64_t)tail < total ? (uint64_t)tail : total;
        if (n > PSX_HLE_RING_ENTRIES) n = PSX_HLE_RING_ENTRIES;
        start = total - n;
    }
    DebugText t;
    if (!debug_text_open(&t, 8 * 1024 * 1024)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, (ull)total,
                   (ull)start);
    bool first = true, truncated = false;
    for (uint64_t seq = start; seq < total; seq++) {
        // Stops with 512 of the 8388608 bytes left and sets "truncated". The client can go on by
        // sending the last seq plus 1 as "since".
        if (t.len > 8388096) {
            truncated = true;
            break;
        }
        const PsxHleRingEntry *e = psx_hle_ring_entry(seq);
        // A negative "fn" or "route" means no filter. A null entry is passed over, leaving a gap
        // in the listed numbers.
        if (!e || (fn >= 0 && e->function != (uint32_t)fn) || (route >= 0 && e->outcome != (uint32_t)route)) continue;
        debug_text_add(
            &t,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":" DBG_HEX8
            ",\"a1\":" DBG_HEX8 ",\"a2\":" DBG_HEX8 ",\"a3\":" DBG_HEX8 ",\"ra\":" DBG_HEX8 ",\"v0\":" DBG_HEX8
            ",\"repeat\":%u,\"tcb\":" DBG_HEX8 ",\"exc\":%u,\"route\":%u}",
            first ? "" : ",", (ull)e->seq, (ull)e->first_cycle, (ull)e->last_cycle, e->vector, e->function, e->a[0],
            e->a[1], e->a[2], e->a[3], e->ra, e->result, e->repeats, e->tcb, e->in_exception, e->outcome);
        first = false;
    }
    t.failed = false;
    debug_text_add(&t, "],\"truncated\":%d}\n", truncated ? 1 : 0);
    debug_text_send(&t);
}

// Sets the built-in description of the BIOS image beside the checksum of the ROM in memory.
// "match" compares the two word sums only; the CRC and the SHA-256 take no part in it.
void dbgcmd_bios_info(int32_t id, const char *) {
    const PsxBiosImage &img = psx_bios_image;
    char name[kJsonEscapeSize], sha[kJsonEscapeSize];
    // An image without a name or hash is reported with an empty string, so both keys are present
    // in each answer.
    json_escape_string(name, img.name ? img.name : "");
    json_escape_string(sha, img.sha256_hex ? img.sha256_hex : "");
    const uint32_t loaded = memory_get_bios_checksum();
    // An image nobody identified carries no CRC: the loaded ROM's, computed now.
    const uint32_t crc32 = img.crc32 ? img.crc32 : memory_compute_bios_crc32();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
        "\"bundled\":%u,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
        "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
        "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
        id, name, sha, crc32, img.rom_size, img.builtin, img.kernel_lo, img.kernel_hi, img.kernel_rom_offset,
        img.shell_entry, img.event_callback_return, img.word_sum, loaded, loaded == img.word_sum ? 1 : 0);
}
