/*
 * Takes register and DMA traffic into one global record and answers from preset values. It also
 * receives the audio trace events, whose type and value go to one list and whose argument goes to
 * a second, matched by index.
 */
#include "doubles/devices/spu_double.h"

#include "devices/audio_trace.h"
#include "devices/spu.h"

SpuDouble g_spu_double;

void spu_double_reset() { g_spu_double = SpuDouble{}; }

uint32_t spu_read(uint32_t address) {
    g_spu_double.reads.push_back({address, g_spu_double.read_value});
    return g_spu_double.read_value;
}

void spu_write(uint32_t address, uint32_t value) { g_spu_double.writes.push_back({address, value}); }
uint32_t spu_ctrl_read() { return g_spu_double.ctrl; }
void spu_dma_write(uint32_t word) { g_spu_double.dma_in.push_back(word); }
uint32_t spu_dma_read() { return g_spu_double.dma_out_next++; }

void audio_trace_event(uint32_t type, uint32_t value, uint32_t argument) {
    g_spu_double.trace.push_back({type, value});
    g_spu_double.trace_args.push_back(argument);
}
