#pragma once
// MDEC movie decoder: command and parameter port, decoded pixels back out,
// status word, DMA channels 0 (in) and 1 (out), and its snapshot. Commands
// run completely when their last parameter arrives; the decoder has no timing
// of its own. Emulation thread only.
#include <cstddef>
#include <cstdint>

// Resets everything and runs the start-up self-test of the fast pixel paths
// (aborts the process when they disagree with the general arithmetic).
void mdec_init();
// The self-test alone: 1 when the fast paths agree, else 0 (a message is logged).
int mdec_self_test();

// 0x1F801820 (data) and 0x1F801824 (control / status).
uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

// DMA channel 0 (input).
int mdec_dma_write_ready();
// Words channel 0 gives up to and with the next one that starts or runs a
// command (a command word, or the last parameter of the command collecting
// them); 0 while the decoder takes none.
uint32_t mdec_dma_write_words_to_run();
void mdec_dma_write_word(uint32_t word);
// Hands `count` little-endian words straight from RAM; returns how many the
// decoder took (it stops while decoded output is waiting to be read).
uint32_t mdec_dma_write_words(const uint8_t *words, uint32_t count);
// DMA channel 1 (output).
int mdec_dma_read_ready();
// Words channel 1 reads before the decoded output runs out (0: none waits).
uint32_t mdec_dma_read_words_left();
uint32_t mdec_dma_read_word();
uint32_t mdec_dma_read_words(uint32_t *out, uint32_t count);
void mdec_debug_dma_in_start(uint32_t addr);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_start(uint32_t addr);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words);

// Movie detection: decode commands run, and whether colour data was decoded
// within the last n x 10 ms (+ 5 ms) of guest time.
uint32_t mdec_get_decode_count();
int mdec_recently_active(uint32_t n);
// Cycles since the last colour decode, or -1 when there was none.
int64_t mdec_color_age_cycles();

struct MdecDebugState {
    uint32_t command, param_expected, param_count, out_len, out_pos;
    uint8_t out_depth, out_signed, out_bit15, busy, reserved, dma_in_enable, dma_out_enable;
    uint32_t last_status, units_done, blocks_started, decode_result, halfwords_consumed, halfwords_at_start;
    uint32_t dma_in_words, out_words_read, out_underflows;
};
void mdec_debug_get_state(MdecDebugState *out);

// Debug event ring (nothing records into it in this system).
struct MdecTraceEvent {
    uint64_t seq;
    uint32_t frame, kind, value, command;
    uint32_t input_count, expected_halfwords, output_size, output_pos;
    uint32_t macroblocks, blocks, stop_reason, underruns;
};
uint64_t mdec_debug_get_event_total();
uint32_t mdec_debug_copy_events(uint64_t from, uint64_t to, MdecTraceEvent *out, uint32_t max);
void mdec_debug_clear();

// Snapshot: fixed little-endian record plus pending parameters and output.
uint32_t mdec_snapshot_bytes();
// Returns the bytes written (0 for a null buffer).
uint32_t mdec_snapshot_write(uint8_t *buffer);
// Non-zero on success; a bad record (its length not exactly the fixed part plus
// the halfwords and bytes it announces, or a state the decoder cannot continue
// from) changes nothing.
int mdec_snapshot_read(const uint8_t *buffer, size_t length);
// " name value" text of the fixed part of the live record.
int mdec_snapshot_dump(char *text, int size);
