// The VBlank frame body's order of steps, headless runs, and its host events.
#include <algorithm>
#include <string>
#include <vector>

#include "diagnostics/traces/latency_ring.h"
#include "disc/cdrom/cdrom.h"
#include "frontend/frame/frame_present.h"
#include "frontend/frame/frame_sdl.h"
#include "frontend/frame/frame_telemetry.h"
#include "frontend/frame/input_guard.h"
#include "frontend/frame/post_load_probe.h"
#include "frontend/frame/runtime_perf.h"
#include "frontend/frame/savestate_hooks.h"
#include "frontend/frame/savestate_menu_loop.h"
#include "frontend/netplay/netplay_timing.h"
#include "frontend/present/present_hooks.h"
#include "frontend/present/present_ring.h"
#include "gpu/processor/gpu_display.h"
#include "tests/frontend/frame_rig.h"

namespace psx_test {
namespace {

using Strings = std::vector<std::string>;

int count(const Strings &log, const std::string &what) { return int(std::count(log.begin(), log.end(), what)); }

// Values the frame body's direct steps move (read by the rig's watches).
uint64_t perf_guest_work() {
    RuntimePerfSnapshot p;
    runtime_perf_snapshot(&p, 0);
    return p.sums[PERF_GUEST_WORK];
}
uint64_t latency_frames() { return latency_ring_newest(nullptr); }
uint64_t latency_restamped_input() {
    LatencyEntry e{};
    latency_ring_newest(&e);
    return e.paced && e.input > e.paced ? e.input : 0;
}
uint64_t disc_boost_left() { return uint64_t(cdrom_savestate_boost_vblanks_remaining()); }
uint64_t post_load_probe_frames_left() { return uint64_t(post_load_probe_left()); }

// Every step of the next frame shows in the log: with the perf diagnostics on
// (after a first frame that stamps the guest work), a disc boost and the
// post-load probe armed as a state load arms them, the widescreen mode to be
// chosen again and a clock that moves on at each read, so that a restamp
// differs from the pacing mark.
class FrameOrderTest : public FrameBodyTest {
protected:
    void TearDown() override {
        unsetenv("PSX_RUNTIME_PERF_DIAG");
        runtime_perf_reset();
        unsetenv("PSX_POST_LOAD_PROBE");
        post_load_probe_reset();
        disarm_boost();
        FrameBodyTest::TearDown();
    }
    void watch_every_step() {
        setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
        runtime_perf_reset();
        clock.read_step = 1;
        frame();
        rig.log.clear();
        rig.paces.clear();
        const int divisor = g_disc_speed_divisor;
        g_disc_speed_divisor = 2;
        cdrom_accelerate_after_savestate();
        g_disc_speed_divisor = divisor;
        g_ws_projection_mode = -1;
        setenv("PSX_POST_LOAD_PROBE", "1", 1);
        post_load_probe_reset();
        post_load_probe_arm();
        // Player 1 on the keyboard, where a key goes down between the sample
        // and the low-latency resample: each stores its own word.
        g_players[0].source = kPlayerSourceKeyboard;
        rig.key_on_gamepad_update = SDL_SCANCODE_UP;
        arm_rewind_panel_sliding_out();
        rig.watch("perf_tick", perf_guest_work);
        rig.watch("rewind_note_frame", rewind_frames);
        rig.watch("rewind_present_tick", rewind_panel_closed);
        rig.watch("sample_pads", pad_word_stored);
        rig.watch("latency_frame_begin", latency_frames);
        rig.watch("savestate_boost_vblank", disc_boost_left);
        rig.watch("latency_restamp_input", latency_restamped_input);
        rig.watch("refresh_ws_projection", ws_projection_chosen);
        rig.watch("post_load_probe", post_load_probe_frames_left);
    }
    // Rewind on, its panel opened and closed again, sliding out since 200 ms:
    // the frame's present tick ends the slide.
    static void arm_rewind_panel_sliding_out() {
        arm_rewind();
        const uint32_t now = uint32_t(psx_host_mono_ms());
        psx_rewind_toggle();
        psx_rewind_present_tick(now - 400);
        psx_rewind_present_tick(now - 200);
        psx_rewind_toggle();
        psx_rewind_present_tick(now - 200);
    }
    static void disarm_boost() {
        const int divisor = g_disc_speed_divisor;
        g_disc_speed_divisor = 1;
        cdrom_accelerate_after_savestate();
        g_disc_speed_divisor = divisor;
    }
};

TEST_F(FrameOrderTest, OfflineFrameRunsItsStepsInOrder) {
    watch_every_step();
    EXPECT_TRUE(frame());
    EXPECT_EQ(s_frame_count, 2u);
    Strings want{"perf_tick",
                 "overlay_tick",
                 "rewind_note_frame",
                 "rewind_present_tick",
                 "sample_pads",
                 "selfcheck_finish_frame",
                 "update_rumble",
                 "latency_frame_begin",
                 "savestate_boost_vblank",
                 "audio_pump",
                 "refresh_display_cadence",
                 "pace",
                 "update_gamepads",
                 "sample_pads",
                 "latency_restamp_input",
                 "frame_hooks",
                 "adaptive_view",
                 "refresh_ws_projection",
                 "present_frame",
                 "post_load_probe",
                 "selfcheck_flush_load"};
    EXPECT_EQ(rig.log, want);
    ASSERT_EQ(rig.paces.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.paces[0], g_frame_period_ms);
    EXPECT_EQ(rig.probes.back(), std::make_pair(0, 1));
    // The resample's word, with Up, is the one the guest reads.
    EXPECT_EQ(rig.pad_words, (std::vector<std::pair<int, uint16_t>>{{0, 0xFFEF}}));
}

TEST_F(FrameOrderTest, NetplayFramePresentsThenWaitsAtTheBarrierThenPaces) {
    rig.np.active = 1;
    rig.np.needs_sample = 1;
    rig.devices[0] = kPsxNetPadNeutral;
    watch_every_step();
    EXPECT_TRUE(frame());
    Strings want{"perf_tick",
                 "overlay_tick",
                 "rewind_note_frame",
                 "rewind_present_tick",
                 "np_finish_frame",
                 "update_rumble",
                 "latency_frame_begin",
                 "savestate_boost_vblank",
                 "audio_pump",
                 "refresh_display_cadence",
                 "frame_hooks",
                 "adaptive_view",
                 "refresh_ws_projection",
                 "present_frame",
                 "post_load_probe",
                 "selfcheck_flush_load",
                 "np_pump",
                 "capture_pad 0",
                 "np_stage_local",
                 "np_poll_admit",
                 "np_rb_flush_resume",
                 "pace"};
    EXPECT_EQ(rig.log, want);
}

TEST_F(FrameBodyTest, HeadlessNeverPollsSamplesPacesNorPresents) {
    arm_rewind();
    rig.watch("rewind_note_frame", rewind_frames);
    // Player 1 holds Up on the keyboard: a sample would store it.
    g_players[0].source = kPlayerSourceKeyboard;
    rig.keys[SDL_SCANCODE_UP] = 1;
    g_headless = 1;
    g_turbo_loads_enabled = 1;
    g_auto_skip_fmv = 1;
    rig.events.push_back(FrameEvent{kFrameEventQuit, 0, 0, 0, 0, 0});
    for (int i = 0; i < 120; i++) {
        rig.loading = i >= 10 && i < 60;
        if (i >= 70 && i < 80) rig.mdec++, rig.xa = 1;
        EXPECT_FALSE(frame());
    }
    EXPECT_EQ(rig.presents, 0);
    EXPECT_TRUE(rig.paces.empty());
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(rig.events.size(), 1u);  // never polled
    for (const char *never : {"update_rumble", "refresh_display_cadence", "rewind_note_frame"})
        EXPECT_EQ(count(rig.log, never), 0) << never;
    // Both pads read released on every frame, apart from the movie skip's Start.
    int released = 0, start = 0;
    for (auto &w : rig.pad_words) {
        released += w.second == 0xFFFF;
        start += w.first == 0 && w.second == 0xFFF7;
    }
    EXPECT_EQ(start, 13);  // ten decodes and the hold after them
    EXPECT_EQ(released + start, 240);
    for (auto &p : rig.probes) EXPECT_EQ(p.second, 0);
}

TEST_F(FrameBodyTest, KeyHeldTogglesFullscreenOnceButStepsVolumeOnEveryRepeat) {
    host_volume_set(50);
    const int keypad_plus = 0x40000057;
    const int ret = 0x0D, alt = 0x0100;
    rig.events = {key(ret, 0, alt), key(ret, 1, alt),    key(ret, 1, alt),
                  key(keypad_plus), key(keypad_plus, 1), key(keypad_plus, 1)};
    frame();
    EXPECT_EQ(count(rig.log, "toggle_fullscreen"), 1);
    EXPECT_EQ(host_volume_get(), 65);
    EXPECT_EQ(rig.toasts(), Strings{"Fullscreen"});
}

TEST_F(FrameBodyTest, CtrlCReinsertsTheDiscAlsoOnRepeat) {
    struct Case {
        FrameEvent e;
        int opens_lid;
    };
    const CdromDrive drive = g_cd;
    for (const Case &c : {Case{key('c', 0, 0x0040), 1}, Case{key('c', 1, 0x0080), 1}, Case{key('c'), 0}}) {
        g_cd.lid.open = 0;
        rig.events = {c.e};
        frame();
        EXPECT_EQ(g_cd.lid.open, c.opens_lid) << c.e.mods;
    }
    g_cd = drive;
}

TEST_F(FrameBodyTest, EscapeEndsTheMatchOnlyInNetplay) {
    rig.events = {key(kFrameKeyEscape)};
    frame();
    EXPECT_EQ(rig.np.shutdowns, 0);
    EXPECT_TRUE(rig.exits.empty());

    g_netplay_from_lobby = true;
    rig.np.active = 1;
    rig.events = {key(kFrameKeyEscape, 1)};
    frame();
    EXPECT_EQ(rig.np.shutdowns, 1);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "netplay_escape");
    EXPECT_TRUE(psx_return_to_lobby_requested());
}

TEST_F(FrameBodyTest, WindowCloseInNetplayFromALobbyEndsTheFrameUnpresented) {
    g_netplay_from_lobby = true;
    rig.np.active = 1;
    rig.events = {FrameEvent{kFrameEventQuit, 0, 0, 0, 0, 0}};
    EXPECT_FALSE(frame());
    EXPECT_TRUE(psx_return_to_lobby_requested());
    EXPECT_EQ(count(rig.log, "np_finish_frame"), 0);
    EXPECT_EQ(count(rig.log, "np_pump"), 0);  // no barrier once the lobby return is pending
    EXPECT_EQ(rig.probes.back(), std::make_pair(0, 0));
}

TEST_F(FrameBodyTest, TheSelfChecksMashWordDrivesPlayerOneInsteadOfTheDevices) {
    // Player 1 holds Up on the keyboard, which the mash word overrides (also
    // in the low-latency resample); player 2's slot stays as it was.
    g_players[0].source = kPlayerSourceKeyboard;
    rig.keys[SDL_SCANCODE_UP] = 1;
    rig.mash = 0xBFFF;
    frame();
    EXPECT_EQ(rig.pad_words, (std::vector<std::pair<int, uint16_t>>{{0, 0xBFFF}}));
    rig.pad_words.clear();
    // Headless: both slots take the word as it is.
    g_headless = 1;
    frame();
    EXPECT_EQ(rig.pad_words, (std::vector<std::pair<int, uint16_t>>{{0, 0xBFFF}, {1, 0xBFFF}}));
}

TEST_F(FrameBodyTest, WindowCloseOfflineExitsWithZero) {
    rig.events = {FrameEvent{kFrameEventQuit, 0, 0, 0, 0, 0}};
    frame();
    EXPECT_EQ(rig.exits, std::vector<int>{0});
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close");
}

// Each pass of the save-state menu's loop re-presents the held frame through
// the present hooks; `script` steps the host's input at each pass while the
// menu is open.
void watch_menu_passes(void (*script)(int pass)) {
    static void (*s_script)(int);
    s_script = script;
    PresentHooks hooks = present_hooks();
    hooks.rewind_present_tick = [](uint64_t) {
        if (!savestate_menu_open) return;
        RIG.note("menu_pass");
        s_script(count(RIG.log, "menu_pass"));
    };
    present_set_hooks(&hooks);
}

constexpr int kKeyF7 = 0x40000040;

TEST_F(FrameBodyTest, SaveStateMenuKeyOpensTheModalMenuWhoseLoopHoldsTheFrameUntilTheKeyComesAgain) {
    rig.watch("menu_open", savestate_menu_shown);
    // F7 is let go and pressed again at the first pass.
    watch_menu_passes([](int pass) {
        if (pass == 1 && savestate_menu_open_key == kKeyF7) {
            RIG.events.push_back(FrameEvent{kFrameEventKeyUp, kKeyF7, 0, 0, 0, 0});
            RIG.events.push_back(FrameEvent{kFrameEventKeyDown, kKeyF7, 0, 0, 0, 0});
        }
    });
    rig.events = {key(kKeyF7)};
    frame();
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    EXPECT_EQ(count(rig.log, "menu_open"), 1);
    EXPECT_EQ(count(rig.log, "menu_pass"), 1);
    EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{kMenuPassMs});
    EXPECT_TRUE(host_input_guard_active(psx_host_mono_ms(), false));
    // Two presses in one frame open and close it before its loop runs.
    rig.events = {key(kKeyF7), key(kKeyF7)};
    frame();
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(count(rig.log, "menu_pass"), 1);
    EXPECT_EQ(rig.toasts().back(), "Save states closed");
}

