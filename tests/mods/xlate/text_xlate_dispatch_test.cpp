// Capture and translation at dispatch: the scratch copy below the stack, its
// terminators, the suffix and scratch-ring rules, control bytes, the capture
// map's cap; and the in-place passes every 512th examined dispatch.
#include <cstring>

#include <fmt/format.h>

#include "tests/mods/xlate_fixture.h"

using namespace xlate;
using psx_test::XlateTest;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t STR = 0x80010000;
constexpr uint32_t SCRATCH = 0x801FF600;                  // sp 0x801FFF00 - 0x900, rounded down to 8
const Bytes kAiu = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};  // three hiragana
const Bytes kAb = {0x82, 0x60, 0x82, 0x61};               // "AB" in full-width letters

// The en text is pasted in as it stands, so a test that writes "A\\nB" in C++ hands TOML the
// escape \n, and the translation then holds a real line feed. Each extra line must end in a
// newline of its own, because tests append the next row directly after it.
std::string entry(const Bytes &src, const std::string &en, const char *extra = "") {
    std::string hex;
    for (uint8_t b : src) hex += fmt::format("{:02x}", b);
    return "[[entry]]\nsrc_hex = \"" + hex + "\"\nen = \"" + en + "\"\n" + extra;
}

// The first argument is taken by value, so kAiu and kAb stay unchanged when tests build strings
// from them.
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

class XlateDispatch : public XlateTest {
protected:
    // Sets a0 alone. The other argument registers keep what the test or an earlier call left in
    // them, so a test that needs them empty must clear them itself.
    void dispatch(uint32_t a0, uint32_t pc = 0x80020000) {
        ctx.r[4] = a0;
        text_xlate_on_dispatch(&ctx, pc);
    }
    // Looks a string up the way the capture map is keyed, by the hash of its bytes without the
    // terminator. Null means it was not recorded.
    const CaptureRecord *captured(const Bytes &b) {
        auto it = g_inv.find(text_key_hash(b.data(), b.size()));
        return it == g_inv.end() ? nullptr : &it->second;
    }
};

TEST_F(XlateDispatch, TranslatedCopyGoesBelowTheStackAndOnlyTheRegisterChanges) {
    table(entry(kAiu, "AB"));
    init();
    put(STR, cat(kAiu, {0}));
    // Each register gets a value of its own, so a changed or swapped register shows in the memcmp
    // below. The snapshot is taken before a1 is set and then given the expected a1, which makes it
    // the complete expected state.
    for (int r = 0; r < 32; ++r) ctx.r[r] = 0x1000 + r;
    ctx.r[29] = 0x801FFF00;
    CPUState before = ctx;
    ctx.r[5] = STR;  // a1
    text_xlate_on_dispatch(&ctx, 0x80020000);
    before.r[5] = SCRATCH;
    EXPECT_EQ(memcmp(&ctx, &before, sizeof ctx), 0) << "only a1 changes";
    EXPECT_EQ(bytes_at(SCRATCH, 5), cat(kAb, {0}));
    EXPECT_EQ(bytes_at(STR, 6), kAiu) << "the game's own string stays";
    EXPECT_EQ(g_hits, 1u);
    EXPECT_EQ(g_calls, 1u);

    dispatch(SCRATCH);  // the copy itself is never examined again
    EXPECT_EQ(ctx.r[4], SCRATCH);
    EXPECT_EQ(g_hits, 1u);

    // The copy would start 0x900 below sp, which is outside main RAM here. The register must then
    // keep the game's string, and the refused translation must not count as a hit.
    ctx.r[29] = 0x1F8003F0;  // a stack in the scratchpad
    dispatch(STR);
    EXPECT_EQ(ctx.r[4], STR);
    // 0x80000F00 - 0x900 is 0x80000600, which lies under the 0x80001000 limit.
    ctx.r[29] = 0x80000F00;
    dispatch(STR);
    EXPECT_EQ(ctx.r[4], STR) << "below 0x80001000 nothing is written";
    EXPECT_EQ(g_hits, 1u);
}

