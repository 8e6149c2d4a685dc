// The netplay front's start: seat layout, delay, occupied seats, transport
// choice and the ICE rules; the guest save sandbox and shutdown.
#include <filesystem>

#include "devices/sio/memcard.h"
#include "netplay/session/psx_netplay_session.h"
#include "netplay/transport/vlox_address.h"
#include "netplay/transport/vlox_session_internal.h"
#include "state/savestate/savestate.h"
#include "tests/netplay/front_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::ScopedEnv;

// Each test edits the record `c` and hands it to the front through start(). The front keeps its
// state in the global g_np, so a test that starts successfully several times shuts down in
// between, and TearDown closes whatever the last start left, even after a failed assertion.
struct FrontStart : ::testing::Test {
    PsxNetplayConfig c{};
    void SetUp() override {
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        // Port 0 lets the system pick a free port, so a start does not depend on a fixed one being
        // unused.
        psx_netplay_copy_address(c.bind, "127.0.0.1:0");
    }
    void TearDown() override { psx_netplay_shutdown(); }
    // Starts and returns the code with the stderr lines of the start.
    int start(std::string *err = nullptr) {
        // The text is taken out before the code is looked at, so a refused start hands its lines
        // to the caller just as a good one does.
        CapturedStderr cap;
        const int rc = psx_netplay_start(&c);
        const std::string text = cap.take();
        if (err) *err = text;
        return rc;
    }
};

TEST_F(FrontStart, SeatsLocalSeatAndInputPlayerAreClamped) {
    // The first three columns go into the record, the last three are expected back. Seats stay
    // within 2 to 4 (1 becomes 2, 9 becomes 4) and the local seat within the clamped count (seat 7
    // of 2 becomes 1). An input player out of range falls back to 0 instead of the nearest value:
    // both -1 and 4 give 0, while 3 is kept.
    struct Case {
        int slots, local, input_player;
        int seats, seat, player;
    } cases[] = {
        {1, 0, -1, 2, 0, 0},
        {9, 0, 4, 4, 0, 0},
        {2, 7, 2, 2, 1, 2},
        {3, 2, 3, 3, 2, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.slots * 100 + k.local);
        c.slot_count = k.slots;
        c.local_slot = k.local;
        c.input_player = k.input_player;
        ASSERT_EQ(0, start());
        EXPECT_EQ(k.seats, g_np.seats);
        EXPECT_EQ(k.seat, psx_netplay_local_slot());
        EXPECT_EQ(k.player, psx_netplay_input_player());
        EXPECT_EQ(k.seat == 0, psx_netplay_is_host() != 0);
        EXPECT_STREQ("lan", psx_netplay_transport_name());
        psx_netplay_shutdown();
    }
}

TEST_F(FrontStart, TheDelayIsClampedAndRollbackRaisesItsFloor) {
    // With mode 1 a delay of 1 or 3 is raised to 5, but 0 stays 0 and prints no floor line. With
    // mode 0 there is no such floor: 3 is kept, 25 comes down to 20 and -4 goes up to 0.
    struct Case {
        int mode, delay, want;
        bool floor_line;
    } cases[] = {
        {1, 3, 5, true}, {1, 1, 5, true}, {1, 0, 0, false}, {0, 3, 3, false}, {0, 25, 20, false}, {0, -4, 0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mode * 100 + k.delay);
        c.mode = k.mode;
        c.delay = k.delay;
        std::string err;
        ASSERT_EQ(0, start(&err));
        EXPECT_EQ(k.want, g_np.delay);
        // The front and its session each hold the delay; both must carry the clamped value, not
        // the requested one.
        EXPECT_EQ(k.want, int(vlox_session_committed_delay(g_np.session)));
        // The line quotes the delay as requested, before the raise: for the first case "floor 3 →
        // 5".
        const std::string line =
            "psxtovrel: rb session delay floor " + std::to_string(k.delay) + " \u2192 5 (rollback min)\n";
        EXPECT_EQ(k.floor_line, err.find(line) != std::string::npos) << err;
        EXPECT_EQ(k.mode != 0, psx_netplay_rollback_mode() != 0);
        EXPECT_EQ(k.mode != 0, err.find("psxtovrel: rb binary path=") != std::string::npos) << err;
        psx_netplay_shutdown();
    }
}

