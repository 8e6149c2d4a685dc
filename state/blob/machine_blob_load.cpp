// Checking and loading the machine-state blob. The whole blob is validated
// before any section reaches the machine; the sections a device may refuse
// are applied first behind a backup, so a refused load changes nothing.
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/spu/spu.h"
#include "devices/spu/spu_ram_versions.h"
#include "disc/hash/crc32.h"
#include "gpu/gte/gte.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_display.h"
#include "platform/psx_file_read.h"
#include "runtime/bios_hle/kernel_bless.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cycles/psx_cycles.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_versions.h"
#include "runtime/dma/dma_snapshot.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/machine/psx_machine_state.h"
#include "state/blob/machine_blob.h"
#include "state/blob/machine_blob_internal.h"

namespace {

uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Appends one comma-separated reason, cut to the room left.
void add_reason(char *out, size_t size, int *count, const char *format, ...) {
    ++*count;
    if (!out || size == 0) return;
    char text[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t used = std::strlen(out);
    if (*count > 1 && used + 1 < size) out[used++] = ',', out[used] = 0;
    if (used + 1 < size) std::snprintf(out + used, size - used, "%s", text);
}

// One section of the table, its payload raw or inflated.
struct Found {
    const PsxStateSection *section;
    const uint8_t *payload;
    uint32_t length;
    uint8_t *inflated;  // owned, or null
};

void release(Found *found) {
    for (uint32_t t = 0; t <= kStateTagMax; t++) {
        std::free(found[t].inflated);
        found[t] = {};
    }
}

uint32_t expected_bytes(uint32_t tag, const PsxStateSection &s, uint32_t length) {
    if (tag == kStateTagInterrupts && length == 8) return 8;  // older blobs: no cycles since VBlank
    return s.bytes();
}

bool variable_length(uint32_t tag) { return tag == kStateTagMdec || tag == kStateTagSpuCdInput; }

// Older states have no CD audio queued for the SPU: the queue loads empty.
const uint8_t kNoSpuCdInput[4] = {};

// Older states do not say how far the sound's host was behind the count: the
// SPU renders on from the restored count.
const uint8_t kNoSoundLag[8] = {};

// Older states do not keep the CPU's timing: it loads as after a reset.
const uint8_t *cpu_timing_at_reset() {
    static const auto payload = [] {
        std::array<uint8_t, kStateCpuTimingBytes> p{};
        psx_machine_state_cpu_timing_at_reset(p.data());
        return p;
    }();
    return payload.data();
}

// Walks the section table and inflates what is known; 0 with a reason on
// anything malformed. Nothing reaches the machine here.
int parse_table(const uint8_t *buffer, size_t length, uint32_t count, Found *found, char *why, size_t why_size,
                double *inflate_ms) {
    int reasons = 0;
    size_t at = kBootStateHeaderBytes;
    size_t inflated_total = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (length - at < kBootStateSectionHeaderBytes) {
            add_reason(why, why_size, &reasons, "section%u=truncated", i);
            return 0;
        }
        const uint8_t *h = buffer + at;
        const uint32_t tag = get32(h), flag = get32(h + 4);
        const uint64_t size = get32(h + 8) | (uint64_t)get32(h + 12) << 32;
        at += kBootStateSectionHeaderBytes;
        if (size > kBootStateMaxBytes || size > length - at) {
            add_reason(why, why_size, &reasons, "section%u=length %llu", i, (unsigned long long)size);
            return 0;
        }
        if (flag > 1) {
            add_reason(why, why_size, &reasons, "section%u=flag %u", i, flag);
            return 0;
        }
        const uint8_t *payload = buffer + at;
        at += size;
        const PsxStateSection *s = tag <= kStateTagMax ? psx_machine_state_section(tag) : nullptr;
        if (!s) continue;  // a kind this build does not know: skipped, never inflated
        if (found[tag].section) {
            add_reason(why, why_size, &reasons, "section%u=repeated tag %u", i, tag);
            return 0;
        }
        Found f{s, payload, (uint32_t)size, nullptr};
        if (flag == 1) {
            const uint32_t raw = size >= 4 ? get32(payload) : 0;
            if (size < 4 || raw == 0 || raw > kBootStateMaxBytes || raw > kBootStateMaxInflatedBytes - inflated_total) {
                add_reason(why, why_size, &reasons, "section%u=inflated length", i);
                return 0;
            }
            const auto t0 = std::chrono::steady_clock::now();
            f.inflated = static_cast<uint8_t *>(std::malloc(raw));
            uLongf out = raw;
            const bool ok =
                f.inflated && uncompress(f.inflated, &out, payload + 4, (uLong)(size - 4)) == Z_OK && out == raw;
            *inflate_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            found[tag] = f;  // owned from here, freed by release
            if (!ok) {
                add_reason(why, why_size, &reasons, "section%u=inflate", i);
                return 0;
            }
            inflated_total += raw;
            f.payload = f.inflated;
            f.length = raw;
        }
        if (!variable_length(tag) && f.length != expected_bytes(tag, *s, f.length)) {
            found[tag] = f;
            add_reason(why, why_size, &reasons, "%s=%u bytes(want %u)", s->name, f.length, s->bytes());
            return 0;
        }
        found[tag] = f;
    }
    if (!found[kStateTagSpuCdInput].section)
        found[kStateTagSpuCdInput] = {psx_machine_state_section(kStateTagSpuCdInput), kNoSpuCdInput,
                                      sizeof kNoSpuCdInput, nullptr};
    if (!found[kStateTagSoundLag].section)
        found[kStateTagSoundLag] = {psx_machine_state_section(kStateTagSoundLag), kNoSoundLag, sizeof kNoSoundLag,
                                    nullptr};
    if (!found[kStateTagCpuTiming].section)
        found[kStateTagCpuTiming] = {psx_machine_state_section(kStateTagCpuTiming), cpu_timing_at_reset(),
                                     kStateCpuTimingBytes, nullptr};
    for (uint32_t tag = 1; tag <= kStateTagMax; tag++) {
        // Older states do not say how far the boot had come: the flags stay as they are.
        if (tag != kStateTagIcache && tag != kStateTagBootProgress && !found[tag].section) {
            add_reason(why, why_size, &reasons, "missing=%s", psx_machine_state_section(tag)->name);
            return 0;
        }
    }
    return 1;
}

// The bulk blocks only copy bytes and cannot refuse a payload of the right length.
bool bulk(uint32_t tag) { return tag == kStateTagRam || tag == kStateTagVram || tag == kStateTagSpuRam; }

int apply_one(const Found &f) {
    if (f.section->tag == kStateTagInterrupts && f.length == 8) {
        uint8_t padded[12] = {};
        std::memcpy(padded, f.payload, 8);
        return f.section->read(padded, sizeof padded);
    }
    return f.section->read(f.payload, f.length);
}

// RAM from a raw blob whose contents are known: the pages the machine holds
// with the same versions are equal already. False: not that blob's payload.
bool restore_ram_over(const Found &f, const uint8_t *buffer, const BootStateContents &c) {
    if (!c.ram_at || f.payload != buffer + c.ram_at || f.length != PSX_RAM_SIZE) return false;
    uint64_t now[PSX_RAM_PAGES];
    dirty_ram_page_versions(now);
    blob_copy_changed(ram, f.payload, 4096, PSX_RAM_PAGES, c.ram, now);
    if (blob_delta_verify() && !blob_check_over("ram load", ram, f.payload, PSX_RAM_SIZE))
        std::memcpy(ram, f.payload, PSX_RAM_SIZE);
    return true;
}

// VRAM the same way, each run of a row's blocks that differ through the
// renderer as a whole load does.
bool restore_vram_over(const Found &f, const uint8_t *buffer, const BootStateContents &c) {
    uint16_t held[kBlobVramRows];
    if (!c.vram_at || f.payload != buffer + c.vram_at || f.length != kBlobVramBytes || !blob_vram_blocks_held(c, held))
        return false;
    constexpr uint32_t kBlockPixels = kBlobVramBlockBytes / 2;
    constexpr uint32_t kAll = (1u << kBlobVramRowBlocks) - 1;
    // Pixels at an even address go to the renderer as they lie.
    const bool aligned = reinterpret_cast<uintptr_t>(f.payload) % alignof(uint16_t) == 0;
    uint16_t row[1024];
    for (uint32_t y = 0; y < kBlobVramRows; y++) {
        blob_for_each_run(~uint32_t(held[y]) & kAll, [&](uint32_t first, uint32_t run) {
            const uint32_t x = first * kBlockPixels, w = run * kBlockPixels;
            const uint8_t *from = f.payload + y * kBlobVramRowBytes + x * 2;
            const uint16_t *pixels = reinterpret_cast<const uint16_t *>(from);
            if (!aligned) pixels = static_cast<const uint16_t *>(std::memcpy(row, from, w * 2));
            gr_vram_transfer_in(int(x), int(y), int(w), 1, pixels);
        });
    }
    if (blob_delta_verify()) {
        const auto *live = reinterpret_cast<const uint8_t *>(gpu_get_vram());
        if (!blob_check_over("vram load", live, f.payload, f.length)) f.section->read(f.payload, f.length);
    }
    return true;
}

// Sound RAM the same way, block by block; the machine keeps the blob's versions.
bool restore_spu_ram_over(const Found &f, const uint8_t *buffer, const BootStateContents &c) {
    if (!c.spu_ram_at || f.payload != buffer + c.spu_ram_at || f.length != SPU_RAM_BYTES) return false;
    uint8_t *spu_ram = spu_get_ram_ptr();
    uint64_t now[SPU_RAM_BLOCKS];
    spu_ram_block_versions_peek(now);
    blob_copy_changed(spu_ram, f.payload, SPU_RAM_BLOCK_BYTES, SPU_RAM_BLOCKS, c.spu_ram, now);
    if (blob_delta_verify() && !blob_check_over("spu ram load", spu_ram, f.payload, SPU_RAM_BYTES))
        std::memcpy(spu_ram, f.payload, SPU_RAM_BYTES);
    spu_ram_note_replaced();
    spu_ram_adopt_block_versions(c.spu_ram);
    return true;
}

// Applies the sections a device may refuse first, with the machine's own
// payloads saved so a refusal puts every one back; then the bulk blocks.
int apply(const Found *found, const uint8_t *buffer, const BootStateContents *contents, char *why, size_t why_size,
          double times[4]) {
    const auto sections = psx_machine_state_sections();
    // Lengths as saved: a variable section's length changes once it is applied.
    uint32_t backup_bytes[kStateTagMax + 1] = {};
    uint32_t total = 0;
    for (const PsxStateSection &s : sections)
        if (!bulk(s.tag)) total += backup_bytes[s.tag] = s.bytes();
    auto *backup = static_cast<uint8_t *>(std::malloc(total ? total : 1));
    if (!backup) return 0;
    uint32_t at = 0;
    for (const PsxStateSection &s : sections) {
        if (bulk(s.tag)) continue;
        s.write(backup + at);
        at += backup_bytes[s.tag];
    }
    const auto t0 = std::chrono::steady_clock::now();
    size_t applied = 0;  // sections in list order that reached the machine
    int ok = 1;
    for (const PsxStateSection &s : sections) {
        if (!bulk(s.tag) && found[s.tag].section && !apply_one(found[s.tag])) {
            int n = 0;
            add_reason(why, why_size, &n, "%s=refused", s.name);
            ok = 0;
            break;
        }
        applied++;
    }
    if (!ok) {
        at = 0;
        for (size_t i = 0; i < applied; i++) {
            const PsxStateSection &s = sections[i];
            if (bulk(s.tag)) continue;
            s.read(backup + at, backup_bytes[s.tag]);
            at += backup_bytes[s.tag];
        }
        std::free(backup);
        return 0;
    }
    std::free(backup);
    auto t = std::chrono::steady_clock::now();
    times[3] = std::chrono::duration<double, std::milli>(t - t0).count();
    const uint32_t bulk_tags[3] = {kStateTagRam, kStateTagVram, kStateTagSpuRam};
    bool over[3] = {};
    for (int i = 0; i < 3; i++) {
        const Found &f = found[bulk_tags[i]];
        if (contents && i == 0) over[i] = restore_ram_over(f, buffer, *contents);
        if (contents && i == 1) over[i] = restore_vram_over(f, buffer, *contents);
        if (contents && i == 2) over[i] = restore_spu_ram_over(f, buffer, *contents);
        if (!over[i]) f.section->read(f.payload, f.length);
        const auto t1 = std::chrono::steady_clock::now();
        times[i] = std::chrono::duration<double, std::milli>(t1 - t).count();
        t = t1;
    }
    dirty_ram_note_ram_restored();
    if (over[0]) dirty_ram_adopt_page_versions(contents->ram);
    blob_vram_mirror_after_load(
        found[kStateTagVram].payload,
        contents && contents->vram_at == size_t(found[kStateTagVram].payload - buffer) ? contents : nullptr);
    return 1;
}

// Rebuilds what the restored state implies: derived GTE state, the kernel's
// dispatch blessings, code validation, the clock's charging state, the UI
// prepass of a display list in flight.
void resync_after_load() {
    CPUState *cpu = psx_machine_cpu();
    if (cpu) gte_canonicalize_cpu_state(cpu);
    dma_resync_after_restore();
    psx_kernel_bless_note_range(0, PSX_RAM_SIZE);
    overlay_watch_invalidate_after_ram_restore();
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
}

Found s_found[kStateTagMax + 1];

}  // namespace

