#pragma once
// The machine-state blob: the one serialised form of the whole console.
// A 36-byte header ("BXSP", version 7, the BIOS and game it belongs to, the
// build of the translated code) and the machine's tagged sections in the
// order the machine lists them (runtime/machine/psx_machine_state.h).
//
// Two sinks: a file, whose sections of 256 bytes or more are zlib-compressed
// (level 1) and whose reserved header word carries a CRC-32 of everything
// after the header; and a raw memory buffer, never compressed and without the
// CRC (0 = absent), for the rewind and rollback rings.
//
// Loads validate the whole blob (header, CRC when present, the section table,
// every size, the inflation caps, repeated and missing tags) before anything
// is applied; a device that refuses its payload rolls the small sections back,
// so a refused load leaves the machine as it was. Unknown tags are skipped
// without inflating. After a load the clock and the devices are resynced.
//
// Emulation thread only, at the interrupt safe point. The machine's bound CPU
// (psx_machine_cpu) is the CPU saved and restored.
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t kBootStateMagic = 0x50535842;  // "BXSP"
constexpr uint32_t kBootStateVersion = 7;
constexpr uint32_t kBootStateCodegenHash = 0x01FB86E9;
constexpr int32_t kBootStateAbiTag = 22;
constexpr uint32_t kBootStateCodegenVersion = 10;
constexpr size_t kBootStateHeaderBytes = 36;
constexpr size_t kBootStateSectionHeaderBytes = 16;
constexpr size_t kBootStateMaxBytes = 64u << 20;          // whole blob, any one section
constexpr size_t kBootStateMaxInflatedBytes = 64u << 20;  // all inflated sections together
constexpr uint32_t kBootStateCompressFrom = 256;          // file sink: payloads this large are compressed
constexpr size_t kBootStateRawStartBytes = 5u << 20;

struct BootStateHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    uint32_t codegen_hash;
    uint32_t abi_tag;
    uint32_t codegen_version;
    uint32_t section_count;
    uint32_t payload_crc;  // CRC-32 of the bytes after the header; 0 = absent
};

// VRAM blocks with a content version of their own: 16 of 64 pixels a row.
constexpr uint32_t kBootStateVramBlocks = 512 * 16;

// What a raw blob's three largest payloads hold: the content versions of its
// RAM pages, VRAM blocks (128 bytes, row by row) and sound RAM blocks
// (runtime/dirty_ram/dirty_ram_versions.h, devices/spu/spu_ram_versions.h; the
// VRAM blocks' versions follow the VRAM mirror, and each VRAM row has one
// more that changes with any of its blocks', so equal row versions mean equal
// block versions) and the offsets of those payloads in the blob (0: not
// known). A blob written over one whose contents are known copies only the
// pages and blocks whose versions differ; a load told the contents of the
// blob it restored keeps their versions, so a later snapshot written over an
// older one copies little.
struct BootStateContents {
    uint64_t ram[512];
    uint64_t vram[kBootStateVramBlocks];
    uint64_t vram_rows[512];
    uint64_t spu_ram[512];
    size_t ram_at = 0, vram_at = 0, spu_ram_at = 0;
};

// Where the writer puts bytes: a file, or a heap buffer that doubles as it fills.
struct BootStateSink {
    FILE *file = nullptr;
    uint8_t *data = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    int raw = 0;
};

// Writes a whole blob into the sink; 0 at the first failing step. With
// `contents` (a raw sink only): on entry what the sink's buffer already
// holds, on return what it holds now.
int boot_state_save_to(BootStateSink *sink, uint32_t bios_checksum, uint32_t entry_pc,
                       BootStateContents *contents = nullptr);
// File sink: written to a temporary file in the same folder, flushed and
// renamed over the path only when complete, so a failed save keeps the
// previous file (a read-only one is never replaced).
int boot_state_save(uint32_t bios_checksum, uint32_t entry_pc, const char *path);
// Raw sink: on success *out is a malloc'd blob (the caller frees it).
int boot_state_save_buffer_raw(uint32_t bios_checksum, uint32_t entry_pc, uint8_t **out, size_t *out_length);
// The length of a raw blob of the machine as it is now.
size_t boot_state_raw_bytes();
// Raw sink into a caller-kept buffer (malloc'd, grown with realloc, reused
// across calls); *length gets the blob's length.
int boot_state_save_into(uint32_t bios_checksum, uint32_t entry_pc, uint8_t **buffer, size_t *capacity, size_t *length,
                         BootStateContents *contents = nullptr);

int boot_state_parse_header(const uint8_t *buffer, size_t length, BootStateHeader *out);
// 1 when the header fits this build and the caller's stamp (and the payload
// CRC matches when present). Failed checks append their reasons, comma
// separated, to `reasons` (optional; cleared first).
int boot_state_check_buffer(const uint8_t *buffer, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                            char *reasons, size_t reasons_size);
// 1 when restored, with the clock and the interrupts resynced to the restored
// state (callers need not do that again). On refusal the machine is unchanged
// and `why` (optional) holds the reasons. With the raw blob's `contents`, the
// RAM pages and VRAM rows the machine already holds as the blob does are not
// copied again, and the machine keeps the blob's versions.
int boot_state_load_buffer(const uint8_t *buffer, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                           char *why = nullptr, size_t why_size = 0, const BootStateContents *contents = nullptr);
int boot_state_load(const char *path, uint32_t bios_checksum, uint32_t entry_pc, char *why = nullptr,
                    size_t why_size = 0);

// Statistics of the last raw snapshot's VRAM mirror refresh.
uint32_t boot_state_last_vram_dirty_rows();
int boot_state_last_vram_incremental();
void boot_state_vram_mirror_reset();
