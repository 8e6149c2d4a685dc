/*
 * Checks the routines that build and validate raw 2,352-byte CD sectors against known bytes. Each
 * sector test fills the user data with one fixed pattern, has the checksum and parity computed,
 * and compares a few bytes at the fixed offsets where each field starts. Flipping single bits
 * afterwards shows which areas the validity checks cover. The order of building matters: the
 * parity covers the stored checksum, so the checksum has to be in place first.
 */
#include "disc/cdrom/cd_sector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Byte i is 37 * i + 11 modulo 256: 11, 48, 85 and so on. The expected checksum and parity bytes
// below hold for this pattern only.
std::vector<uint8_t> vector_user(size_t n) {
    std::vector<uint8_t> u(n);
    for (size_t i = 0; i < n; i++) u[i] = uint8_t(37 * i + 11);
    return u;
}

// Compares just as many bytes as the list holds, so p must have at least that many readable.
bool bytes_are(const uint8_t *p, std::initializer_list<uint8_t> expect) {
    return std::equal(expect.begin(), expect.end(), p);
}

}  // namespace

TEST(CdSector, EdcCheckValueAndResidue) {
    EXPECT_EQ(cd_sector_edc(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x6EC2EDC4u);
}

// The measured test vectors of a Mode 2 Form 1 and a Form 2 sector at LBA 0.
TEST(CdSector, Mode2Form1AndForm2MatchReferenceVectors) {
    uint8_t s[2352];
    const uint8_t sub1[4] = {0x00, 0x00, 0x08, 0x00};
    auto user = vector_user(2048);
    cd_sector_make_mode2_form1(s, 0, sub1, user.data());
    EXPECT_TRUE(bytes_are(s + 12, {0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00}));
    EXPECT_TRUE(bytes_are(s + 2072, {0x90, 0xF3, 0x38, 0x5E}));
    EXPECT_TRUE(bytes_are(s + 2076, {0xAE, 0x9D, 0x35, 0x63, 0x08, 0x6E, 0x74, 0x46}));
    EXPECT_TRUE(bytes_are(s + 2248, {0x7C, 0x09, 0x2F, 0xE7, 0x02, 0x8A, 0xB9, 0xC8}));
    EXPECT_TRUE(bytes_are(s + 2344, {0x90, 0xA6, 0xC0, 0x4C, 0x4F, 0xA7, 0x10, 0xA5}));
    EXPECT_TRUE(cd_sector_form1_valid(s));
    // 2,060 bytes are the 8 of the subheader, 2,048 of user data and the 4 of the EDC.
    EXPECT_EQ(cd_sector_edc(s + 16, 2060), 0u);  // data plus stored EDC leaves no residue

    // One position each in the sync pattern, the user data, the stored EDC, the first parity block
    // and the last parity byte.
    for (size_t at : {size_t(0), size_t(30), size_t(2073), size_t(2100), size_t(2351)}) {
        uint8_t bad[2352];
        std::memcpy(bad, s, sizeof bad);
        bad[at] ^= 0x01;
        EXPECT_FALSE(cd_sector_form1_valid(bad)) << at;
    }
    // The address is outside the Mode 2 parity: another LBA keeps the same ECC bytes.
    uint8_t moved[2352];
    cd_sector_make_mode2_form1(moved, 4500, sub1, user.data());
    // 276 bytes run from the start of the parity at 2076 to the sector's end.
    EXPECT_EQ(0, std::memcmp(moved + 2076, s + 2076, 276));

    const uint8_t sub2[4] = {0x01, 0x00, 0x64, 0x01};
    auto user2 = vector_user(2324);
    cd_sector_make_mode2_form2(s, 0, sub2, user2.data());
    EXPECT_TRUE(bytes_are(s + 2348, {0x04, 0x57, 0x41, 0x3E}));
}

TEST(CdSector, Mode1KeepsHeaderInParity) {
    uint8_t s[2352] = {};
    cd_sector_write_header(s, 0, 1);
    auto user = vector_user(2048);
    std::memcpy(s + 16, user.data(), 2048);
    // In Mode 1 the EDC starts at byte 0, so it covers sync, header and data: 16 + 2,048 = 2,064
    // bytes.
    uint32_t edc = cd_sector_edc(s, 2064);
    std::memcpy(s + 2064, &edc, 4);
    cd_sector_generate_ecc(s);
    EXPECT_TRUE(bytes_are(s + 2064, {0x5E, 0x68, 0xD1, 0xE1}));
    EXPECT_TRUE(bytes_are(s + 2076, {0x25, 0xB5, 0x23, 0x6B, 0x32, 0x92, 0x0E, 0xA1}));
    EXPECT_TRUE(bytes_are(s + 2248, {0xD2, 0x75, 0xEE, 0x66, 0x10, 0xD3, 0x76, 0x29}));
    EXPECT_TRUE(bytes_are(s + 2344, {0x11, 0x85, 0xAE, 0x5F, 0x39, 0x5A, 0xC4, 0xCA}));
    EXPECT_TRUE(cd_sector_ecc_valid(s));
    // Byte 13 belongs to the header's address, which Mode 1 parity does cover.
    s[13] ^= 1;
    EXPECT_FALSE(cd_sector_ecc_valid(s));
}
