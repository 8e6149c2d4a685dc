// Diagnostic counters and records of the MDEC: the decode count, the DMA
// word counts and the state record the debug server reads. They change
// nothing the guest sees.
#include "devices/mdec/mdec.h"

#include "devices/mdec/mdec_state.h"

uint32_t g_mdec_decode_count;

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { mdec.dma_in_words += words; }
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

uint32_t mdec_get_decode_count() { return g_mdec_decode_count; }

void mdec_debug_get_state(MdecDebugState *out) {
    *out = MdecDebugState{
        mdec.command,       mdec.param_expected,     mdec.param_count,        mdec.out_len,      mdec.out_pos,
        mdec.out_depth,     mdec.out_signed,         mdec.out_bit15,          mdec.busy,         mdec.reserved,
        mdec.dma_in_enable, mdec.dma_out_enable,     mdec.last_status,        mdec.units_done,   mdec.blocks_started,
        mdec.decode_result, mdec.halfwords_consumed, mdec.halfwords_at_start, mdec.dma_in_words, mdec.out_words_read,
        mdec.out_underflows};
}

// The event ring stays empty: nothing in this system records MDEC events.
uint64_t mdec_debug_get_event_total() { return 0; }
uint32_t mdec_debug_copy_events(uint64_t, uint64_t, MdecTraceEvent *, uint32_t) { return 0; }
void mdec_debug_clear() {}