// Every translated register of one call gets a copy of its own: the first
// 2,304 bytes below the stack, each further one just below the one before (one
// place for all made every register read the last translation).
TEST_F(XlateDispatch, TranslatedRegistersOfOneCallGetACopyEach) {
    const Bytes kaki = {0x82, 0xA9, 0x82, 0xAB, 0x82, 0xAD};  // three more hiragana
    table(entry(kAiu, "AB") + entry(kaki, "CDE", "term = \"ffff\"\n"));
    init();
    put(STR, cat(kAiu, {0}));
    put(STR + 0x20, cat(kaki, {0}));
    ctx.r[4] = STR;
    ctx.r[5] = 0x1F800000;  // the scratchpad: left alone
    ctx.r[6] = STR + 0x20;
    ctx.r[7] = STR;  // the same string again
    text_xlate_on_dispatch(&ctx, 0x80020000);
    EXPECT_EQ(ctx.r[4], SCRATCH);
    EXPECT_EQ(ctx.r[5], 0x1F800000u);
    // Each further copy reserves its text plus two terminator bytes and is rounded down to 8.
    // "CDE" takes 6 + 2 bytes, so the second copy starts at 0x801FF5F8. "AB" takes 4 + 2, giving
    // 0x801FF5F2, rounded down to 0x801FF5F0. Two bytes are reserved even where the terminator is
    // a single NUL.
    const uint32_t second = (SCRATCH - (6 + 2)) & ~7u, third = (second - (4 + 2)) & ~7u;
    EXPECT_EQ(ctx.r[6], second);
    EXPECT_EQ(ctx.r[7], third);
    EXPECT_EQ(bytes_at(SCRATCH, 5), cat(kAb, {0}));
    EXPECT_EQ(bytes_at(second, 8), (Bytes{0x82, 0x62, 0x82, 0x63, 0x82, 0x64, 0xFF, 0xFF}));
    EXPECT_EQ(bytes_at(third, 5), cat(kAb, {0}));
    // Hits count registers and not distinct strings: a0 and a3 point at the same text and still
    // make two of the three.
    EXPECT_EQ(g_hits, 3u);

    dispatch(STR);  // the next call starts below the stack again
    EXPECT_EQ(ctx.r[4], SCRATCH);
}

