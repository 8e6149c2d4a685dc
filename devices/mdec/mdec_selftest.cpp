// Start-up self-test: the fast IDCT and colour paths must reproduce the
// general arithmetic exactly, or the decoder would draw different movies on
// different hosts.
#include <cstring>

#include "devices/mdec/mdec.h"
#include "devices/mdec/mdec_idct.h"
#include "devices/mdec/mdec_state.h"
#include "platform/psx_log.h"

namespace {

// Fixed seeds: the test is the same on every start.
constexpr uint32_t kIdctSeed = 0x4D444543;
constexpr uint32_t kColourSeed = 0x52474221;

// Advances the caller's state modulo 2^32. Callers use the high bits, since the low bits of such a
// generator repeat after short periods.
uint32_t lcg_next(uint32_t &x) {
    x = x * 1664525u + 1013904223u;
    return x;
}

int8_t random_sample(uint32_t &x) { return static_cast<int8_t>((lcg_next(x) >> 24) - 128); }

bool idct_paths_agree() {
    // Entries are multiples of 256 from -1024 to 1024. Adding 9 before the second remainder keeps
    // a negative j - k in 0..8: k = 1, j = 0 gives 8, hence 1024, while k = 0, j = 1 gives -768,
    // so swapped indices matter.
    int16_t scale[64];
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) scale[k * 8 + j] = static_cast<int16_t>(256 * ((((j - k) % 9) + 9) % 9 - 4));
    uint32_t x = kIdctSeed;
    for (int block = 0; block < 512; ++block) {
        int16_t coef[64] = {};
        // DC values 0 to 700 with all else zero take the DC-only route of mdec_idct_fast, block 0
        // being entirely zero. Later blocks draw every coefficient from the full int16_t range.
        if (block < 8) {
            coef[0] = static_cast<int16_t>(100 * block);
        } else {
            for (int16_t &c : coef) c = static_cast<int16_t>(static_cast<int32_t>(lcg_next(x) >> 16) - 0x8000);
        }
        int8_t fast[64], general[64];
        // Called through the pointer, so the form actually installed for the decoder is the one
        // tested.
        g_mdec_idct(coef, scale, fast);
        mdec_idct_general(coef, scale, general);
        if (std::memcmp(fast, general, sizeof fast) != 0) {
            psx_log(PSX_LOG_CORE, "mdec: self-test: fast IDCT differs from the general one at block %d", block);
            return false;
        }
    }
    return true;
}

bool colour_paths_agree() {
    uint32_t x = kColourSeed;
    // 256 rows with the +128 bias, then 64 with signed output.
    for (int row = 0; row < 256 + 64; ++row) {
        const bool is_signed = row >= 256;
        int8_t y[8], cr[8], cb[8];
        for (int i = 0; i < 8; ++i) {
            y[i] = random_sample(x);
            cr[i] = random_sample(x);
            cb[i] = random_sample(x);
        }
        uint8_t fast[24], general[24];
        g_mdec_rgb24_row(y, cr, cb, is_signed, fast);
        for (int i = 0; i < 8; ++i) mdec_rgb24_pixel(y[i], cr[i], cb[i], is_signed, general + 3 * i);
        if (std::memcmp(fast, general, sizeof fast) != 0) {
            psx_log(PSX_LOG_CORE, "mdec: self-test: fast colour conversion differs at row %d", row);
            return false;
        }
    }
    return true;
}

}  // namespace

// A failed IDCT comparison skips the colour test, so at most one message is logged.
int mdec_self_test() { return idct_paths_agree() && colour_paths_agree(); }