TEST_F(FrameBodyTest, PadHotkeysActOnRisingEdgesOnly) {
    rig.watch("menu_open", savestate_menu_shown);
    // The menu's binding is let go at each opening's first pass and pressed at
    // its second: the third pass closes the menu.
    watch_menu_passes([](int) {
        int &menu = RIG.bindings[g_hotkey_pad_save_state_menu];
        menu = !menu;
    });
    g_hotkey_pad_fast_forward_toggle = 1200;
    rig.bindings[g_hotkey_pad_save_state_menu] = 1;
    rig.bindings[1200] = 1;
    frame();
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(count(rig.log, "menu_pass"), 2);
    frame();  // still held: nothing new
    EXPECT_EQ(count(rig.log, "menu_open"), 1);
    EXPECT_TRUE(g_manual_turbo_latched);
    rig.bindings[g_hotkey_pad_save_state_menu] = 0;
    rig.bindings[1200] = 0;
    frame();
    rig.bindings[g_hotkey_pad_save_state_menu] = 1;
    rig.bindings[1200] = 1;
    frame();
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_FALSE(g_manual_turbo_latched);
    EXPECT_EQ(count(rig.log, "menu_open"), 2);
    EXPECT_EQ(count(rig.log, "menu_pass"), 4);
    EXPECT_EQ(rig.toasts().back(), "Save states closed");
}

