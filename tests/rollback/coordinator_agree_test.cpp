// What the machines of a rollback session agree on: the agreed watermark
// rising from the hash-confirm ring and healed when its snapshot ages out,
// the peers' resolved tick and the begin's wait for it, the pin taken from
// the CPU, and the export of the local seat's sealed rows.
#include <cstdlib>

#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "tests/rollback/rb_session_fixture.h"

namespace {

struct Agree : RbSession {
    int resolved_heard(uint32_t *tick) {
        for (int i = 0; i < 5; i++) match->step(false);
        int n = 0;
        while (vlox_session_take_rb_resolved((*match)[1], tick)) n++;
        return n;
    }
};

// Confirmed through 70 with interval 16: the watermark rises to the newest
// ring snapshot on the grid not above 70, 64, and advertises it three times;
// not while an episode runs, a load is pending or within 300 ms of a tip-hold
// finalise.
TEST_F(Agree, TheWatermarkRisesFromTheHashConfirmRing) {
    snaps_at({16, 32, 48, 64, 65, 66, 67, 68, 69, 70, 71});
    confirm_digests(70);
    rb_agreed().valid = 1;
    rb_agreed().through = 32;
    vlox_session_set_sim_tick(session, 72);

    rb_pending().load_valid = 1;
    advance_agreed_watermark_from_hc();
    rb_pending().load_valid = 0;
    rb_tip_hold().holdoff_t0_ms = TestMs::ms - 299;
    advance_agreed_watermark_from_hc();
    const VLoxRbEpisode e{rb_next_epoch_id(), 50, 48, 52, 1, 1, 0, 0, 0};
    vlox_rb_begin_episode(rb_binding().rb, &e);
    TestMs::ms += 1;
    advance_agreed_watermark_from_hc();
    EXPECT_EQ(32u, rb_agreed().through) << "held back";
    abort_episode("test");

    advance_agreed_watermark_from_hc();
    EXPECT_EQ(64u, rb_agreed().through);
    EXPECT_EQ(64u, rb_agreed().span_lo);
    uint32_t tick = 0;
    EXPECT_EQ(3, resolved_heard(&tick));
    EXPECT_EQ(64u, tick);
    EXPECT_EQ(64u, rb_agreed().local_advertised_through);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb agreed ADVANCE 32→64 (hc=70 live confirm)"));
}

// Without a watermark and with an empty hash-confirm ring the heal starts it
// at the newest snapshot on the grid; a watermark whose snapshot left the
// ring heals to the newest confirmed one, or is forced up to the ring.
TEST_F(Agree, TheHealBootstrapsAndFollowsTheRing) {
    snaps_at({40, 48, 50});
    heal_agreed_watermark_if_aged_out();
    EXPECT_EQ(1, rb_agreed().valid);
    EXPECT_EQ(48u, rb_agreed().through);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb agreed BOOTSTRAP 0→48 (hc=0 oldest=40)"));

    rb_agreed().through = 30;  // its snapshot aged out
    kyt_snap_ring_drop_tick(rb_binding().snaps, 40);
    confirm_digests(49);
    heal_agreed_watermark_if_aged_out();
    EXPECT_EQ(48u, rb_agreed().through);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb agreed HEAL 30→48 (aged out of ring; hc=49 oldest=48)"));

    rb_agreed().through = 10;
    kyt_hc_reset(&hc);
    heal_agreed_watermark_if_aged_out();
    EXPECT_EQ(48u, rb_agreed().through);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb agreed HEAL-FORCE 10→48"));
}

// A peer that lags holds a begin for exactly 500 ms once per gap; then the
// gate stays open until the peer's resolved tick rises and lags again.
TEST_F(Agree, ThePeerResolvedGateWaitsHalfASecondOncePerGap) {
    vlox_session_set_sim_tick(session, 100);
    EXPECT_FALSE(peer_resolved_gate_blocks(90)) << "no resolved tick from the peer yet";
    apply_peer_resolved(60);
    EXPECT_FALSE(peer_resolved_gate_blocks(60));
    EXPECT_TRUE(peer_resolved_gate_blocks(80));
    TestMs::ms += 499;
    EXPECT_TRUE(peer_resolved_gate_blocks(80));
    TestMs::ms += 1;
    EXPECT_FALSE(peer_resolved_gate_blocks(80)) << "stall force";
    TestMs::ms += 1000;
    EXPECT_FALSE(peer_resolved_gate_blocks(85)) << "open for the rest of this gap";
    apply_peer_resolved(70);
    EXPECT_TRUE(peer_resolved_gate_blocks(85)) << "a new gap waits again";
    EXPECT_EQ(70u, vlox_rb_resolved_through(rb_binding().rb));
    const std::string out = stderr_so_far();
    const std::string force = "rb peer RESOLVED stall force — waited 500 ms want=80 peer=60";
    EXPECT_NE(std::string::npos, out.find(force));
    EXPECT_EQ(out.find(force), out.rfind(force));
}

// A RESOLVED tick far beyond what the peer can have run is refused, once
// logged; the next plausible one is taken.
TEST_F(Agree, AnImplausiblePeerResolvedTickIsRefused) {
    vlox_session_set_sim_tick(session, 100);
    apply_peer_resolved(100 + 24 + 16 + 1);
    apply_peer_resolved(5000000);
    EXPECT_EQ(0u, rb_agreed().peer_resolved_through);
    apply_peer_resolved(100 + 24 + 16);
    EXPECT_EQ(140u, rb_agreed().peer_resolved_through);
    const std::string out = stderr_so_far();
    const std::string line = "rb peer RESOLVED tick=141 refused — beyond the plausible window (sim=100 limit=140)";
    EXPECT_NE(std::string::npos, out.find(line));
    EXPECT_EQ(std::string::npos, out.find("tick=5000000")) << "logged once";
}

// The local seat's sealed rows go out in chunks of at most 24.
TEST_F(Agree, SealExportSendsChunksOf24) {
    const VLoxRbEpisode e{rb_next_epoch_id(), 11, 10, 40, 1, 1, 0, 0, 0};
    vlox_rb_begin_episode(rb_binding().rb, &e);
    vlox_rb_seal_inputs(rb_binding().rb, 10, 40);
    export_local_seals();
    for (int i = 0; i < 5; i++) match->step(false);
    uint32_t first = 0, count = 0, total = 0;
    uint8_t seat = 9;
    KytInputRow rows[64];
    std::vector<uint32_t> counts;
    while (
        vlox_session_take_rb_seal_rows((*match)[1], nullptr, nullptr, nullptr, &seat, &first, rows, &count, nullptr)) {
        counts.push_back(count);
        total += count;
    }
    EXPECT_EQ((std::vector<uint32_t>{24, 7}), counts);
    EXPECT_EQ(31u, total);
    EXPECT_EQ(0, seat);
    EXPECT_NE(std::string::npos, stderr_so_far().find("rb seal export slot=0 rows=31 valid=31 span=31"));
}

}  // namespace
