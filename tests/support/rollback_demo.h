#pragma once
// The demo under the rollback coordinator, driven as the netplay front drives
// it in live play: netplay on (so each VBlank's frame end runs at the safe
// point), the coordinator bound to a real session pair on loopback and
// started, and at the end of every frame the snapshot request and the
// safe-point poll, then the session's next tick with the pads a script gives
// it. With `episodes` on, frames end as the netplay front ends them around
// rollback episodes: the pump, a replayed frame's finish, and an admission
// barrier that waits (pumping, with a scripted peer answering) until the
// coordinator admits the next frame. The translated demo runs when the build has it. A target that includes
// this calls psx_use_demo_game and links psx_guest_runner (and
// psx_translated_demo with PSX_TRANSLATED_DEMO=1).
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "disc/hash/crc32.h"
#include "gpu/processor/gpu.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_tables.h"
#include "state/blob/machine_blob.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_rb_common.h"
#include "state/rollback/snap_ring.h"
#include "tests/netplay/session_match.h"
#include "tests/support/demo_game.h"
#include "tools/psxtovrel_run/guest_runner.h"

#ifdef PSX_TRANSLATED_DEMO
namespace tr_demo {
void psx_translated_install();
}
#endif

namespace psx_test {

// RAM, VRAM and sound RAM of the machine, as CRC-32s.
struct MachineDigests {
    uint32_t ram = 0, vram = 0, spu_ram = 0;
    bool operator==(const MachineDigests &) const = default;
};

inline MachineDigests machine_digests() {
    return {crc32_compute(::ram, PSX_RAM_SIZE), crc32_compute(::vram, sizeof ::vram),
            crc32_compute(spu_get_ram(), spu_get_ram_bytes())};
}

// The ring's snapshot of a tick, copied (empty when the ring has none).
inline std::vector<uint8_t> ring_blob(uint32_t tick) {
    uint64_t size = 0;
    const uint8_t *blob = kyt_snap_ring_peek(rb_binding().snaps, tick, &size);
    return blob ? std::vector<uint8_t>(blob, blob + size) : std::vector<uint8_t>{};
}

// A snapshot whose first section's length runs past the blob's end.
inline void spoil_section_table(std::vector<uint8_t> &b) {
    const uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(&b[kBootStateHeaderBytes + 8], &huge, 4);
}

// Pad 1's buttons at a tick: a new button held every 7 ticks, none every 4th
// period, so the demo's cube moves about.
inline uint16_t scripted_pad(uint32_t tick) {
    const uint32_t period = tick / 7;
    return period % 4 == 3 ? 0xFFFF : uint16_t(0xFFFF & ~(1u << (period % 16)));
}

class RollbackDemo {
public:
    uint32_t bios_id = 0x0B105000, entry_pc = 0x80010000;
    int32_t seats = 2, local = 0, delay = 2;
    // Called at the end of every frame with its tick, before its snapshot.
    std::function<void(uint32_t tick)> on_frame_end;
    // Drive the frame ends as the netplay front does around episodes.
    bool episodes = false;
    // The other seat's pad in live play, as this machine knows it (idle when
    // unset). The demo steers with pad 1: with `local` 1 the peer's seat 0
    // moves the cube.
    std::function<uint16_t(uint32_t tick)> remote_pad;
    // Each pass of the admission barrier, after the sessions pumped and before
    // the coordinator's pump: where a scripted peer answers.
    std::function<void()> on_barrier;
    // Host milliseconds one barrier pass takes (the test's clock, when it set one).
    std::function<void()> on_barrier_wait;
    // Barrier passes that admitted nothing, all frames together.
    uint64_t barrier_waits = 0;

    ~RollbackDemo() { end(); }

    // Boots the demo's disc with the coordinator started; false with a reason.
    bool boot(std::string &error) {
        if (!demo_game_built()) {
            error = "the demo's disc is not built";
            return false;
        }
        if (!demo_boot(error)) return false;
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
#ifdef PSX_TRANSLATED_DEMO
        tr_demo::psx_translated_install();
        guest_harness_register_text_image();
#endif
        match_ = std::make_unique<Match>(2);
        if (!match_->run_until_running()) {
            error = "the session pair did not connect";
            return false;
        }
        session_ = (*match_)[local];
        cpu_ = &guest_harness_cpu();
        kyt_ih_reset(&history_, 2);
        kyt_hc_reset(&hc_);
        const PsxNetplayRbBinding b{&session_, &cpu_,  &history_, &hc_,    &bios_id,        &entry_pc,
                                    &seats,    &local, &delay,    nullptr, apply_seat_frame};
        psx_netplay_rb_bind(&b);
        psx_netplay_rb_start();
        if (!rb_binding().rb) {
            error = "the coordinator did not start";
            return false;
        }
        psx_netplay_rb_reserve_snapshots();  // as the program does
        g_psx_netplay_active = 1;
        sio_set_pad_state_slot(local, scripted_pad(0));
        booted_ = true;
        return true;
    }

