/*
 * Applies IPS, IPS32 and BPS patches to a source held in memory and hands back a newly allocated
 * result. rom_patch_apply picks the routine by the patch's magic; an unknown magic goes to
 * ips_apply, which refuses it. Both routines build the result in an Output, whose destructor frees
 * the buffer on an early return, and hand it over only after the last check. Reads from the patch
 * are measured against the bytes left before they happen.
 */
#include "launcher/model/rom_patch.h"

#include <cstdlib>
#include <cstring>

#include "launcher/model/launcher_hash.h"

namespace {

constexpr size_t kMaxOutput = size_t(1) << 30;
constexpr size_t kIpsSlack = size_t(16) << 20;

bool has_magic(const uint8_t *p, size_t size, const char *magic) {
    const size_t n = std::strlen(magic);
    return p && size >= n && std::memcmp(p, magic, n) == 0;
}

// The output buffer under construction; freed unless handed out.
struct Output {
    uint8_t *data = nullptr;
    size_t length = 0, capacity = 0;
    ~Output() { std::free(data); }
    // Capacity doubles from 4096, so a request for 10000 bytes gets 16384. When realloc fails the
    // old block stays in data and is still freed by the destructor. Bytes gained are not zeroed;
    // the caller clears what it exposes.
    bool reserve(size_t want) {
        if (want <= capacity) return true;
        size_t cap = capacity ? capacity : 4096;
        while (cap < want) cap *= 2;
        auto *p = static_cast<uint8_t *>(std::realloc(data, cap));
        if (!p) return false;
        data = p;
        capacity = cap;
        return true;
    }
    void hand_out(uint8_t **out, size_t *out_size) {
        *out = data;
        *out_size = length;
        // Letting go of the pointer keeps the destructor from freeing a buffer the caller now
        // owns.
        data = nullptr;
    }
};

// Big-endian, as IPS stores its numbers: the bytes 01 02 03 with width 3 give 0x010203, or 66051.
size_t read_be(const uint8_t *p, size_t width) {
    size_t v = 0;
    for (size_t i = 0; i < width; i++) v = v << 8 | p[i];
    return v;
}

uint32_t read_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A BPS variable-length number: 7 bits a byte, the high bit ends it, each
// further byte adding one so no number has two encodings.
bool read_bps_number(const uint8_t *patch, size_t end, size_t &pos, uint64_t &out) {
    uint64_t value = 0, shift = 1;
    for (int i = 0; i < 10; i++) {
        if (pos >= end) return false;
        const uint8_t b = patch[pos++];
        const uint64_t part = uint64_t(b & 0x7F) * shift;
        // Dividing back reveals a product that wrapped past 64 bits.
        if (shift != 0 && part / shift != uint64_t(b & 0x7F)) return false;
        if (value > UINT64_MAX - part) return false;
        value += part;
        if (b & 0x80) {
            out = value;
            return true;
        }
        if (shift > UINT64_MAX >> 7) return false;
        shift <<= 7;
        if (value > UINT64_MAX - shift) return false;
        // This is the extra one per byte: 0xFF alone reads as 127, and 0x00 0x80 reads as 128, the
        // next number up.
        value += shift;
    }
    return false;
}

// A signed cursor move of a BPS copy command.
bool move_cursor(uint64_t &cursor, uint64_t number) {
    // The low bit is the sign and the rest the distance: 6 moves forward by 3, 7 moves back by 3.
    // A move below zero or past 64 bits is refused.
    const uint64_t magnitude = number >> 1;
    if (number & 1) {
        if (magnitude > cursor) return false;
        cursor -= magnitude;
    } else {
        if (cursor > UINT64_MAX - magnitude) return false;
        cursor += magnitude;
    }
    return true;
}

}  // namespace

size_t rom_patch_output_cap(RomPatchFormat format, size_t source_size) {
    if (format == kPatchIps || format == kPatchIps32) {
        // Comparing before multiplying keeps source_size * 16 from overflowing. A 1 MiB source may
        // grow to 32 MiB; from 63 MiB on, the full 1 GiB applies.
        const size_t scaled = source_size > (kMaxOutput - kIpsSlack) / 16 ? kMaxOutput : source_size * 16 + kIpsSlack;
        return scaled < kMaxOutput ? scaled : kMaxOutput;
    }
    return kMaxOutput;
}

int ips_detect_format(const uint8_t *patch, size_t size) {
    if (!patch || size < 4) return kPatchUnknown;
    if (size >= 5 && has_magic(patch, size, "PATCH")) return kPatchIps;
    if (size >= 5 && has_magic(patch, size, "IPS32")) return kPatchIps32;
    return has_magic(patch, size, "BPS1") ? kPatchBps : kPatchUnknown;
}

int rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
                    size_t *out_size) {
    if (ips_detect_format(patch, patch_size) == kPatchBps)
        return bps_apply(source, source_size, patch, patch_size, out, out_size);
    return ips_apply(source, source_size, patch, patch_size, out, out_size);
}

int ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
              size_t *out_size) {
    if (!out || !out_size || (!source && source_size) || !patch || patch_size <= 4) return 0;
    const int format = ips_detect_format(patch, patch_size);
    if (format != kPatchIps && format != kPatchIps32) return 0;
    const size_t width = format == kPatchIps ? 3 : 4;
    const char *end_marker = format == kPatchIps ? "EOF" : "EEOF";
    // The shortest patch accepted is the magic followed by one end marker.
    if (patch_size < 5 + width) return 0;
    const size_t cap = rom_patch_output_cap(RomPatchFormat(format), source_size);
    Output o;
    // An empty source still gets a block, so a patch without records hands out a valid pointer.
    if (!o.reserve(source_size ? source_size : 4096)) return 0;
    if (source_size) std::memcpy(o.data, source, source_size);
    o.length = source_size;
    size_t pos = 5;
    // pos never passes patch_size, so the subtraction cannot wrap. The loop also ends when too few
    // bytes remain for another offset, and whatever follows the end marker is ignored.
    while (patch_size - pos >= width) {
        if (std::memcmp(patch + pos, end_marker, width) == 0) break;
        const size_t offset = read_be(patch + pos, width);
        pos += width;
        if (patch_size - pos < 2) return 0;
        const size_t size = read_be(patch + pos, 2);
        pos += 2;
        size_t count = size;
        const uint8_t *data = nullptr;
        uint8_t fill = 0;
        if (size > 0) {
            if (patch_size - pos < size) return 0;
            data = patch + pos;
            pos += size;
        } else {
            // Size zero marks a run: a two-byte count, then the byte to repeat. After the offset,
            // 00 00 00 10 FF writes sixteen bytes of 0xFF.
            if (patch_size - pos < 3) return 0;
            count = read_be(patch + pos, 2);
            fill = patch[pos + 2];
            pos += 3;
        }
        const size_t end = offset + count;  // at most 2^32 + 2^16: no overflow
        if (end > cap || !o.reserve(end)) return 0;
        if (end > o.length) {
            // A record may start beyond the current end, and the gap must read as zero. With
            // length 100, offset 150 and count 10, bytes 100 to 159 are cleared and the length
            // becomes 160.
            std::memset(o.data + o.length, 0, end - o.length);
            o.length = end;
        }
        if (data)
            std::memcpy(o.data + offset, data, count);
        else
            std::memset(o.data + offset, fill, count);
    }
    o.hand_out(out, out_size);
    return 1;
}

int bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size, uint8_t **out,
              size_t *out_size) {
    // 19 bytes is the minimum: 4 of magic, three numbers of at least one byte and 12 of footer.
    if (!out || !out_size || (!source && source_size) || !patch || patch_size < 19 ||
        !has_magic(patch, patch_size, "BPS1"))
        return 0;
    // The footer holds three little-endian checksums: source, target, then the patch itself, taken
    // over everything before that last one. Numbers and commands are read only up to here.
    const size_t footer = patch_size - 12;
    if (tovrelui_crc32_compute(patch, patch_size - 4) != read_le32(patch + patch_size - 4) ||
        tovrelui_crc32_compute(source, source_size) != read_le32(patch + footer))
        return 0;
    size_t pos = 4;
    uint64_t src_size = 0, target_size = 0, meta_size = 0;
    if (!read_bps_number(patch, footer, pos, src_size) || !read_bps_number(patch, footer, pos, target_size) ||
        !read_bps_number(patch, footer, pos, meta_size))
        return 0;
    if (src_size != source_size || meta_size > footer - pos || target_size > rom_patch_output_cap(kPatchBps, 0))
        return 0;
    pos += size_t(meta_size);
    Output o;
    // Allocated once at the final size, so the loop never grows it. An empty target still takes
    // one byte, to keep null meaning failure.
    o.data = static_cast<uint8_t *>(std::malloc(target_size ? size_t(target_size) : 1));
    if (!o.data) return 0;
    uint64_t source_cursor = 0, target_cursor = 0;
    while (o.length < target_size) {
        uint64_t command;
        if (!read_bps_number(patch, footer, pos, command)) return 0;
        // The low two bits choose the action and the rest is the length less one: command 9 is a
        // target read of 3 bytes.
        const uint64_t length = (command >> 2) + 1;
        if (length > target_size - o.length) return 0;
        switch (command & 3) {
            case 0:  // source read
                // A source read copies from the same offset it writes to, so the source must reach
                // that far.
                if (o.length > source_size || length > source_size - o.length) return 0;
                std::memcpy(o.data + o.length, source + o.length, size_t(length));
                break;
            case 1:  // target read
                if (length > footer - pos) return 0;
                std::memcpy(o.data + o.length, patch + pos, size_t(length));
                pos += size_t(length);
                break;
            case 2:
            case 3: {  // source copy, target copy
                const bool from_target = (command & 3) == 3;
                uint64_t number;
                // Each kind of copy keeps its own cursor across commands, so a move counts from
                // where the last copy of that kind ended.
                uint64_t &cursor = from_target ? target_cursor : source_cursor;
                if (!read_bps_number(patch, footer, pos, number) || !move_cursor(cursor, number)) return 0;
                // Byte by byte: a target copy may read what it has just written.
                for (uint64_t i = 0; i < length; i++) {
                    // For a target copy the limit grows with each byte written. With one byte of
                    // output and the cursor at 0, a length of 5 repeats that byte five times.
                    const uint64_t limit = from_target ? o.length + i : source_size;
                    if (cursor >= limit) return 0;
                    o.data[o.length + i] = from_target ? o.data[cursor] : source[cursor];
                    cursor++;
                }
                break;
            }
        }
        o.length += size_t(length);
    }
    // The commands must end exactly at the footer, and the finished output must match its checksum
    // before it is handed out.
    if (pos != footer || tovrelui_crc32_compute(o.data, o.length) != read_le32(patch + footer + 4)) return 0;
    o.hand_out(out, out_size);
    return 1;
}
