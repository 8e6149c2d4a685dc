// The modal save-state menu loop: keys and pad navigation, the submit rules
// (empty slots, Shift, netplay roles), the toasts of the savestate hooks and
// the presentation reset after a load.
#include <SDL2/SDL_keycode.h>

#include <filesystem>
#include <string>

#include "devices/pads/host_keymap.h"
#include "frontend/frame/frame_present.h"
#include "frontend/frame/input_guard.h"
#include "frontend/frame/savestate_hooks.h"
#include "frontend/frame/savestate_menu_loop.h"
#include "frontend/present/host_osd_internal.h"
#include "frontend/present/present_hooks.h"
#include "gpu/processor/gpu_display.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "state/savestate/psx_savestate_menu.h"
#include "state/savestate/savestate.h"
#include "tests/frontend/frame_rig.h"
#include "tests/netplay/front_alone.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// Drives the modal menu through its key handler, its pad poll and its blocking loop, and checks
// the open flag, the selected slot, the toasts and the savestate request that comes out. Keys and
// pad act on the same global flag and slot, and a submit turns the slot into a request or a toast.
// An accepted request closes the menu, while a load from an empty slot leaves it open. Tests set
// these globals through open_menu, as if a key or a pad had opened it. Slots count from 0 in the
// code and from 1 in the toasts.
constexpr int kF7 = SDLK_F7, kF7Scancode = 64;

FrameEvent press(int code, int mods = 0, int scancode = 0) {
    return FrameEvent{kFrameEventKeyDown, code, scancode, mods, 0, 0};
}
FrameEvent key_up(int code) { return FrameEvent{kFrameEventKeyUp, code, 0, 0, 0, 0}; }

class SavestateMenuLoop : public FrameBodyTest {
protected:
    void SetUp() override {
        FrameBodyTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // directory; the removal clears what an earlier run with the same id may have left.
        states_ = std::filesystem::temp_directory_path() / ("psx_menu_loop_" + std::to_string(::getpid()));
        std::filesystem::remove_all(states_);
        savestate_reset();
        savestate_configure(states_.c_str(), 0x1234, 0x80010000, "openbios", 0);
        savestate_menu_loop_reset();
        host_keymap_load((states_ / "no_config.ini").c_str());  // the default keys
        // Reading the clock does not move it, so the guard times can be checked to the
        // millisecond.
        clock.read_step = 0;
        host_clock_set(&clock.clock);
    }
    void TearDown() override {
        // The clock is a member of the fixture, so the global pointer to it has to go before the
        // fixture does.
        host_clock_set(nullptr);
        savestate_reset();
        std::filesystem::remove_all(states_);
        FrameBodyTest::TearDown();
    }
    // A key_code of 0 stands for an opening without a key, as from the pad: no key release is
    // awaited, and the pad toggle is ignored until it has been let go.
    void open_menu(int slot, int key_code = kF7) {
        savestate_menu_open = true;
        savestate_menu_slot = slot;
        savestate_menu_open_key = key_code;
        savestate_menu_ignore_toggle_release = key_code == 0;
        psx_savestate_menu_set_state(1, slot);  // shown, as opening the menu shows it
    }
    // One byte makes the slot count as filled, which is enough for a load request to be accepted.
    void make_slot(int slot) {
        char path[512];
        ASSERT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        write_file(path, {1});
    }
    std::string last_op() {
        char json[160];
        savestate_status_json(json, sizeof json);
        return json;
    }
    std::filesystem::path states_;
    FakeClock clock;
};

TEST_F(SavestateMenuLoop, TheOpeningKeyHeldDoesNotCloseTheMenuUntilReleased) {
    open_menu(0);
    // This press stands for the key still held from opening. It matches the remembered opening key
    // and is ignored; the release sets that key to 0, and the same press then closes the menu.
    savestate_menu_on_event(press(kF7, 0, kF7Scancode));
    EXPECT_TRUE(savestate_menu_open);
    savestate_menu_on_event(key_up(kF7));
    EXPECT_EQ(savestate_menu_open_key, 0);
    savestate_menu_on_event(press(kF7, 0, kF7Scancode));
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0) << "closing hides the menu";
}

TEST_F(SavestateMenuLoop, KeysMoveAndPickSlotsWrappingAround) {
    open_menu(0, 0);
    struct Step {
        int code;
        int slot;
    };
    // The steps run on one open menu, so each result is the start of the next: Up from 0 wraps to
    // 11 and Down from 11 wraps to 0. On the number row 1 picks slot 0, 5 picks 4, 0 picks 9, and
    // the two keys after it pick 10 and 11.
    for (const Step &s : {Step{SDLK_UP, 11}, Step{SDLK_DOWN, 0}, Step{SDLK_LEFT, 11}, Step{SDLK_RIGHT, 0}, Step{'5', 4},
                          Step{'0', 9}, Step{'-', 10}, Step{'=', 11}, Step{'1', 0}}) {
        savestate_menu_on_event(press(s.code));
        EXPECT_EQ(savestate_menu_slot, s.slot) << s.code;
    }
    EXPECT_TRUE(savestate_menu_open);
    for (int close : {SDLK_ESCAPE, SDLK_BACKSPACE}) {
        open_menu(0, 0);
        savestate_menu_on_event(press(close));
        EXPECT_FALSE(savestate_menu_open) << close;
    }
}

