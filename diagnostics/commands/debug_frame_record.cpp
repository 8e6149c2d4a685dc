/*
 * Takes a record of the machine once per call of the frame recorder: registers, interrupt and
 * display state, pad and watched memory go into a history ring, then an optional picture with a
 * full VRAM copy, then the running hashes into a fingerprint ring. All three use the same frame
 * number, so the frame counter moves on last. The history must be allocated first, or recording
 * does nothing. The read-record buffer and the picture store are allocated when first needed.
 */
#include "diagnostics/commands/debug_frame_record.h"

#include <cstdlib>
#include <cstring>

#include "devices/sio/sio.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "platform/env/psx_env.h"
#include "platform/lazy_pages.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"

FrameHistoryRecord *s_frame_history;
uint64_t s_history_count;
uint32_t s_snapshot_addrs[kSnapshotSlots];
int32_t s_snapshot_active[kSnapshotSlots];
FingerprintEntry s_fp_ring[kFingerprintRingSize];
uint32_t s_fp_head;
uint64_t s_fp_total;
constexpr uint64_t kFingerprintSeed = 0x14650FB0739D0383ull;
uint64_t g_fp_wr_hash = kFingerprintSeed, g_fp_pc_hash = kFingerprintSeed, g_fp_write_count,
         g_fp_mmio_hash = kFingerprintSeed, g_fp_mmio_count, g_fp_sp_hash = kFingerprintSeed, g_fp_sp_count;
DisplayRingSlot s_disp_ring[kDisplayRingSlots];
// -1 means that no frame is armed for read recording.
int64_t s_rec_frame = -1;
uint32_t s_rec_count, s_rec_overflow;
ReadRecord *s_rec_buf;

namespace {

// Room for the largest picture kept, 640 by 256 at 16 bits, or 327680 bytes. The size clamps in
// the recorder must match it.
constexpr std::size_t kPictureBytes = 640 * 256 * 2;
constexpr std::size_t kVramBytes = 1024 * 512 * 2;
uint8_t *s_disp_store;  // 64 pairs of a picture and a VRAM copy, allocated on first use
// -1 means the environment flag has not been read yet; after the first read the answer is kept.
int s_disp_ring_on = -1;

bool display_ring_on() {
    if (s_disp_ring_on < 0) s_disp_ring_on = psx_env_flag(PsxEnv::PSX_DISPLAY_RING);
    return s_disp_ring_on;
}

}  // namespace

void debug_display_ring_record(uint32_t frame) {
    if (!display_ring_on()) return;
    if (!s_disp_store) {
        s_disp_store = (uint8_t *)lazy_pages_alloc(kDisplayRingSlots * (kPictureBytes + kVramBytes));
        if (!s_disp_store) return;  // tried again next frame
    }
    // Picture and slot share one index, so frame 130 replaces frame 66 in slot 2 of 64.
    DisplayRingSlot &slot = s_disp_ring[frame % kDisplayRingSlots];
    uint8_t *base = s_disp_store + (frame % kDisplayRingSlots) * (kPictureBytes + kVramBytes);
    slot.frame = frame;
    // Stays 0 until both the picture and the VRAM copy are complete.
    slot.valid = 0;
    slot.pixels = (uint16_t *)base;
    slot.vram = (uint16_t *)(base + kPictureBytes);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // A disabled or empty display keeps this 0 by 0 size, yet the slot still becomes valid with
    // its VRAM copy.
    slot.width = slot.height = 0;
    if (!d.disabled && d.width > 0 && d.height > 0) {
        slot.width = (uint16_t)(d.width > 640 ? 640 : d.width);
        slot.height = (uint16_t)(d.height > 256 ? 256 : d.height);
        slot.depth24 = (uint8_t)d.depth24;
        // No renderer readout is registered here: the area comes from VRAM.
        for (int y = 0; y < slot.height; y++)
            for (int x = 0; x < slot.width; x++)
                slot.pixels[y * slot.width + x] = gpu_vram_peek(d.display_x + x, d.display_y + y);
    }
    std::memcpy(slot.vram, gpu_get_vram(), kVramBytes);
    slot.valid = 1;
}