TEST_F(FrontStart, TheOccupiedMaskGetsTheLocalSeatAndSparseSeatsAreNamed) {
    c.slot_count = 3;
    // Bit n stands for seat n, so 0x4 names seat 2 alone. The local seat 0 adds 0x1, which gives
    // 0x5 and leaves seat 1 of the three empty: that gap is what prints the line.
    c.occupied_mask = 0x4;
    std::string err;
    ASSERT_EQ(0, start(&err));
    EXPECT_EQ(0x5u, g_np.session->config.occupied_mask);
    EXPECT_NE(std::string::npos, err.find("psx_netplay: occupied_mask=0x5 (sparse seats get local neutral inputs)\n"));
    psx_netplay_shutdown();
    // All three bits are set, so no seat is sparse and the line must stay away.
    c.occupied_mask = 0x7;
    ASSERT_EQ(0, start(&err));
    EXPECT_EQ(std::string::npos, err.find("occupied_mask")) << err;
}

TEST_F(FrontStart, AHostOfThreeWithoutAPeerRunsTheHubElseItConnectsDirectly) {
    c.slot_count = 3;
    ASSERT_EQ(0, start());
    EXPECT_EQ(1, g_np.session->transport.hub);
    EXPECT_STREQ("host_relay", g_np_diag_arch);
    psx_netplay_shutdown();
    // Nothing listens there for the test: a direct start returns 0 without waiting for the peer to
    // answer.
    psx_netplay_copy_address(c.peer, "127.0.0.1:9");
    ASSERT_EQ(0, start());
    EXPECT_EQ(0, g_np.session->transport.hub);
    psx_netplay_shutdown();
    // Two seats need no hub, even with the peer empty again: the host simply listens for its one
    // guest.
    c.slot_count = 2;
    psx_netplay_copy_address(c.peer, "");
    ASSERT_EQ(0, start());
    EXPECT_EQ(0, g_np.session->transport.hub);
    EXPECT_STREQ("p2p", g_np_diag_arch);
}

TEST_F(FrontStart, AServerRelayTakesPrecedenceOverIceAndNeedsAPeer) {
    // Transport 1 asks for ICE. The relay switch set next overrides it, which is why the
    // transport's name below is "lan".
    c.transport = 1;
    c.force_input_relay = 1;
    std::string err;
    EXPECT_EQ(-4, start(&err));
    EXPECT_FALSE(psx_netplay_active());
    EXPECT_NE(std::string::npos, err.find("psx_netplay: NivQ online / force_input_relay needs a peer or SFU endpoint "
                                          "(empty peer)\n"));
    // The same record with only the peer filled in now starts. No shutdown is needed first, as the
    // refused start left nothing active.
    psx_netplay_copy_address(c.peer, "127.0.0.1:9");
    ASSERT_EQ(0, start(&err));
    EXPECT_NE(std::string::npos, err.find("psx_netplay: server input relay \u2014 LAN transport to 127.0.0.1:9\n"));
    EXPECT_STREQ("lan", psx_netplay_transport_name());
    EXPECT_STREQ("server_relay", g_np_diag_arch);
}

// The host's addresses as a test gives them: none, or one private address.
struct HostAddresses {
    // Static because the source is a lambda without captures, passed with a null user pointer, and
    // has no other way to reach the flag. Two objects alive at once would share it.
    static inline bool one = false;
    explicit HostAddresses(bool with_one) {
        one = with_one;
        vlox_ipv4_set_source(
            [](VLoxIpv4RawList *list, uint32_t *preferred, void *) {
                *preferred = 0;
                return one ? vlox_ipv4_raw_append(list, 0xC0A80114, "eth0") : 0;
            },
            nullptr);
    }
    // Takes the source away again, so these addresses do not reach a later test.
    ~HostAddresses() { vlox_ipv4_set_source(nullptr, nullptr); }
};

TEST_F(FrontStart, IceWithoutTurnIsRefusedUnlessStunOnlyIsAllowed) {
    HostAddresses none(false);
    ScopedEnv stun("PSX_NET_STUN_HOST", "127.0.0.1");  // never a public server in a test
    ScopedEnv port("PSX_NET_STUN_PORT", "9");
    c.transport = 1;
    // Only "1" lifts the refusal; unset, "0" and the empty string all count as not allowed.
    struct Case {
        const char *allow;
        bool reaches_agent;
    } cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"1", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.allow ? k.allow : "unset");
        ScopedEnv allow("PSX_NET_ALLOW_STUN_ONLY", k.allow);
        std::string err;
        EXPECT_EQ(k.reaches_agent ? 0 : -4, start(&err)) << "refused by the rules, or started on the ICE agent";
        EXPECT_NE(std::string::npos, err.find("psx_netplay: ICE STUN-only (no TURN) stun=127.0.0.1:9 bind=(any)"));
        // Absent in both outcomes: a refusal comes before the agent is tried, and the allowed
        // start succeeds.
        EXPECT_EQ(std::string::npos, err.find("psx_netplay: start_ice failed")) << err;
        EXPECT_EQ(k.reaches_agent, err.find("no signalling channel is present") != std::string::npos);
        EXPECT_EQ(k.reaches_agent, psx_netplay_active() != 0);
        EXPECT_EQ(k.reaches_agent, g_np.session != nullptr);
        // The refusal names what is missing, for the line the front end prints.
        EXPECT_EQ(!k.reaches_agent,
                  std::string(psx_netplay_start_refusal()).find("no TURN server") != std::string::npos)
            << psx_netplay_start_refusal();
        psx_netplay_shutdown();
    }
}