TEST_F(XlateDispatch, TerminatorsFollowTheEntryOrTheString) {
    struct Case {
        const char *what;
        const char *extra;  // the entry's term
        Bytes end;          // how the game's string ends
        const char *text;
        Bytes copy;  // the copy with its terminator
    };
    // The terminator depends on both sides. An entry with term ffff ends in FF FF even on a NUL
    // string, while an entry with the default term takes over FF FF from the game's string.
    // Control characters follow the same choice: a line feed becomes FE FF before an FF FF end and
    // vanishes before a NUL, and a carriage return becomes 10 FC in the FF FF case.
    const std::vector<Case> cases = {
        {"term none on a NUL string", "term = \"none\"\n", {0}, "AB", cat(kAb, {0})},
        {"term ffff turns line feeds into FE FF",
         "term = \"ffff\"\n",
         {0},
         "A\\nB",
         {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
        {"a NUL string drops line feeds", "", {0}, "A\\nB", cat(kAb, {0})},
        {"term nul takes the string's FF FF",
         "",
         {0xFF, 0xFF},
         "A\\rB",
         {0x82, 0x60, 0x10, 0xFC, 0x82, 0x61, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty table and scratch ring, and table() writes the same file
        // name again, so only the current row is loaded.
        psx_test::xlate_reset();
        table(entry(kAiu, c.text, c.extra));
        init();
        put(STR, cat(kAiu, c.end));
        // The filler keeps bytes left by the previous case from passing as this one's copy or
        // terminator.
        put(SCRATCH, Bytes(16, 0xEE));
        dispatch(STR);
        EXPECT_EQ(ctx.r[4], SCRATCH) << c.what;
        EXPECT_EQ(bytes_at(SCRATCH, c.copy.size()), c.copy) << c.what;
    }
}

TEST_F(XlateDispatch, SuffixesAreTranslatedOnlyWithTheirOwnEntry) {
    const Bytes whole = cat({0x83, 0x41, 0x83, 0x43}, kAiu);  // katakana, then the three hiragana
    table(entry(kAiu, "AB"));
    g_capture_on = true;
    init();
    put(STR, cat(whole, {0}));
    // The whole string is ten bytes, so STR + 4 points exactly at the three hiragana, with two
    // katakana characters directly in front of them.
    dispatch(STR + 4);  // into the middle: the suffix has an entry
    EXPECT_EQ(ctx.r[4], SCRATCH);
    EXPECT_EQ(captured(kAiu), nullptr) << "a suffix is not captured";
    dispatch(STR);
    EXPECT_EQ(ctx.r[4], STR) << "the whole string has no entry";
    ASSERT_NE(captured(whole), nullptr);
    EXPECT_FALSE(captured(whole)->xl);
    // Placed 0x100 further on, away from the first string, so that no text runs into it and it
    // counts as a string start.
    put(STR + 0x100, cat(kAiu, {0}));
    dispatch(STR + 0x100);  // the same bytes starting a string
    ASSERT_NE(captured(kAiu), nullptr);
    EXPECT_TRUE(captured(kAiu)->xl) << "translated strings are recorded too";
}

// The control byte is part of each src_hex, so all three strings have a matching entry. What keeps
// the 0x05 string untranslated is the rule on control bytes and not a failed lookup.
TEST_F(XlateDispatch, ControlBytesBlockTranslationExceptLineFeedAnd0x10) {
    table(entry(cat(kAiu, {0x05}), "x") + entry(cat(kAiu, {0x10}), "y") + entry(cat(kAiu, {0x0A}), "z"));
    init();
    const bool allow = getenv("PSX_XLATE_ALLOW_NUL") != nullptr;
    for (uint8_t control : {0x05, 0x10, 0x0A}) {
        put(STR, cat(cat(kAiu, {control}), {0}));
        dispatch(STR);
        // dispatch() puts STR back in a0 for each byte, so a SCRATCH from the round before cannot
        // satisfy the check.
        EXPECT_EQ(ctx.r[4] == SCRATCH, control != 0x05 || allow) << "control byte " << int(control);
    }
    // The other setting is tested in a child process that runs this same test. There allow is
    // true, so this branch is not entered and no further process starts.
    if (!allow) {
        EXPECT_EQ(psx_test::rerun_this_test_with("PSX_XLATE_ALLOW_NUL=1"), 0);
    }
}

TEST_F(XlateDispatch, CaptureCountsSightingsAndStopsAtTheCap) {
    g_capture_on = true;
    // No table is written here, so capture is the only reason for the dispatch switch to be on.
    // The flag is set before init().
    init();
    EXPECT_EQ(g_text_xlate_dispatch_on, 1);
    put(STR, cat(kAiu, {0}));
    // pc and ra differ on every sighting, which shows that the record keeps the latest ones: after
    // three rounds they end in 2.
    for (int i = 0; i < 3; ++i) {
        ctx.r[31] = 0x80030000 + i;
        dispatch(STR, 0x80020000 + i);
    }
    const CaptureRecord *r = captured(kAiu);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 3u);
    EXPECT_EQ(r->pc, 0x80020002u);
    EXPECT_EQ(r->ra, 0x80030002u);
    EXPECT_EQ(r->length, 6u);
    EXPECT_EQ(ctx.r[4], STR) << "capture alone changes no register";

    // The loop tests the map's size and not k, so a key that already exists costs one more round
    // and the map still ends exactly at the cap.
    for (uint64_t k = 0; g_inv.size() < CAPTURE_MAP_MAX; ++k) g_inv[k] = CaptureRecord{};
    const Bytes other = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45};
    put(STR + 0x40, cat(other, {0}));
    dispatch(STR + 0x40);
    EXPECT_EQ(captured(other), nullptr) << "a full map records nothing new";
    dispatch(STR);
    EXPECT_EQ(captured(kAiu)->count, 4u) << "known strings still count";
    EXPECT_EQ(g_inv.size(), CAPTURE_MAP_MAX);
}

TEST_F(XlateDispatch, NothingIsExaminedWhileOff) {
    table(entry(kAiu, "AB"));
    // The table has a matching entry, so the untouched register is due to the switch. g_calls
    // staying at 0 shows that the dispatch returns before it counts.
    init("off");
    put(STR, cat(kAiu, {0}));
    EXPECT_EQ(g_text_xlate_dispatch_on, 0);
    dispatch(STR);
    EXPECT_EQ(ctx.r[4], STR);
    EXPECT_EQ(g_calls, 0u);
}

class XlateInplace : public XlateTest {
protected:
    // One dispatch that runs the passes (the first examined one does).
    void run_passes() {
        // With the counter back at 0 the next dispatch is a first one again. The argument
        // registers are cleared so that no string is translated and only the passes touch guest
        // memory.
        g_calls = 0;
        ctx.r[4] = ctx.r[5] = ctx.r[6] = ctx.r[7] = 0;
        text_xlate_on_dispatch(&ctx, 0x80020000);
    }
};

// Labels hold their characters with the two bytes swapped, so 82 60 is written as 60 82. Width 7
// is rounded down to 6: "AB" fills four bytes and one full-width space, 40 81, fills the rest. In
// width 6 "ABCDE" keeps three letters. Width 1 rounds down to 0, so that label stays pending.
TEST_F(XlateInplace, LabelsAreCutOrFilledToTheirEvenWidth) {
    table(
        "[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"82a082a2\"\nen = \"AB\"\nwidth = 7\n"
        "[[glyph_label]]\naddr = 0x80010010\nsrc_hex = \"82a082a2\"\nen = \"ABCDE\"\nwidth = 6\n"
        "[[glyph_label]]\naddr = 0x80010020\nsrc_hex = \"82\"\nen = \"A\"\nwidth = 1\n");
    init();
    put(0x80010000, cat(kAiu, Bytes(4, 0x99)));
    put(0x80010010, cat(kAiu, Bytes(4, 0x99)));
    put(0x80010020, {0x82, 0x99});
    run_passes();
    EXPECT_EQ(bytes_at(0x80010000, 8), (Bytes{0x60, 0x82, 0x61, 0x82, 0x40, 0x81, 0x99, 0x99}));
    EXPECT_EQ(bytes_at(0x80010010, 8), (Bytes{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x99, 0x99}));
    EXPECT_EQ(bytes_at(0x80010020, 2), (Bytes{0x82, 0x99})) << "width 1 never completes";
    EXPECT_EQ(g_glyph_pending, 1);
    EXPECT_TRUE(g_glyph_labels[0].patched);
}

TEST_F(XlateInplace, MessagesAndSeparators) {
    // The first message has six source bytes, so "ABCD" keeps three letters, and FF FF goes into
    // the two bytes after them. The second has five: "A" and a full-width space take four, and the
    // odd last byte becomes the NUL.
    table(entry(kAiu, "ABCD", "ram_addr = 0x80010000\nterm = \"ffff\"\n") +
          entry({0x82, 0xA0, 0x82, 0xA2, 0x82}, "A", "ram_addr = 0x80010010\n") +
          "[[msg_sep]]\naddr = 0x80010020\n[[msg_sep]]\naddr = 0x80010030\n");
    init();
    put(0x80010000, cat(kAiu, Bytes(4, 0x99)));
    put(0x80010010, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0x99});
    put(0x80010020, {0x40, 0x81});
    put(0x80010030, {0x81, 0x40});
    run_passes();
    EXPECT_EQ(bytes_at(0x80010000, 10), (Bytes{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0xFF, 0xFF, 0x99, 0x99}))
        << "cut to the Japanese bytes in whole characters, FF FF after the last one";
    EXPECT_EQ(bytes_at(0x80010010, 6), (Bytes{0x60, 0x82, 0x40, 0x81, 0x00, 0x99})) << "odd length with term nul";
    EXPECT_EQ(bytes_at(0x80010020, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(bytes_at(0x80010030, 2), (Bytes{0x81, 0x40})) << "lead byte first is no separator";
    EXPECT_EQ(g_msg_inplace_pending, 0);
    EXPECT_EQ(g_msg_sep_pending, 1);
}

TEST_F(XlateInplace, PassesRunEvery512thDispatchUntilAllAreDone) {
    table("[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"82a0\"\nen = \"A\"\n");
    init();
    ctx.r[4] = ctx.r[5] = ctx.r[6] = ctx.r[7] = 0;
    text_xlate_on_dispatch(&ctx, 0x80020000);  // the first examined dispatch: the bytes are not there yet
    EXPECT_EQ(g_glyph_pending, 1);
    put(0x80010000, {0x82, 0xA0});
    // A pass runs when the count before the dispatch is a multiple of 512. The first dispatch saw
    // 0, these 511 see 1 to 511, and the one after the loop sees 512.
    for (int i = 1; i < 512; ++i) text_xlate_on_dispatch(&ctx, 0x80020000);
    EXPECT_EQ(bytes_at(0x80010000, 2), (Bytes{0x82, 0xA0})) << "not before the 512th";
    text_xlate_on_dispatch(&ctx, 0x80020000);
    EXPECT_EQ(bytes_at(0x80010000, 2), (Bytes{0x60, 0x82}));
    EXPECT_EQ(g_glyph_pending, 0);
    put(0x80010000, {0x82, 0xA0});  // the game reloads its bytes: written once per load
    // These 1,024 dispatches pass the counts 1024 and 1536, so a label that was still pending
    // would be written again.
    for (int i = 0; i < 1024; ++i) text_xlate_on_dispatch(&ctx, 0x80020000);
    EXPECT_EQ(bytes_at(0x80010000, 2), (Bytes{0x82, 0xA0}));
}
