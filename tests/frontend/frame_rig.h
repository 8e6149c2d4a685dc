#pragma once
// A scripted host around the VBlank frame body: every frame service is a
// recorder or answers from the script, a mod's frame hook notes where the
// hooks run, the clock is a FakeClock, and a scripted netplay session admits,
// stalls or drops as told. The machine's side of the script (game started,
// disc reads, movies, display depth) is written into the real devices before
// each frame, and the pad words the frame stored are read back after it.
// Steps the frame body calls directly show in the log through the real
// modules: the overlay's code provider and the display-rate probe note
// themselves, and watches note a step when the value it changes moves.
#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devices/audio/audio_output.h"
#include "devices/mdec/mdec_state.h"
#include "devices/pads/pad_devices.h"
#include "devices/pads/pad_player.h"
#include "devices/sio/sio.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/traces/fntrace.h"
#include "disc/cdrom/cdrom_internal.h"
#include "frontend/boot/host_bringup.h"
#include "frontend/frame/frame_count.h"
#include "frontend/frame/frame_present.h"
#include "frontend/frame/frame_services.h"
#include "frontend/frame/frame_speed.h"
#include "frontend/frame/input_guard.h"
#include "frontend/frame/vblank_frame.h"
#include "frontend/netplay/netplay_barrier.h"
#include "frontend/present/host_osd.h"
#include "frontend/present/present_cadence.h"
#include "frontend/present/present_hooks.h"
#include "frontend/present/present_ring.h"
#include "frontend/present/ws_projection.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/mod_settings.h"
#include "gpu/processor/gpu_state.h"
#include "overlay/capture/code_provider.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/rewind/psx_rewind.h"
#include "state/savestate/psx_savestate_menu.h"
#include "tests/frontend/fake_clock.h"

namespace psx_test {

// The scripted netplay session.
struct ScriptedSession {
    int active = 0;
    int running = 1;
    int in_load_barrier = 0;
    int needs_sample = 0;
    int admit_after_waits = 0;  // admits once this many 1 ms waits have passed; -1 never
    int waits = 0;
    int desync_passes = 0;  // passes reporting an input desync
    int tip_holding = 0;
    int disconnect = 0;
    int input_player = 0;
    int local_slot = -1;
    uint32_t sim = 100;
    int resimulating = 0;
    int catchup = 0;  // frames that may run unpresented
    int fmv_media = 0;
    uint32_t confirmed_remaining = 0;
    std::vector<PsxNetPad> staged;
    int shutdowns = 0;
};

struct FrameRig {
    std::vector<std::string> log;
    std::deque<FrameEvent> events;
    // Machine script (push_machine).
    int started = 1, loading = 0, data_read = 0, xa = 0, depth24 = 0, mdec_recent = 0;
    uint32_t mdec = 0;
    int turbo_key = 0;
    int mash = -1;                     // the self-check's mash word; -1: none
    std::map<int, int> bindings;       // pad binding code -> down
    std::map<int, PsxNetPad> devices;  // player -> what its device yields
    int window = 1;
    int stop_signal = 0;                   // what the stop request reads
    uint8_t keys[SDL_NUM_SCANCODES] = {};  // the host keyboard
    int key_on_gamepad_update = -1;        // a key that goes down when the gamepads update
    // Records.
    std::vector<std::pair<int, uint16_t>> pad_words;  // words the frame stored (pull_machine)
    std::vector<double> paces;
    int presents = 0;
    int holds = 0;
    std::vector<bool> pumps;  // discard flag of each audio pump
    std::vector<std::vector<int16_t>> blocks;
    // The OSD's toasts since the rig came up (observe() collects them).
    std::vector<std::string> toast_log;
    uint32_t toasts_seen = 0;
    std::vector<std::string> titles;
    std::vector<int> exits;
    // (turbo, presented) of each frame; the turbo flag of the last load transition.
    std::vector<std::pair<int, int>> probes;
    std::vector<std::string> traces;
    ScriptedSession np;

