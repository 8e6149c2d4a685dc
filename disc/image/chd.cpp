/*
 * Reads CHD version 5 images. `chd_open` checks the header and loads the hunk map, compressed or
 * plain, into memory; a read then looks up the hunk's map entry, follows self references, fetches
 * the bytes and decodes and checks them. Errors travel as `chd_error` values, and the `if
 * (chd_error e = ...)` form relies on `CHDERR_NONE` being zero. Header and map do not change after
 * opening, and `pread` leaves the file position alone, so what a read changes is the decoder.
 * `chd_read` uses the one inside the file, so its calls on one file must not overlap;
 * `chd_read_with` takes the caller's.
 */
#include "disc/image/chd.h"

#include "disc/image/chd_codecs.h"
#include "disc/image/chd_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kMaxHunks = 1u << 21;        // far beyond any CD; bounds the decoded map
constexpr uint32_t kMaxMetadataEntries = 4096;  // a loop in the chain cannot hang the reader
constexpr uint32_t kMaxSelfHops = 64;

// Big-endian value of up to 8 bytes: 00 00 00 7C gives 124.
uint64_t be(const uint8_t *p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
    return v;
}

}  // namespace

// Codec state and the compressed bytes of the hunk being decoded.
struct chd_decoder {
    ChdCodecs codecs;
    std::vector<uint8_t> compressed;
};

struct chd_file {
    int fd = -1;
    uint64_t file_size = 0;
    chd_header header{};
    std::vector<chd_map_entry> map;
    chd_decoder decoder;  // chd_read's

    // Failed opens also end here through `delete`, so the descriptor is closed on those paths too;
    // -1 means it was never opened.
    ~chd_file() {
        if (fd >= 0) ::close(fd);
    }

    // Reads exactly `size` bytes at `offset`; anything past the end is a truncation.
    chd_error read_at(uint64_t offset, void *out, size_t size) const {
        // Written as a subtraction because `offset + size` could wrap. With a file of 1000 bytes,
        // offset 990 and size 20, 20 > 10 is refused.
        if (offset > file_size || size > file_size - offset) return CHDERR_TRUNCATED_FILE;
        auto *p = static_cast<uint8_t *>(out);
        // `pread` may deliver less than asked, so it is repeated for the rest. A result of 0 here
        // means the file became shorter after it was opened.
        while (size > 0) {
            ssize_t n = ::pread(fd, p, size, off_t(offset));
            if (n <= 0) return n == 0 ? CHDERR_TRUNCATED_FILE : CHDERR_READ_ERROR;
            p += n;
            offset += uint64_t(n);
            size -= size_t(n);
        }
        return CHDERR_NONE;
    }
};

