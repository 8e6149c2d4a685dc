#pragma once
// MDEC module storage shared by its source files (not for other subsystems).
#include <cstdint>

struct MdecState {
    uint32_t command;
    uint32_t param_expected;  // halfwords the command needs
    uint32_t param_count;     // halfwords received
    uint16_t *params;
    uint32_t params_alloc;  // halfwords
    uint8_t *out_buf;
    uint32_t out_len;  // bytes produced
    uint32_t out_pos;  // bytes already read
    uint32_t out_alloc;
    uint8_t quant_luma[64];  // zigzag order
    uint8_t quant_chroma[64];
    int16_t scale[64];  // IDCT matrix, stored transposed
    uint8_t out_bit15, out_signed, out_depth, current_block, busy, reserved, dma_in_enable, dma_out_enable;
    uint32_t last_status;
    uint32_t units_done, blocks_started, decode_result, halfwords_consumed, halfwords_at_start;
    uint32_t dma_in_words, out_words_read, out_underflows;
};

extern MdecState mdec;
extern uint32_t g_mdec_decode_count;
extern int64_t mdec_last_color_decode_cycle;  // -1000 = never

constexpr int64_t kMdecNeverDecoded = -1000;
constexpr uint32_t kMdecParamAllocStart = 256;  // halfwords
constexpr uint32_t kMdecOutAllocStart = 4096;   // bytes

// Zigzag index to block position (column-major: column * 8 + row).
extern const uint8_t zigzag_to_linear[64];

// Grows a buffer to hold at least `need` elements in power-of-two steps from
// `start`; 0 when the allocation fails (the buffer is then unchanged).
int mdec_grow(void **buf, uint32_t *alloc, uint32_t need, uint32_t start, uint32_t elem_size);
// Runs the decode command on the received parameters.
void mdec_decode();
// Clears the record (buffers and tables kept) and sets the idle defaults.
void mdec_reset_fields();