TEST_F(SavestateMenuLoop, ReturnWithShiftSavesWithoutShiftLoadsAndSSaves) {
    make_slot(2);
    struct Case {
        FrameEvent e;
        const char *op;
    };
    for (const Case &c : {Case{press(SDLK_RETURN, KMOD_LSHIFT), "save"}, Case{press(SDLK_RETURN), "load"},
                          Case{press(SDLK_SPACE), "load"}, Case{press(SDLK_s), "save"}, Case{press(SDLK_l), "load"}}) {
        open_menu(2, 0);
        savestate_menu_on_event(c.e);
        EXPECT_FALSE(savestate_menu_open) << c.op << ": an accepted request closes the menu";
        EXPECT_NE(last_op().find(std::string("\"last_op\":\"") + c.op + "\",\"last_slot\":2"), std::string::npos)
            << last_op();
    }
}

TEST_F(SavestateMenuLoop, LoadingAnEmptySlotSaysSoAndKeepsTheMenuOpen) {
    open_menu(2, 0);
    savestate_menu_on_event(press(SDLK_RETURN));
    EXPECT_TRUE(savestate_menu_open);
    ASSERT_FALSE(rig.toasts().empty());
    EXPECT_EQ(rig.toasts().back(), "Slot 3 is empty");
    EXPECT_EQ(savestate_pending(), 0);
}

TEST_F(SavestateMenuLoop, InNetplayOnlyTheHostSavesThroughTheSession) {
    rig.np.active = 1;
    ASSERT_TRUE(front_start_alone(0));
    open_menu(4, 0);
    EXPECT_FALSE(savestate_menu_submit(true)) << "the session is not running yet";
    EXPECT_EQ(savestate_pending(), 0) << "the session synchronises the save, not the player's own path";
    psx_netplay_shutdown();
    // Started as 1 the player is a guest, so this refusal comes from the role and brings a toast;
    // the host above was refused for the session's state.
    ASSERT_TRUE(front_start_alone(1));
    EXPECT_FALSE(savestate_menu_submit(true));
    EXPECT_EQ(rig.toasts().back(), "Save states are host-only in netplay");
    EXPECT_EQ(savestate_pending(), 0);
    psx_netplay_shutdown();
}

TEST_F(SavestateMenuLoop, APadHeldStepsEvery160MsAndItsButtonsAct) {
    open_menu(0, 0);
    // A first press steps at once, and the repeat is due 160 ms after the last step: 1159 is one
    // millisecond early, 1160 is on time. The opposite direction at 1170 does not wait for that.
    savestate_menu_poll_nav(kMenuPadPrev, false, 1000);
    EXPECT_EQ(savestate_menu_slot, 11);
    savestate_menu_poll_nav(kMenuPadPrev, false, 1159);
    EXPECT_EQ(savestate_menu_slot, 11);
    savestate_menu_poll_nav(kMenuPadPrev, false, 1160);
    EXPECT_EQ(savestate_menu_slot, 10);
    savestate_menu_poll_nav(kMenuPadNext, false, 1170);
    EXPECT_EQ(savestate_menu_slot, 11) << "a new direction steps at once";
    // The empty poll forgets the held direction. Without it Next at 1190 would be a repeat, not
    // due until 1170 + 160 = 1330.
    savestate_menu_poll_nav(0, false, 1180);
    savestate_menu_poll_nav(kMenuPadNext, false, 1190);
    EXPECT_EQ(savestate_menu_slot, 0) << "a release and a new press step at once";

    // The pad hotkey that opened the menu closes it only after a release.
    open_menu(0, 0);
    savestate_menu_poll_nav(0, true, 2000);
    EXPECT_TRUE(savestate_menu_open);
    savestate_menu_poll_nav(0, false, 2010);
    savestate_menu_poll_nav(0, true, 2020);
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(rig.toasts().back(), "Save states closed");

    open_menu(1, 0);
    savestate_menu_poll_nav(kMenuPadSave, false, 3000);
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(savestate_pending(), 1);
    // The Save button is still down from the poll at 3000, so at 3010 it is no new press. Cancel
    // was up before and acts at once.
    open_menu(1, 0);
    savestate_menu_poll_nav(kMenuPadSave, false, 3010);
    EXPECT_TRUE(savestate_menu_open) << "a held button acts once";
    savestate_menu_poll_nav(kMenuPadCancel, false, 3020);
    EXPECT_FALSE(savestate_menu_open);
}