TEST_F(FrameBodyTest, RewindBrowserHoldsTheFrameUntilItClosesThenArmsTheInputGuard) {
    // Each held present advances the rewind panel through the present hooks;
    // Escape goes down at the second, so the third pass's navigation cancels.
    PresentHooks hooks = present_hooks();
    hooks.rewind_present_tick = [](uint64_t) {
        RIG.note("held_present");
        const int held = count(RIG.log, "held_present");
        if (held == 2) RIG.keys[SDL_SCANCODE_ESCAPE] = 1;
        if (held == 10) psx_rewind_toggle();  // a browser the key never closed
    };
    present_set_hooks(&hooks);
    arm_rewind();
    ASSERT_EQ(psx_rewind_toggle(), 1);
    rig.watch("rewind_frames", rewind_frames);
    frame();
    present_set_hooks(nullptr);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    EXPECT_EQ(count(rig.log, "rewind_frames"), 0);  // an open browser notes no frame
    EXPECT_EQ(count(rig.log, "held_present"), 3);
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{8, 8, 8}));
    uint64_t now = psx_host_mono_ms();
    EXPECT_TRUE(host_input_guard_active(now + 89, false));
    EXPECT_FALSE(host_input_guard_active(now + 90, false));
}

TEST_F(FrameBodyTest, StackProfileSamplesEvery128thFrame) {
    for (int i = 0; i < 256; i++) frame();
    EXPECT_EQ(g_stack_prof_seq, 2u);
    EXPECT_EQ(g_stack_frame_now, 256u);
    EXPECT_GT(g_stack_used_now_kb, 0u);
    EXPECT_GE(g_stack_used_max_kb, g_stack_used_now_kb);
}

}  // namespace
}  // namespace psx_test

