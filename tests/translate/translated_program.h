#pragma once
// Runs one guest program either interpreted or through its translation, and
// keeps what it left behind: registers, RAM, the cycle count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/psx_dispatch_tables.h"
#include "tests/guest/guest_program.h"

namespace psx_translate_test {

enum class Mode { interpreted, translated };

// Every translated program's table installer, by program name.
using Installer = void (*)();
Installer installer_for(const std::string &name);

struct RunResult {
    GuestRunFigures figures;
    CPUState cpu{};
    std::vector<uint8_t> ram;
    uint64_t cycles = 0;          // psx_cycle_count at the end
    uint64_t interpreted = 0;     // instructions the interpreter ran
    uint64_t native_blocked = 0;  // translated functions refused by the text check
};

// Loads the program; translated mode installs its table and registers its
// text image as the front end does.
inline void install(const std::string &name, Mode mode) {
    psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
    if (mode == Mode::translated) {
        Installer installer = installer_for(name);
        ASSERT_NE(nullptr, installer) << name << " has no translation in this test";
        installer();
        guest_harness_register_text_image();
    }
}

inline void load(const std::string &name, Mode mode, const std::string &disc = {}) {
    std::string error;
    ASSERT_TRUE(guest_harness_load_file(psx_guest_test::program_path(name), error)) << error;
    if (!disc.empty()) {
        ASSERT_TRUE(guest_harness_insert_disc(disc, error)) << error;
    }
    install(name, mode);
}

inline RunResult finish(const GuestRunFigures &f, uint64_t insns_before) {
    RunResult r;
    r.figures = f;
    r.cpu = guest_harness_cpu();
    r.ram.assign(ram, ram + PSX_RAM_SIZE);
    r.cycles = psx_cycle_count;
    r.interpreted = g_dirty_ram_insns_run - insns_before;
    r.native_blocked = dirty_ram_text_native_blocked();
    return r;
}

// disc: a cue sheet or image put into the drive after the load (none if empty).
inline RunResult run(const std::string &name, Mode mode, uint64_t vblank_limit, const GuestVblankHook &hook = {},
                     const std::string &disc = {}) {
    load(name, mode, disc);
    if (::testing::Test::HasFatalFailure()) return {};
    uint64_t before = g_dirty_ram_insns_run;
    GuestRunFigures f = guest_harness_run(vblank_limit, hook);
    return finish(f, before);
}

// Boots program `name`'s disc image through the BIOS image `bios`; the
// translated text is registered once the BIOS has loaded and entered it. The
// game starts at its boot program's entry, as the front end counts it (its
// text then counts as the image the BIOS loaded, not as code written at run
// time).
inline RunResult run_disc(const std::string &name, const std::string &image, const std::string &bios, Mode mode,
                          uint64_t vblank_limit, const GuestVblankHook &hook = {}) {
    std::string error;
    EXPECT_TRUE(guest_harness_boot_disc(image, bios, error)) << error;
    if (::testing::Test::HasFailure()) return {};
    guest_harness_set_game_range();
    install(name, mode);
    if (::testing::Test::HasFatalFailure()) return {};
    uint64_t before = g_dirty_ram_insns_run;
    GuestRunFigures f = guest_harness_run(vblank_limit, hook);
    return finish(f, before);
}

inline uint32_t result_word(const RunResult &r, uint32_t index) {
    uint32_t v;
    std::memcpy(&v, &r.ram[(kGuestResultsAddress & 0x1FFFFF) + 4 * index], 4);
    return v;
}

// The first RAM word where two runs differ, or -1.
inline int64_t first_ram_difference(const RunResult &a, const RunResult &b) {
    for (size_t i = 0; i + 4 <= a.ram.size(); i += 4)
        if (std::memcmp(&a.ram[i], &b.ram[i], 4) != 0) return (int64_t)i;
    return -1;
}

}  // namespace psx_translate_test
