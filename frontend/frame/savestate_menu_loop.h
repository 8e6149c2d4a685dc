#pragma once
// The modal save-state menu: while it is open the guest does not run; this
// loop takes host keys and player 1's pad, moves the selection, submits a
// save or a load of the selected slot, re-presents the held frame and closes
// the menu. The save or load itself happens later at the guest's safe point.
// Of the frame services (frontend/frame/frame_services.h) it takes the host
// events (poll_event), the menu's pad hotkey (pad_binding_down), whether a
// netplay session runs (np_active) and the process exit on a Quit
// (exit_process); it reads player 1's game controller itself. Emulation
// thread only.
#include <cstdint>

struct FrameEvent;
struct OsdPanels;

// The menu's state: the frame body opens the menu (a hotkey or the pad
// binding) and runs the loop while it is open.
extern bool savestate_menu_open;
extern int savestate_menu_slot;      // 0..11
extern int savestate_menu_open_key;  // key code that opened the menu; 0 by pad
extern bool savestate_menu_ignore_toggle_release;

// Player 1's pad as the menu reads it (bits of savestate_menu_pad_bits).
enum : int {
    kMenuPadPrev = 1,    // D-pad left or up, stick left
    kMenuPadNext = 2,    // D-pad right or down, stick right
    kMenuPadLoad = 4,    // South
    kMenuPadSave = 8,    // West
    kMenuPadCancel = 16  // East
};

constexpr uint32_t kMenuPadRepeatMs = 160;  // a held direction steps this often
constexpr uint32_t kMenuPassMs = 8;         // one pass of the loop

// Runs while the menu is open (the frame body calls it), then arms the input guard.
void savestate_menu_host_pause_loop();
// Saves (true) or loads (false) the selected slot; true when the request was accepted.
bool savestate_menu_submit(bool save);

// One pass's parts, also driven by tests.
// A host event while the menu is open (a Quit ends the process).
void savestate_menu_on_event(const FrameEvent &e);
// Player 1's pad (bits above) and the menu's pad hotkey at host time `now_ms`.
void savestate_menu_poll_nav(int pad, bool toggle_down, uint32_t now_ms);
// Selects a slot (wrapping into 0..11) and shows it.
void savestate_menu_select(int slot);
// The menu's pad bits from player 1's buttons and left stick X (SDL axis
// range): a stick beyond 16,000 either way counts as a direction.
struct MenuPadButtons {
    bool left, right, up, down, south, west, east;
    int stick_x;
};
int savestate_menu_pad_bits(const MenuPadButtons &b);
// Reads player 1's open game controller (0 without one): the pad the loop reads.
int savestate_menu_pad_player1();

// Fills the savestate menu's entries of the OSD panels (the SDL present path
// draws the menu picture from them); start-up hands the panels to the OSD.
void savestate_menu_fill_osd_panels(OsdPanels *panels);
// Back to a new process's state (tests, session restart).
void savestate_menu_loop_reset();
