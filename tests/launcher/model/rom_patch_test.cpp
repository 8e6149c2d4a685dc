// IPS, IPS32 and BPS patches over hand-built vectors: each record and command
// kind, the end-marker rules, the CRC checks and the output cap. A failure
// never hands out a buffer or writes the outputs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/model/rom_patch.h"

namespace psx_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The left side is taken by value and extended, so chains such as magic + record + marker leave
// their operands unchanged.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes the low `width` bytes of the value, highest first: be(0x100, 3) gives 00 01 00. Bits
// above the width are dropped.
Bytes be(uint64_t v, int width) {
    Bytes out;
    for (int i = width - 1; i >= 0; i--) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// BPS footers store their CRCs lowest byte first, the reverse of the IPS fields: 0x1234 becomes 34
// 12 00 00.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

uint32_t crc(const Bytes &b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }

// A data record and a run record, with 3-byte (IPS) or 4-byte (IPS32) offsets.
Bytes record(int width, uint32_t offset, const Bytes &data) { return be(offset, width) + be(data.size(), 2) + data; }
// A length of zero marks a run, and a 16-bit count and one fill byte follow it. A data record must
// therefore never be built with empty data, or it would be read as a run.
Bytes run(int width, uint32_t offset, uint16_t count, uint8_t fill) {
    return be(offset, width) + be(0, 2) + be(count, 2) + Bytes{fill};
}

// The result of one application; `ok` false leaves `out` untouched.
struct Applied {
    int ok;
    Bytes out;
    // True when neither the pointer nor the size changed from the markers set before the call.
    bool untouched;
};

Applied apply_patch(const Bytes &source, const Bytes &patch) {
    // Neither marker is a value a real result would have, so even a failure that stored null or
    // zero would show. The pointer is compared but never dereferenced.
    uint8_t *out = reinterpret_cast<uint8_t *>(uintptr_t(0x1));
    size_t size = 12345;
    const int ok = rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size);
    Applied a{ok, {}, out == reinterpret_cast<uint8_t *>(uintptr_t(0x1)) && size == 12345};
    // On success the caller owns the buffer, so it is copied and released with free. On failure
    // the pointer is still the marker and must not be freed.
    if (ok) {
        a.out.assign(out, out + size);
        std::free(out);
    }
    return a;
}

// Writes seven bits at a time, lowest first, with the high bit set on the last byte. The decrement
// gives each number a single encoding: 127 is FF, while 128 leaves 1 after the shift, drops to 0
// and becomes 00 80.
Bytes bps_number(uint64_t v) {
    Bytes out;
    for (;;) {
        const uint8_t x = v & 0x7F;
        v >>= 7;
        if (v == 0) {
            out.push_back(0x80 | x);
            return out;
        }
        out.push_back(x);
        v--;
    }
}

// A BPS patch of `body` (commands) from `source` to `target`, with its footer.
Bytes bps(const Bytes &source, const Bytes &target, const Bytes &body, uint32_t target_crc = 0, bool fix = true) {
    // The header holds the magic, the source size, the target size and a metadata length of zero.
    // The commands follow directly.
    Bytes p = bytes("BPS1") + bps_number(source.size()) + bps_number(target.size()) + bps_number(0) + body;
    // The patch CRC covers everything before it, these two CRCs included, so it has to be appended
    // last. With `fix` false the given target CRC is stored instead of the true one.
    p = p + le32(crc(source)) + le32(fix ? crc(target) : target_crc);
    return p + le32(crc(p));
}

// The length is stored less one above the two action bits, so it must be at least 1. command(0, 4)
// encodes 3 << 2 = 12, the single byte 8C. Actions 0 to 3 are source read, target read, source
// copy and target copy.
Bytes command(int action, uint64_t length) { return bps_number((length - 1) << 2 | uint64_t(action)); }
// The sign sits in the lowest bit below the magnitude: offset(-6) encodes 6 * 2 + 1 = 13.
Bytes offset(int64_t delta) { return bps_number(uint64_t(delta < 0 ? -delta : delta) << 1 | (delta < 0 ? 1 : 0)); }