int boot_state_parse_header(const uint8_t *buffer, size_t length, BootStateHeader *out) {
    if (!buffer || !out || length < kBootStateHeaderBytes || length > kBootStateMaxBytes) return 0;
    uint32_t w[9];
    for (int i = 0; i < 9; i++) w[i] = get32(buffer + 4 * i);
    *out = {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]};
    return 1;
}

int boot_state_check_buffer(const uint8_t *buffer, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                            char *reasons, size_t reasons_size) {
    if (reasons && reasons_size) reasons[0] = 0;
    int n = 0;
    if (!buffer || length < kBootStateHeaderBytes) {
        add_reason(reasons, reasons_size, &n, "missing_or_truncated");
        return 0;
    }
    if (length > kBootStateMaxBytes) {
        add_reason(reasons, reasons_size, &n, "too_large");
        return 0;
    }
    BootStateHeader h;
    if (!boot_state_parse_header(buffer, length, &h)) {
        add_reason(reasons, reasons_size, &n, "header_parse");
        return 0;
    }
    if (h.magic != kBootStateMagic)
        add_reason(reasons, reasons_size, &n, "magic=%08X(want %08X)", h.magic, kBootStateMagic);
    if (h.version != kBootStateVersion)
        add_reason(reasons, reasons_size, &n, "version=%u(want %u..%u)", h.version, kBootStateVersion,
                   kBootStateVersion);
    if (h.bios_checksum != bios_checksum)
        add_reason(reasons, reasons_size, &n, "bios=%08X(want %08X)", h.bios_checksum, bios_checksum);
    if (h.entry_pc != entry_pc) add_reason(reasons, reasons_size, &n, "entry=%08X(want %08X)", h.entry_pc, entry_pc);
    if (h.codegen_hash != kBootStateCodegenHash)
        add_reason(reasons, reasons_size, &n, "codegen_hash=%08X(want %08X)", h.codegen_hash, kBootStateCodegenHash);
    if (h.abi_tag != (uint32_t)kBootStateAbiTag)
        add_reason(reasons, reasons_size, &n, "abi_tag=%d(want %d)", (int32_t)h.abi_tag, kBootStateAbiTag);
    if (h.codegen_version != kBootStateCodegenVersion)
        add_reason(reasons, reasons_size, &n, "codegen_ver=%u(want %u)", h.codegen_version, kBootStateCodegenVersion);
    if (h.payload_crc != 0) {
        const uint32_t crc = crc32_compute(buffer + kBootStateHeaderBytes, length - kBootStateHeaderBytes);
        if (crc != h.payload_crc)
            add_reason(reasons, reasons_size, &n, "payload_crc=%08X(want %08X)", crc, h.payload_crc);
    }
    return n == 0 ? 1 : 0;
}

