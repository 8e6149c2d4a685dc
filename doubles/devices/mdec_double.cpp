/*
 * Plays the device side of MDEC register and DMA traffic from one global record: a test sets the
 * readiness and word budgets, then inspects the logs. Input and output words use up separate
 * budgets, and the ready answers follow from what is left.
 */
#include "doubles/devices/mdec_double.h"

#include <cstring>

#include "devices/mdec.h"

MdecDouble g_mdec_double;

void mdec_double_reset() { g_mdec_double = MdecDouble{}; }

uint32_t mdec_read(uint32_t address) {
    // Only address bit 2 picks the register, so addresses ending in 0 and 4 select entries 0 and
    // 1.
    uint32_t v = g_mdec_double.regs[(address >> 2) & 1];
    g_mdec_double.reads.push_back({address, v});
    return v;
}

void mdec_write(uint32_t address, uint32_t value) {
    g_mdec_double.writes.push_back({address, value});
    g_mdec_double.regs[(address >> 2) & 1] = value;
}

int mdec_dma_write_ready() { return g_mdec_double.write_ready && g_mdec_double.accept_limit > 0; }

void mdec_dma_write_word(uint32_t word) {
    g_mdec_double.dma_in.push_back(word);
    // All ones means no limit, so it is not counted down.
    if (g_mdec_double.accept_limit != 0xFFFFFFFFu) g_mdec_double.accept_limit--;
}

uint32_t mdec_dma_write_words(const uint8_t *words, uint32_t count) {
    g_mdec_double.run_calls++;
    // Fixed before the loop because each word lowers the limit: with a limit of 3 and 8 words
    // offered, 3 are taken, 3 is returned and the ready answer turns to 0.
    uint32_t n = count < g_mdec_double.accept_limit ? count : g_mdec_double.accept_limit;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t w;
        std::memcpy(&w, words + 4 * i, 4);
        mdec_dma_write_word(w);
    }
    return n;
}

int mdec_dma_read_ready() { return g_mdec_double.output_words > 0; }

uint32_t mdec_dma_read_word() {
    if (g_mdec_double.output_words) g_mdec_double.output_words--;
    return g_mdec_double.output_next++;
}

static void note(uint32_t kind, uint32_t addr, uint32_t words) {
    g_mdec_double.debug.push_back({kind, addr});
    g_mdec_double.debug_words.push_back(words);
}

void mdec_debug_dma_in_start(uint32_t addr) { note(0, addr, 0); }
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words) { note(1, addr, words); }
void mdec_debug_dma_out_start(uint32_t addr) { note(2, addr, 0); }
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words) { note(3, addr, words); }