TEST(RomPatchTest, FormatDetection) {
    // The BPS magic is four bytes and the other two are five, so "PATC" matches nothing although
    // it is as long as "BPS1".
    struct Case {
        std::string text;
        int want;
    } cases[] = {{"PATCH", 1}, {"IPS32", 2}, {"BPS1", 3}, {"BPS1xx", 3}, {"PATC", 0}, {"PAT", 0}, {"UPS1", 0}};
    for (const Case &c : cases) {
        const Bytes b = bytes(c.text);
        EXPECT_EQ(ips_detect_format(b.data(), b.size()), c.want) << c.text;
    }
    EXPECT_EQ(ips_detect_format(nullptr, 10), 0);
}

TEST(RomPatchTest, IpsAndIps32Records) {
    const Bytes src16(16, 0x11);
    // A record at 0x100 on a 16-byte source leaves a gap of 256 - 16 = 240 zero bytes. Without a
    // marker the patch may end with fewer than three bytes left over, but three or more must form
    // the marker or a whole record.
    struct Case {
        const char *what;
        Bytes source, patch;
        int ok;
        Bytes want;
    } cases[] = {
        {"empty patch copies the source", src16, bytes("PATCHEOF"), 1, src16},
        {"empty patch, empty source", {}, bytes("PATCHEOF"), 1, {}},
        {"data record inside", src16, bytes("PATCH") + record(3, 2, {1, 2}) + bytes("EOF"), 1,
         Bytes{0x11, 0x11, 1, 2} + Bytes(12, 0x11)},
        {"record past the end zero-extends", src16, bytes("PATCH") + record(3, 0x100, {9, 9, 9, 9}) + bytes("EOF"), 1,
         src16 + Bytes(240, 0) + Bytes(4, 9)},
        {"run record", {}, bytes("PATCH") + run(3, 1, 3, 0xAA) + bytes("EOF"), 1, Bytes{0, 0xAA, 0xAA, 0xAA}},
        {"IPS32 with its own marker", src16, bytes("IPS32") + record(4, 0x10, {7}) + bytes("EEOF"), 1,
         src16 + Bytes{7}},
        {"no marker, 0 bytes after", src16, bytes("PATCH") + record(3, 0, {5}), 1, Bytes{5} + Bytes(15, 0x11)},
        {"no marker, 2 bytes after", src16, bytes("PATCH") + record(3, 0, {5}) + Bytes{1, 2}, 1,
         Bytes{5} + Bytes(15, 0x11)},
        {"3 bytes after that are not EOF", src16, bytes("PATCH") + record(3, 0, {5}) + Bytes{1, 2, 3}, 0, {}},
        {"anything after the marker is ignored", src16, bytes("PATCHEOF") + Bytes{1, 2, 3, 4, 5}, 1, src16},
        {"PATCH ending in EEOF", src16, bytes("PATCH") + record(3, 0, {5}) + bytes("EEOF"), 0, {}},
        {"data past the patch's end", src16, bytes("PATCH") + be(0, 3) + be(4, 2) + Bytes{1}, 0, {}},
        {"run without its fill", src16, bytes("PATCH") + be(0, 3) + be(0, 2) + be(3, 2), 0, {}},
        {"too short for a record", src16, bytes("PATCHEO"), 0, {}},
        {"IPS32 too short", src16, bytes("IPS32EEO"), 0, {}},
        {"no magic", src16, bytes("XXXXXEOF"), 0, {}},
    };
    for (const Case &c : cases) {
        const Applied a = apply_patch(c.source, c.patch);
        EXPECT_EQ(a.ok, c.ok) << c.what;
        // `want` counts only for cases that succeed. The others must have left both outputs alone.
        if (c.ok)
            EXPECT_EQ(a.out, c.want) << c.what;
        else
            EXPECT_TRUE(a.untouched) << c.what;
    }
}