namespace psx_test {
namespace {

TEST_F(FrameBodyTest, AStateLoadRestartsPacingAndForcesThePresent) {
    s_frame_pacer.deadline = 1234;
    s_force_present_after_load = false;
    rig.depth24 = 1;
    rig.push_machine();
    frame_present_state_reset(1);
    EXPECT_EQ(s_frame_pacer.deadline, 0u);
    EXPECT_TRUE(s_force_present_after_load);
    EXPECT_TRUE(s_d24_prev_mdec);

    // A rollback load without media keeps the pacer and forces nothing.
    s_frame_pacer.deadline = 1234;
    s_force_present_after_load = false;
    rig.depth24 = 0;
    rig.push_machine();
    frame_present_state_reset(0);
    EXPECT_EQ(s_frame_pacer.deadline, 1234u);
    EXPECT_FALSE(s_force_present_after_load);
    rig.xa = 1;
    rig.push_machine();
    frame_present_state_reset(0);
    EXPECT_TRUE(s_force_present_after_load);
    s_force_present_after_load = false;
    s_frame_pacer.deadline = 0;
}

TEST_F(FrameBodyTest, RegistrationHandsFramePresentationTheNetplayNotes) {
    frame_body_register();
    EXPECT_EQ(present_hooks().note_present, &netplay_note_present);
    rig.np.local_slot = 2;
    EXPECT_EQ(present_hooks().local_slot(), 2);
    present_set_hooks(nullptr);
    savestate_hooks_set_present_reset(nullptr);
    gpu_set_vblank_callback(nullptr);
}

}  // namespace
}  // namespace psx_test

