// The loader's JSON dumps, in fixed key order, into the caller's buffer.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "overlay/autocompile/autocompile_protocol.h"
#include "overlay/diag/overlay_diag.h"
#include "overlay/loader/overlay_dispatch_state.h"
#include "overlay/loader/overlay_lazy_load.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_manifest.h"
#include "overlay/loader/overlay_shadow.h"
#include "runtime/bus/memory.h"

namespace {

// JsonOut::text() stops while these 8 bytes are still free, so close() can add up to 8 characters
// and the terminator without checking for space.
constexpr int kCloseRoom = 8;  // kept free for the closing brackets

// Appends formatted text to a caller's buffer, never into the room kept for
// the closing brackets; what does not fit is cut and the writer stops.
class JsonOut {
public:
    // Even a buffer too small for a dump comes back as an empty string, because the terminator is
    // written here, before usable() is asked.
    JsonOut(char *buf, int size) : buf_(buf), size_(size) {
        if (buf_ && size_ > 0) buf_[0] = 0;
    }
    // Each dump asks this first and returns 0 on false. text(), item() and close() do not test the
    // pointer again, so they must not run on an unusable writer.
    bool usable() const { return buf_ && size_ > kCloseRoom; }
    // Counts the byte for the terminator too: with size 108 and nothing written it gives 100,
    // which holds 99 characters of text.
    int room() const { return size_ - kCloseRoom - len_; }
    void text(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (full_ || room() <= 0) return;
        va_list args;
        va_start(args, fmt);
        const int n = vsnprintf(buf_ + len_, size_t(room()), fmt, args);
        va_end(args);
        // vsnprintf returns the length it wanted, so a result equal to room() was already cut by
        // the terminator. The partial text is then taken back, and full_ makes later calls write
        // nothing.
        if (n < 0 || n >= room()) {
            full_ = true;
            buf_[len_] = 0;
            return;
        }
        len_ += n;
    }
    // The value must not be null, since its length is measured here. The quotes are added around
    // the escaped text, so callers leave them out of their own formats.
    void string(const char *value) {
        char escaped[1024];
        json_escape_into(escaped, sizeof escaped, value, std::strlen(value));
        text("\"%s\"", escaped);
    }
    // Writes one record whole, or (when it does not fit) nothing; false then.
    template <class Fn>
    bool item(Fn write) {
        // One record may take several text() calls. If one of them overflows, the length returns
        // to this mark and the pieces that did fit are dropped as well. full_ stays set, so the
        // caller should leave its loop on false.
        const int mark = len_;
        write();
        if (!full_) return true;
        len_ = mark;
        buf_[len_] = 0;
        return false;
    }
    // Writes the closing brackets into the kept room; the length.
    int close(const char *brackets) {
        // Ignores full_ on purpose: the brackets must follow even when a record was refused. The
        // copy takes the terminator along, but the returned length leaves it out.
        const int n = int(std::strlen(brackets));
        std::memcpy(buf_ + len_, brackets, size_t(n) + 1);
        return len_ + n;
    }

private:
    char *buf_;
    int size_;
    int len_ = 0;
    bool full_ = false;
};

const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Compares the candidate's ranges with RAM as it is at the time of the dump. The CRC starts at 0,
// so the reported value is defined even if the comparison leaves it untouched.
uint32_t live_crc(const OverlayCandidate &c, bool *match) {
    uint32_t crc = 0;
    *match = overlay_entry_matches_ram(memory_get_ram_ptr(), c.starts, c.lengths, c.range_count, c.crc, &crc);
    return crc;
}

// Writes one candidate as an object without a leading comma; the caller adds the comma inside the
// same item(). State, owner and "val_gen" are what the loader has stored, while "live", "match"
// and "gen" are worked out anew, so the two groups can disagree when RAM has changed since.
void candidate(JsonOut &out, int32_t i, bool with_index) {
    const OverlayCandidate &c = g_ovl.cands[i];
    bool match = false;
    const uint32_t live = live_crc(c, &match);
    out.text("{");
    if (with_index) out.text("\"index\":%d,", i);
    // Setting the top bit turns a physical entry into its KSEG0 address: 0x00012340 is shown as
    // 0x80012340.
    out.text(
        "\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
        "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u",
        c.entry | 0x80000000u, c.state, c.range_count, c.crc, live, match ? 1 : 0, c.validated_gen,
        ovl_ranges_gen_sum(c.starts, c.lengths, c.range_count), c.owner, c.diff_passes);
    if (with_index) out.text(",\"device_touch\":%d", c.device_touch);
    out.text("}");
}

// The address must already be masked to physical form, because only the manifest's side is masked
// here.
bool entry_contains(const ManifestEntry &e, uint32_t phys) {
    if ((e.entry & 0x1FFFFFFFu) == phys) return true;
    for (int r = 0; r < e.range_count; ++r) {
        const uint32_t start = e.starts[r] & 0x1FFFFFFFu;
        // Testing the distance from the start avoids computing an end that could overflow. With
        // start 0x80010000 and length 0x100, 0x000100FF is inside and 0x00010100 is not.
        if (phys >= start && phys - start < e.lengths[r]) return true;
    }
    return false;
}

}  // namespace

