// The per-session services: the BIOS plan from the environment and the game,
// savestate and rewind configuration with the start slot, and the traces.
#include <gtest/gtest.h>

#include <string>

#include "devices/pads/host_keymap.h"
#include "diagnostics/traces/fntrace.h"
#include "diagnostics/traces/parity_trace.h"
#include "frontend/boot/session_services.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/startup_state.h"
#include "netplay/session/psx_netplay_config.h"
#include "runtime/bios_hle/bios_hle.h"
#include "runtime/psx_bios_image.h"
#include "state/rewind/psx_rewind.h"
#include "state/savestate/savestate.h"
#include "state/selfcheck/psx_selfcheck.h"
#include "tests/support/diag_rings.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// Drives the per-session setup calls with a hand-built StartupState and checks what each prints
// and what state it leaves behind. The services read process-wide globals and environment
// variables, so the fixture puts these in a known state before each test and clears most of them
// afterwards. Tests that change other globals, such as the netplay disc flags or the rewind ring,
// put those back themselves.
class SessionServicesTest : public ::testing::Test {
protected:
    // The blank image carries only a name, so both anchor fields start at zero and a test has to
    // fill them in to make HLE available.
    void SetUp() override {
        saved_image_ = psx_bios_image;
        psx_bios_image = PsxBiosImage{};
        psx_bios_image.name = "TESTBIOS";
        psx_selfcheck_reset();
        parity_trace_arm(0);
        fntrace_reset();
        device_trace_arm(0);
        frontend_config_reset();
        savestate_reset();
        // Values inherited from the developer's shell would change the expected lines, so every
        // variable the tests depend on starts from the same state.
        for (const char *name : {"PSX_BIOS_HLE", "PSX_BIOS_HLE_KEEP_INTRO", "PSX_LOAD_SLOT", "PSX_PARITY_TRACE",
                                 "PSX_PARITY_WATCH", "PSX_PARITY_TCB", "PSX_PARITY_TRIGGER", "PSX_DEVTRACE"})
            env_.set(name, nullptr);
    }
    void TearDown() override {
        psx_bios_image = saved_image_;
        psx_bios_hle_configure(0, 0);
        parity_trace_arm(0);
        fntrace_reset();
        device_trace_arm(0);
        psx_selfcheck_reset();
        savestate_reset();
    }
    void env(const char *name, const char *value) { env_.set(name, value); }
    // Captures stdout only; the netplay refusals go to stderr and are captured by their own test.
    // Calls must not be nested, since gtest allows one stdout capture at a time.
    template <class F>
    std::string out_of(F f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
    PsxBiosImage saved_image_;
    ScopedEnvs env_;
};

TEST_F(SessionServicesTest, TheEnvironmentDecidesTheBiosPlanWhenSet) {
    // Both anchors are present here, so the LLE results below come from the switches and not from
    // an image that lacks support.
    psx_bios_image.event_callback_return = 0x1234;
    psx_bios_image.shell_entry = 0x30000;
    StartupState st;
    st.bios_hle = true;
    st.entry_pc = 0x80010000;
    env("PSX_BIOS_HLE", "0");
    std::string out = out_of([&] { session_configure_bios_hle(st); });
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_EQ(out, "psxtovrel: bios_backend=LLE (translated BIOS)  bios_boot=LLE (real intro)  image=TESTBIOS\n");
    // Fast boot without HLE still skips the shell of a described game.
    st.fast_boot = true;
    // PSX_BIOS_HLE is still "0", so only the boot half of the plan may change: kernel calls stay
    // translated while the shell is skipped.
    out = out_of([&] { session_configure_bios_hle(st); });
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_EQ(out, "psxtovrel: bios_backend=LLE (translated BIOS)  bios_boot=HLE (shell skipped)  image=TESTBIOS\n");
}

TEST_F(SessionServicesTest, AnImageWithoutAnchorsSaysWhatIsUnavailable) {
    // HLE is wanted but the image has neither anchor, so each tier reports its own fallback before
    // the summary line, and the summary shows the plan after both fallbacks.
    StartupState st;  // bios_hle on, keep intro off by default
    st.entry_pc = 0x80010000;
    const std::string out = out_of([&] { session_configure_bios_hle(st); });
    EXPECT_EQ(out,
              "psxtovrel: bios_hle kernel-call tier unavailable on TESTBIOS (no DeliverEvent anchor); kernel calls "
              "stay LLE\n"
              "psxtovrel: BIOS boot-skip unavailable on TESTBIOS (no shell entry anchor); playing the real intro\n"
              "psxtovrel: bios_backend=LLE (translated BIOS)  bios_boot=LLE (real intro)  image=TESTBIOS\n");
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
}

TEST_F(SessionServicesTest, SavestatesRewindAndTheStartSlot) {
    StartupState st;
    st.state_dir = "/saves";
    // More than one disc is what puts the disc number into the slot path checked below.
    st.discs = {"a.cue", "b.cue"};
    // Without an entry PC nothing is configured.
    session_configure_savestates(st, 2, false);
    EXPECT_STREQ(savestate_bios_token(), "");
    st.entry_pc = 0x80012345;
    g_rewind_enabled = 1;
    // A depth of 30 is not kept as given: it becomes 50. With a snapshot every 4 frames that is
    // 200 frames, about 3.3 s at 60 Hz, as the expected line says.
    g_rewind_depth = 30;
    g_rewind_interval = 4;
    struct Case {
        const char *slot;
        bool netplay;
        std::string line;
    } cases[] = {
        {"11", false, "psxtovrel: PSX_LOAD_SLOT=11 staged\n"},
        {"11", true, "psxtovrel: PSX_LOAD_SLOT=11 ignored (use the save-state menu after netplay starts)\n"},
        {"12", false, ""},
        {"-1", false, ""},
        {"", false, "psxtovrel: PSX_LOAD_SLOT=0 staged\n"},
        {"x", false, "psxtovrel: PSX_LOAD_SLOT=0 staged\n"},
    };
    for (const Case &c : cases) {
        // A load staged by the previous case would otherwise still be pending and spoil the check
        // at the end of the loop.
        savestate_reset();
        env("PSX_LOAD_SLOT", c.slot);
        // Rewind is configured first and says so.
        const std::string rewind_on =
            "psxtovrel: rewind on (interval=4 fmv=4 depth=50 ~3.3s) \xE2\x80\x94 F8 / View / L3\n";
        EXPECT_EQ(out_of([&] { session_configure_savestates(st, 2, c.netplay); }), rewind_on + c.line) << c.slot;
        // A load is pending only where the staged line was printed; under netplay the slot is
        // named as ignored and nothing is queued.
        EXPECT_EQ(savestate_pending() != 0, !c.line.empty() && !c.netplay) << c.slot;
    }
    uint32_t entry = 0;
    savestate_get_integrity(nullptr, &entry);
    EXPECT_EQ(entry, 0x80012345u);
    EXPECT_STREQ(savestate_bios_token(), "scph1001");
    char path[512];
    ASSERT_TRUE(savestate_slot_path(3, path, sizeof path));
    // The path is the state folder, the BIOS token, then the entry PC, the disc and the slot in
    // two digits. The token is scph1001 although the image is named TESTBIOS, so the folder does
    // not follow the image name.
    EXPECT_EQ(std::string(path), "/saves/scph1001/state_80012345_disc2_slot03.pst");
    const RewindStatus rewind = psx_rewind_status();
    EXPECT_EQ(rewind.enabled, 1);
    EXPECT_EQ(rewind.configured, 1);
    EXPECT_EQ(rewind.depth, 50u) << "30 snaps to 50";
    EXPECT_EQ(rewind.interval, 4u);
    // TearDown does not touch the rewind ring, so it is released here.
    psx_rewind_reset();
    // A single-disc game has no disc scope; the built-in image has its own folder.
    st.discs = {"a.cue"};
    psx_bios_image.builtin = 1;
    // An out-of-range slot keeps this second configuration from staging a load.
    env("PSX_LOAD_SLOT", "12");
    session_configure_savestates(st, 1, false);
    ASSERT_TRUE(savestate_slot_path(3, path, sizeof path));
    EXPECT_EQ(std::string(path), "/saves/openbios/state_80012345_slot03.pst");
}

TEST_F(SessionServicesTest, ParityAndDeviceTraces) {
    EXPECT_EQ(out_of([] { session_arm_traces(); }), "");
    EXPECT_EQ(device_trace_is_armed(), 0);
    env("PSX_DEVTRACE", "1");
    EXPECT_EQ(out_of([] { session_arm_traces(); }), "psxtovrel: device-event trace ARMED\n");
    EXPECT_EQ(parity_trace_is_armed(), 0);
    env("PSX_PARITY_TRACE", "1");
    // The empty entry between the commas is skipped and not read as address 0, hence "2 watch" in
    // the line below.
    env("PSX_PARITY_WATCH", "0x80010000,,0x80020000");
    env("PSX_PARITY_TCB", "0x10");
    // PSX_DEVTRACE is still set from the step above, so both traces are armed, the parity trace
    // first.
    EXPECT_EQ(out_of([] { session_arm_traces(); }),
              "psxtovrel: parity trace ARMED tcb=0x00000010 trigger=0x800CD3F8 (2 watch)\n"
              "psxtovrel: device-event trace ARMED\n");
    EXPECT_EQ(parity_trace_is_armed(), 1);
    ParityConfig c;
    parity_trace_get_config(&c);
    EXPECT_EQ(std::vector<uint32_t>(c.watch, c.watch + c.watch_count),
              (std::vector<uint32_t>{0x80010000u, 0x80020000u}));
    EXPECT_EQ(c.tcb, 0x10u);
    EXPECT_EQ(c.epc_off, 136u) << "the EPC word of a control block";
    env("PSX_PARITY_WATCH", "");  // empty: the default list of six
    out_of([] { session_arm_traces(); });
    parity_trace_get_config(&c);
    EXPECT_EQ(c.watch_count, 6);
    EXPECT_EQ(c.watch[5], 0x800200F4u);
}

// The temporary folder also serves as the current folder, which is how a config.ini written
// straight into it is found. TearDown drops the loaded bindings because the keymap is global.
class SessionKeymapTest : public TempDirTest {
protected:
    void TearDown() override {
        host_keymap_load(nullptr);
        TempDirTest::TearDown();
    }
    // Returning std::string copies the label before the local buffer goes out of scope.
    static std::string turbo() {
        char buf[64];
        return host_keymap_label(kHostKeyTurbo, buf, sizeof buf);
    }
};

TEST_F(SessionKeymapTest, ConfigIniBesideTheProgramElseInTheCurrentFolder) {
    const auto program = dir() / "program";
    std::filesystem::create_directories(program);
    write_text(dir() / "config.ini", "[KeyMap]\nTurbo = Q\n");  // the current folder
    session_load_keymap(program);
    EXPECT_EQ(turbo(), "Q");
    // Both files exist now, so W shows that the one beside the program wins.
    write_text(program / "config.ini", "[KeyMap]\nTurbo = W\n");
    session_load_keymap(program);
    EXPECT_EQ(turbo(), "W");
    std::filesystem::remove(program / "config.ini");
    std::filesystem::remove(dir() / "config.ini");
    session_load_keymap(program);  // neither: the built-in bindings
    // The built-in label is not pinned here; what matters is that a load that finds no file
    // discards the earlier binding instead of keeping it.
    EXPECT_NE(turbo(), "W");
    EXPECT_NE(turbo(), "Q");
}

// The checks run in a fixed order: disc fingerprint, bind address, then the transport. Each stage
// mends the previous cause so that the next refusal is reached, and every one returns 1.
TEST_F(SessionServicesTest, NetplayRefusalsBeforeTheStart) {
    StartupState st;
    PsxNetplayConfig net;
    psx_netplay_config_defaults(&net);
    g_session_netplay_disc_ok = false;
    g_session_disc_fp.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(session_start_netplay(net, st, ""), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxtovrel: netplay refused \u2014 no verified disc TOC fingerprint (mount the supported .cue dump)\n");
    // The launcher verified the disc: the bind address is checked next.
    g_session_netplay_disc_ok = true;
    // The flag and a 64-character fingerprint together get past the disc check; the content of the
    // string is not compared here.
    g_session_disc_fp = std::string(64, 'a');
    net.bind[0] = '\0';
    testing::internal::CaptureStderr();
    EXPECT_EQ(session_start_netplay(net, st, ""), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxtovrel: netplay refused \u2014 empty bind (bind='' peer='' session=1)\n");
    // This build has no transport: the start itself fails, after the slot
    // count is settled from the game's players.
    psx_netplay_copy_address(net.bind, "0.0.0.0:7777");
    // One slot is fewer than the game's three players, so the 3 expected below can only have come
    // from st.players.
    net.slot_count = 1;
    st.players = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(session_start_netplay(net, st, ""), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("psxtovrel: netplay start failed (-1) \u2014 netplay is not "
                                                          "enabled (slot=0 bind=0.0.0.0:7777"),
              std::string::npos);
    EXPECT_EQ(net.slot_count, 3);
    EXPECT_EQ(net.input_player, 0);
    // These globals are not covered by the fixture, and a verified disc left behind would let a
    // later test past the first refusal.
    g_session_netplay_disc_ok = false;
    g_session_disc_fp.clear();
}

}  // namespace
}  // namespace psx_test
