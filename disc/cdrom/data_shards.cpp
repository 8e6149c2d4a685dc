// Data-shard capture and replay. The byte maps cover RAM and the scratchpad
// and are allocated at the first capture; pages touched by a capture are
// listed so that only they are cleared afterwards.
#include "disc/cdrom/data_shards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "disc/cdrom/data_shards_internal.h"
#include "disc/hash/crc32.h"
#include "platform/psx_log.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/psx_contract.h"

// Memoises guest routines. psx_datashard_enter either replays a stored shard or arms a capture,
// the ds_note hooks fill the byte maps while the routine runs, and psx_datashard_ret turns those
// maps into a new shard. One capture exists at a time, described by s_arm, the maps and the page
// list. Poison does not end a capture: recording stays on, with the hooks idle, until the armed
// routine returns and the record is dropped. Without a folder from ds_init, shards live in memory
// only.
int g_ds_recording = 0;

namespace {

constexpr uint32_t kPageBytes = 4096;
// Rounded up: 0x200400 bytes make 513 pages, and the last one holds just the 1 KiB scratchpad.
constexpr uint32_t kPages = (kDsSpace + kPageBytes - 1) / kPageBytes;
// A byte counts at most twice, once as read and once as written, so a capture can reach 0x400800
// at the most, slightly above this limit.
constexpr uint64_t kByteBudget = 0x400000;
constexpr int kMaxLoadedKeys = 256;
constexpr int kBuckets = 64;
constexpr uint32_t kCreditStep = 2048;

enum Poison { kPoisonMmio, kPoisonDma, kPoisonThread, kPoisonBudget, kPoisonStale, kPoisonKinds };

struct Stats {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail;
    uint32_t shards;
    uint64_t bytes_replayed, cyc_credited;
    uint32_t last_key, last_poison_key;
    uint32_t poison[kPoisonKinds];
};

// What identifies the armed call: sp and ra at entry let psx_datashard_ret recognise its return,
// and cyc0 is the clock the cycle cost is measured from.
struct Capture {
    uint32_t key;
    CPUState *cpu;
    uint32_t sp, ra;
    uint32_t args[4];
    uint64_t cyc0;
};

int s_enabled;
// s_rd_orig holds a byte's value at its first read and has meaning only where s_rd_flag is set.
std::unique_ptr<uint8_t[]> s_rd_flag, s_wr_flag, s_rd_orig;
bool s_page_touched[kPages];
// In order of first touch until finish_capture sorts it; s_page_touched keeps a page from being
// listed twice.
uint32_t s_pages[kPages];
uint32_t s_npages;
uint64_t s_bytes_touched;
bool s_poisoned;
Capture s_arm;
// Keys whose files were looked for, found or not. Once 256 are listed, further keys get no shards
// from disk.
uint32_t s_loaded_keys[kMaxLoadedKeys];
int s_loaded_n;
std::vector<std::unique_ptr<DsShard>> s_buckets[kBuckets];
std::string s_dir;
Stats s_st;

// Bits 2 to 7 of the key choose the bucket: 0x80012344 >> 2 ends in 0xD1, and its low six bits
// give bucket 17.
std::vector<std::unique_ptr<DsShard>> &bucket(uint32_t key) { return s_buckets[(key >> 2) & (kBuckets - 1)]; }

void add_shard(std::unique_ptr<DsShard> shard) {
    auto &b = bucket(shard->key);
    // The newest shard goes first and is tried first. Ownership through a pointer keeps a DsShard
    // at the same address when the vector moves its elements.
    b.insert(b.begin(), std::move(shard));
    s_st.shards++;
}

uint8_t *byte_at(uint32_t offset) {
    return offset < kDsScratchBase ? memory_get_ram_ptr() + offset
                                   : memory_get_scratchpad_ptr() + (offset - kDsScratchBase);
}

// The way back from classify: offset 0x1234 becomes 0x80001234 and offset 0x200010 becomes
// 0x1F800010.
uint32_t guest_address(uint32_t offset) {
    return offset < kDsScratchBase ? 0x80000000u + offset : 0x1F800000u + (offset - kDsScratchBase);
}

// Leaves g_ds_recording set, so the routine's return is still awaited and no other capture can be
// armed before it.
void poison(Poison why) {
    s_st.captures_poisoned++;
    s_st.poison[why]++;
    s_poisoned = true;
    s_st.last_poison_key = s_arm.key;
}

bool capturing() { return g_ds_recording && !s_poisoned; }

// The combined offset of a guest address; false for addresses outside RAM
// and the scratchpad (a device address poisons the capture).
bool classify(uint32_t address, uint32_t *offset) {
    // Bits 29 to 31 only select a segment and are ignored. With bits 23 to 28 clear the address is
    // RAM or a mirror of it: 0xA0201234 gives offset 0x1234.
    if (address & 0x1F800000u) {
        const uint32_t phys = address & 0x1FFFFFFFu;
        if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) {
            *offset = kDsScratchBase + (phys - 0x1F800000u);
            return true;
        }
        // Addresses from physical 0x1FC00000 up, where the BIOS ROM sits, are neither recorded nor
        // a reason to poison.
        if (phys <= 0x1FBFFFFFu) poison(kPoisonMmio);
        return false;
    }
    *offset = address & 0x1FFFFFu;
    return true;
}

