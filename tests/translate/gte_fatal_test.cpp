// A GTE command the GTE does not have, met in a translated program: the fatal
// message names the COP2 instruction's own guest address.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/translate/translated_program.h"

namespace psx_translate_test {
namespace {

using psx_guest_test::GuestProgramTest;

constexpr uint32_t kBadCommand = 0x4A00003C;  // cop2 with opcode 3Ch

// The program's one word holding the bad command, or 0.
uint32_t find_bad_command() {
    for (uint32_t a = 0x80010000; a < 0x80030000; a += 4)
        if (psx_guest_test::word(a) == kBadCommand) return a;
    return 0;
}

class GteFatalTest : public GuestProgramTest {
protected:
    void TearDown() override {
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
        GuestProgramTest::TearDown();
    }
};

TEST_F(GteFatalTest, UnknownCommandInTranslatedCodeNamesItsAddress) {
    load("bad_gte", Mode::translated);
    if (HasFatalFailure()) return;
    const uint32_t site = find_bad_command();
    ASSERT_NE(0u, site);
    // bad_gte_call (one word before the site) runs as translated code.
    ASSERT_TRUE(psx_game_is_function_entry(site - 4));
    ASSERT_TRUE(psx_game_text_native_ok(site - 4));
    char expected[96];
    std::snprintf(expected, sizeof expected, "unknown command opcode 0x3C .* at pc 0x%08X", site);
    EXPECT_EXIT(
        {
            guest_harness_run(10);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), expected);
}

}  // namespace
}  // namespace psx_translate_test
