// VBlank: field toggle, per-frame bookkeeping, IRQ 0 and the host callback,
// which netplay defers to the interrupt safe point.
#include "devices/sio/sio.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/processor/gpu_worker.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/machine/psx_services.h"

static void (*vblank_callback)();
int g_gpu_present_pending;  // declared in gpu/processor/gpu.h
// Set while a flush runs callbacks, so a flush reached from inside one returns at once.
static int s_flushing_present;

void gpu_set_vblank_callback(void (*fn)()) { vblank_callback = fn; }

// Counts VBlanks since the side was last drawn, sticking at 255 instead of wrapping to 0, which
// would read as just drawn.
static void age_side(uint8_t *age, bool drawn) {
    if (drawn) {
        *age = 0;
    } else if (*age != 255) {
        (*age)++;
    }
}

static void split_trace_vblank() {
    split_trace_last = split_trace_this;
    const GpuSplitTrace &t = split_trace_this;
    // Ages measured at another display size say nothing about this one, so both become 255 before
    // this frame is counted; a side drawn in this frame then drops to 0. A zero width leaves the
    // known size alone.
    if (t.display_w != 0 && (t.display_w != split_recent_display_w || t.display_h != split_recent_display_h)) {
        split_recent_left_age = split_recent_right_age = 255;
        split_recent_display_w = t.display_w;
        split_recent_display_h = t.display_h;
    }
    age_side(&split_recent_left_age, t.left_seen);
    age_side(&split_recent_right_age, t.right_seen);
    split_trace_this = GpuSplitTrace{};
}

void gpu_vblank_tick() {
    GpuRegs &g = g_gpu;
    gpu_worker_flush();
    // The field takes the value from before the toggle: with lcf at 0, interlace_field becomes 0
    // and lcf 1.
    int before = g.lcf;
    g.lcf ^= 1;
    if (g.vertical_interlace) g.interlace_field = before;
    gp0_diag_vblank();
    split_trace_vblank();
    g.gpustat_poll_count = 0;
    g_psx_services.mod_runtime_on_vblank();
    sio_oku_card_unstick_pump();
    // Raised ahead of the callback test, so the guest gets its interrupt even with no host
    // callback set.
    psx_irq_raise(0, 0);
    if (!vblank_callback) return;
    if (g_psx_netplay_active) {
        // Several VBlanks before a flush collapse into one owed present.
        if (g_gpu_present_pending <= 0) g_gpu_present_pending = 1;
    } else {
        vblank_callback();
    }
}

// Guest addresses where the game is mid-way through a memory-card sequence
// that a present (and the netplay barrier inside it) must not interrupt.
static bool present_unsafe_pc(uint32_t pc) { return pc == 0x8006CD54u || pc == 0x800768C8u; }

// Runs the presents owed by gpu_vblank_tick. Each early return leaves the count untouched, so a
// later call tries again.
void gpu_vblank_flush_present() {
    if (s_flushing_present || g_gpu_present_pending <= 0) return;
    if (psx_get_in_exception()) return;
    if (g_psx_netplay_active) {
        if (sio_hold_present_for_card()) return;
        // Zero means the source has no address to give, and the next one is asked.
        uint32_t pc = psx_compiled_irq_resume_pc();
        if (!pc) pc = psx_last_irq_check_pc();
        if (!pc) pc = g_psx_services.psx_netplay_rb_sticky_bb_pc();
        if (present_unsafe_pc(pc)) return;
    }
    s_flushing_present = 1;
    if (!vblank_callback) g_gpu_present_pending = 0;
    // The count drops before the call, so a present armed by the callback is kept and run by this
    // same loop. Both conditions are tested again on each pass because the callback may change
    // them.
    while (vblank_callback && g_gpu_present_pending > 0) {
        g_gpu_present_pending--;
        vblank_callback();
    }
    s_flushing_present = 0;
}

void gpu_vblank_clear_deferred_present() {
    g_gpu_present_pending = 0;
    s_flushing_present = 0;
}

int gpu_vblank_present_pending() { return g_gpu_present_pending > 0; }
// Unlike gpu_vblank_clear_deferred_present, keeps the presents still owed.
void gpu_vblank_release_present_flush_guard() { s_flushing_present = 0; }

// Returns the count from before arming, which tells the caller whether a present was already owed.
int gpu_vblank_arm_deferred_present() {
    int previous = g_gpu_present_pending;
    if (g_gpu_present_pending <= 0) g_gpu_present_pending = 1;
    return previous;
}
