#pragma once
// Text translator tests: a powered-on machine (guest RAM, VRAM), the
// translator's process-wide state emptied, and tables written under a fresh
// folder's translations/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/xlate/text_xlate.h"
#include "mods/xlate/text_xlate_state.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/machine/psx_services.h"
#include "tests/support/temp_dir.h"

namespace psx_test {

// A text as one argument of /bin/sh.
inline std::string shell_single_quoted(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the current test again in a child process with one more environment
// setting ("NAME=value"); its exit status (0: it passed).
inline int rerun_this_test_with(const std::string &assignment) {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(t->test_suite_name()) + "." + t->name();
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd = "env " + shell_single_quoted(assignment) + " " + shell_single_quoted(exe) +
                            " --gtest_filter=" + shell_single_quoted(filter) + " > /dev/null";
    return std::system(cmd.c_str());
}

// Empties every table, the capture map, the counters and the scratch ring.
inline void xlate_reset() {
    using namespace xlate;
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lang = "en";
    g_dir.clear();
    g_inv.clear();
    g_capture_on = false;
    load_tables_locked();
    g_calls = 0;
    g_hits = 0;
    g_scratch_ring.fill(0);
    g_scratch_pos = 0;
}

class XlateTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        psx_machine_power_on(&ctx);
        ram = memory_get_ram_ptr();
        xlate_reset();
        ctx.r[29] = 0x801FFF00;
    }
    void TearDown() override {
        xlate_reset();
        TempDirTest::TearDown();
    }
    void table(const std::string &text, const std::string &name = "tables.toml") {
        std::filesystem::create_directories(dir() / "translations");
        write_text(dir() / "translations" / name, text);
    }
    // Starts the translator on this test's folder; the log line it printed.
    std::string init(const std::string &language = "en") {
        ::testing::internal::CaptureStderr();
        text_xlate_init(dir(), language);
        return ::testing::internal::GetCapturedStderr();
    }
    void put(uint32_t address, const std::vector<uint8_t> &bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) ram[(address + i) & 0x1FFFFF] = bytes[i];
    }
    std::vector<uint8_t> bytes_at(uint32_t address, size_t n) const {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(ram[(address + i) & 0x1FFFFF]);
        return out;
    }
    std::string report(const char *command, int32_t size = 1 << 20) {
        std::string out((size_t)size, '\0');
        const int32_t n = text_xlate_debug_json(command, out.data(), size);
        out.resize((size_t)n);
        return out;
    }
    CPUState ctx{};
    uint8_t *ram = nullptr;
};

}  // namespace psx_test
