#pragma once
// Guest programs that load overlays from their disc, run in the guest harness
// over a private shard cache: the disc made of files, the game.toml the
// toolchain reads, captures of the interpreter's evidence, the toolchain
// folder's compile command started through the autocompile module as the
// program starts it, and the end state of a run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/game/game_config.h"
#include "config/game/overlay_config_hash.h"
#include "diagnostics/traces/fntrace.h"
#include "frontend/overlay_worker/overlay_worker.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/loader/overlay_dispatch_state.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_shadow.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "tests/guest/data_disc.h"
#include "tests/guest/guest_program.h"
#include "tests/overlay/overlay_fixture.h"

namespace psx_test {

struct GuestOutcome {
    GuestRunFigures figures;
    CPUState cpu{};
    std::vector<uint8_t> ram;
    uint64_t cycles = 0;
    OverlayDispatchStats stats{};
    uint32_t results[16] = {};
};

class OverlayGuestTest : public OverlayCacheTest {
protected:
    // The program's disc holds `files` (name, bytes) under files/.
    void set_up_program(const char *program, const std::vector<std::pair<std::string, std::vector<uint8_t>>> &files) {
        program_ = program;
        g_event_step_conservative = 1;  // both sides commit every charge at once
        fs::create_directories(dir() / "files");
        for (const auto &[name, bytes] : files) write_file(dir() / "files" / name, bytes);
        cue_ = psx_guest_test::make_disc_of_files(dir());
        game_toml_ = dir() / "game.toml";
        write_text(game_toml_, std::string("[game]\nname = \"") + program + "\"\nid = \"" + kGameId +
                                   "\"\nexe = \"GAME.EXE\"\nload_address = \"0x80010000\"\n"
                                   "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                                   "[recompiler]\nseeds = \"seeds.txt\"\nout_stem = \"" +
                                   program + "\"\n");
    }
    void TearDown() override {
        g_event_step_conservative = 0;
        overlay_shadow_reset();
        OverlayCacheTest::TearDown();
    }
    static bool program_built(const char *program) { return fs::exists(psx_guest_test::program_path(program)); }
    static bool toolchain_built() {
        return fs::exists(fs::path(OVERLAY_TOOLCHAIN_PARENT) / "overlay_toolchain" / "python");
    }

    // The game starts when its entry point (its game.toml's) runs, as the
    // game program counts it.
    void start_game_at_entry() const { fntrace_set_game_range(PSXTovrelV4::load_game_config(game_toml_).entry_pc, 0); }

    uint32_t config_hash() const {
        return PSXTovrelV4::overlay_codegen_config_hash(PSXTovrelV4::load_game_config(game_toml_));
    }
    fs::path captures_path() const { return dir() / "captures" / "overlay_captures.json"; }

    // Captures the interpreter's evidence on the RAM pages from `address`
    // through `address + bytes - 1`, as the capture store writes it.
    fs::path capture_pages(uint32_t address, uint32_t bytes) {
        const fs::path captures = captures_path();
        fs::create_directories(captures.parent_path());
        EXPECT_EQ(overlay_capture_set_path(captures.c_str()), 1);
        uint32_t mask[PSX_PAGE_BITMAP_WORDS] = {};
        for (uint32_t page = (address & 0x1FFFFF) >> 12; page <= ((address & 0x1FFFFF) + bytes - 1) >> 12; ++page)
            mask[page / 32] |= 1u << (page % 32);
        EXPECT_NE(write_and_commit_snapshot(PSX_PAGE_BITMAP_WORDS, mask, g_dirty_ram_dispatch_pc_bitmap,
                                            g_dirty_ram_exec_pc_bitmap, ram, "shutdown-or-manual",
                                            overlay_capture_next_sequence()),
                  0u);
        return captures;
    }

    // The toolchain folder's compile command for a tier, configured in the
    // autocompile module as the program configures it.
    void configure_toolchain(const char *tier, const fs::path &captures) {
        OverlayToolchain tc = overlay_toolchain_at(OVERLAY_TOOLCHAIN_PARENT);
        tc.captures = captures;
        tc.game_toml = game_toml_;
        tc.cache = root();
        autocompile_reset();
        testing::internal::CaptureStdout();
        autocompile_set_cache_paths(root().c_str(), captures.c_str());
        autocompile_configure(build_overlay_compile_command(tc, tier), dir().c_str());
        testing::internal::GetCapturedStdout();
    }

