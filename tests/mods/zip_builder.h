/*
 * Turns a list of entries into the bytes of a ZIP archive. One pass over the entries writes a
 * local header and payload to the output and the matching directory record to a second buffer,
 * which is then appended and followed by the end record. Sizes, checksum and offset are computed
 * unless an override of zero or more replaces them. Building leaves the archive object unchanged,
 * so a test can edit the entries and build again.
 */
#pragma once
// Builds ZIP archives byte by byte for installer tests, with every field open
// to corruption. Deflated entries are compressed by zlib (raw DEFLATE).
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mod_test {

using Bytes = std::vector<uint8_t>;

// Negative window bits give a bare deflate stream without zlib's header and checksum, the form a
// ZIP entry holds. The buffer is sized from deflateBound, so one call with Z_FINISH has room to
// complete; total_out then gives the real length.
inline Bytes raw_deflate(const Bytes &in, int level = Z_DEFAULT_COMPRESSION, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<uint8_t *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct ZipEntry {
    std::string name;
    Bytes data;           // uncompressed
    uint16_t method = 8;  // 0 stored, 8 deflated
    uint16_t flags = 0;
    // Overrides of the central directory's fields (when set).
    int64_t crc = -1, compressed = -1, uncompressed = -1, local_offset = -1;
    Bytes payload;  // the stored bytes; computed when empty
    uint32_t local_signature = 0x04034B50;
};

struct ZipArchive {
    std::vector<ZipEntry> entries;
    std::string comment;
    int64_t entry_count = -1;  // the end record's count, when set

    ZipArchive &add(const std::string &name, const std::string &text, uint16_t method = 8) {
        // The initializers fill name, data and method by position, so these must stay the first
        // three members of ZipEntry.
        entries.push_back({name, Bytes(text.begin(), text.end()), method});
        return *this;
    }

    Bytes build() const {
        Bytes out, dir;
        // Little-endian, low half first: 0x04034B50 comes out as 50 4B 03 04. Higher bits are cut
        // by put16, so a count of 65537 would be written as 1.
        auto put16 = [](Bytes &b, uint32_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8 & 0xFF); };
        auto put32 = [&](Bytes &b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); };
        for (const ZipEntry &e : entries) {
            Bytes payload = e.payload;
            if (payload.empty()) payload = e.method == 8 ? raw_deflate(e.data) : e.data;
            // The checksum covers the uncompressed data even when a payload was supplied. This
            // value and both sizes go into the local header as well as the directory record.
            const uint32_t crc = e.crc >= 0 ? uint32_t(e.crc) : uint32_t(crc32(0, e.data.data(), uInt(e.data.size())));
            const uint32_t csize = e.compressed >= 0 ? uint32_t(e.compressed) : uint32_t(payload.size());
            const uint32_t usize = e.uncompressed >= 0 ? uint32_t(e.uncompressed) : uint32_t(e.data.size());
            // Read before the local header is appended, so it is the position of this entry's
            // signature.
            const uint32_t local = e.local_offset >= 0 ? uint32_t(e.local_offset) : uint32_t(out.size());
            put32(out, e.local_signature);
            put16(out, 20), put16(out, e.flags), put16(out, e.method), put32(out, 0);
            put32(out, crc), put32(out, csize), put32(out, usize);
            put16(out, uint32_t(e.name.size())), put16(out, 0);
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.insert(out.end(), payload.begin(), payload.end());
            put32(dir, 0x02014B50);
            put16(dir, 20), put16(dir, 20), put16(dir, e.flags), put16(dir, e.method), put32(dir, 0);
            put32(dir, crc), put32(dir, csize), put32(dir, usize);
            put16(dir, uint32_t(e.name.size())), put16(dir, 0), put16(dir, 0);
            put16(dir, 0), put16(dir, 0), put32(dir, 0), put32(dir, local);
            dir.insert(dir.end(), e.name.begin(), e.name.end());
        }
        const uint32_t dir_offset = uint32_t(out.size());
        out.insert(out.end(), dir.begin(), dir.end());
        const uint32_t count = entry_count >= 0 ? uint32_t(entry_count) : uint32_t(entries.size());
        put32(out, 0x06054B50);
        put16(out, 0), put16(out, 0), put16(out, count), put16(out, count);
        put32(out, uint32_t(dir.size())), put32(out, dir_offset), put16(out, uint32_t(comment.size()));
        out.insert(out.end(), comment.begin(), comment.end());
        return out;
    }
};

}  // namespace mod_test
