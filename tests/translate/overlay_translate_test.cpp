// The translator's overlay mode: which functions of a captured window become
// shard code, which are left out for want of a service, and the windows it
// refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/translate/mips_words.h"
#include "tools/psx_translate/translate_overlay.h"

namespace {

using psx_translate::OverlayRequest;
using psx_translate::OverlayTranslation;
using translate_test::kJrRa;
using translate_test::kNop;

// Load address of the test windows. The function names and resume labels looked for below are
// derived from it, so they change with it.
constexpr uint32_t kBase = 0x80100000;

// Builds a request from instruction words, stored low byte first as the guest's memory holds them:
// 0x00801021 becomes 21 10 80 00. The pair id and the code runs keep their defaults.
OverlayRequest window(const std::vector<uint32_t> &words, std::vector<uint32_t> entries) {
    OverlayRequest r;
    r.load_address = kBase;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) r.bytes.push_back(uint8_t(w >> (8 * i)));
    r.entries = std::move(entries);
    return r;
}

// ADD, ADDI and SUB trap on overflow and BREAK raises an exception, which shard code has no
// service for; ADDU, ADDIU and SUBU only wrap and are translated. A function left out does not
// fail the window: its neighbour is still emitted.
TEST(OverlayTranslate, FunctionsNeedingAMissingServiceAreLeftOut) {
    struct Case {
        const char *what;
        uint32_t word;
        bool left_out;
    };
    const Case cases[] = {
        {"addu", 0x00851021, false}, {"addiu", 0x24820001, false}, {"subu", 0x00851023, false},
        {"add", 0x00851020, true},   {"addi", 0x20820001, true},   {"sub", 0x00851022, true},
        {"break", 0x0000000D, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A plain function first, then one holding the word.
        OverlayRequest r = window({0x00801021, kJrRa, kNop, c.word, kJrRa, kNop}, {kBase, kBase + 12});
        // A pattern with no repeated digit, so a swapped or cut half would show in the emitted
        // constant.
        r.pair_id = 0x0123456789ABCDEFull;
        OverlayTranslation t;
        std::string error;
        ASSERT_TRUE(psx_translate::psx_translate_overlay(r, t, error)) << error;
        ASSERT_EQ(t.functions.size(), c.left_out ? 1u : 2u);
        EXPECT_EQ(t.functions[0].entry, kBase);
        // The end is exclusive: three words from 0x80100000 end at 0x8010000C, where the second
        // function starts.
        EXPECT_EQ(t.functions[0].end, kBase + 12);
        EXPECT_NE(t.c_source.find("void func_80100000(CPUState *ctx)"), std::string::npos);
        // The name must be absent from the whole source, so not even a call to the skipped
        // function may remain.
        EXPECT_EQ(t.c_source.find("func_8010000C") == std::string::npos, c.left_out);
        ASSERT_EQ(t.skipped.size(), c.left_out ? 1u : 0u);
        if (c.left_out) {
            EXPECT_EQ(t.skipped[0].entry, kBase + 12);
        }
        EXPECT_NE(t.c_source.find("0x0123456789ABCDEFull"), std::string::npos) << "overlay_pair_id";
        // Shard code reaches the runtime only through the table's contract.
        for (const char *runtime_only : {"g_psx_cyc_bb_defer", "g_debug_last_store_pc", "g_psx_last_fn_entry",
                                         "psx_game_text_native_ok", "psx_tr_text_patched", "psx_break(", "psx_tr_add("})
            EXPECT_EQ(t.c_source.find(runtime_only), std::string::npos) << runtime_only;
    }
}

// The branch at 0x80100004 has offset -2, counted from its delay slot: 0x80100008 - 8 is the
// loop's head, 0x80100000. Execution falls through to 0x8010000C, past the delay slot.
TEST(OverlayTranslate, ResumeLabelsAndBadEntries) {
    // A loop: its head and the word after the branch are resume labels.
    OverlayRequest r = window({0x24A5FFFF, 0x14A0FFFE, kNop, kJrRa, kNop}, {kBase});
    OverlayTranslation t;
    std::string error;
    ASSERT_TRUE(psx_translate::psx_translate_overlay(r, t, error)) << error;
    // The switch compares addresses without the segment bits, while the label keeps the full
    // address.
    EXPECT_NE(t.c_source.find("case 0x0010000Cu: goto L_8010000C;"), std::string::npos) << t.c_source;
    // A resume address without a label must be reported and must not run any code.
    EXPECT_NE(t.c_source.find("default: psx_shard_bad_entry(resume_); return;"), std::string::npos);
    EXPECT_EQ(t.c_source.find("overlay_pair_id"), std::string::npos) << "no pair id asked";
}

// Each row breaks one rule. 10 bytes are not a multiple of 4; 0x801FFFF8 + 16 ends 8 bytes past
// RAM's end at 0x80200000; a run of 16 bytes from offset 8 ends at 24 in a window of 16; an entry
// at offset 16 is the first address after the window.
TEST(OverlayTranslate, WindowsItRefuses) {
    struct Case {
        const char *what;
        uint32_t load_address;
        size_t bytes;
        // Start address and length in bytes of each code run.
        std::vector<std::pair<uint32_t, uint32_t>> code;
        std::vector<uint32_t> entries;
        const char *message;
    };
    const Case cases[] = {
        {"not whole words", kBase, 10, {}, {}, "not whole words inside RAM"},
        {"past the end of RAM", 0x801FFFF8, 16, {}, {}, "not whole words inside RAM"},
        {"code run outside", kBase, 16, {{kBase + 8, 16}}, {}, "code run of 16 bytes"},
        {"entry outside", kBase, 16, {}, {kBase + 16}, "0x80100010: entry outside the window"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OverlayRequest r;
        r.load_address = c.load_address;
        // Zero words are NOPs, so the contents give no reason to refuse.
        r.bytes.assign(c.bytes, 0);
        r.code = c.code;
        r.entries = c.entries;
        OverlayTranslation t;
        std::string error;
        EXPECT_FALSE(psx_translate::psx_translate_overlay(r, t, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
