// Writing the machine-state blob: header, then every section of the machine's
// list, into a file (compressed) or a raw memory buffer (VRAM from a mirror
// refreshed from dirty rows only).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/spu/spu.h"
#include "devices/spu/spu_ram_versions.h"
#include "disc/hash/crc32.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_vram_dirty.h"
#include "platform/env/psx_env.h"
#include "platform/psx_atomic_file.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/dirty_ram/dirty_ram_versions.h"
#include "runtime/machine/psx_machine_state.h"
#include "state/blob/machine_blob.h"
#include "state/blob/machine_blob_internal.h"

namespace {

// Appends room for n bytes and returns where they go, or null when the buffer
// cannot grow (doubling overflow or a failed reallocation).
uint8_t *reserve(BootStateSink *sink, size_t n) {
    if (n > SIZE_MAX - sink->used) return nullptr;
    const size_t need = sink->used + n;
    if (need > sink->capacity) {
        size_t cap = sink->capacity ? sink->capacity : 262144;
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return nullptr;
            cap *= 2;
        }
        auto *grown = static_cast<uint8_t *>(std::realloc(sink->data, cap));
        if (!grown) return nullptr;
        sink->data = grown;
        sink->capacity = cap;
    }
    uint8_t *at = sink->data + sink->used;
    sink->used = need;
    return at;
}

int append(BootStateSink *sink, const void *bytes, size_t n) {
    if (sink->file) return std::fwrite(bytes, 1, n, sink->file) == n ? 1 : 0;
    uint8_t *at = reserve(sink, n);
    if (!at) return 0;
    if (n) std::memcpy(at, bytes, n);
    return 1;
}

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

int append_section_header(BootStateSink *sink, uint32_t tag, uint32_t flag, uint64_t length) {
    uint8_t h[kBootStateSectionHeaderBytes];
    put32(h, tag & 0xFF);
    put32(h + 4, flag);
    put32(h + 8, (uint32_t)length);
    put32(h + 12, (uint32_t)(length >> 32));
    return append(sink, h, sizeof h);
}

// One payload into a non-raw sink: compressed from the threshold on, raw
// when it is smaller or compression cannot run.
int append_file_section(BootStateSink *sink, uint32_t tag, const uint8_t *payload, uint32_t length) {
    if (length >= kBootStateCompressFrom) {
        uLongf packed = compressBound(length);
        auto *out = static_cast<uint8_t *>(std::malloc(packed + 4));
        if (out && compress2(out + 4, &packed, payload, length, 1) == Z_OK) {
            put32(out, length);
            const int ok = append_section_header(sink, tag, 1, packed + 4) && append(sink, out, packed + 4);
            std::free(out);
            return ok;
        }
        std::free(out);
    }
    return append_section_header(sink, tag, 0, length) && append(sink, payload, length);
}

static_assert(sizeof(BootStateContents::ram) / 8 == PSX_RAM_PAGES && PSX_RAM_SIZE == PSX_RAM_PAGES * 4096);
static_assert(kBlobVramRowBlocks == uint32_t(kVramDirtyRowBlocks) &&
              kBlobVramBlockBytes == uint32_t(2 * kVramDirtyBlockPixels));
static_assert(sizeof(BootStateContents::spu_ram) / 8 == SPU_RAM_BLOCKS &&
              SPU_RAM_BYTES == SPU_RAM_BLOCKS * SPU_RAM_BLOCK_BYTES);

// The VRAM as of the last raw snapshot or load, with a content version per
// block of a row. The pixels are kept only where the VRAM is not in host
// memory (or the dirty marks are being checked against them); else snapshots
// copy straight from the VRAM and only the versions are kept.
struct VramMirror {
    uint16_t pixels[kBlobVramBytes / 2];
    uint64_t block_version[kBootStateVramBlocks];
    uint64_t row_version[kBlobVramRows];  // changes with any of the row's blocks
    uint64_t next_version = 0;
    bool valid = false;
    uint32_t last_dirty_rows = 512;
    int last_incremental = 0;
};
VramMirror s_mirror;

