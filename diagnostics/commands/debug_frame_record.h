#pragma once
// The per-frame stores of the debug server: the frame history, the RAM
// snapshot slots, the fingerprint ring, the display ring and the read record.
// debug_server_record_frame fills them once per frame; nothing in the system
// calls it, so they stay empty and their commands answer from empty rings.
#include <cstdint>

struct FrameHistoryRecord {
    uint32_t frame;
    int32_t verify_pass;  // -1 when recorded
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t cop0_sr, cop0_cause, cop0_epc;
    uint32_t i_stat, i_mask;
    uint16_t display_x, display_y, display_w, display_h;
    uint8_t display_disabled;
    uint16_t pad_buttons, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    char last_func[32];
    uint32_t snapshot_addr[4];
    uint8_t snapshot_data[4][128];
};
constexpr uint32_t kFrameHistorySize = 36000;
extern FrameHistoryRecord *s_frame_history;
extern uint64_t s_history_count;

constexpr int kSnapshotSlots = 4;
extern uint32_t s_snapshot_addrs[kSnapshotSlots];
extern int32_t s_snapshot_active[kSnapshotSlots];

struct FingerprintEntry {
    uint32_t frame;
    uint64_t wr_hash, pc_hash, write_count, mmio_hash, mmio_count, sp_hash, sp_count, cycle;
};
constexpr uint32_t kFingerprintRingSize = 32768;
extern FingerprintEntry s_fp_ring[kFingerprintRingSize];
extern uint32_t s_fp_head;
extern uint64_t s_fp_total;
// The fingerprint inputs: no part of the system updates them.
extern uint64_t g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count, g_fp_mmio_hash, g_fp_mmio_count, g_fp_sp_hash,
    g_fp_sp_count;

struct DisplayRingSlot {
    uint32_t frame;
    uint16_t width, height;
    uint8_t depth24, valid;
    uint16_t *pixels;  // width x height, row after row
    uint16_t *vram;    // 1024 x 512
};
constexpr int kDisplayRingSlots = 64;
extern DisplayRingSlot s_disp_ring[kDisplayRingSlots];
// Stores the displayed area and a VRAM copy as `frame` (unless
// PSX_DISPLAY_RING begins with "0"); part of debug_server_record_frame.
void debug_display_ring_record(uint32_t frame);
// The ring's pixels are mapped (on the first recorded frame).
bool debug_display_ring_started();
// Unmaps the ring and empties its slots (tests).
void debug_display_ring_reset();

void debug_server_record_frame();