int overlay_loader_dump_shadow(char *buf, int size) {
    JsonOut out(buf, size);
    if (!out.usable()) return 0;
    const OverlayShadowCounters &k = overlay_shadow_counters();
    // The head mixes two sources: the shadow module's counters and switches, and the dispatch
    // state in g_ovd for "interior_gated" and "native_exec". The casts make the 64-bit counters
    // match %llu whatever type uint64_t is.
    out.text(
        "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
        "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%llu,\"escapes_native\":%llu,"
        "\"records\":[",
        overlay_shadow_diff_mode(), (unsigned long long)k.comparisons, (unsigned long long)k.divergences,
        (unsigned long long)k.skipped, (unsigned long long)g_ovd.stats.diff_gated, overlay_shadow_running() ? 1 : 0,
        g_ovd.native_exec, (unsigned long long)k.escapes, (unsigned long long)k.escapes_native);
    int count = 0;
    const OverlayShadowRecord *records = overlay_shadow_records(&count);
    // A full record is longer than 200 bytes, so this margin is just an early stop. item() decides
    // whether the last record fits.
    for (int i = 0; i < count && out.room() > 200; ++i) {
        const OverlayShadowRecord &r = records[i];
        if (!out.item([&] {
                out.text(
                    "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
                    "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
                    "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
                    "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
                    "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
                    i ? "," : "", (unsigned long long)r.seq, r.addr, r.kind, r.index, r.reg, r.reg_native, r.reg_interp,
                    r.hi, r.lo, (long long)r.ram_off, r.ram_native, r.ram_interp, (unsigned long long)r.cycle_native,
                    (unsigned long long)r.cycle_interp, r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc,
                    r.trace_addr, r.trace_expected, r.trace_actual);
            }))
            break;
    }
    return out.close("]}");
}

// Compares the two register sets of the captured detail and lists just the general registers that
// differ. HI and LO are written whether they differ or not.
int overlay_loader_dump_shadow_detail(char *buf, int size) {
    JsonOut out(buf, size);
    if (!out.usable()) return 0;
    const OverlayShadowDetail &d = overlay_shadow_detail();
    out.text("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", d.captured, d.addr);
    // The comma depends on what has been written, not on r, because equal registers are skipped:
    // if r4 is the first to differ, it must not start with a comma.
    bool first = true;
    for (int r = 0; r < 32; ++r) {
        if (d.native[r] == d.interp[r]) continue;
        if (!out.item([&] {
                out.text("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",",
                         r, kRegNames[r], d.native[r], d.interp[r]);
            }))
            break;
        first = false;
    }
    // Slots 32 and 33 hold HI and LO. The text stops inside the "lo" object, so the closing
    // brackets end that object and then the outer one.
    out.text(
        "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"",
        d.native[32], d.interp[32], d.native[33], d.interp[33]);
    return out.close("}}");
}