void renew_row(int row) {
    for (uint32_t b = 0; b < kBlobVramRowBlocks; b++)
        s_mirror.block_version[row * kBlobVramRowBlocks + b] = ++s_mirror.next_version;
    s_mirror.row_version[row] = ++s_mirror.next_version;
}

bool mirror_keeps_pixels() { return !gpu_get_vram() || gpu_vram_dirty_verify_enabled(); }

// Where a snapshot's VRAM rows come from once the mirror is refreshed.
const uint8_t *vram_source() {
    const uint16_t *pixels = mirror_keeps_pixels() ? s_mirror.pixels : gpu_get_vram();
    return reinterpret_cast<const uint8_t *>(pixels);
}
void renew_all_rows() {
    for (uint32_t row = 0; row < kBlobVramRows; row++) renew_row(int(row));
}

// A bulk payload of `count` units at `at` (offset `offset`), over the one the
// buffer held when it held one there (at `held_at`, with `versions`): only
// the units whose versions changed are copied from `from`. Leaves the
// versions written in `versions` and the offset in `wrote_at`.
void write_over(uint8_t *at, size_t offset, size_t held_at, uint64_t *versions, const uint64_t *now, uint32_t unit,
                uint32_t count, const uint8_t *from, const char *what, size_t &wrote_at) {
    const bool known = held_at == offset;
    blob_copy_changed(at, from, unit, count, now, known ? versions : nullptr, versions);
    if (known && blob_delta_verify() && !blob_check_over(what, at, from, size_t(unit) * count))
        std::memcpy(at, from, size_t(unit) * count);
    wrote_at = offset;
}

// A changed run of VRAM blocks: its offset in the payload and its length.
struct VramRun {
    uint32_t at, bytes;
};
constexpr uint32_t kMaxVramRuns = kBlobVramRows * kBlobVramRowBlocks / 2;  // every other block changed

// A few VRAM blocks through the library's copy: inlined, the compiler makes
// it a string move, which starts slowly for runs this short.
[[gnu::noinline]] void copy_run(uint8_t *to, const uint8_t *from, size_t bytes) { std::memcpy(to, from, bytes); }

// The VRAM payload the same way, row by row: a row whose version the buffer
// holds is skipped whole, in the others only the blocks that changed are
// copied. The changed runs are found first and copied after, which keeps the
// copies apart from the versions' cache misses (the buffer's versions are as
// old as its snapshot): a fifth less time a save on the demo. The VRAM
// mirror is up to date.
void write_vram_over(uint8_t *at, size_t offset, size_t held_at, BootStateContents &c, size_t &wrote_at) {
    const uint8_t *from = vram_source();
    const VramMirror &m = s_mirror;
    if (held_at != offset) {
        std::memcpy(at, from, kBlobVramBytes);
        std::memcpy(c.vram, m.block_version, sizeof c.vram);
        std::memcpy(c.vram_rows, m.row_version, sizeof c.vram_rows);
    } else {
        static VramRun runs[kMaxVramRuns];
        uint32_t count = 0;
        for (uint32_t row = 0; row < kBlobVramRows; row++) {
            if (c.vram_rows[row] == m.row_version[row]) continue;
            const uint64_t *now = m.block_version + row * kBlobVramRowBlocks;
            uint64_t *held = c.vram + row * kBlobVramRowBlocks;
            uint32_t differ = 0;
            for (uint32_t b = 0; b < kBlobVramRowBlocks; b++) differ |= uint32_t(now[b] != held[b]) << b;
            blob_for_each_run(differ, [&](uint32_t first, uint32_t run) {
                const VramRun r{row * kBlobVramRowBytes + first * kBlobVramBlockBytes, run * kBlobVramBlockBytes};
                if (count && runs[count - 1].at + runs[count - 1].bytes == r.at)
                    runs[count - 1].bytes += r.bytes;  // on from the end of the row before
                else
                    runs[count++] = r;
                std::memcpy(held + first, now + first, run * sizeof *held);
            });
            c.vram_rows[row] = m.row_version[row];
        }
        for (uint32_t i = 0; i < count; i++) copy_run(at + runs[i].at, from + runs[i].at, runs[i].bytes);
        if (blob_delta_verify() && !blob_check_over("vram", at, from, kBlobVramBytes))
            std::memcpy(at, from, kBlobVramBytes);
    }
    wrote_at = offset;
}