TEST_F(FrontStart, ForceTurnNeedsTurnAndTheSwitchOverridesTheRecord) {
    HostAddresses lan(true);
    ScopedEnv stun("PSX_NET_STUN_HOST", "127.0.0.1");
    c.transport = 1;
    c.force_turn = 1;
    {
        // Allowing STUN alone does not help here: the record forces TURN, and without credentials
        // that is refused before ICE starts.
        ScopedEnv allow("PSX_NET_ALLOW_STUN_ONLY", "1");
        std::string err;
        EXPECT_EQ(-4, start(&err));
        EXPECT_NE(std::string::npos, err.find("psx_netplay: FORCE_TURN requires Coturn credentials"));
        EXPECT_EQ(std::string::npos, err.find("start_ice failed"));
    }
    // From here on the rules are met, yet the start still returns -4 because the ICE start itself
    // fails. The code is the same as for a refusal, so the stderr lines tell the two apart.
    ScopedEnv host("PSX_NET_TURN_HOST", "127.0.0.1");
    ScopedEnv user("PSX_NET_TURN_USER", "alice");
    ScopedEnv pass("PSX_NET_TURN_PASS", "s3cret");
    // Unset leaves the record's force_turn of 1 in force, "0" switches it off, and "1" agrees with
    // it.
    struct Case {
        const char *force;
        bool relay_only;
    } cases[] = {{nullptr, true}, {"0", false}, {"1", true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.force ? k.force : "unset");
        ScopedEnv force("PSX_NET_FORCE_TURN", k.force);
        std::string err;
        EXPECT_EQ(-4, start(&err));
        // No port is set in this test, so the line shows the defaults, 19302 for STUN and 3478 for
        // TURN.
        EXPECT_NE(std::string::npos, err.find("psx_netplay: ICE stun=127.0.0.1:19302 turn=127.0.0.1:3478 user=alice "
                                              "bind=192.168.1.20\n"))
            << err;
        EXPECT_EQ(std::string::npos, err.find("s3cret")) << "the TURN password is never printed";
        EXPECT_EQ(k.relay_only, err.find("FORCE_TURN \u2014 ICE will use relay-only candidates") != std::string::npos);
        EXPECT_NE(std::string::npos, err.find("start_ice failed"));
    }
}

TEST_F(FrontStart, AFailedOrDisabledStartLeavesNoSession) {
    // The codes differ by cause: -1 for a disabled or null record, -3 for a bind address that
    // cannot be used.
    c.enabled = 0;
    EXPECT_EQ(-1, start());
    EXPECT_EQ(-1, psx_netplay_start(nullptr));
    c.enabled = 1;
    psx_netplay_copy_address(c.bind, "not-an-address");
    EXPECT_EQ(-3, start());
    EXPECT_FALSE(psx_netplay_active());
    EXPECT_STREQ("none", psx_netplay_transport_name());
    // Without a session the getters answer with fixed values: seat -1, tick 0, delay 2.
    EXPECT_EQ(-1, psx_netplay_local_slot());
    EXPECT_EQ(0u, psx_netplay_sim_tick());
    EXPECT_EQ(2, psx_netplay_input_delay());
    EXPECT_EQ(1, psx_netplay_poll_admit()) << "no session: nothing holds the frame loop";
}

// Runs the front with savestate and memory card folders below a temporary folder. TearDown's order
// matters: the shutdown puts a guest's folders back, so it comes before the savestate reset, and
// the temporary folder goes last.
class FrontSandbox : public psx_test::TempDirTest {
protected:
    void TearDown() override {
        psx_netplay_shutdown();
        savestate_reset();
        TempDirTest::TearDown();
    }
    // Seat 0 makes a host and seat 1 a guest. It returns void because ASSERT_EQ can only be used
    // in such a function.
    void start_as(int seat) {
        PsxNetplayConfig c{};
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        c.local_slot = seat;
        psx_netplay_copy_address(c.bind, "127.0.0.1:0");
        CapturedStderr cap;
        ASSERT_EQ(0, psx_netplay_start(&c));
        cap.take();
    }
    // Slots count from 0 and file names from 1: slot 0 is card1.mcd in the sandbox, slot 1 is
    // card2.mcd.
    static std::string card_path(int slot) {
        char path[512] = "";
        memcard_debug_info(slot, path, sizeof path, nullptr, nullptr, nullptr);
        return path;
    }
};

