#pragma once
// Guest program tests: load <build>/guest/<name>.exe through the harness and
// read what it left in RAM. Tests skip when guest programs are not built.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/traces/fntrace.h"
#include "tests/support/temp_dir.h"
#include "tools/psxtovrel_run/guest_harness.h"

namespace psx_guest_test {

inline std::string program_path(const std::string &name) {
#ifdef PSX_GUEST_DIR
    return std::string(PSX_GUEST_DIR) + "/" + name + ".exe";
#else
    return "/nonexistent/" + name + ".exe";
#endif
}

inline uint32_t word(uint32_t address) { return guest_harness_word(address); }
inline uint32_t result(uint32_t index) { return guest_harness_word(kGuestResultsAddress + 4 * index); }

// A NUL-terminated string the program left in RAM (at most 200 characters).
inline std::string guest_string(uint32_t address) {
    std::string s;
    for (uint32_t i = 0; i < 200; ++i) {
        const uint32_t a = address + i;
        const char c = (char)(word(a & ~3u) >> (8 * (a & 3)));
        if (!c) break;
        s += c;
    }
    return s;
}

class GuestProgramTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (!std::filesystem::exists(program_path("hello")))
            GTEST_SKIP() << "guest programs are not built (PSX_BUILD_GUEST off or no cross compiler)";
        ASSERT_TRUE(guest_harness_kernel_built());
    }
    // A game range a run set (a disc boot's game start) ends with the test.
    void TearDown() override {
        fntrace_reset();
        TempDirTest::TearDown();
    }
    std::vector<uint8_t> program_bytes(const std::string &name) { return psx_test::read_file(program_path(name)); }
    void load_program(const std::string &name) {
        std::string error;
        ASSERT_TRUE(guest_harness_load_file(program_path(name), error)) << error;
    }
    // Loads and runs a program; `vblank_limit` bounds a program that never ends.
    GuestRunFigures run_program(const std::string &name, uint64_t vblank_limit) {
        load_program(name);
        if (HasFatalFailure()) return {};
        return guest_harness_run(vblank_limit);
    }
};

}  // namespace psx_guest_test
