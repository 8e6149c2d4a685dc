#include "disc/cdrom/cd_sector.h"

#include <array>
#include <cstring>

const uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

constexpr std::array<uint32_t, 256> make_edc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ ((c & 1) ? 0xD8018001u : 0);
        t[i] = c;
    }
    return t;
}
constexpr auto s_edc_table = make_edc_table();

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1: multiplication by alpha, and division by alpha + 1.
struct GfTables {
    std::array<uint8_t, 256> mul2{}, div3{};
};
constexpr GfTables make_gf() {
    GfTables g;
    for (int i = 0; i < 256; i++) g.mul2[i] = uint8_t((i << 1) ^ ((i & 0x80) ? 0x11D : 0));
    for (int i = 0; i < 256; i++) g.div3[uint8_t(i ^ g.mul2[i])] = uint8_t(i);
    return g;
}
constexpr GfTables s_gf = make_gf();

// The parity covers the 2,340 bytes from offset 12 as two interleaved planes
// of vectors: P 86 vectors of 24 words (every 86th byte), Q 52 diagonals of 43
// words (P's parity included). Vector v's word i sits at
// ((v / 2) * major step + v % 2 + i * minor step) mod (vectors * words).
constexpr int kPVectors = 86, kPWords = 24, kQVectors = 52, kQWords = 43;

// Q's words by row: row i holds word i of each of the 52 diagonals.
using QIndex = std::array<std::array<uint16_t, kQVectors>, kQWords>;
constexpr QIndex make_q_index() {
    QIndex q{};
    for (int i = 0; i < kQWords; i++)
        for (int v = 0; v < kQVectors; v++) q[i][v] = uint16_t(((v / 2) * 86 + v % 2 + i * 88) % (kQVectors * kQWords));
    return q;
}
constexpr QIndex s_q_index = make_q_index();

// Sixteen byte lanes, one vector each: the rows below run 16 vectors at a time.
typedef uint8_t Lanes __attribute__((vector_size(16)));
typedef int8_t SignedLanes __attribute__((vector_size(16)));

constexpr int lanes_for(int n) { return (n + 15) / 16; }

// One row of words into the running sums of all vectors at once:
// a = (a + word) * alpha, b = b + word. `row` may hold more bytes than there
// are vectors; the lanes past them are never read out.
template <int N>
inline void parity_row(Lanes (&a)[lanes_for(N)], Lanes (&b)[lanes_for(N)], const uint8_t *row) {
    for (int k = 0; k < lanes_for(N); k++) {
        Lanes w;
        std::memcpy(&w, row + 16 * k, sizeof w);
        const Lanes x = a[k] ^ w;
        const Lanes carry = Lanes((SignedLanes)x < 0);  // 0xFF where the top bit is set
        a[k] = (x + x) ^ (carry & 0x1D);
        b[k] ^= w;
    }
}

template <int N>
inline void parity_out(const Lanes (&a)[lanes_for(N)], const Lanes (&b)[lanes_for(N)], uint8_t *out) {
    uint8_t sa[16 * lanes_for(N)], sb[16 * lanes_for(N)];
    std::memcpy(sa, a, sizeof sa);
    std::memcpy(sb, b, sizeof sb);
    for (int v = 0; v < N; v++) {
        const uint8_t p = s_gf.div3[uint8_t(s_gf.mul2[sa[v]] ^ sb[v])];
        out[v] = p;
        out[v + N] = uint8_t(p ^ sb[v]);
    }
}

// Parity into `out` (276 bytes) for the sector's bytes 12..2075, header rule applied.
void compute_parity(const uint8_t *sector, uint8_t *out) {
    uint8_t work[kCdRawSectorBytes];
    std::memcpy(work, sector, 2076);
    if (sector[15] == 0x02) std::memset(work + 12, 0, 4);
    const uint8_t *base = work + 12;
    {
        // P's rows lie back to back (the last one's spare lanes read Q's area).
        Lanes a[lanes_for(kPVectors)] = {}, b[lanes_for(kPVectors)] = {};
        for (int i = 0; i < kPWords; i++) parity_row<kPVectors>(a, b, base + i * kPVectors);
        parity_out<kPVectors>(a, b, work + 2076);
    }
    Lanes a[lanes_for(kQVectors)] = {}, b[lanes_for(kQVectors)] = {};
    uint8_t row[16 * lanes_for(kQVectors)] = {};
    for (int i = 0; i < kQWords; i++) {
        for (int v = 0; v < kQVectors; v++) row[v] = base[s_q_index[i][v]];
        parity_row<kQVectors>(a, b, row);
    }
    parity_out<kQVectors>(a, b, work + 2248);
    std::memcpy(out, work + 2076, 276);
}

uint8_t bcd(uint32_t n) { return uint8_t(((n / 10) << 4) | (n % 10)); }

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

uint32_t cd_sector_edc(const uint8_t *data, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; i++) crc = (crc >> 8) ^ s_edc_table[(crc ^ data[i]) & 0xFF];
    return crc;
}

void cd_sector_generate_ecc(uint8_t *sector) { compute_parity(sector, sector + 2076); }

bool cd_sector_ecc_valid(const uint8_t *sector) {
    uint8_t parity[276];
    compute_parity(sector, parity);
    return std::memcmp(parity, sector + 2076, 276) == 0;
}

void cd_sector_write_header(uint8_t *sector, uint32_t lba, uint8_t mode) {
    std::memcpy(sector, kCdSync, 12);
    uint32_t a = lba + 150;
    sector[12] = bcd(a / 4500);
    sector[13] = bcd(a / 75 % 60);
    sector[14] = bcd(a % 75);
    sector[15] = mode;
}

void cd_sector_make_mode2_form1(uint8_t *sector, uint32_t lba, const uint8_t subheader[4], const uint8_t *user) {
    std::memset(sector, 0, kCdRawSectorBytes);
    cd_sector_write_header(sector, lba, 2);
    std::memcpy(sector + 16, subheader, 4);
    std::memcpy(sector + 20, subheader, 4);
    std::memcpy(sector + 24, user, kCdForm1UserBytes);
    put_le32(sector + 2072, cd_sector_edc(sector + 16, 2056));
    cd_sector_generate_ecc(sector);
}

void cd_sector_make_mode2_form2(uint8_t *sector, uint32_t lba, const uint8_t subheader[4], const uint8_t *user) {
    std::memset(sector, 0, kCdRawSectorBytes);
    cd_sector_write_header(sector, lba, 2);
    std::memcpy(sector + 16, subheader, 4);
    std::memcpy(sector + 20, subheader, 4);
    std::memcpy(sector + 24, user, kCdForm2UserBytes);
    put_le32(sector + 2348, cd_sector_edc(sector + 16, 2332));
}

bool cd_sector_form1_valid(const uint8_t *sector) {
    if (std::memcmp(sector, kCdSync, 12) != 0 || sector[15] != 2 || (sector[18] & 0x20)) return false;
    uint8_t edc[4];
    put_le32(edc, cd_sector_edc(sector + 16, 2056));
    return std::memcmp(edc, sector + 2072, 4) == 0 && cd_sector_ecc_valid(sector);
}