TEST_F(FrontSandbox, AGuestPlaysInItsSandboxAndShutdownRestoresItsFolders) {
    // A savestate root (slots per BIOS below it) or a plain folder, each
    // given with a trailing slash.
    for (const char *token : {"openbios", ""}) {
        SCOPED_TRACE(token);
        // The token is part of the name (saves_openbios, then saves_), so the second round does
        // not meet the first one's files.
        const std::string root = (dir() / (std::string("saves_") + token)).string();
        savestate_configure((root + "/").c_str(), 0x1234, 0x80010000, token, 7);
        memcard_init((dir() / "cards").c_str());
        // Noted before the guest moves, to compare with after the shutdown.
        const std::string card1 = card_path(0), card2 = card_path(1);
        start_as(1);
        testing::internal::CaptureStdout();
        psx_netplay_bind_guest_saves();
        EXPECT_EQ("psxtovrel: netplay guest sandbox -> " + root + "/netplay\n", testing::internal::GetCapturedStdout());
        EXPECT_EQ(root + "/netplay", std::string(savestate_dir()));
        EXPECT_EQ(root + "/netplay/card1.mcd", card_path(0));
        EXPECT_EQ(root + "/netplay/card2.mcd", card_path(1));
        psx_netplay_bind_guest_saves();  // once per match
        EXPECT_EQ(root + "/netplay", std::string(savestate_dir()));

        psx_netplay_shutdown();
        // With a token the configured folder comes back as the root; without one, the slot folder
        // is that folder itself.
        if (token[0]) {
            EXPECT_EQ(root, std::string(savestate_root_dir()));
            EXPECT_STREQ(token, savestate_bios_token());
        } else {
            EXPECT_EQ(root, std::string(savestate_dir())) << "without its trailing slash";
        }
        EXPECT_EQ(card1, card_path(0));
        EXPECT_EQ(card2, card_path(1));
        psx_netplay_shutdown();  // twice: harmless
        EXPECT_EQ(card1, card_path(0));
    }
}

// A guest whose states live in the program's own folder (a run without a
// chosen state folder) plays in saves/netplay of the working folder, with the
// other netplay files, and writes nothing among the program's files.
TEST_F(FrontSandbox, AGuestOfTheProgramsFolderPlaysInTheWorkingFoldersSandbox) {
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    // Checked first, since a folder already there would make the last check of this test
    // meaningless.
    ASSERT_FALSE(std::filesystem::exists(program / "netplay"));
    savestate_configure(program.c_str(), 0x1234, 0x80010000, "openbios", 7);
    memcard_init((dir() / "cards").c_str());
    start_as(1);
    testing::internal::CaptureStdout();
    psx_netplay_bind_guest_saves();
    EXPECT_EQ("psxtovrel: netplay guest sandbox -> saves/netplay\n", testing::internal::GetCapturedStdout());
    EXPECT_STREQ("saves/netplay", savestate_dir());
    EXPECT_EQ("saves/netplay/card1.mcd", card_path(0));
    // The sandbox path is relative, and finding the card below dir() shows that the temporary
    // folder is the working folder during the test.
    EXPECT_TRUE(std::filesystem::exists(dir() / "saves/netplay/card1.mcd"));
    psx_netplay_shutdown();
    EXPECT_EQ(program.string(), std::string(savestate_root_dir()));
    EXPECT_FALSE(std::filesystem::exists(program / "netplay"));
}

TEST_F(FrontSandbox, TheHostKeepsItsFolders) {
    savestate_configure("saves", 0x1234, 0x80010000, "openbios", 7);
    start_as(0);
    // For seat 0 this leaves the savestate root where it was.
    psx_netplay_bind_guest_saves();
    EXPECT_STREQ("saves", savestate_root_dir());
}

TEST_F(FrontSandbox, ShutdownWithoutASessionStillLeavesTheSandbox) {
    savestate_configure("saves", 0x1234, 0x80010000, "openbios", 7);
    start_as(1);
    psx_netplay_bind_guest_saves();
    vlox_session_destroy(g_np.session);  // the session is gone already
    // Cleared by hand so that the shutdown does not destroy the session a second time. Leaving the
    // sandbox must then depend on g_np.sandbox, not on a live session.
    g_np.session = nullptr;
    psx_netplay_shutdown();
    EXPECT_STREQ("saves", savestate_root_dir());
    EXPECT_STREQ("openbios", savestate_bios_token());
    EXPECT_EQ(0, g_np.sandbox);
    EXPECT_FALSE(psx_netplay_active());
}

}  // namespace