int boot_state_load_buffer(const uint8_t *buffer, size_t length, uint32_t bios_checksum, uint32_t entry_pc, char *why,
                           size_t why_size, const BootStateContents *contents) {
    const auto t0 = std::chrono::steady_clock::now();
    char reasons[256];
    char *out = why && why_size ? why : reasons;
    const size_t out_size = why && why_size ? why_size : sizeof reasons;
    int ok = boot_state_check_buffer(buffer, length, bios_checksum, entry_pc, out, out_size);
    double inflate_ms = 0, times[4] = {};
    if (ok) {
        const uint32_t count = get32(buffer + 28);
        ok = parse_table(buffer, length, count, s_found, out, out_size, &inflate_ms) &&
             apply(s_found, buffer, contents, out, out_size, times);
        release(s_found);
        if (ok) resync_after_load();
    }
    if (!ok) {
        std::fprintf(stderr, "boot_state: reject — %s\n", out[0] ? out : "unknown");
        return 0;
    }
    const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 inflate_ms, times[0], times[1], times[2], times[3], total, length);
    return 1;
}

int boot_state_load(const char *path, uint32_t bios_checksum, uint32_t entry_pc, char *why, size_t why_size) {
    if (why && why_size) why[0] = 0;
    // A FIFO in the slot's place would hold the open until someone writes to
    // it; a folder would read as nonsense. The caller's line names it.
    std::string not_regular;
    if (path && !psx_file_check_regular(path, &not_regular)) {
        if (why && why_size) std::snprintf(why, why_size, "%s", not_regular.c_str());
        return 0;
    }
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
        if (why && why_size) std::snprintf(why, why_size, "missing");
        return 0;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < (long)kBootStateHeaderBytes || size > (long)kBootStateMaxBytes) {
        std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", size, path);
        if (why && why_size) std::snprintf(why, why_size, "bad_size=%ld", size);
        std::fclose(f);
        return 0;
    }
    std::rewind(f);
    auto *buffer = static_cast<uint8_t *>(std::malloc((size_t)size));
    const bool read = buffer && std::fread(buffer, 1, (size_t)size, f) == (size_t)size;
    std::fclose(f);
    int ok = 0;
    if (read) {
        ok = boot_state_load_buffer(buffer, (size_t)size, bios_checksum, entry_pc, why, why_size);
    } else if (why && why_size) {
        std::snprintf(why, why_size, "short_read");
    }
    std::free(buffer);
    return ok;
}
