// MDEC command protocol, registers, DMA ends and movie detection.
#include "devices/mdec/mdec.h"

#include <cstdlib>
#include <cstring>

#include "devices/mdec/mdec_idct.h"
#include "devices/mdec/mdec_state.h"
#include "runtime/cycles/psx_clock.h"

// Collects command words and their parameters, runs the finished command and hands out decoded
// bytes. Register writes and DMA input both end in write_data: the first word starts a command,
// later words fill params, and the word that completes them runs the command within the same call.
// mdec_decode supplies the output that mdec_dma_read_word drains. Everything shares the mdec
// state, and the status bits and DMA readiness are worked out from its counters, so those counters
// must stay consistent.
MdecState mdec;
int64_t mdec_last_color_decode_cycle = kMdecNeverDecoded;

const uint8_t zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

namespace {

// Both follow from a clock of 33,868,800 cycles a second.
constexpr uint32_t kCyclesPer10Ms = 338688;
constexpr uint32_t kCyclesPer5Ms = 169344;

bool output_pending() { return mdec.out_pos < mdec.out_len; }
// False for a busy command that has all its parameters, which tells collecting apart from running.
bool params_missing() { return mdec.busy && mdec.param_count < mdec.param_expected; }

// Leaves out_pos and out_len alone, so output from the command can still be read.
void finish_command() {
    mdec.busy = 0;
    mdec.param_expected = 0;
    mdec.param_count = 0;
}

void run_command() {
    const uint16_t *p = mdec.params;
    switch (mdec.command >> 29) {
        case 1: mdec_decode(); break;
        case 2:
            // Byte k of the tables is the low byte of halfword k/2 for even k.
            for (int k = 0; k < 64; ++k) mdec.quant_luma[k] = static_cast<uint8_t>(p[k / 2] >> (8 * (k & 1)));
            // Without bit 0 the command carries one table, and the luma values just set serve for
            // chroma too, so luma must be filled first.
            for (int k = 0; k < 64; ++k)
                mdec.quant_chroma[k] =
                    (mdec.command & 1) ? static_cast<uint8_t>(p[32 + k / 2] >> (8 * (k & 1))) : mdec.quant_luma[k];
            break;
        case 3:
            // Stores the matrix transposed and drops the low three bits: parameter 10 goes to 2 *
            // 8 + 1 = 17. The inner cast makes the shift keep the sign.
            for (int i = 0; i < 64; ++i)
                mdec.scale[(i & 7) * 8 + (i >> 3)] = static_cast<int16_t>(static_cast<int16_t>(p[i]) >> 3);
            break;
        default: break;
    }
    finish_command();
}

void start_command(uint32_t word) {
    mdec.command = word;
    mdec.current_block = 4;
    mdec.busy = 1;
    mdec.param_count = 0;
    mdec.out_bit15 = (word >> 25) & 1;
    mdec.out_signed = (word >> 26) & 1;
    mdec.out_depth = (word >> 27) & 3;
    // Counts are in halfwords, two to a word: one table of 64 bytes is 32 halfwords, two tables
    // are 64.
    switch (word >> 29) {
        case 1: mdec.param_expected = 2 * (word & 0xFFFF); break;
        case 2: mdec.param_expected = (word & 1) ? 64 : 32; break;
        case 3: mdec.param_expected = 64; break;
        default: mdec.param_expected = 0; break;
    }
    if (mdec.param_expected == 0 || !mdec_grow(reinterpret_cast<void **>(&mdec.params), &mdec.params_alloc,
                                               mdec.param_expected, kMdecParamAllocStart, sizeof(uint16_t)))
        finish_command();  // nothing to collect (or no room): the command is over
}

void write_data(uint32_t word) {
    if (!mdec.busy) {
        start_command(word);
        return;
    }
    mdec.params[mdec.param_count++] = static_cast<uint16_t>(word);
    // The low half comes first; the check keeps the high half from going past the expected count.
    if (mdec.param_count < mdec.param_expected) mdec.params[mdec.param_count++] = static_cast<uint16_t>(word >> 16);
    if (mdec.param_count >= mdec.param_expected) run_command();
}

uint32_t status_word() {
    // Gives the words still to come minus one: 64 missing halfwords read as 31, the last two as 0,
    // and 0xFFFF means none are awaited.
    const uint32_t r = params_missing() ? ((mdec.param_expected - mdec.param_count + 1) >> 1) - 1 : 0xFFFF;
    uint32_t s = (mdec.current_block & 7u) << 16 | uint32_t{mdec.out_bit15} << 23 | uint32_t{mdec.out_signed} << 24 |
                 (mdec.out_depth & 3u) << 25 | (r & 0xFFFF);
    const bool pending = output_pending();
    if (!pending) s |= 1u << 31;
    if (pending || (mdec.busy && !params_missing())) s |= 1u << 30;
    if (mdec.busy) s |= 1u << 29;
    // Same condition as mdec_dma_write_ready, with the enable bit added.
    if (mdec.dma_in_enable && !pending && (params_missing() || !mdec.busy)) s |= 1u << 28;
    if (mdec.dma_out_enable && pending) s |= 1u << 27;
    return s;
}

}  // namespace