bool debug_display_ring_started() { return s_disp_store != nullptr; }

void debug_display_ring_reset() {
    if (s_disp_store) lazy_pages_free(s_disp_store, kDisplayRingSlots * (kPictureBytes + kVramBytes));
    s_disp_store = nullptr;
    // The slots point into the store just freed, so they must be cleared with it.
    for (DisplayRingSlot &slot : s_disp_ring) slot = DisplayRingSlot{};
}

// Arms read recording for one frame, or disarms it with a negative number, which needs no buffer
// and cannot fail. Either way the counts start again from zero, and a failed allocation leaves the
// earlier state unchanged.
bool debug_read_record_arm(int64_t frame) {
    if (frame >= 0 && !s_rec_buf) {
        s_rec_buf = (ReadRecord *)lazy_pages_alloc(sizeof(ReadRecord) * kReadRecordCap);
        if (!s_rec_buf) return false;
    }
    s_rec_frame = frame < 0 ? -1 : frame;
    s_rec_count = s_rec_overflow = 0;
    return true;
}

void debug_frame_record_init() {
    if (!s_frame_history)
        s_frame_history = (FrameHistoryRecord *)lazy_pages_alloc(sizeof(FrameHistoryRecord) * kFrameHistorySize);
    // Existing history memory is reused, and the count alone is reset.
    s_history_count = 0;
}

void debug_snapshots_clear() {
    for (int i = 0; i < kSnapshotSlots; i++) {
        s_snapshot_addrs[i] = 0;
        s_snapshot_active[i] = 0;
    }
}

void debug_server_record_frame() {
    // Returning here also leaves the frame counter alone, so skipped calls make no gap in the
    // history.
    if (!s_frame_history || !s_cpu || debug_server_fmv_quiet()) return;
    const uint32_t frame = (uint32_t)s_frame_count;
    FrameHistoryRecord &r = s_frame_history[s_frame_count % kFrameHistorySize];
    // Slots are reused once the ring wraps, so old contents must go; inactive snapshots then read
    // as zeros.
    std::memset(&r, 0, sizeof r);
    r.frame = frame;
    r.verify_pass = -1;
    std::memcpy(r.gpr, s_cpu->r, sizeof r.gpr);
    r.hi = s_cpu->hi;
    r.lo = s_cpu->lo;
    r.cop0_sr = s_cpu->cop0[12];
    r.cop0_cause = s_cpu->cop0[13];
    r.cop0_epc = s_cpu->cop0[14];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    r.display_x = (uint16_t)d.display_x;
    r.display_y = (uint16_t)d.display_y;
    r.display_w = (uint16_t)d.width;
    r.display_h = (uint16_t)d.height;
    r.display_disabled = (uint8_t)d.disabled;
    r.pad_buttons = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.total_dispatches = s_frame_count;
    std::strcpy(r.last_func, "(no tracking)");
    for (int i = 0; i < kSnapshotSlots; i++) {
        r.snapshot_addr[i] = s_snapshot_addrs[i];
        // An address of 0 counts as unset even in an active slot.
        if (s_snapshot_active[i] && s_snapshot_addrs[i])
            for (int b = 0; b < 128; b++) r.snapshot_data[i][b] = (uint8_t)psx_read_byte(s_snapshot_addrs[i] + b);
    }
    debug_display_ring_record(frame);
    FingerprintEntry &f = s_fp_ring[s_fp_head];
    // The fingerprint numbers frames from 1, so history frame 0 appears here as 1.
    f = FingerprintEntry{frame + 1,       g_fp_wr_hash, g_fp_pc_hash,  g_fp_write_count,     g_fp_mmio_hash,
                         g_fp_mmio_count, g_fp_sp_hash, g_fp_sp_count, psx_get_cycle_count()};
    s_fp_total++;
    s_fp_head = (s_fp_head + 1) % kFingerprintRingSize;
    // Raised after every use above, because the history slot and the frame number both derive from
    // it.
    s_frame_count++;
    s_history_count = s_frame_count;
}