namespace {

chd_error parse_header(chd_file &f) {
    uint8_t raw[kHeaderBytes];
    if (f.file_size < kHeaderBytes) return CHDERR_TRUNCATED_FILE;
    if (chd_error e = f.read_at(0, raw, sizeof raw)) return e;
    chd_header &h = f.header;
    if (std::memcmp(raw, "MComprHD", 8) != 0) return CHDERR_INVALID_FILE;
    h.length = uint32_t(be(raw + 8, 4));
    h.version = uint32_t(be(raw + 12, 4));
    // Tested before the length, so that a file of another version is reported as unsupported and
    // not as invalid.
    if (h.version != 5) return CHDERR_UNSUPPORTED_VERSION;
    if (h.length != kHeaderBytes) return CHDERR_INVALID_FILE;
    for (int i = 0; i < 4; i++) h.compression[i] = uint32_t(be(raw + 16 + 4 * i, 4));
    h.logicalbytes = be(raw + 32, 8);
    h.mapoffset = be(raw + 40, 8);
    h.metaoffset = be(raw + 48, 8);
    h.hunkbytes = uint32_t(be(raw + 56, 4));
    h.unitbytes = uint32_t(be(raw + 60, 4));
    std::memcpy(h.rawsha1, raw + 64, 20);
    std::memcpy(h.sha1, raw + 84, 20);
    std::memcpy(h.parentsha1, raw + 104, 20);
    // Must precede the division below, which uses `hunkbytes` as its divisor.
    if (h.hunkbytes == 0 || h.unitbytes == 0) return CHDERR_INVALID_FILE;
    if (h.hunkbytes > CHD_MAX_HUNK_BYTES) return CHDERR_HUNK_TOO_LARGE;
    // Rounds up so that a partly filled last hunk counts: 10000 bytes in hunks of 4096 give 14095
    // / 4096 = 3.
    uint64_t hunks = (h.logicalbytes + h.hunkbytes - 1) / h.hunkbytes;
    if (hunks == 0 || hunks > kMaxHunks) return CHDERR_INVALID_FILE;
    h.totalhunks = uint32_t(hunks);
    // A zero codec slot is unused. An unknown codec is refused at open, even if no hunk uses it.
    for (uint32_t c : h.compression)
        if (c != 0 && !ChdCodecs::known(c)) return CHDERR_UNKNOWN_CODEC;
    // Any non-zero byte in the parent's SHA-1 means that the image depends on another one.
    for (uint8_t b : h.parentsha1)
        if (b != 0) return CHDERR_REQUIRES_PARENT;
    if (h.metaoffset != 0 && h.metaoffset >= f.file_size) return CHDERR_TRUNCATED_FILE;
    return CHDERR_NONE;
}

// Maps of images without codecs: one 4-byte hunk index per hunk, 0 for zeros.
chd_error read_uncompressed_map(chd_file &f) {
    const chd_header &h = f.header;
    // The map must be in the file before it is sized from the header's count.
    const uint64_t map_bytes = uint64_t(h.totalhunks) * 4;
    if (h.mapoffset > f.file_size || map_bytes > f.file_size - h.mapoffset) return CHDERR_TRUNCATED_FILE;
    std::vector<uint8_t> raw(static_cast<size_t>(map_bytes));
    if (chd_error e = f.read_at(h.mapoffset, raw.data(), raw.size())) return e;
    f.map.assign(h.totalhunks, chd_map_entry{});
    for (uint32_t i = 0; i < h.totalhunks; i++) {
        uint64_t index = be(&raw[size_t(i) * 4], 4);
        chd_map_entry &e = f.map[i];
        e.type = index ? CHD_HUNK_UNCOMPRESSED : CHD_HUNK_ZERO;
        // The index counts in hunks from the start of the file: index 3 with 4096-byte hunks gives
        // offset 12288. It is not compared with the file size here; `read_at` does that when the
        // hunk is read.
        e.offset = index * h.hunkbytes;
        e.length = index ? h.hunkbytes : 0;
    }
    return CHDERR_NONE;
}

// The map starts with 16 bytes that give the packed length and the decoding parameters; the packed
// bits follow directly. `chd_decode_map` expands them into one entry per hunk, which are then
// checked here.
chd_error read_compressed_map(chd_file &f) {
    const chd_header &h = f.header;
    uint8_t mh[16];
    if (chd_error e = f.read_at(h.mapoffset, mh, sizeof mh)) return e;
    uint64_t length = be(mh, 4);
    ChdMapParams p{h.totalhunks, h.hunkbytes, h.unitbytes, be(mh + 4, 6), uint16_t(be(mh + 10, 2)),
                   mh[12],       mh[13],      mh[14]};
    if (p.length_bits > 32 || p.self_bits > 32 || p.parent_bits > 32) return CHDERR_INVALID_DATA;
    std::vector<uint8_t> bits;
    // The first test keeps the subtraction in the second from wrapping. Both come before the
    // resize, so a false length cannot ask for more memory than the file has bytes.
    if (h.mapoffset + 16 > f.file_size || length > f.file_size - h.mapoffset - 16) return CHDERR_TRUNCATED_FILE;
    bits.resize(size_t(length));
    if (chd_error e = f.read_at(h.mapoffset + 16, bits.data(), bits.size())) return e;
    if (chd_error e = chd_decode_map(bits.data(), bits.size(), p, f.map)) return e;
    // `chd_read_with` indexes the codec slots and the map straight from these entries, so bad
    // values have to be stopped here.
    for (uint32_t i = 0; i < h.totalhunks; i++) {
        const chd_map_entry &e = f.map[i];
        // Types 0 to 3 are the index of the codec slot that packed the hunk, and that slot must be
        // in use.
        if (e.type <= 3 && h.compression[e.type] == 0) return CHDERR_UNKNOWN_CODEC;
        if (e.type <= CHD_HUNK_UNCOMPRESSED && (e.offset > f.file_size || e.length > f.file_size - e.offset))
            return CHDERR_TRUNCATED_FILE;
        // Bounds the buffer for packed bytes: with 4096-byte hunks at most 12288 bytes are
        // accepted.
        if (e.type <= 3 && e.length > 2 * uint64_t(h.hunkbytes) + 4096) return CHDERR_INVALID_DATA;
        // For a self reference the offset is a hunk number, not a byte position.
        if (e.type == CHD_HUNK_SELF && e.offset >= h.totalhunks) return CHDERR_INVALID_DATA;
    }
    return CHDERR_NONE;
}

}  // namespace