// Brings the mirror up to date from the rows drawn since the last snapshot.
void refresh_mirror() {
    VramMirror &m = s_mirror;
    const uint16_t *vram = gpu_get_vram();
    const int dirty = gpu_vram_dirty_row_count();
    m.last_dirty_rows = (uint32_t)dirty;
    if (!vram) {
        gr_vram_transfer_out(0, 0, 1024, 512, m.pixels);
        m.valid = true;
        m.last_incremental = 0;
        m.last_dirty_rows = 512;
        renew_all_rows();
    } else if (!m.valid || dirty > 511) {
        if (mirror_keeps_pixels()) std::memcpy(m.pixels, vram, kBlobVramBytes);
        m.valid = true;
        m.last_incremental = 0;
        renew_all_rows();
    } else {
        m.last_incremental = 1;
        const bool pixels = mirror_keeps_pixels();
        const uint64_t *mask = gpu_vram_dirty_mask();
        const uint16_t *blocks = gpu_vram_dirty_blocks();
        constexpr uint32_t kBlockPixels = kBlobVramBlockBytes / 2;
        for (int word = 0; word < 8; word++) {
            for (uint64_t bits = mask[word]; bits; bits &= bits - 1) {
                const int row = word * 64 + __builtin_ctzll(bits);
                for (uint32_t b = blocks[row]; b; b &= b - 1) {
                    const uint32_t block = uint32_t(__builtin_ctz(b));
                    const uint32_t at = row * 1024 + block * kBlockPixels;
                    if (pixels) std::memcpy(m.pixels + at, vram + at, kBlobVramBlockBytes);
                    m.block_version[row * kBlobVramRowBlocks + block] = ++m.next_version;
                }
                m.row_version[row] = ++m.next_version;
            }
        }
    }
    if (gpu_vram_dirty_verify_enabled()) {
        auto *scratch = static_cast<uint16_t *>(std::malloc(kBlobVramBytes));
        if (scratch) {
            gr_vram_transfer_out(0, 0, 1024, 512, scratch);
            if (std::memcmp(scratch, m.pixels, kBlobVramBytes) != 0) {
                std::fprintf(stderr, "psxtovrel: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                             m.last_dirty_rows, m.last_incremental);
                std::fflush(stderr);
                std::memcpy(m.pixels, scratch, kBlobVramBytes);
                m.last_dirty_rows = 512;
                m.last_incremental = 0;
                renew_all_rows();
            }
            std::free(scratch);
        }
    }
    gpu_vram_dirty_clear();
}

int write_header(BootStateSink *sink, uint32_t bios_checksum, uint32_t entry_pc, uint32_t crc) {
    const uint32_t words[9] = {kBootStateMagic,
                               kBootStateVersion,
                               bios_checksum,
                               entry_pc,
                               kBootStateCodegenHash,
                               (uint32_t)kBootStateAbiTag,
                               kBootStateCodegenVersion,
                               (uint32_t)psx_machine_state_sections().size(),
                               crc};
    uint8_t h[kBootStateHeaderBytes];
    for (int i = 0; i < 9; i++) put32(h + 4 * i, words[i]);
    return append(sink, h, sizeof h);
}

}  // namespace

void blob_copy_changed(uint8_t *to, const uint8_t *from, uint32_t unit, uint32_t count, const uint64_t *now,
                       const uint64_t *held, uint64_t *record) {
    constexpr uint32_t kStep = 8;  // equal versions are passed this many at a time
    uint32_t i = 0;
    while (i < count) {
        if (held && i % kStep == 0 && count - i >= kStep && blob_versions_equal<kStep>(now + i, held + i)) {
            i += kStep;
            continue;
        }
        if (held && now[i] == held[i]) {
            i++;
            continue;
        }
        uint32_t end = held ? i + 1 : count;
        while (end < count && now[end] != held[end]) end++;
        std::memcpy(to + size_t(i) * unit, from + size_t(i) * unit, size_t(end - i) * unit);
        if (record) std::memcpy(record + i, now + i, sizeof(uint64_t) * (end - i));
        i = end;
    }
}