    static FrameRig *&current() {
        static FrameRig *rig;
        return rig;
    }
    // A watch reads a value its step changes to a nonzero one; the step shows
    // in the log at the next note after it ran.
    struct Watch {
        const char *step;
        uint64_t (*read)();
        uint64_t last;
    };
    std::vector<Watch> watches;
    void watch(const char *step, uint64_t (*read)()) { watches.push_back(Watch{step, read, read()}); }
    void observe() {
        collect_toasts();
        for (Watch &w : watches) {
            const uint64_t v = w.read();
            if (v == w.last) continue;
            w.last = v;
            if (v) log.push_back(w.step);
        }
    }
    // Each toast the OSD took since the last look; one a later toast
    // overwrote before the rig looked shows as such.
    void collect_toasts() {
        const uint32_t pushed = host_osd_toasts_pushed();
        for (; toasts_seen < pushed; toasts_seen++)
            toast_log.push_back(toasts_seen + 1 == pushed ? host_osd_toast_text() : "<overwritten toast>");
    }
    const std::vector<std::string> &toasts() {
        collect_toasts();
        return toast_log;
    }
    // Netplay holds re-present through the OpenGL presenter's hold, which
    // notes them.
    void hold_through_gl();
    void note(const std::string &what) {
        observe();
        log.push_back(what);
    }