// Doubles the capacity until it fits: a start of 1024 and a need of 5000 give 8192. start must not
// be 0, or doubling would never get there. On failure the old buffer and its size stay valid.
int mdec_grow(void **buf, uint32_t *alloc, uint32_t need, uint32_t start, uint32_t elem_size) {
    if (need <= *alloc && *buf) return 1;
    uint64_t size = *alloc ? *alloc : start;
    while (size < need) size *= 2;
    void *p = realloc(*buf, static_cast<size_t>(size) * elem_size);
    if (!p) return 0;
    *buf = p;
    *alloc = static_cast<uint32_t>(size);
    return 1;
}

// Drops the running command, unread output and DMA enables, but keeps the allocated buffers, both
// quantiser tables and the matrix.
void mdec_reset_fields() {
    MdecState keep = mdec;
    std::memset(&mdec, 0, sizeof mdec);
    mdec.params = keep.params;
    mdec.params_alloc = keep.params_alloc;
    mdec.out_buf = keep.out_buf;
    mdec.out_alloc = keep.out_alloc;
    std::memcpy(mdec.quant_luma, keep.quant_luma, sizeof mdec.quant_luma);
    std::memcpy(mdec.quant_chroma, keep.quant_chroma, sizeof mdec.quant_chroma);
    std::memcpy(mdec.scale, keep.scale, sizeof mdec.scale);
    mdec.out_depth = 3;
    mdec.current_block = 4;
}

namespace {

// The paths the self-test last passed. The test is the same on every start,
// so a power-on with the same paths (a fuzz target powers on for each input)
// does not run it again; paths put in their place are tested.
MdecIdctFn s_tested_idct = nullptr;
MdecRgbRowFn s_tested_rgb24_row = nullptr;

void self_test_once() {
    if (g_mdec_idct == s_tested_idct && g_mdec_rgb24_row == s_tested_rgb24_row) return;
    if (!mdec_self_test()) abort();
    s_tested_idct = g_mdec_idct;
    s_tested_rgb24_row = g_mdec_rgb24_row;
}

}  // namespace

void mdec_init() {
    // Freed before the memset wipes the pointers; mdec_grow allocates again when needed.
    free(mdec.params);
    free(mdec.out_buf);
    std::memset(&mdec, 0, sizeof mdec);
    mdec_debug_clear();
    g_mdec_decode_count = 0;
    mdec.out_depth = 3;
    mdec.current_block = 4;
    std::memset(mdec.quant_luma, 1, sizeof mdec.quant_luma);
    std::memset(mdec.quant_chroma, 1, sizeof mdec.quant_chroma);
    mdec_last_color_decode_cycle = kMdecNeverDecoded;
    // Comes before the assignments below, so they replace whatever the test leaves in those
    // fields.
    self_test_once();
    // The guest loads its own matrix; until then every pixel decodes to 0.
    std::memset(mdec.scale, 0, sizeof mdec.scale);
    mdec.out_signed = 0;
    mdec.out_depth = 3;
}