    // Runs that command once to its end, publishing into a loader started
    // over the cache; its status line.
    std::string compile_with_toolchain(const char *tier, const fs::path &captures) {
        overlay_loader_reset();
        overlay_loader_init(root().c_str(), kGameId, config_hash());
        configure_toolchain(tier, captures);
        EXPECT_EQ(autocompile_request(), 1);
        // The bound only ends a compile that never finishes: on a loaded
        // machine the gcc tier alone has taken more than two minutes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(480);
        while (autocompile_busy() && std::chrono::steady_clock::now() < until) {
            autocompile_poll_main();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(autocompile_busy());
        char status[8192];
        autocompile_status_json(status, sizeof status);
        autocompile_reset();
        return status;
    }

    size_t shards_in(const char *tier) const {
        size_t shards = 0;
        const fs::path folder = overlay_flavour_dir(root(), kGameId, tier, config_hash());
        if (!fs::exists(folder)) return 0;
        for (const auto &file : fs::directory_iterator(folder)) shards += file.path().extension() == ".so";
        return shards;
    }

    // Loads the program with the disc in the drive; with `native` the loader
    // starts over the cache first (the machine reset clears its page watches).
    void load(bool native, uint32_t hash = kConfigHash) {
        overlay_loader_reset();
        std::string error;
        ASSERT_TRUE(guest_harness_load_file(psx_guest_test::program_path(program_), error)) << error;
        ASSERT_TRUE(guest_harness_insert_disc(cue_, error)) << error;
        if (native) overlay_loader_init(root().c_str(), kGameId, hash);
        apply_diff_mode();
    }
    // Diff mode for the runs that follow (load() starts the loader afresh).
    void compare_runs(bool on, uint32_t diff_address = 0) {
        diff_mode_ = on;
        diff_address_ = diff_address;
    }
    void apply_diff_mode() {
        overlay_loader_set_diff_mode(diff_mode_);
        overlay_shadow_set_diff_address(diff_address_);
    }

    // Python's json module reads `text`: "ok", then the key order of each of
    // its objects, one distinct order a line ("a,b,c"); empty when it does
    // not parse.
    std::string json_key_orders(const std::string &text) {
        const fs::path file = dir() / "dump.json";
        write_text(file, text);
        const std::string cmd = std::string("/usr/bin/python3 ") + OVERLAY_JSON_KEYS + " " + file.string();
        std::string out;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            if (pclose(p) != 0) return "";
        }
        return out;
    }

    void poke_result(uint32_t index, uint32_t value) {
        std::memcpy(ram + ((kGuestResultsAddress + 4 * index) & 0x1FFFFF), &value, 4);
    }

    GuestOutcome finish(const GuestRunFigures &f) {
        GuestOutcome o;
        o.figures = f;
        o.cpu = guest_harness_cpu();
        o.ram.assign(ram, ram + PSX_RAM_SIZE);
        o.cycles = psx_cycle_count;
        o.stats = g_ovd.stats;
        for (uint32_t i = 0; i < 16; ++i) o.results[i] = guest_harness_word(kGuestResultsAddress + 4 * i);
        return o;
    }

    static void expect_same_end(const GuestOutcome &a, const GuestOutcome &b) {
        EXPECT_EQ(0, std::memcmp(a.cpu.r, b.cpu.r, sizeof a.cpu.r));
        EXPECT_EQ(a.cpu.hi, b.cpu.hi);
        EXPECT_EQ(a.cpu.lo, b.cpu.lo);
        EXPECT_EQ(0, std::memcmp(a.cpu.cop0, b.cpu.cop0, sizeof a.cpu.cop0));
        EXPECT_EQ(a.cpu.muldiv_busy_until, b.cpu.muldiv_busy_until);
        size_t first = 0;
        while (first < a.ram.size() && a.ram[first] == b.ram[first]) ++first;
        EXPECT_EQ(first, a.ram.size()) << "first differing RAM offset";
        EXPECT_EQ(a.cycles, b.cycles);
    }

    const char *program_ = "";
    bool diff_mode_ = false;
    uint32_t diff_address_ = 0;
    std::string cue_;
    fs::path game_toml_;
};

}  // namespace psx_test