// Called once per newly flagged byte; the page must be listed here, or its flags would be missed
// by both collect_ranges and clear_touched_pages.
void touch(uint32_t offset) {
    const uint32_t page = offset / kPageBytes;
    if (!s_page_touched[page]) {
        s_page_touched[page] = true;
        s_pages[s_npages++] = page;
    }
    if (++s_bytes_touched > kByteBudget) poison(kPoisonBudget);
}

void clear_touched_pages() {
    for (uint32_t i = 0; i < s_npages; i++) {
        const uint32_t base = s_pages[i] * kPageBytes;
        // The scratchpad page is only 0x400 bytes long; a full page here would run past the maps.
        const uint32_t len = std::min(kPageBytes, kDsSpace - base);
        std::memset(s_rd_flag.get() + base, 0, len);
        std::memset(s_wr_flag.get() + base, 0, len);
        s_page_touched[s_pages[i]] = false;
    }
    s_npages = 0;
    s_bytes_touched = 0;
    s_poisoned = false;
}

// All three maps or none, so that a set s_rd_flag proves the other two exist.
bool allocate_maps() {
    if (s_rd_flag) return true;
    s_rd_flag.reset(new (std::nothrow) uint8_t[kDsSpace]());
    s_wr_flag.reset(new (std::nothrow) uint8_t[kDsSpace]());
    s_rd_orig.reset(new (std::nothrow) uint8_t[kDsSpace]());
    if (s_rd_flag && s_wr_flag && s_rd_orig) return true;
    s_rd_flag.reset();
    s_wr_flag.reset();
    s_rd_orig.reset();
    return false;
}

// Runs of flagged bytes over the touched pages (ascending); a run crosses
// into the next listed page only when that page follows directly.
void collect_ranges(const uint8_t *flags, const uint8_t *values, std::vector<DsRange> &ranges,
                    std::vector<uint8_t> &bytes) {
    // The open run, with length 0 meaning none. Flags at 0x2FFE to 0x3001 on listed pages 2 and 3
    // come out as the single range {0x2FFE, 4}.
    DsRange run{0, 0};
    for (uint32_t i = 0; i < s_npages; i++) {
        const uint32_t base = s_pages[i] * kPageBytes;
        const uint32_t end = std::min(base + kPageBytes, kDsSpace);
        if (run.length && run.offset + run.length != base) {
            ranges.push_back(run);
            run.length = 0;
        }
        for (uint32_t o = base; o < end; o++) {
            if (flags[o]) {
                if (!run.length) run.offset = o;
                run.length++;
                // Bytes of all ranges are appended back to back in range order, which is how
                // reads_match and replay walk them. Without saved values the byte is taken from
                // guest memory as it is now.
                bytes.push_back(values ? values[o] : *byte_at(o));
            } else if (run.length) {
                ranges.push_back(run);
                run.length = 0;
            }
        }
    }
    if (run.length) ranges.push_back(run);
}