bool blob_delta_verify() { return psx_env_flag(PsxEnv::PSX_SNAP_DELTA_VERIFY) != 0; }

bool blob_check_over(const char *what, const uint8_t *at, const uint8_t *from, size_t length) {
    if (std::memcmp(at, from, length) == 0) return true;
    size_t i = 0;
    while (at[i] == from[i]) i++;
    std::fprintf(stderr, "psxtovrel: snapshot delta VERIFY FAIL %s offset=0x%zx — copying all\n", what, i);
    std::fflush(stderr);
    return false;
}

void blob_vram_mirror_after_load(const uint8_t *vram, const BootStateContents *versions) {
    VramMirror &m = s_mirror;
    if (!gpu_vram_dirty_tracking()) {
        m.valid = false;
        return;
    }
    const bool pixels = mirror_keeps_pixels();
    if (versions) {
        // A row or block whose version the mirror has holds those bytes already.
        auto *to = reinterpret_cast<uint8_t *>(m.pixels);
        for (uint32_t row = 0; row < kBlobVramRows; row++) {
            if (m.valid && m.row_version[row] == versions->vram_rows[row]) continue;
            for (uint32_t i = row * kBlobVramRowBlocks; i < (row + 1) * kBlobVramRowBlocks; i++) {
                if (m.valid && m.block_version[i] == versions->vram[i]) continue;
                const size_t at = size_t(i) * kBlobVramBlockBytes;
                if (pixels) std::memcpy(to + at, vram + at, kBlobVramBlockBytes);
                m.block_version[i] = versions->vram[i];
            }
            m.row_version[row] = versions->vram_rows[row];
        }
    } else {
        if (pixels) std::memcpy(m.pixels, vram, kBlobVramBytes);
        renew_all_rows();
    }
    m.valid = true;
    gpu_vram_dirty_clear();
}

bool blob_vram_blocks_held(const BootStateContents &versions, uint16_t held[kBlobVramRows]) {
    const VramMirror &m = s_mirror;
    if (!gpu_vram_dirty_tracking() || !m.valid || !gpu_get_vram()) return false;
    const uint16_t *dirty = gpu_vram_dirty_blocks();
    for (uint32_t row = 0; row < kBlobVramRows; row++) {
        uint32_t bits = 0xFFFF;
        if (m.row_version[row] != versions.vram_rows[row]) {
            const uint64_t *have = m.block_version + row * kBlobVramRowBlocks;
            const uint64_t *want = versions.vram + row * kBlobVramRowBlocks;
            bits = 0;
            for (uint32_t b = 0; b < kBlobVramRowBlocks; b++) bits |= uint32_t(have[b] == want[b]) << b;
        }
        held[row] = uint16_t(bits & ~uint32_t(dirty[row]));
    }
    return true;
}

