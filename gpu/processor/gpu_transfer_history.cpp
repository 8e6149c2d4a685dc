// Diagnostic history of the first CPU<->VRAM transfer commands, for the debug
// server: who started them and their first data words.
#include "diagnostics/debug_hooks.h"
#include "gpu/processor/gpu_gp0_diag.h"
#include "gpu/processor/gpu_state.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"

#include <cstring>

namespace {

// Both histories keep the earliest transfers, not the latest: once a table is full, new transfers
// go unrecorded until gpu_vram_transfer history is reset.
constexpr int kA0Cap = 128;
constexpr int kC0Cap = 32;
GpuA0Record a0_history[kA0Cap];
// Shares its index with a0_history, as a0_src does, so the three must be filled together.
uint32_t a0_extra[kA0Cap][10];
int32_t a0_src[kA0Cap];
int a0_count;
bool a0_recording;  // the running CPU-to-VRAM transfer has a record
GpuC0Record c0_history_fwd[kC0Cap];
int c0_count;
bool c0_recording;

// Guest RAM word at a KUSEG/KSEG address, 0 outside RAM.
uint32_t ram_word(uint32_t addr) {
    // Dropping the top three bits folds the segments together, and RAM answers four times over in
    // the first 8 MB. For 0x80212346, phys is 0x212346 and off is 0x12344: the mirror is folded
    // and the address rounded down to a word.
    uint32_t phys = addr & 0x1FFFFFFF;
    if (phys >= 0x800000) return 0;
    uint32_t off = phys & 0x1FFFFC;
    uint32_t w;
    memcpy(&w, &ram[off], 4);
    return w;
}

}  // namespace

void gp0_diag_note_cpu_to_vram_start() {
    // Decided afresh at each start, so that once the table is full the words of later transfers
    // are not added to the last record.
    a0_recording = a0_count < kA0Cap;
    if (!a0_recording) return;
    int i = a0_count++;
    GpuA0Record &r = a0_history[i];
    r = GpuA0Record{};
    r.x = g_gpu.vram_write_x;
    r.y = g_gpu.vram_write_y;
    r.w = g_gpu.vram_write_w;
    r.h = g_gpu.vram_write_h;
    r.func = g_debug_current_func_addr;
    r.frame = (uint32_t)s_frame_count;
    a0_src[i] = g_gpu.gp0_cmd_source_addr;
    memset(a0_extra[i], 0, sizeof a0_extra[i]);
    if (const CPUState *cpu = debug_cpu_ptr) {
        // By the MIPS calling convention r4 to r7 hold the arguments, r29 the stack pointer and
        // r31 the return address.
        for (int k = 0; k < 4; k++) r.regs[k] = cpu->r[4 + k];
        r.regs[4] = cpu->r[29];
        r.regs[5] = cpu->r[31];
        r.s1 = cpu->r[17];
        r.s2 = cpu->r[18];
        // Treats the first argument as a pointer; if it is not one into RAM, zeros are stored.
        for (int k = 0; k < 10; k++) a0_extra[i][k] = ram_word(cpu->r[4] + 4u * k);
    }
}

void gp0_diag_note_cpu_to_vram_word(uint32_t word) {
    if (!a0_recording) return;
    GpuA0Record &r = a0_history[a0_count - 1];
    // Only the first four words are kept, but data_count goes on counting, so readers must cap it
    // at 4 before indexing data.
    if (r.data_count < 4) r.data[r.data_count] = word;
    r.data_count++;
}

void gp0_diag_note_vram_to_cpu_start() {
    c0_recording = c0_count < kC0Cap;
    if (!c0_recording) return;
    GpuC0Record &r = c0_history_fwd[c0_count++];
    r = GpuC0Record{};
    r.x = g_gpu.vram_read_x;
    r.y = g_gpu.vram_read_y;
    r.w = g_gpu.vram_read_w;
    r.h = g_gpu.vram_read_h;
    r.func = g_debug_current_func_addr;
    if (const CPUState *cpu = debug_cpu_ptr) {
        r.pc = cpu->pc;
        r.ra = cpu->r[31];
        r.sp = cpu->r[29];
        r.s1 = cpu->r[17];
    }
}

void gp0_diag_note_gpuread(uint32_t word) {
    // The flag stays set until the next start or reset, so each word noted in between goes to the
    // latest record.
    if (!c0_recording) return;
    GpuC0Record &r = c0_history_fwd[c0_count - 1];
    if (r.data_count < 4) r.data[r.data_count] = word;
    r.data_count++;
}

// Old entries stay in place: the getters are bounded by the counts, and a start blanks its slot
// before filling it.
void gp0_diag_reset_transfer_history() {
    a0_count = c0_count = 0;
    a0_recording = c0_recording = false;
}

int gpu_get_a0_count() { return a0_count; }
const GpuA0Record *gpu_get_a0_history(int i) { return i >= 0 && i < a0_count ? &a0_history[i] : nullptr; }
const uint32_t *gpu_get_a0_extra(int i) { return i >= 0 && i < a0_count ? a0_extra[i] : nullptr; }
int32_t gpu_get_a0_src(int i) { return i >= 0 && i < a0_count ? a0_src[i] : -1; }
int gpu_get_c0_count() { return c0_count; }
const GpuC0Record *gpu_get_c0_history(int i) { return i >= 0 && i < c0_count ? &c0_history_fwd[i] : nullptr; }
