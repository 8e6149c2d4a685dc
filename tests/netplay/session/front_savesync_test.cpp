// The netplay front's synchronised save and load requests against bare
// peers: only the host starts one, at sim + delay + 2; a guest's request and
// one during another exchange are ignored; the slot is clamped and an
// incompatible slot is refused with its line; the load-failed flag reads once.
#include "netplay/transport/vlox_session_internal.h"
#include "state/savestate/savestate.h"
#include "tests/netplay/front_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

struct CapturedStdout {
    CapturedStdout() { testing::internal::CaptureStdout(); }
    std::string take() { return testing::internal::GetCapturedStdout(); }
};

// Starts the match and plays it to `tick` (its stderr dropped).
void play_to(FrontMatch &m, uint32_t tick) {
    CapturedStderr err;
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.run_until_running());
    ASSERT_TRUE(m.run_to(tick));
    err.take();
}

TEST(FrontSaveSync, TheHostsSaveTargetsTheTickAfterTheDelayAndTwoMore) {
    FrontMatch m(2, 0, 4);
    play_to(m, 100);
    CapturedStdout out;
    EXPECT_EQ(1, psx_netplay_request_save(3));
    const std::string text = out.take();
    EXPECT_NE(std::string::npos,
              text.find("psxtovrel: netplay save slot=3 \u2014 coordinating local writes (target sim=106, now=100)"))
        << text;
    EXPECT_EQ(3, g_np.sync_state);
    EXPECT_EQ(106u, g_np.sync_target);
    EXPECT_TRUE(psx_netplay_in_load_barrier());
    // The bare guest's own pump only (the fixture's step answers every probe).
    for (int i = 0; i < 20; i++) {
        FakeClock::now++;
        vlox_session_pump(m.peers[1]->session);
    }
    uint8_t kind = 9, slot = 0;
    uint32_t size = 1, value = 0;
    ASSERT_TRUE(vlox_session_state_probe_pending(m.peers[1]->session, &kind, &slot, &size, &value));
    EXPECT_EQ(0, kind);
    EXPECT_EQ(3, slot);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(106u, value) << "the guest learns the target";

    CapturedStdout again;
    EXPECT_EQ(1, psx_netplay_request_load(2)) << "busy: ignored";
    EXPECT_EQ(1, psx_netplay_request_save(4));
    EXPECT_EQ("", again.take());
    EXPECT_EQ(3, g_np.sync_slot);
}

TEST(FrontSaveSync, AGuestsRequestIsIgnoredAndSendsNothing) {
    FrontMatch m(2, 1, 4);
    play_to(m, 10);
    CapturedStdout out;
    EXPECT_EQ(1, psx_netplay_request_save(0));
    EXPECT_EQ(1, psx_netplay_request_load(0));
    EXPECT_EQ("", out.take());
    EXPECT_EQ(0, g_np.sync_state);
    for (int i = 0; i < 20; i++) m.step();
    EXPECT_FALSE(vlox_session_state_probe_pending(m.peers[0]->session, nullptr, nullptr, nullptr, nullptr));
}

TEST(FrontSaveSync, OutsideARunningMatchTheRequestsReportNothingDone) {
    EXPECT_EQ(0, psx_netplay_request_save(0));
    EXPECT_EQ(0, psx_netplay_request_load(0));
}

TEST(FrontSaveSync, TheLoadSlotIsClampedAndAnIncompatibleSlotIsRefused) {
    savestate_reset();  // not configured: no slot is compatible
    FrontMatch m(2, 0, 4);
    play_to(m, 5);
    CapturedStdout out;
    EXPECT_EQ(1, psx_netplay_request_load(15));
    const std::string text = out.take();
    EXPECT_NE(std::string::npos,
              text.find("psxtovrel: netplay load slot=11 refused \u2014 not_configured (resave with this build: "
                        "Shift+F12)\n"))
        << text;
    EXPECT_EQ(0, g_np.sync_state);
}

struct FrontSaveSyncLoad : psx_test::TempDirTest {
    void TearDown() override {
        savestate_reset();
        psx_test::TempDirTest::TearDown();
    }
};

// The host's load while the guest, a tick or more behind, took its own load
// already: the guest sends no input past the tick it stopped at, so the
// host's barrier admits its tick without the guest's input for it (the load
// at the safe point after the barrier replaces the machine before it runs).
TEST_F(FrontSaveSyncLoad, APendingLoadPassesTheBarrierWithoutThePeersInput) {
    savestate_configure(dir().c_str(), 1, 0x80010000, "openbios", 0);
    FrontMatch m(2, 0, 4);
    m.peers_up_to = 40;  // the guest's inputs reach tick 44
    play_to(m, 45);
    for (int i = 0; i < 50; i++) {
        EXPECT_EQ(0, psx_netplay_poll_admit()) << "no input of the guest's for tick 45";
        m.step();
    }
    // As the guest's accepting reply to the host's load probe leaves it.
    ASSERT_TRUE(savestate_request_load_protocol(0));
    g_np.sync_state = 8;
    g_np.admitted = 0;
    EXPECT_EQ(1, psx_netplay_poll_admit());
    EXPECT_EQ(45u, psx_netplay_sim_tick());
    EXPECT_EQ(1, psx_netplay_poll_admit()) << "admitted once for the load";
}

TEST(FrontSaveSync, TheLoadFailedFlagReadsOnce) {
    g_np.load_apply_failed = 1;
    EXPECT_EQ(1, psx_netplay_consume_load_apply_failed());
    EXPECT_EQ(0, psx_netplay_consume_load_apply_failed());
}

}  // namespace