    void end() {
        if (!booted_) return;
        booted_ = false;
        g_psx_netplay_active = 0;
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
        match_.reset();
    }

    // Runs `vblanks` frames (a load that goes back in time still counts them).
    void run(uint64_t vblanks) {
        guest_runner_run(vblanks, [this](uint64_t) { frame_end(); });
    }

    VLoxSession *session() { return session_; }
    VLoxSession *peer_session() { return (*match_)[1 - local]; }
    Match &match() { return *match_; }
    KytInputHistory &history() { return history_; }
    CPUState *cpu() { return cpu_; }
    uint32_t sim() { return vlox_session_sim_tick(session_); }

    // The safe point's resume PC, as the front hands it to the poll.
    uint32_t hint() const {
        if (uint32_t pc = psx_compiled_irq_resume_pc()) return pc;
        if (uint32_t pc = psx_last_irq_check_pc()) return pc;
        return cpu_->pc;
    }

private:
    std::unique_ptr<Match> match_;
    VLoxSession *session_ = nullptr;
    CPUState *cpu_ = nullptr;
    KytInputHistory history_{};
    KytHashConfirm hc_{};
    bool booted_ = false;

    // A replayed tick's sealed row goes to the seat's pad.
    static void apply_seat_frame(int seat, uint32_t, uint16_t buttons, uint8_t, uint8_t, uint8_t) {
        sio_set_pad_state_slot(seat, buttons);
    }

    uint16_t remote(uint32_t tick) const { return remote_pad ? remote_pad(tick) : 0xFFFF; }

    // Live admission of the sim tick: the local row into the history, both
    // pads set; the hash-confirm ring sees the peers agree on the ticks before.
    void admit_live() {
        const uint32_t t = sim();
        for (uint32_t k = 0; k <= uint32_t(delay); k++) {  // the local tip runs the input delay ahead
            KytInputRow row{};
            row.tick = t + k;
            row.buttons = scripted_pad(t + k);
            row.valid = 1;
            kyt_ih_put(&history_, local, &row);
        }
        sio_set_pad_state_slot(local, scripted_pad(t));
        sio_set_pad_state_slot(1 - local, remote(t));
        if (t) {
            kyt_hc_note_local(&hc_, t - 1, 0x5EED0000u + t);
            kyt_hc_note_peer(&hc_, t - 1, 0x5EED0000u + t);
        }
        psx_netplay_rb_lockstep_no_invent();  // the movie windows' upkeep, as the front's admission does
    }

    // The end of a frame as the front ends it with episodes, then the
    // admission barrier of the next one. A load the coordinator applies
    // restarts the guest (a long jump out of here); nothing here needs
    // unwinding.
    void episode_frame_end() {
        const uint32_t t = sim();
        if (on_frame_end) on_frame_end(t);
        if (psx_netplay_rb_is_resimulating()) {
            psx_netplay_rb_pump();
            psx_netplay_rb_ownership_step();
            psx_netplay_rb_finish_frame();
        } else {
            psx_netplay_rb_pump();
            if (!psx_netplay_rb_load_pending()) {
                psx_netplay_rb_request_snap(t);
                psx_netplay_rb_poll(cpu_, hint());
                vlox_session_advance(session_);
            } else {
                psx_netplay_rb_poll(cpu_, hint());
            }
        }
        for (int pass = 0; pass < 100000; pass++) {
            match_->step(false);
            if (on_barrier) on_barrier();
            psx_netplay_rb_pump();
            const bool episode = psx_netplay_rb_active() || psx_netplay_rb_load_pending();
            if (episode && (!psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending())) {
                if (psx_netplay_rb_try_admit()) break;
            } else {
                admit_live();
                break;
            }
            barrier_waits++;
            psx_netplay_rb_flush_resume();
            if (on_barrier_wait) on_barrier_wait();
        }
        psx_netplay_rb_flush_resume();
    }

    // The end of a live frame: its snapshot, then the next tick and its pads.
    // A realign the callback queues is applied by the poll, and the flush
    // restarts the guest at the loaded state (a long jump out of here).
    void frame_end() {
        if (episodes) return episode_frame_end();
        const uint32_t t = sim();
        if (on_frame_end) on_frame_end(t);
        if (!psx_netplay_rb_load_pending()) {
            psx_netplay_rb_request_snap(t);
            psx_netplay_rb_poll(cpu_, hint());
            vlox_session_advance(session_);
        } else {
            psx_netplay_rb_poll(cpu_, hint());
        }
        sio_set_pad_state_slot(0, scripted_pad(sim()));
        psx_netplay_rb_flush_resume();
    }
};

}  // namespace psx_test
