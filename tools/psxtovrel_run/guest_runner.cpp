#include "tools/psxtovrel_run/guest_runner.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstring>

#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/ps1_exe_parser.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram.h"
#include "runtime/dma.h"
#include "runtime/dirty_ram_dispatch.h"
#include "runtime/dirty_ram_interp_internal.h"
#include "runtime/interrupts.h"
#include "runtime/io_registers.h"
#include "runtime/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_icache.h"
#include "runtime/timers.h"

namespace {

CPUState s_ctx;
uint64_t s_vblanks;
uint64_t s_vblank_limit;
const GuestVblankHook *s_hook;
std::jmp_buf s_stop;
std::vector<int16_t> s_audio;  // interleaved stereo at 44,100 Hz
uint64_t s_audio_frames;

// The SPU makes one stereo frame every 768 CPU cycles; it is drawn up to the
// guest's present time at each VBlank, so the sound never depends on the host.
void render_audio_to_now() {
    const uint64_t due = psx_cycle_count / 768;
    int16_t chunk[SPU_MAX_RENDER_FRAMES * 2];
    while (s_audio_frames < due) {
        const int n = (int)std::min<uint64_t>(due - s_audio_frames, SPU_MAX_RENDER_FRAMES);
        spu_render(chunk, n);
        s_audio.insert(s_audio.end(), chunk, chunk + 2 * n);
        s_audio_frames += n;
    }
}

void reset_machine() {
    std::memset(&s_ctx, 0, sizeof s_ctx);
    psx_cpu_bind_bus(&s_ctx);
    std::memset(ram, 0, PSX_RAM_SIZE);
    std::memset(scratchpad, 0, PSX_SCRATCHPAD_SIZE);
    dirty_ram_reset_for_boot();
    psx_cycles_reset_for_boot();
    psx_io_reset();
    interrupts_init();
    timers_init();
    dma_init();
    gpu_init();
    spu_init();
    sio_init();
    sio_connect_pad(0);  // a digital pad in port 1, nothing pressed
    mdec_init();
    psx_icache_reset();
    psx_cycles_resync_after_restore(&s_ctx);
    s_audio.clear();
    s_audio_frames = psx_cycle_count / 768;
}

// The escape out of the guest at the last VBlank crosses the interpreter and
// the device service: nothing with a destructor lives in those frames.
void on_vblank() {
    ++s_vblanks;
    render_audio_to_now();
    if (s_hook && *s_hook) (*s_hook)(s_vblanks);
    if (s_vblanks >= s_vblank_limit) std::longjmp(s_stop, 1);
}

}  // namespace

bool guest_runner_load(const std::string &exe_path, std::string &error) {
    auto exe = PSXTovrel::PS1ExeParser::parse_file(exe_path, error);
    if (!exe) return false;
    const PSXTovrel::PS1ExeHeader &h = exe->header;
    reset_machine();
    std::memcpy(ram + (h.t_addr & 0x1FFFFF), exe->text.data(), exe->text.size());
    if (h.b_size) std::memset(ram + (h.b_addr & 0x1FFFFF), 0, h.b_size);
    // The program's text runs through the interpreter: no translation exists for it.
    dirty_ram_mark_executable_range(h.t_addr & 0x1FFFFF, (uint32_t)exe->text.size());
    s_ctx.pc = h.pc0;
    s_ctx.r[28] = h.gp0;
    if (h.s_addr) s_ctx.r[29] = s_ctx.r[30] = h.s_addr + h.s_size;
    return true;
}

const std::vector<int16_t> &guest_runner_audio() { return s_audio; }

GuestRunFigures guest_runner_run(uint64_t vblanks, const GuestVblankHook &hook) {
    GuestRunFigures f;
    s_vblanks = 0;
    s_vblank_limit = vblanks;
    s_hook = &hook;
    const uint64_t cycles0 = psx_cycle_count;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    const auto t0 = std::chrono::steady_clock::now();
    gpu_set_vblank_callback(on_vblank);
    if (vblanks) {
        if (setjmp(s_stop) == 0) {
            while (s_ctx.pc != 0 && dirty_ram_dispatch(&s_ctx, s_ctx.pc, 0)) {
            }
            f.program_ended = s_ctx.pc == 0;
        }
    }
    gpu_set_vblank_callback(nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    s_hook = nullptr;
    f.vblanks = s_vblanks;
    f.guest_cycles = psx_cycle_count - cycles0;
    f.guest_instructions = g_dirty_ram_insns_run - insns0;
    f.host_seconds = std::chrono::duration<double>(t1 - t0).count();
    return f;
}