// r16 to r23 are left out because the MIPS calling convention has a routine hand them back
// unchanged; sp and ra are compared in psx_datashard_ret.
void copy_registers(const CPUState *ctx, uint32_t regs[kDsRegisters]) {
    for (int r = 1; r <= 15; r++) regs[r - 1] = ctx->r[r];
    regs[15] = ctx->r[24];
    regs[16] = ctx->r[25];
    regs[17] = ctx->hi;
    regs[18] = ctx->lo;
}

// The index order must mirror copy_registers, and shard files store the array in that order too.
void set_registers(CPUState *ctx, const uint32_t regs[kDsRegisters]) {
    for (int r = 1; r <= 15; r++) ctx->r[r] = regs[r - 1];
    ctx->r[24] = regs[15];
    ctx->r[25] = regs[16];
    ctx->hi = regs[17];
    ctx->lo = regs[18];
}

// A shard without reads matches any memory; the key and arguments alone then decide.
bool reads_match(const DsShard &s) {
    size_t at = 0;
    for (const DsRange &r : s.reads) {
        for (uint32_t i = 0; i < r.length; i++)
            if (*byte_at(r.offset + i) != s.read_bytes[at + i]) return false;
        at += r.length;
    }
    return true;
}

// Applies the shard; the cycle credit serves interrupts as it goes, so this
// frame holds plain data only.
void replay(CPUState *ctx, DsShard &s) {
    s_st.replays++;
    s.replays++;
    size_t at = 0;
    for (const DsRange &r : s.writes) {
        // Goes through the guest's write path rather than byte_at, and RAM ranges are reported to
        // the dirty RAM tracking as well.
        for (uint32_t i = 0; i < r.length; i++) psx_write_byte(guest_address(r.offset + i), s.write_bytes[at + i]);
        if (r.offset < kDsScratchBase) dirty_ram_mark_executable_range(r.offset, r.length);
        at += r.length;
    }
    set_registers(ctx, s.regs);
    s_st.bytes_replayed += s.write_bytes.size();
    // Taken before the loop, so the interrupt checks and the final pc share one return address.
    const uint32_t ra = ctx->r[31];
    for (uint64_t left = s.cycles; left > 0;) {
        // A cost of 5000 cycles is credited as 2048, 2048 and 904, with an interrupt check after
        // each step instead of one late check at the end.
        const uint32_t step = (uint32_t)std::min<uint64_t>(left, kCreditStep);
        psx_advance_cycles(step);
        left -= step;
        psx_check_interrupts_at(ctx, ra);
    }
    s_st.cyc_credited += s.cycles;
    ctx->pc = ra;
}

bool key_loaded(uint32_t key) {
    for (int i = 0; i < s_loaded_n; i++)
        if (s_loaded_keys[i] == key) return true;
    return false;
}

// Loads the key's files once: every "<KEY>_*.dss" in the shard folder.
void load_key_files(uint32_t key) {
    if (s_dir.empty() || key_loaded(key) || s_loaded_n >= kMaxLoadedKeys) return;
    // Listed before the scan, so a key without files does not cause another folder scan on its
    // next call.
    s_loaded_keys[s_loaded_n++] = key;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(s_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Eight hex digits, an underscore, eight more digits and ".dss" make 21 characters.
        // symlink_status does not follow links, so linked files are passed over.
        if (name.size() == 21 && name.compare(0, 9, prefix) == 0 && name.compare(17, 4, ".dss") == 0 &&
            it->symlink_status(ec).type() == std::filesystem::file_type::regular)
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());  // the same order on every run
    for (const auto &path : files) {
        auto shard = std::make_unique<DsShard>();
        std::string error;
        if (ds_read_shard_file(path.string(), key, *shard, error)) {
            add_shard(std::move(shard));
        } else {
            psx_log(PSX_LOG_CORE, "data shard %s refused: %s", path.string().c_str(), error.c_str());
        }
    }
}

