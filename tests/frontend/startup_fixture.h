/*
 * Gives every start-up test the same global state to begin with and puts back afterwards what the
 * test may have changed. SetUp resets the modules that have a reset function and saves three plain
 * globals by hand; TearDown restores those globals and the environment. In between, a test writes
 * its input files, builds a CommandLine with parse and, after calling record, reads the collected
 * writes back from notes_. A derived fixture that overrides SetUp or TearDown has to call the one
 * here too.
 */
#pragma once
// A temporary folder that stands for the program's folder, the front end's
// configuration back at its initial values, the start-up switches unset, and a
// recorder of what start-up sets, in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disc/cdrom/vsync_query.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/command_line.h"
#include "frontend/startup/startup_state.h"
#include "frontend/startup/startup_trace.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_setup.h"
#include "netplay/session/psx_netplay_config.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "tests/config/game_toml_fixture.h"

namespace psx_test {

class StartupTest : public GameTomlTest {
protected:
    void SetUp() override {
        GameTomlTest::SetUp();
        frontend_config_reset();
        ws_setup_reset();
        gpu_ws_engine_reset();
        psx_vsync_query_hle_clear_sites();
        // These globals are not covered by the resets above, so their values are saved and written
        // back in TearDown.
        saved_idle_skip_ = g_idle_skip_enabled;
        saved_floor_ = g_overlay_region_floor;
        saved_text_lo_ = g_text_image_lo;
        // A null value unsets the switch. Otherwise a PSX_VSYNC in the developer's shell could
        // change what a test sees.
        for (const char *name : kSwitches) env_.set(name, nullptr);
        psx_netplay_config_defaults(&net_);
    }
    void TearDown() override {
        // The sink installed by record holds this fixture's address, so it must be removed before
        // the fixture is destroyed.
        startup_trace_set_sink({});
        env_.clear();
        g_idle_skip_enabled = saved_idle_skip_;
        g_overlay_region_floor = saved_floor_;
        g_text_image_lo = saved_text_lo_;
        GameTomlTest::TearDown();
    }

    void env(const char *name, const char *value) { env_.set(name, value); }

    // From now on every value start-up sets and every setter it calls is kept.
    void record() {
        startup_trace_set_sink(
            [this](const std::string &name, const std::string &value) { notes_.emplace_back(name, value); });
    }
    // The values written to one name, oldest first.
    std::vector<std::string> writes_of(const std::string &name) const {
        std::vector<std::string> out;
        for (const auto &[n, v] : notes_)
            if (n == name) out.push_back(v);
        return out;
    }
    std::vector<std::string> names_starting(const std::string &prefix) const {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match at the very start only, which makes this a
        // prefix test. A name that was written twice is listed twice.
        for (const auto &note : notes_)
            if (note.first.rfind(prefix, 0) == 0) out.push_back(note.first);
        return out;
    }

    CommandLine parse(std::vector<std::string> args) {
        // Fills the place of argv[0], so callers list the real arguments alone.
        args.insert(args.begin(), "psxtovrel");
        std::vector<const char *> argv;
        // The pointers refer to the strings inside args, so args must not grow or change after
        // this loop.
        for (const std::string &a : args) argv.push_back(a.c_str());
        CommandLine cl;
        // Netplay options land in net_ and not in the returned object. It is set to defaults once
        // per test, so several parses share it.
        command_line_parse(static_cast<int>(argv.size()), argv.data(), cl, net_);
        return cl;
    }

    void write_settings(const std::string &text) { write_text(dir() / "settings.toml", text); }

    PsxNetplayConfig net_{};
    std::vector<std::pair<std::string, std::string>> notes_;

private:
    // A switch that start-up reads but that is absent from this list keeps its value from the
    // shell during the tests.
    static constexpr const char *kSwitches[] = {
        "PSX_HEADLESS",
        "PSX_IDLE_SKIP",
        "PSX_OVERLAY_REGION_FLOOR",
        "PSX_GL_FORCE_CPU_PRESENT",
        "PSX_LOW_LATENCY_INPUT",
        "PSX_VSYNC",
        "PSX_SMOOTH_60FPS",
        "PSX_FRAME_INTERPOLATION",
        "PSX_FRAME_INTERPOLATION_FPS",
        "PSX_LANG",
        "PSX_NETPLAY",
        "PSX_NET_BIND",
    };
    ScopedEnvs env_;
    int saved_idle_skip_ = -1;
    uint32_t saved_floor_ = 0;
    uint32_t saved_text_lo_ = 0;
};

}  // namespace psx_test
