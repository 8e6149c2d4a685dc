// "PDS1" shard files: little-endian header, ranges and bytes, no padding.
// Reading checks every count against the file's own size before anything is
// allocated, so a damaged file is refused whole.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "disc/cdrom/data_shards.h"
#include "disc/cdrom/data_shards_internal.h"
#include "disc/hash/crc32.h"
#include "platform/psx_atomic_file.h"

namespace {

// Converts a DsShard to its file image and back. The writer lays out a fixed header, then read
// ranges, read bytes, write ranges and write bytes; the reader picks the same fields by offset, so
// both must change together. The reader fills a local shard and hands it over only after the last
// check, leaving the caller's object alone on refusal.
constexpr uint64_t kMaxFileBytes = 64ull << 20;

// Lowest byte first on any host: 0x80012344 is stored as 44 23 01 80.
void put32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((char)(v >> (8 * i)));
}
void put64(std::string &out, uint64_t v) {
    put32(out, (uint32_t)v);
    put32(out, (uint32_t)(v >> 32));
}
// The top byte is widened to unsigned first, because shifting 0x80 or more by 24 would reach the
// sign bit of an int.
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint64_t get64(const uint8_t *p) { return get32(p) | (uint64_t)get32(p + 4) << 32; }

uint64_t range_total(const std::vector<DsRange> &ranges) {
    uint64_t n = 0;
    for (const DsRange &r : ranges) n += r.length;
    return n;
}

// Reads `count` ranges at p; false when one leaves the combined space.
bool read_ranges(const uint8_t *p, uint32_t count, std::vector<DsRange> &out) {
    out.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        DsRange r{get32(p + 8 * i), get32(p + 8 * i + 4)};
        // The offset is tested first so the subtraction cannot wrap. Offset 0x200300 with length
        // 0x200 is refused, as only 0x100 bytes remain.
        if (r.length == 0 || r.offset >= kDsSpace || r.length > kDsSpace - r.offset) return false;
        out[i] = r;
    }
    return true;
}

}  // namespace

bool ds_read_shard_file(const std::string &path, uint32_t key, DsShard &out, std::string &error) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot read: " + ec.message();
        return false;
    }
    // The lower bound also makes the fixed header offsets below readable.
    if (size < kDsHeaderBytes || size > kMaxFileBytes) {
        error = size < kDsHeaderBytes ? "shorter than its header" : "larger than any shard";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        error = "cannot read";
        return false;
    }
    // The file can change between the size query and the read, and later checks rely on this size.
    if (b.size() != size) {
        error = "changed while read";
        return false;
    }
    const uint8_t *p = b.data();
    if (std::memcmp(p, "PDS1", 4) != 0) {
        error = "not a shard file (no \"PDS1\")";
        return false;
    }
    if (get32(p + 4) != key) {
        error = "holds another key";
        return false;
    }
    // Held in 64 bits so that 8 * nr cannot wrap. One read range of 4 bytes and one write range of
    // 2 need 124 + 8 + 4 + 8 + 2 = 146 bytes.
    const uint64_t nr = get32(p + 16), nw = get32(p + 20), rtotal = get32(p + 24), wtotal = get32(p + 28);
    if (kDsHeaderBytes + 8 * nr + rtotal + 8 * nw + wtotal != size) {
        error = "its counts do not match its size";
        return false;
    }
    DsShard s;
    s.key = key;
    s.cycles = get64(p + 8);
    for (int i = 0; i < 4; i++) s.args[i] = get32(p + 32 + 4 * i);
    for (int i = 0; i < kDsRegisters; i++) s.regs[i] = get32(p + 48 + 4 * i);
    const uint8_t *at = p + kDsHeaderBytes;
    if (!read_ranges(at, (uint32_t)nr, s.reads)) {
        error = "a read range lies outside guest memory";
        return false;
    }
    at += 8 * nr;
    s.read_bytes.assign(at, at + rtotal);
    at += rtotal;
    if (!read_ranges(at, (uint32_t)nw, s.writes)) {
        error = "a write range lies outside guest memory";
        return false;
    }
    at += 8 * nw;
    s.write_bytes.assign(at, at + wtotal);
    // reads_match and replay index the byte arrays by range length, so a larger sum would take
    // them past the end.
    if (range_total(s.reads) != rtotal || range_total(s.writes) != wtotal) {
        error = "its ranges do not add up to its byte totals";
        return false;
    }
    // The header has no checksum field; the value is computed afresh and not compared with the one
    // in the file name.
    s.crc = crc32_compute(s.read_bytes.data(), s.read_bytes.size());
    out = std::move(s);
    return true;
}

bool ds_write_shard_file(const std::string &folder, const DsShard &s, std::string &error) {
    std::string out;
    // Magic, key, cycles, four counts, four arguments and 19 registers: 4 + 4 + 8 + 16 + 16 + 76 =
    // 124, the value of kDsHeaderBytes.
    out.append("PDS1", 4);
    put32(out, s.key);
    put64(out, s.cycles);
    put32(out, (uint32_t)s.reads.size());
    put32(out, (uint32_t)s.writes.size());
    put32(out, (uint32_t)s.read_bytes.size());
    put32(out, (uint32_t)s.write_bytes.size());
    for (uint32_t a : s.args) put32(out, a);
    for (uint32_t r : s.regs) put32(out, r);
    for (const DsRange &r : s.reads) {
        put32(out, r.offset);
        put32(out, r.length);
    }
    out.append(s.read_bytes.begin(), s.read_bytes.end());
    for (const DsRange &r : s.writes) {
        put32(out, r.offset);
        put32(out, r.length);
    }
    out.append(s.write_bytes.begin(), s.write_bytes.end());
    char name[32];
    // load_key_files depends on this 21-character form. Shards with equal key and equal read-byte
    // checksum share one name.
    std::snprintf(name, sizeof name, "%08X_%08X.dss", s.key, s.crc);
    return psx_write_file_atomic(std::filesystem::path(folder) / name, out, &error);
}