// On success the caller owns `*out` and releases it with `chd_close`. Once the parameters are
// accepted, every failure leaves it null.
chd_error chd_open(const char *filename, int mode, chd_file *parent, chd_file **out) {
    if (!filename || !out || mode != CHD_OPEN_READ) return CHDERR_INVALID_PARAMETER;
    *out = nullptr;
    if (parent) return CHDERR_NOT_SUPPORTED;
    auto *f = new (std::nothrow) chd_file();
    if (!f) return CHDERR_OUT_OF_MEMORY;
    // Non-blocking, so that a FIFO cannot hold the open; anything but a regular
    // file is refused before a byte is read.
    f->fd = ::open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (f->fd < 0 || ::fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        delete f;
        return CHDERR_FILE_NOT_FOUND;
    }
    ::fcntl(f->fd, F_SETFL, ::fcntl(f->fd, F_GETFL) & ~O_NONBLOCK);
    // A failed seek gives size 0, which `parse_header` then reports as a truncated file.
    off_t end = ::lseek(f->fd, 0, SEEK_END);
    f->file_size = end < 0 ? 0 : uint64_t(end);
    chd_error e = parse_header(*f);
    if (e == CHDERR_NONE) {
        // A single used codec slot is enough to select the packed map layout.
        bool compressed = false;
        for (uint32_t c : f->header.compression) compressed |= c != 0;
        e = compressed ? read_compressed_map(*f) : read_uncompressed_map(*f);
    }
    if (e != CHDERR_NONE) {
        delete f;
        return e;
    }
    *out = f;
    return CHDERR_NONE;
}

void chd_close(chd_file *chd) { delete chd; }

// The header lives inside the `chd_file`, so the pointer is valid only until `chd_close`.
const chd_header *chd_get_header(chd_file *chd) { return chd ? &chd->header : nullptr; }

// Walks a linked list of metadata entries. Each has a 16-byte head: tag (4 bytes), flags (1),
// length (3) and the file offset of the next entry (8), where 0 ends the list. The data follows
// the head.
chd_error chd_get_metadata(chd_file *chd, uint32_t searchtag, uint32_t searchindex, void *output, uint32_t outputlen,
                           uint32_t *resultlen, uint32_t *resulttag, uint8_t *resultflags) {
    if (!chd) return CHDERR_INVALID_PARAMETER;
    uint64_t offset = chd->header.metaoffset;
    for (uint32_t n = 0; offset != 0 && n < kMaxMetadataEntries; n++) {
        uint8_t eh[16];
        if (chd_error e = chd->read_at(offset, eh, sizeof eh)) return e;
        uint32_t tag = uint32_t(be(eh, 4));
        uint32_t length = uint32_t(be(eh + 5, 3));
        // The index is counted down only on a matching tag: with `searchindex` 2 the first two
        // matches are passed over and the third is returned.
        if (tag == searchtag && searchindex-- == 0) {
            // At most `outputlen` bytes are copied, but `resultlen` receives the full length, so a
            // caller can tell that its buffer was too small.
            uint32_t copy = std::min(length, outputlen);
            if (copy && output)
                if (chd_error e = chd->read_at(offset + 16, output, copy)) return e;
            if (resultlen) *resultlen = length;
            if (resulttag) *resulttag = tag;
            if (resultflags) *resultflags = eh[4];
            return CHDERR_NONE;
        }
        offset = be(eh + 8, 8);
    }
    return CHDERR_METADATA_NOT_FOUND;
}

// Gives the entry as stored; a self reference is not followed.
chd_error chd_get_map_entry(chd_file *chd, uint32_t hunknum, chd_map_entry *out) {
    if (!chd || !out) return CHDERR_INVALID_PARAMETER;
    if (hunknum >= chd->header.totalhunks) return CHDERR_HUNK_OUT_OF_RANGE;
    *out = chd->map[hunknum];
    return CHDERR_NONE;
}

// Null when memory runs out. The caller releases it with `chd_decoder_free`.
chd_decoder *chd_decoder_new() { return new (std::nothrow) chd_decoder(); }