// A shard of this key and these arguments whose reads still hold, or null.
DsShard *find_replayable(const CPUState *ctx, uint32_t key) {
    for (auto &s : bucket(key)) {
        // ctx->r + 4 is a0 to a3. Several shards can share key and arguments and differ in the
        // memory they read, so a mismatch moves on to the next; verify_fail counts shards, not
        // calls.
        if (s->key != key || !std::equal(s->args, s->args + 4, ctx->r + 4)) continue;
        if (reads_match(*s)) return s.get();
        s_st.verify_fail++;
    }
    return nullptr;
}

void arm(CPUState *ctx, uint32_t key) {
    // Without the maps nothing is armed and the routine simply runs.
    if (!allocate_maps()) return;
    clear_touched_pages();
    s_arm =
        Capture{key, ctx, ctx->r[29], ctx->r[31], {ctx->r[4], ctx->r[5], ctx->r[6], ctx->r[7]}, psx_get_cycle_count()};
    s_st.captures_armed++;
    // Raised last, because the hooks act on this flag and need empty maps and a cleared
    // s_poisoned.
    g_ds_recording = 1;
}

void finish_capture(CPUState *ctx) {
    auto shard = std::make_unique<DsShard>();
    DsShard &s = *shard;
    // collect_ranges joins runs only across ascending pages.
    std::sort(s_pages, s_pages + s_npages);
    // Reads take the saved first values, writes the final ones. A counter the routine raised from
    // 5 to 6 is in both lists, as 5 among the reads and 6 among the writes.
    collect_ranges(s_rd_flag.get(), s_rd_orig.get(), s.reads, s.read_bytes);
    collect_ranges(s_wr_flag.get(), nullptr, s.writes, s.write_bytes);
    s.key = s_arm.key;
    std::copy(s_arm.args, s_arm.args + 4, s.args);
    s.crc = crc32_compute(s.read_bytes.data(), s.read_bytes.size());
    copy_registers(ctx, s.regs);
    s.cycles = psx_get_cycle_count() - s_arm.cyc0;
    s_st.captures_ok++;
    std::string error;
    // A failed write is only logged; the shard still serves from memory.
    if (!s_dir.empty() && !ds_write_shard_file(s_dir, s, error))
        psx_log(PSX_LOG_CORE, "data shard %08X not written: %s", s.key, error.c_str());
    add_shard(std::move(shard));
}

// A game id names a folder: one plain component.
bool safe_component(const std::string &s) {
    // Both kinds of slash and control characters are refused. The unsigned cast lets UTF-8 bytes
    // above 0x7F through.
    if (s.empty() || s == "." || s == ".." || s.size() > 128) return false;
    for (char c : s)
        if (c == '/' || c == '\\' || c == '\0' || (unsigned char)c < 0x20) return false;
    return true;
}

}  // namespace

int ds_init(const char *cache_dir, const char *game_id) {
    // A null argument leaves an earlier folder in place, whereas a refused id or folder clears it.
    if (!cache_dir || !game_id) return 0;
    if (!safe_component(game_id)) {
        psx_log(PSX_LOG_CORE, "data shards: game id \"%s\" is not a plain folder name; shards stay off", game_id);
        s_dir.clear();
        return 0;
    }
    const std::filesystem::path dir = std::filesystem::path(cache_dir) / game_id / "datashards";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        psx_log(PSX_LOG_CORE, "data shards: cannot create %s: %s", dir.string().c_str(), ec.message().c_str());
        s_dir.clear();
        return 0;
    }
    s_dir = dir.string();
    return 1;
}

// Switching off stops new entries only; a running capture still finishes at its return.
void ds_set_enabled(int flag) { s_enabled = flag; }