TEST(SavestateMenuPad, ButtonsAndTheStickGiveTheMenuBits) {
    struct Case {
        MenuPadButtons b;
        int bits;
    };
    // Left and Up share one bit, as do Right and Down. The stick has to pass 16000, not just reach
    // it, and buttons held together combine their bits.
    const Case cases[] = {
        {{}, 0},
        {{.left = true}, kMenuPadPrev},
        {{.up = true}, kMenuPadPrev},
        {{.stick_x = -16001}, kMenuPadPrev},
        {{.stick_x = -16000}, 0},
        {{.right = true}, kMenuPadNext},
        {{.down = true}, kMenuPadNext},
        {{.stick_x = 16001}, kMenuPadNext},
        {{.south = true, .west = true, .east = true}, kMenuPadLoad | kMenuPadSave | kMenuPadCancel},
    };
    for (const Case &c : cases) EXPECT_EQ(savestate_menu_pad_bits(c.b), c.bits);
    EXPECT_EQ(savestate_menu_pad_player1(), 0) << "no controller open";
}

TEST_F(SavestateMenuLoop, TheLoopRunsUntilClosedThenGuardsThePads) {
    open_menu(3, 0);
    // Down moves slot 3 to 4 and Escape closes the menu; the loop then stops reading, which leaves
    // the third event queued.
    rig.events.push_back(press(SDLK_DOWN));
    rig.events.push_back(press(SDLK_ESCAPE));
    rig.events.push_back(press(SDLK_DOWN));  // left for the frame body
    savestate_menu_host_pause_loop();
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(savestate_menu_slot, 4);
    EXPECT_EQ(rig.events.size(), 1u);
    const uint64_t now = psx_host_mono_ms();
    // Closing arms the input guard: at 89 ms it still blocks released pads, and a held button
    // keeps it up to 699 ms. At 700 ms it ends even if the button is still down.
    EXPECT_TRUE(host_input_guard_active(now + 89, false));
    EXPECT_TRUE(host_input_guard_active(now + 699, true)) << "held until released";
    EXPECT_FALSE(host_input_guard_active(now + 700, true));

    open_menu(3, 0);
    rig.events.push_back(FrameEvent{kFrameEventQuit, 0, 0, 0, 0, 0});
    // The rig records the exit instead of ending the process, so the loop needs another event to
    // finish.
    rig.events.push_back(press(SDLK_ESCAPE));
    savestate_menu_host_pause_loop();
    ASSERT_EQ(rig.exits.size(), 1u);
    EXPECT_EQ(rig.exits[0], 0);
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close");
}

// A stop request (SIGINT, SIGTERM, SIGHUP) ends the pause at once, so the
// run winds down in order; the menu itself is left as it stands.
TEST_F(SavestateMenuLoop, AStopRequestEndsThePause) {
    open_menu(3, 0);
    rig.stop_signal = 15;
    rig.events.push_back(press(SDLK_DOWN));  // never read: the loop does not run
    savestate_menu_host_pause_loop();
    EXPECT_TRUE(savestate_menu_open);
    EXPECT_EQ(savestate_menu_slot, 3);
    EXPECT_EQ(rig.events.size(), 1u);
    EXPECT_TRUE(rig.exits.empty());
    // The loop left the menu open and the flag is global, so it is cleared here for the tests that
    // follow.
    savestate_menu_open = false;
}

TEST_F(SavestateMenuLoop, NotificationsToastAndALoadResetsPresentation) {
    struct Case {
        int load, ok;
        const char *toast;
    };
    for (const Case &c : {Case{0, 1, "Saved slot 4"}, Case{0, 0, "Save failed slot 4"}, Case{1, 1, "Loaded slot 4"},
                          Case{1, 0, "Load failed slot 4"}}) {
        psx_frontend_on_savestate_notify(c.load, 3, c.ok);
        EXPECT_EQ(rig.toasts().back(), c.toast);
    }
    // Registration has to come first: the load below reaches the presentation reset through a hook
    // set here.
    frame_body_register();
    EXPECT_NE(host_osd_panels().savestate_menu_image, nullptr) << "the presenters can draw the menu";
    s_frame_pacer.deadline = 12345;
    s_force_present_after_load = false;
    psx_frontend_on_machine_loaded(1);
    EXPECT_EQ(s_frame_pacer.deadline, 0u);
    EXPECT_TRUE(s_force_present_after_load);
    // The hooks are global and would outlast this test, so the registration is undone piece by
    // piece.
    present_set_hooks(nullptr);
    savestate_hooks_set_present_reset(nullptr);
    gpu_set_vblank_callback(nullptr);
    s_force_present_after_load = false;
}

TEST_F(SavestateMenuLoop, TheSdlPathDrawsTheMenuPictureWhileItIsOpen) {
    // The panels are filled and set directly, without registering the frame body, so the test
    // covers the on-screen display alone: whether it needs a present follows the menu's open
    // state.
    OsdPanels panels{};
    savestate_menu_fill_osd_panels(&panels);
    host_osd_set_panels(&panels);
    psx_savestate_menu_set_state(1, 0);
    EXPECT_EQ(host_osd_needs_present(), 1);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(panels.savestate_menu_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    psx_savestate_menu_set_state(0, 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

}  // namespace
}  // namespace psx_test
