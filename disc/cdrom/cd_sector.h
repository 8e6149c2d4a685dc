#pragma once
// Raw 2352-byte CD-ROM sectors (ECMA-130 with the CD-ROM XA Mode 2 forms): sync,
// MSF headers, the EDC and the P/Q Reed-Solomon parity (ECC). Used to build
// sectors and to rebuild the bytes a CHD codec stripped.
#include <cstddef>
#include <cstdint>

constexpr size_t kCdRawSectorBytes = 2352;
constexpr size_t kCdForm1UserBytes = 2048;
constexpr size_t kCdForm2UserBytes = 2324;
// Where a Mode 2 sector's user data starts: after sync, header and subheader.
constexpr size_t kCdMode2UserDataAt = 24;

extern const uint8_t kCdSync[12];

// EDC: CRC-32 with reflected polynomial 0xD8018001, initial 0, no final XOR.
uint32_t cd_sector_edc(const uint8_t *data, size_t size);

// Fills bytes 2076..2351 (P then Q parity) from bytes 12..2075. A mode byte of
// 0x02 means Mode 2: the header counts as zero so parity ignores the address.
void cd_sector_generate_ecc(uint8_t *sector);
// True when the stored P and Q parity equal a recomputation under the same rule.
bool cd_sector_ecc_valid(const uint8_t *sector);

// Writes sync and the header of absolute position `lba` + 150 with `mode`.
void cd_sector_write_header(uint8_t *sector, uint32_t lba, uint8_t mode);

// Whole Mode 2 sectors from a 4-byte subheader (written twice) and user data:
// Form 1 gets EDC and ECC; Form 2 gets its EDC.
void cd_sector_make_mode2_form1(uint8_t *sector, uint32_t lba, const uint8_t subheader[4], const uint8_t *user2048);
void cd_sector_make_mode2_form2(uint8_t *sector, uint32_t lba, const uint8_t subheader[4], const uint8_t *user2324);

// Checks a Mode 2 Form 1 sector: sync, mode byte 2, Form 1 submode, EDC and ECC.
bool cd_sector_form1_valid(const uint8_t *sector);