namespace psx_test {
namespace {

TEST_F(FrameBodyTest, FpsReadoutGoesToTheTitleOnceASecondAndTurnsOffWithItsKey) {
    setenv("PSX_FPS_TELEMETRY", "1", 1);
    for (int i = 0; i < 61; i++) {
        frame();
        clock.now += 16683;  // one console frame in microseconds
    }
    unsetenv("PSX_FPS_TELEMETRY");
    ASSERT_EQ(rig.titles.size(), 1u);
    EXPECT_EQ(rig.titles[0], "game  [Game 60 fps 1.00x]");
    rig.events = {key('f')};
    frame();
    EXPECT_EQ(rig.titles.back(), "game");
    EXPECT_EQ(rig.toasts().back(), "FPS readout off");
    EXPECT_FALSE(frame_telemetry_enabled());
}

}  // namespace
}  // namespace psx_test

namespace psx_test {
namespace {

TEST(RewindNavigation, PadWordsSteerTheBrowser) {
    EXPECT_EQ(rewind_nav_from_pad_word(0xFFFF), 0);
    EXPECT_EQ(rewind_nav_from_pad_word(0xFFFF & ~(1u << 7)), kNavLeft);
    EXPECT_EQ(rewind_nav_from_pad_word(0xFFFF & ~(1u << 5)), kNavRight);
    EXPECT_EQ(rewind_nav_from_pad_word(0xFFFF & ~(1u << 14)), kNavConfirm);
    for (unsigned bit : {13u, 0u, 2u}) EXPECT_EQ(rewind_nav_from_pad_word(0xFFFF & ~(1u << bit)), kNavCancel) << bit;
    EXPECT_EQ(rewind_nav_from_pad_word(0xFFFF & ~(1u << 4)), 0);  // Up means nothing here
}

}  // namespace
}  // namespace psx_test