int boot_state_save_to(BootStateSink *sink, uint32_t bios_checksum, uint32_t entry_pc, BootStateContents *contents) {
    psx_machine_state_settle_for_save();
    if (!sink->raw) contents = nullptr;
    // Where the buffer held its payloads; the offsets in `contents` stay
    // cleared until a payload is written again, so a failed save describes no
    // bytes.
    size_t held_ram_at = 0, held_vram_at = 0, held_spu_ram_at = 0;
    if (contents) {
        held_ram_at = contents->ram_at, held_vram_at = contents->vram_at, held_spu_ram_at = contents->spu_ram_at;
        contents->ram_at = contents->vram_at = contents->spu_ram_at = 0;
    }
    if (!write_header(sink, bios_checksum, entry_pc, 0)) return 0;
    const bool mirror = sink->raw && gpu_vram_dirty_tracking();
    if (!mirror) {
        s_mirror.last_dirty_rows = 512;
        s_mirror.last_incremental = 0;
    }
    for (const PsxStateSection &s : psx_machine_state_sections()) {
        const uint32_t length = s.bytes();
        if (sink->raw) {
            // Written in place: no staging copy on the rollback path.
            if (!append_section_header(sink, s.tag, 0, length)) return 0;
            const size_t offset = sink->used;
            uint8_t *at = reserve(sink, length);
            if (!at) return 0;
            if (s.tag == kStateTagVram && mirror) {
                refresh_mirror();
                if (contents && length == kBlobVramBytes)
                    write_vram_over(at, offset, held_vram_at, *contents, contents->vram_at);
                else
                    std::memcpy(at, vram_source(), length);
            } else if (s.tag == kStateTagRam && contents && length == PSX_RAM_SIZE) {
                uint64_t now[PSX_RAM_PAGES];
                dirty_ram_page_versions(now);
                write_over(at, offset, held_ram_at, contents->ram, now, 4096, PSX_RAM_PAGES, ram, "ram",
                           contents->ram_at);
            } else if (s.tag == kStateTagSpuRam && contents && length == SPU_RAM_BYTES) {
                uint64_t now[SPU_RAM_BLOCKS];
                spu_ram_block_versions(now);
                write_over(at, offset, held_spu_ram_at, contents->spu_ram, now, SPU_RAM_BLOCK_BYTES, SPU_RAM_BLOCKS,
                           spu_get_ram_ptr(), "spu ram", contents->spu_ram_at);
            } else {
                s.write(at);
            }
            continue;
        }
        auto *payload = static_cast<uint8_t *>(std::malloc(length ? length : 1));
        if (!payload) return 0;
        s.write(payload);
        const int ok = append_file_section(sink, s.tag, payload, length);
        std::free(payload);
        if (!ok) return 0;
    }
    return 1;
}

int boot_state_save_into(uint32_t bios_checksum, uint32_t entry_pc, uint8_t **buffer, size_t *capacity, size_t *length,
                         BootStateContents *contents) {
    if (!buffer || !capacity || !length) return 0;
    BootStateSink sink;
    sink.data = *buffer;
    sink.capacity = *capacity;
    sink.raw = 1;
    const int ok = boot_state_save_to(&sink, bios_checksum, entry_pc, contents);
    *buffer = sink.data;
    *capacity = sink.capacity;
    *length = ok ? sink.used : 0;
    return ok;
}

int boot_state_save_buffer_raw(uint32_t bios_checksum, uint32_t entry_pc, uint8_t **out, size_t *out_length) {
    if (!out || !out_length) return 0;
    *out = nullptr;
    *out_length = 0;
    size_t capacity = kBootStateRawStartBytes;
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(capacity));
    if (!buffer) return 0;
    size_t length = 0;
    if (!boot_state_save_into(bios_checksum, entry_pc, &buffer, &capacity, &length)) {
        std::free(buffer);
        return 0;
    }
    *out = buffer;
    *out_length = length;
    return 1;
}

size_t boot_state_raw_bytes() {
    size_t bytes = kBootStateHeaderBytes;
    for (const PsxStateSection &s : psx_machine_state_sections()) bytes += kBootStateSectionHeaderBytes + s.bytes();
    return bytes;
}

// The blob is built compressed in memory, stamped with its payload CRC and
// written to "<path>.tmp", which replaces the path only once complete.
int boot_state_save(uint32_t bios_checksum, uint32_t entry_pc, const char *path) {
    if (!path || !*path) return 0;
    BootStateSink sink;
    int ok = boot_state_save_to(&sink, bios_checksum, entry_pc);
    if (ok) {
        uint32_t crc = crc32_compute(sink.data + kBootStateHeaderBytes, sink.used - kBootStateHeaderBytes);
        // A payload whose CRC happens to be 0 is stored as "no CRC".
        put32(sink.data + 32, crc);
        std::string error;
        ok =
            psx_write_file_atomic(path, std::string_view(reinterpret_cast<const char *>(sink.data), sink.used), &error);
        if (!ok) std::fprintf(stderr, "boot_state: %s\n", error.c_str());  // names the file
    }
    std::free(sink.data);
    return ok;
}

uint32_t boot_state_last_vram_dirty_rows() { return s_mirror.last_dirty_rows; }
int boot_state_last_vram_incremental() { return s_mirror.last_incremental; }

void boot_state_vram_mirror_reset() {
    s_mirror.valid = false;
    s_mirror.last_dirty_rows = 512;
    s_mirror.last_incremental = 0;
}