    void install();
    void push_machine();
    void pull_machine();
};

// The widescreen projection's refresh, as a rig watch reads it: 0 while the
// mode waits to be chosen (-1), the mode + 1 once the refresh chose it.
inline uint64_t ws_projection_chosen() { return g_ws_projection_mode < 0 ? 0 : uint64_t(g_ws_projection_mode) + 1; }

// Rewind on with its ring, as a boot with rewind enabled leaves it.
inline void arm_rewind() {
    psx_rewind_set_enabled(1);
    psx_rewind_configure(0, 0);
}
// What the rewind's frame note and its panel's slide change, as rig watches
// read them: frames noted, and the panel slid out.
inline uint64_t rewind_frames() { return psx_rewind_status().frame; }
inline uint64_t rewind_panel_closed() { return psx_rewind_slide() < 0.01f ? 1 : 0; }

// The save-state menu's overlay, as rig watches read it: shown, and hidden.
inline uint64_t savestate_menu_shown() { return uint64_t(psx_savestate_menu_needs_present()); }
inline uint64_t savestate_menu_hidden() { return uint64_t(!psx_savestate_menu_needs_present()); }

// A word no frame stores: marks the pad slots the frame left alone.
constexpr uint16_t kUnwrittenPadWord = 0x5A5A;

// Player 1's pad word as the frame stored it, as a rig watch reads it: 0
// until the frame stores one.
inline uint64_t pad_word_stored() {
    const uint16_t word = uint16_t(sio_get_pad_buttons_slot(0));
    return word == kUnwrittenPadWord ? 0 : word;
}

// The devices as the script says.
inline void FrameRig::push_machine() {
    fntrace_restore_game_started(started);
    g_cd.reading = loading || data_read;
    g_cd.xa_stream_active = xa;
    g_mdec_decode_count = mdec;
    mdec_last_color_decode_cycle = mdec_recent ? int64_t(psx_cycle_count) : kMdecNeverDecoded;
    g_gpu.display_depth = depth24;
    for (int slot = 0; slot < 2; slot++) sio_set_pad_state_slot(slot, kUnwrittenPadWord);
}

// Notes each pad word the frame stored.
inline void FrameRig::pull_machine() {
    for (int slot = 0; slot < 2; slot++) {
        const uint16_t word = uint16_t(sio_get_pad_buttons_slot(slot));
        if (word != kUnwrittenPadWord) pad_words.emplace_back(slot, word);
    }
}

#define RIG (*FrameRig::current())

inline void FrameRig::hold_through_gl() {
    static const PresentGlOps ops{nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  [] {
                                      RIG.note("hold_last_present");
                                      RIG.holds++;
                                      return 1;
                                  },
                                  nullptr};
    present_set_gl_ops(&ops);
    g_gl_active = true;
}

inline void FrameRig::install() {
    current() = this;
    pad_set_keyboard_state(keys);
    // A mod's frame hook shows where the mods' hooks run.
    mod_register_frame_hook([] { RIG.note("frame_hooks"); });
    // The overlay tick ends with the code provider's poll; the display cadence
    // refresh starts with the display-rate probe (which finds no display).
    static const CodeProvider provider{"rig", nullptr, nullptr, nullptr, [] { RIG.note("overlay_tick"); }};
    code_provider_install(&provider);
    present_set_display_probe([](int *, double *) {
        RIG.note("refresh_display_cadence");
        return false;
    });
    FrameServices &s = g_frame_services;
    s.poll_event = [](FrameEvent *out) {
        if (RIG.events.empty()) return 0;
        *out = RIG.events.front();
        RIG.events.pop_front();
        return 1;
    };
    s.stop_requested = [] { return RIG.stop_signal; };
    s.window_exists = [] { return RIG.window; };
    s.toggle_fullscreen = [] {
        RIG.note("toggle_fullscreen");
        return 1;
    };
    s.turbo_key_held = [] { return RIG.turbo_key; };
    s.pad_binding_down = [](int code) { return RIG.bindings.count(code) ? RIG.bindings[code] : 0; };
    s.update_gamepads = [] {
        RIG.note("update_gamepads");
        if (RIG.key_on_gamepad_update >= 0) RIG.keys[RIG.key_on_gamepad_update] = 1;
    };
    s.update_rumble = [] { RIG.note("update_rumble"); };
    s.capture_pad = [](int player, PsxNetPad *out, int) {
        RIG.note("capture_pad " + std::to_string(player));
        if (!RIG.devices.count(player)) return 0;
        *out = RIG.devices[player];
        return 1;
    };
    s.set_window_title = [](const char *t) { RIG.titles.push_back(t); };
    s.window_title = [] { return "game"; };

    s.present_frame = [] {
        RIG.note("present_frame");
        RIG.presents++;
    };
    s.pace = [](double ms) {
        RIG.note("pace");
        RIG.paces.push_back(ms);
    };
    s.adaptive_view = [] { RIG.note("adaptive_view"); };

    s.audio_pump = [](bool discard) {
        RIG.note(discard ? "audio_pump sink" : "audio_pump");
        RIG.pumps.push_back(discard);
    };
    s.spu_render = [](int16_t *frames, int count) {
        for (int i = 0; i < 2 * count; i++) frames[i] = 10000;
    };
    s.audio_output_block = [](const int16_t *frames, int count) {
        RIG.note("audio_output_block");
        RIG.blocks.emplace_back(frames, frames + 2 * count);
    };

    s.selfcheck_flush_load = [] { RIG.note("selfcheck_flush_load"); };
    s.selfcheck_mash_override = [](uint16_t *word) {
        if (RIG.mash < 0) return 0;
        *word = uint16_t(RIG.mash);
        return 1;
    };
    s.selfcheck_finish_frame = [](int) { RIG.note("selfcheck_finish_frame"); };

    s.exit_process = [](int code) {
        RIG.note("exit_process");
        RIG.exits.push_back(code);
    };

    s.np_active = [] { return RIG.np.active; };
    s.np_running = [] { return RIG.np.running; };
    s.np_pump = [] { RIG.note("np_pump"); };
    s.np_peer_disconnected = [](uint32_t) { return RIG.np.disconnect; };
    s.np_in_load_barrier = [] { return RIG.np.in_load_barrier; };
    s.np_input_desync = [](uint32_t *tick, uint32_t *local, uint32_t *remote) {
        if (RIG.np.desync_passes <= 0) return 0;
        RIG.np.desync_passes--;
        *tick = 7;
        *local = 0x11;
        *remote = 0x22;
        return 1;
    };
    s.np_needs_local_sample = [] { return RIG.np.needs_sample; };
    s.np_input_player = [] { return RIG.np.input_player; };
    s.np_local_slot = [] { return RIG.np.local_slot; };
    s.np_stage_local = [](const PsxNetPad *pad) {
        RIG.note("np_stage_local");
        RIG.np.staged.push_back(*pad);
    };
    s.np_pad_trace = [](int player, int fallback, int, uint16_t) {
        RIG.traces.push_back(std::to_string(player) + (fallback ? " fallback" : " own"));
    };
    s.np_poll_admit = [] {
        RIG.note("np_poll_admit");
        return RIG.np.admit_after_waits >= 0 && RIG.np.waits >= RIG.np.admit_after_waits ? 1 : 0;
    };
    s.np_wait_recv = [](uint32_t ms) {
        RIG.np.waits++;
        psx_host_sleep_ms(ms);
    };
    s.np_finish_frame = [] { RIG.note("np_finish_frame"); };
    s.np_shutdown = [] {
        RIG.note("np_shutdown");
        RIG.np.shutdowns++;
        RIG.np.active = 0;
    };
    s.np_is_resimulating = [] { return RIG.np.resimulating; };
    s.np_rb_fmv_media_active = [] { return RIG.np.fmv_media; };
    s.np_rb_confirmed_remaining = [] { return RIG.np.confirmed_remaining; };
    s.np_catchup_consume_frame = [] {
        RIG.note("catchup_consume");
        RIG.np.catchup--;
    };
    s.np_sim_tick = [] { return RIG.np.sim; };
    s.np_catchup_budget = [] { return RIG.np.catchup; };
    s.np_rb_flush_resume = [] { RIG.note("np_rb_flush_resume"); };
    s.np_rb_tip_holding = [] { return RIG.np.tip_holding; };
}

// Each test starts from a new process's front end with the rig installed.
class FrameBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        frontend_config_reset();
        frame_services_reset();
        frame_body_reset();
        mod_settings_reset();
        present_ring_reset();
        ws_projection_reset();
        host_input_guard_reset();
        g_netplay_vsync_forced_off = 0;
        g_netplay_from_lobby = false;
        host_osd_reset();
        frame_present_reset();
        psx_rewind_reset();
        for (PlayerInput &p : g_players) p = PlayerInput{};
        psx_clear_return_to_lobby();
        psx_crash_trace_set_exit_origin("");
        s_frame_count = 0;
        s_audio_gate = 0;
        sdl_audio_fadein_left = 0;
        g_audio_unmute_resync = 0;
        saved_ = SavedDevices{fntrace_is_game_started(),
                              g_cd.reading,
                              g_cd.xa_stream_active,
                              g_mdec_decode_count,
                              mdec_last_color_decode_cycle,
                              g_gpu.display_depth,
                              {uint16_t(sio_get_pad_buttons_slot(0)), uint16_t(sio_get_pad_buttons_slot(1))}};
        saved_provider_ = code_provider_active();
        rig.install();
    }
    void TearDown() override {
        frame_services_reset();
        present_set_hooks(nullptr);
        present_set_gl_ops(nullptr);
        g_gl_active = false;
        pad_set_keyboard_state(nullptr);
        psx_rewind_reset();
        for (PlayerInput &p : g_players) p = PlayerInput{};
        psx_savestate_menu_reset();
        present_set_display_probe(nullptr);
        code_provider_install(saved_provider_);
        frame_body_reset();
        mod_settings_reset();
        g_netplay_from_lobby = false;
        host_osd_reset();
        psx_clear_return_to_lobby();
        frontend_config_reset();
        FrameRig::current() = nullptr;
        // The devices back to how the test found them.
        fntrace_restore_game_started(saved_.started);
        g_cd.reading = saved_.reading;
        g_cd.xa_stream_active = saved_.xa;
        g_mdec_decode_count = saved_.mdec;
        mdec_last_color_decode_cycle = saved_.mdec_cycle;
        g_gpu.display_depth = saved_.depth;
        for (int slot = 0; slot < 2; slot++) sio_set_pad_state_slot(slot, saved_.pads[slot]);
    }
    // A new process with a new script, inside one test (tables of cases).
    void restart() {
        TearDown();
        rig = FrameRig();
        SetUp();
    }
    // Runs one VBlank; returns whether it presented.
    bool frame() {
        int before = rig.presents;
        rig.push_machine();
        sdl_vblank_present();
        rig.observe();
        rig.pull_machine();
        const bool presented = rig.presents != before;
        LoadTransitionEntry last{};
        const uint64_t transitions = load_transition_total();
        if (transitions) load_transition_get(transitions - 1, &last);
        rig.probes.emplace_back(last.turbo, presented ? 1 : 0);
        return presented;
    }
    FrameEvent key(int keycode, int repeat = 0, int mods = 0) {
        FrameEvent e{};
        e.kind = kFrameEventKeyDown;
        e.keycode = keycode;
        e.mods = mods;
        e.repeat = repeat;
        return e;
    }
    FakeClock clock;
    FrameRig rig;

private:
    struct SavedDevices {
        int started, reading, xa;
        uint32_t mdec;
        int64_t mdec_cycle;
        int32_t depth;
        uint16_t pads[2];
    };
    SavedDevices saved_{};
    const CodeProvider *saved_provider_ = nullptr;
};

}  // namespace psx_test