int psx_datashard_enter(CPUState *ctx, uint32_t key) {
    if (!s_enabled) return 0;
    s_st.enters++;
    s_st.last_key = key;
    if (g_ds_recording) {
        if (ctx == s_arm.cpu && key != s_arm.key) return 0;  // a nested routine runs inside the capture
        // The same key entered again, or an entry from another CPUState, means the armed return
        // can no longer be trusted to match this record.
        if (!s_poisoned) poison(kPoisonStale);
        return 0;
    }
    load_key_files(key);
    if (DsShard *s = find_replayable(ctx, key)) {
        replay(ctx, *s);
        return 1;
    }
    arm(ctx, key);
    return 0;
}

void psx_datashard_ret(CPUState *ctx) {
    // Returns of nested routines come through here too, and differ from the armed call in sp or
    // ra.
    if (!g_ds_recording || ctx != s_arm.cpu || ctx->r[29] != s_arm.sp || ctx->r[31] != s_arm.ra) return;
    g_ds_recording = 0;
    if (!s_poisoned) finish_capture(ctx);
    // Also lifts the poison, so it is needed whether or not a shard was made.
    clear_touched_pages();
}

void ds_note_read(uint32_t address, uint32_t bytes) {
    if (!capturing()) return;
    uint32_t base;
    if (!classify(address, &base)) return;
    // Asked again for each byte, since touch can poison the capture halfway through an access.
    for (uint32_t i = 0; i < bytes && capturing(); i++) {
        const uint32_t o = base + i;
        // A byte the routine wrote earlier is its own output, not an input, and a byte read before
        // keeps its first value.
        if (o >= kDsSpace || s_wr_flag[o] || s_rd_flag[o]) continue;
        s_rd_flag[o] = 1;
        s_rd_orig[o] = *byte_at(o);
        touch(o);
    }
}

void ds_note_write(uint32_t address, uint32_t bytes) {
    if (!capturing()) return;
    uint32_t base;
    if (!classify(address, &base)) return;
    for (uint32_t i = 0; i < bytes && capturing(); i++) {
        const uint32_t o = base + i;
        if (o >= kDsSpace || s_wr_flag[o]) continue;
        // Only the flag is set; the value is fetched at the return, so the last of several writes
        // counts.
        s_wr_flag[o] = 1;
        touch(o);
    }
}

void ds_note_dma_write() {
    // Only a capture's first poison is counted, as capturing() is false from then on.
    if (capturing()) poison(kPoisonDma);
}
void ds_note_thread_switch() {
    if (capturing()) poison(kPoisonThread);
}
void ds_note_mmio() {
    if (capturing()) poison(kPoisonMmio);
}

int ds_stats_json(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    typedef unsigned long long ull;
    const Stats &s = s_st;
    int n = std::snprintf(
        buffer, (size_t)size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,"
        "\"cyc_credited\":%llu,\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\","
        "\"poison_mmio\":%u,\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_enabled, (ull)s.enters, (ull)s.replays, (ull)s.captures_armed, (ull)s.captures_ok, (ull)s.captures_poisoned,
        (ull)s.verify_fail, s.shards, (ull)s.bytes_replayed, (ull)s.cyc_credited, g_ds_recording, s.last_key,
        s.last_poison_key, s.poison[kPoisonMmio], s.poison[kPoisonDma], s.poison[kPoisonThread],
        s.poison[kPoisonBudget], s.poison[kPoisonStale]);
    // snprintf returns the length the full text needs: 400 characters into a buffer of 100 report
    // 99, and an encoding error reports 0.
    return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

void ds_reset() {
    // Uses the maps, which exist only after a first capture; they stay allocated for the next one.
    if (s_rd_flag) clear_touched_pages();
    g_ds_recording = 0;
    s_enabled = 0;
    s_arm = Capture{};
    s_loaded_n = 0;
    for (auto &b : s_buckets) b.clear();
    s_dir.clear();
    s_st = Stats{};
}
