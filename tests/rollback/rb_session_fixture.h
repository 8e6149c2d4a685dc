#pragma once
// The rollback coordinator bound to a real session pair on loopback and
// started, with host milliseconds the test sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "netplay/transport/vlox_rings.h"
#include "netplay/transport/vlox_session.h"
#include "netplay/transport/vlox_session_internal.h"
#include "platform/host_clock.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"
#include "tests/netplay/session_match.h"

// Host milliseconds the test sets.
struct TestMs {
    static uint64_t ms;
    HostClock clock{[](void *) { return ms; }, [](void *) { return uint64_t(1000); }, [](void *, uint32_t) {}, nullptr};
    TestMs() {
        ms = 50000;
        host_clock_set(&clock);
    }
    ~TestMs() { host_clock_set(nullptr); }
};
inline uint64_t TestMs::ms = 0;

// What a test binds the coordinator to: a session of a loopback pair, a CPU
// record, an input history and a hash-confirm ring.
struct RbTestBinding {
    VLoxSession *session = nullptr;
    CPUState cpu_record{};
    CPUState *cpu = &cpu_record;
    KytInputHistory history{};
    KytHashConfirm hc{};
    uint32_t bios_id = 0x0B105000, entry_pc = 0x80010000;
    int32_t seats = 2, local = 0, delay = 2;
    std::unique_ptr<Match> match;

    // A machine just powered on: no movie left playing by an earlier test.
    static void power_on() {
        static CPUState machine_cpu;
        psx_machine_power_on(&machine_cpu);
    }
    // A pair of sessions running; session is seat 0's.
    bool connect() {
        match = std::make_unique<Match>(2);
        if (!match->run_until_running()) return false;
        session = (*match)[0];
        return true;
    }
    void bind() {
        PsxNetplayRbBinding b{&session, &cpu,   &history, &hc,     &bios_id, &entry_pc,
                              &seats,   &local, &delay,   nullptr, nullptr};
        psx_netplay_rb_bind(&b);
    }
    // Small stand-in blobs in the snapshot ring at these ticks.
    void snaps_at(std::initializer_list<uint32_t> ticks) {
        for (uint32_t t : ticks) kyt_snap_ring_store(rb_binding().snaps, t, static_cast<uint8_t *>(std::malloc(4)), 4);
    }
    // Seat 1's wire inputs of ticks first..last have arrived, and no others.
    void peer_inputs_arrived(uint32_t first, uint32_t last) {
        vlox_session_clear_remote_inputs(session);
        for (uint32_t t = first; t <= last; t++) {
            VLoxInputFrame f{};
            f.tick = np_sched_wire_for_sim(t);
            f.valid = 1;
            vlox_ring_store(&session->seat_rings[1], &f);
        }
    }
    // Equal local and peer digests of ticks 0..last.
    void confirm_digests(uint32_t last) {
        for (uint32_t t = 0; t <= last; t++) {
            kyt_hc_note_local(&hc, t, 0x100 + t);
            kyt_hc_note_peer(&hc, t, 0x100 + t);
        }
    }
};

struct RbSession : ::testing::Test, RbTestBinding {
    TestMs clock;
    std::string log;

    void SetUp() override {
        power_on();
        testing::internal::CaptureStderr();
        kyt_ih_reset(&history, 2);
        kyt_hc_reset(&hc);
        ASSERT_TRUE(connect());
        bind();
        psx_netplay_rb_start();
        ASSERT_NE(nullptr, rb_binding().rb);
    }
    void TearDown() override {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        testing::internal::GetCapturedStderr();
    }
    std::string stderr_so_far() {
        log += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return log;
    }
    // Seals the episode's rows, the peer's as if its seals had all arrived.
    void seal(uint32_t load, uint32_t target) {
        vlox_rb_seal_inputs(rb_binding().rb, load, target);
        rb_binding().rb->peer_marks[1] = ~uint64_t(0);
    }
    // An episode loading `load` for `target`, its snapshot applied, in `phase`.
    void episode(uint32_t load, uint32_t target, uint32_t phase) {
        const VLoxRbEpisode e{rb_next_epoch_id(), load + 1, load, target, 1, 1, 0, 0, 0};
        vlox_rb_begin_episode(rb_binding().rb, &e);
        vlox_rb_set_phase(rb_binding().rb, phase);
        rb_episode().snap_applied = 1;
    }
    // Frame commits the peer received: their count, the last digest.
    int commits_heard(uint32_t *digest = nullptr) {
        for (int i = 0; i < 5; i++) match->step(false);
        int n = 0;
        uint32_t tick = 0, d = 0;
        while (vlox_session_take_rb_frame_commit((*match)[1], &tick, &d)) {
            n++;
            if (digest) *digest = d;
        }
        return n;
    }
    // Confirmed (real, not predicted) idle rows of a seat.
    void confirm_rows(int seat, uint32_t first, uint32_t last) {
        for (uint32_t t = first; t <= last; t++) {
            KytInputRow row{};
            row.tick = t;
            row.buttons = 0xFFFF;
            row.valid = 1;
            kyt_ih_put(&history, seat, &row);
        }
    }
};