// Lists the recorded native calls from the newest back to the oldest that fits. An idle
// "in_progress" stays 0 instead of turning into 0x80000000.
int overlay_loader_dump_native_ring(char *buf, int size) {
    JsonOut out(buf, size);
    if (!out.usable()) return 0;
    out.text("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
             g_ovd.native_exec, (unsigned long long)g_ovd.stats.native_calls,
             (unsigned long long)g_ovd.stats.would_run_native, g_ovd.inprogress ? g_ovd.inprogress | 0x80000000u : 0);
    for (uint32_t n = 0; n < OVERLAY_NATIVE_RING && out.room() > 140; ++n) {
        // ring_pos is the slot after the newest record. With ring_pos 3, n = 0 reads slot 2 and n
        // = 3 wraps to the last slot; masking wraps correctly only while the ring size is a power
        // of two.
        const NativeCallRecord &r = g_ovd.ring[(g_ovd.ring_pos - 1 - n) & (OVERLAY_NATIVE_RING - 1)];
        if (r.seq == 0) break;  // the ring has not come round to here yet
        if (!out.item([&] {
                out.text("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                         n ? "," : "", r.addr, r.crc, r.frame, (unsigned long long)r.seq, r.returned);
            }))
            break;
    }
    return out.close("]}");
}

// Walks the whole candidate table in index order and compares each candidate written with RAM, so
// the cost grows with the code the table covers.
int overlay_loader_dump_candidates(char *buf, int size) {
    JsonOut out(buf, size);
    if (!out.usable()) return 0;
    out.text("[");
    for (int32_t i = 0; i < g_ovl.cand_count && out.room() > 160; ++i) {
        if (!out.item([&] {
                // The comma belongs to the record: if the record does not fit, both are taken back
                // and no comma is left hanging before the bracket.
                if (i) out.text(",");
                candidate(out, i, false);
            }))
            break;
    }
    return out.close("]");
}

// Accepts the address in any segment, since the mask reduces it to physical form. It then follows
// the chain of candidates that share this entry until a negative index ends it; no match gives an
// empty array.
int overlay_loader_dump_candidates_at(uint32_t address, char *buf, int size) {
    JsonOut out(buf, size);
    if (!out.usable()) return 0;
    out.text("[");
    bool first = true;
    for (int32_t i = ovl_entry_first(address & 0x1FFFFFFFu); i >= 0 && out.room() > 180;
         i = g_ovl.cands[i].next_same_entry) {
        if (!out.item([&] {
                if (!first) out.text(",");
                candidate(out, i, true);
            }))
            break;
        first = false;
    }
    return out.close("]");
}

// Scans every lazy manifest row for entries at this address and joins each one with the cache row
// it came from. "li" and "ci" are the indexes of those two rows.
int overlay_loader_dump_lazy_at(uint32_t address, char *buf, int size) {
    JsonOut out(buf, size);
    if (!out.usable()) return 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    out.text("{\"recovered_region\":\"0x%08X\",\"entries\":[", overlay_lazy_region_of(phys));
    bool first = true;
    for (int li = 0; li < g_ovl.lazy_row_count && out.room() > 320; ++li) {
        const LazyManifestRow &row = g_ovl.lazy_rows[li];
        if ((row.entry.entry & 0x1FFFFFFFu) != phys) continue;
        const CacheIndexRow &cache = g_ovl.rows[row.cache_row];
        // Only the last part of the path is shown; a path without a slash is shown whole.
        const char *slash = std::strrchr(cache.path, '/');
        uint32_t live = 0;
        const bool match = overlay_entry_matches_ram(memory_get_ram_ptr(), row.entry.starts, row.entry.lengths,
                                                     row.entry.range_count, row.entry.crc, &live);
        // The row is written in three pieces, because the file name needs escaping between the two
        // formatted parts. item() makes them succeed or vanish together.
        const bool written = out.item([&] {
            out.text("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"file\":", first ? "" : ",", li, row.cache_row,
                     cache.region);
            out.string(slash ? slash + 1 : cache.path);
            out.text(
                ",\"funcs\":%d,\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
                "\"contains\":%d}",
                cache.manifest_count, cache.registered_count, ovl_path_loaded(cache.path) ? 1 : 0, row.entry.crc, live,
                match ? 1 : 0, entry_contains(row.entry, phys) ? 1 : 0);
        });
        if (!written) break;
        first = false;
    }
    return out.close("]}");
}