TEST(RomPatchTest, OutputsAreCapped) {
    // An IPS32 offset near 4 GiB on a tiny source: refused, nothing allocated.
    const Bytes src(16, 0);
    EXPECT_EQ(apply_patch(src, bytes("IPS32") + record(4, 0xFFFFFF00u, {1}) + bytes("EEOF")).ok, 0);
    // The cap is 16 times the source plus 16 MiB, so 256 + 16,777,216 bytes here. The next check
    // shows the ceiling: a source of 1 TiB still gets only 1 GiB.
    EXPECT_EQ(rom_patch_output_cap(kPatchIps, 16), 16u * 16 + (16u << 20));
    EXPECT_EQ(rom_patch_output_cap(kPatchIps32, size_t(1) << 40), size_t(1) << 30);
    // A BPS target size of 4 GiB.
    Bytes p = bytes("BPS1") + bps_number(src.size()) + bps_number(uint64_t(4) << 30) + bps_number(0) + command(1, 1) +
              Bytes{0};
    // The source size, source CRC and patch CRC are all correct, so none of them can explain the
    // refusal.
    p = p + le32(crc(src)) + le32(0);
    p = p + le32(crc(p));
    EXPECT_EQ(apply_patch(src, p).ok, 0);
}

TEST(RomPatchTest, BpsCommands) {
    const Bytes src = bytes("ABCDEFGH");
    // Copy offsets count from where the previous copy of the same kind ended. In the source copy
    // case +4 reads EFG from 4 to 6 and leaves the position at 7, then -6 moves it to 1 for BC.
    // The target copy starts at the single Q and reads bytes that it has just written itself.
    struct Case {
        const char *what;
        Bytes target, body;
    } cases[] = {
        {"source read", bytes("ABCD"), command(0, 4)},
        {"target read", bytes("xyz"), command(1, 3) + bytes("xyz")},
        {"source copy forward and back", bytes("EFGBC"), command(2, 3) + offset(4) + command(2, 2) + offset(-6)},
        {"target copy repeats the byte just written", bytes("QQQQQ"),
         command(1, 1) + bytes("Q") + command(3, 4) + offset(0)},
        {"mixed", bytes("ABzzAB"), command(0, 2) + command(1, 2) + bytes("zz") + command(3, 2) + offset(0)},
    };
    for (const Case &c : cases) {
        const Applied a = apply_patch(src, bps(src, c.target, c.body));
        EXPECT_EQ(a.ok, 1) << c.what;
        EXPECT_EQ(a.out, c.target) << c.what;
    }
}

TEST(RomPatchTest, BpsFailures) {
    const Bytes src = bytes("ABCDEFGH");
    const Bytes good = bps(src, bytes("ABCD"), command(0, 4));
    Bytes wrong_source = src;
    wrong_source[0] = 'Z';
    Bytes bad_patch_crc = good;
    // The last byte belongs to the patch's own CRC, so the header, the commands and the other two
    // CRCs stay correct.
    bad_patch_crc.back() ^= 1;
    // Cases built by bps() carry correct source and patch CRCs, so those checks cannot hide the
    // fault being tested. The byte 80 left before the footer decodes as one more source read of
    // length 1, after the target is already full. The short patch has 18 bytes, one less than a
    // magic, three one-byte numbers and 12 bytes of CRCs.
    struct Case {
        const char *what;
        Bytes source, patch;
    } cases[] = {
        {"source CRC", wrong_source, good},
        {"patch CRC", src, bad_patch_crc},
        {"target CRC", src, bps(src, bytes("ABCD"), command(0, 4), 0x1234, false)},
        {"source read past the source", src, bps(src, Bytes(9, 'A'), command(0, 9))},
        {"source copy before the start", src, bps(src, bytes("A"), command(2, 1) + offset(-1))},
        {"target copy of unwritten bytes", src, bps(src, bytes("AA"), command(3, 2) + offset(0))},
        {"command longer than the target", src, bps(src, bytes("AB"), command(0, 3))},
        {"bytes left before the footer", src, bps(src, bytes("AB"), command(0, 2) + Bytes{0x80})},
        {"too short", src, bytes("BPS1") + Bytes(14, 0)},
    };
    for (const Case &c : cases) {
        const Applied a = apply_patch(c.source, c.patch);
        EXPECT_EQ(a.ok, 0) << c.what;
        EXPECT_TRUE(a.untouched) << c.what;
    }
    // A source size in the header that differs from the given one.
    Bytes p = bytes("BPS1") + bps_number(3) + bps_number(1) + bps_number(0) + command(1, 1) + bytes("A");
    // The CRC is that of the eight bytes really passed in, so only the header's size of 3 is
    // wrong.
    p = p + le32(crc(src)) + le32(crc(bytes("A")));
    EXPECT_EQ(apply_patch(src, p + le32(crc(p))).ok, 0);
}

}  // namespace
}  // namespace psx_test