// Reading the data address takes a word out of the output; other addresses give the status and
// change no counters.
uint32_t mdec_read(uint32_t address) {
    if ((address & 7) == 0) return mdec_dma_read_word();
    mdec.last_status = status_word();
    return mdec.last_status;
}

void mdec_write(uint32_t address, uint32_t value) {
    if ((address & 7) == 0) {
        write_data(value);
        return;
    }
    // The reset also clears the enables, so it has to come before they are taken from the same
    // value.
    if (value & 0x80000000u) mdec_reset_fields();
    mdec.dma_out_enable = (value >> 29) & 1;
    mdec.dma_in_enable = (value >> 30) & 1;
}

int mdec_dma_write_ready() {
    if (output_pending()) return 0;
    if (!mdec.busy) return 1;
    return params_missing();
}

// Tells how many words can be written until the command runs: 32 for 64 missing halfwords, or 1
// when idle, for the command word itself.
uint32_t mdec_dma_write_words_to_run() {
    if (!mdec_dma_write_ready()) return 0;
    // Each word gives two parameter halfwords (the last may give one).
    return mdec.busy ? (mdec.param_expected - mdec.param_count + 1) / 2 : 1;
}

void mdec_dma_write_word(uint32_t word) { write_data(word); }

// Stops as soon as a command leaves output to read, so the return value may be below count and the
// caller must keep the rest.
uint32_t mdec_dma_write_words(const uint8_t *words, uint32_t count) {
    uint32_t n = 0;
    for (; n < count && !output_pending(); ++n) {
        const uint8_t *w = words + 4 * n;
        write_data(w[0] | uint32_t{w[1]} << 8 | uint32_t{w[2]} << 16 | uint32_t{w[3]} << 24);
    }
    return n;
}

int mdec_dma_read_ready() { return output_pending(); }

uint32_t mdec_dma_read_words_left() { return output_pending() ? (mdec.out_len - mdec.out_pos + 3) / 4 : 0; }

uint32_t mdec_dma_read_word() {
    if (!output_pending()) {
        ++mdec.out_underflows;
        return 0;
    }
    uint32_t word = 0;
    // A last word with fewer than four bytes left has zeros in its upper bytes.
    for (int i = 0; i < 4 && mdec.out_pos < mdec.out_len; ++i)
        word |= uint32_t{mdec.out_buf[mdec.out_pos++]} << (8 * i);
    ++mdec.out_words_read;
    // Emptying the output lets mdec_dma_write_ready accept input again.
    if (mdec.out_pos >= mdec.out_len) mdec.out_len = mdec.out_pos = 0;
    return word;
}

// Checks before each read, so running out ends the loop without counting an underflow.
uint32_t mdec_dma_read_words(uint32_t *out, uint32_t count) {
    uint32_t n = 0;
    for (; n < count && output_pending(); ++n) out[n] = mdec_dma_read_word();
    return n;
}

// The window is n times 10 ms plus 5 ms, end included: n = 3 allows 3 * 338688 + 169344 = 1185408
// cycles, or 35 ms.
int mdec_recently_active(uint32_t n) {
    const int64_t now = static_cast<int64_t>(psx_cycle_count);
    // "Never" is a cycle just before boot; it must not read as a decode right after boot.
    if (mdec_last_color_decode_cycle == kMdecNeverDecoded || now < mdec_last_color_decode_cycle) return 0;
    return now - mdec_last_color_decode_cycle <= int64_t{n} * kCyclesPer10Ms + kCyclesPer5Ms;
}

// Returns -1 when there was no colour decode or its mark lies ahead of the clock, so a real age is
// never negative.
int64_t mdec_color_age_cycles() {
    const int64_t now = static_cast<int64_t>(psx_cycle_count);
    if (mdec_last_color_decode_cycle == kMdecNeverDecoded || mdec_last_color_decode_cycle > now) return -1;
    return now - mdec_last_color_decode_cycle;
}