void chd_decoder_free(chd_decoder *decoder) { delete decoder; }

chd_error chd_read(chd_file *chd, uint32_t hunknum, void *buffer) {
    return chd ? chd_read_with(chd, &chd->decoder, hunknum, buffer) : CHDERR_INVALID_PARAMETER;
}

// `buffer` must have room for the header's `hunkbytes`. After an error its contents are not to be
// used, since a failed CRC is noticed only once the hunk has been written there.
chd_error chd_read_with(chd_file *chd, chd_decoder *decoder, uint32_t hunknum, void *buffer) {
    if (!chd || !decoder || !buffer) return CHDERR_INVALID_PARAMETER;
    const chd_header &h = chd->header;
    if (hunknum >= h.totalhunks) return CHDERR_HUNK_OUT_OF_RANGE;
    const chd_map_entry *e = &chd->map[hunknum];
    for (uint32_t hops = 0; e->type == CHD_HUNK_SELF; hops++) {
        // A chain that returns to the requested hunk stops at once. A loop that leaves it out,
        // such as 9 to 5 to 6 to 5, is ended by the hop limit.
        if (hops >= kMaxSelfHops || e->offset == hunknum) return CHDERR_SELF_REFERENCE_LOOP;
        e = &chd->map[e->offset];
    }
    // From here `e` is the entry that holds the data, so its offset, length and CRC apply, not
    // those of the hunk asked for.
    auto *out = static_cast<uint8_t *>(buffer);
    switch (e->type) {
        // Returns before the CRC test, so the entry's CRC is not consulted for a hunk of zeros.
        case CHD_HUNK_ZERO: std::memset(out, 0, h.hunkbytes); return CHDERR_NONE;
        case CHD_HUNK_PARENT: return CHDERR_REQUIRES_PARENT;
        case CHD_HUNK_UNCOMPRESSED:
            if (chd_error err = chd->read_at(e->offset, out, h.hunkbytes)) return err;
            break;
        default:
            // The vector stays with the decoder, so later hunks reuse its memory.
            decoder->compressed.resize(e->length);
            if (chd_error err = chd->read_at(e->offset, decoder->compressed.data(), e->length)) return err;
            if (!decoder->codecs.decode_hunk(h.compression[e->type], decoder->compressed.data(), e->length, out,
                                             h.hunkbytes))
                return CHDERR_DECOMPRESSION_ERROR;
    }
    // Uncompressed maps carry no CRC.
    if (!(h.compression[0] == 0 && h.compression[1] == 0 && h.compression[2] == 0 && h.compression[3] == 0) &&
        chd_crc16(out, h.hunkbytes) != e->crc)
        return CHDERR_HUNK_CRC_MISMATCH;
    return CHDERR_NONE;
}

// The texts are string literals, so the caller must not free them. A value outside the list gives
// "unknown error".
const char *chd_error_string(chd_error err) {
    switch (err) {
        case CHDERR_NONE: return "no error";
        case CHDERR_OUT_OF_MEMORY: return "out of memory";
        case CHDERR_INVALID_FILE: return "not a valid CHD v5 file";
        case CHDERR_INVALID_PARAMETER: return "invalid parameter";
        case CHDERR_INVALID_DATA: return "corrupt hunk map";
        case CHDERR_FILE_NOT_FOUND: return "file not found";
        case CHDERR_REQUIRES_PARENT: return "image needs a parent image";
        case CHDERR_READ_ERROR: return "read error";
        case CHDERR_HUNK_OUT_OF_RANGE: return "hunk number out of range";
        case CHDERR_DECOMPRESSION_ERROR: return "hunk decompression failed";
        case CHDERR_NOT_SUPPORTED: return "not supported";
        case CHDERR_METADATA_NOT_FOUND: return "metadata not found";
        case CHDERR_UNSUPPORTED_VERSION: return "unsupported CHD version";
        case CHDERR_TRUNCATED_FILE: return "file is truncated";
        case CHDERR_MAP_CRC_MISMATCH: return "hunk map CRC mismatch";
        case CHDERR_HUNK_CRC_MISMATCH: return "hunk CRC mismatch";
        case CHDERR_UNKNOWN_CODEC: return "unknown codec";
        case CHDERR_HUNK_TOO_LARGE: return "hunk size above 1 MiB";
        case CHDERR_SELF_REFERENCE_LOOP: return "hunk self-reference loop";
    }
    return "unknown error";
}
