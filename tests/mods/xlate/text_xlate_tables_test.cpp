// Translation tables: file choice and order, language keys, the four arrays'
// row rules, hex fields, and language changes.
#include <filesystem>
#include <regex>

#include "tests/mods/xlate_fixture.h"
#include "tests/support/fifo_guard.h"

using namespace xlate;
using psx_test::XlateTest;

namespace {

uint64_t key_of(const std::vector<uint8_t> &bytes) { return text_key_hash(bytes.data(), bytes.size()); }

// Null means that no loaded row has these source bytes, which is how the tests recognise a refused
// row.
const XlateEntry *entry_for(const std::vector<uint8_t> &bytes) {
    auto it = g_table.find(key_of(bytes));
    return it == g_table.end() ? nullptr : &it->second;
}

// "A" "B" as Shift-JIS hiragana pairs, the src_hex of most rows.
const char *kSrc = "82a082a2";
const std::vector<uint8_t> kSrcBytes = {0x82, 0xA0, 0x82, 0xA2};

}  // namespace

// One invalid character, a space or an x included, empties the whole result instead of ending it
// there. Halfwords are read low byte first, so "3412" gives 0x1234.
TEST(XlateHex, BytesAndHalfwords) {
    EXPECT_EQ(hex_to_bytes("0aFf"), (std::vector<uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(hex_to_bytes("abc"), (std::vector<uint8_t>{0xAB})) << "an odd last digit is ignored";
    EXPECT_TRUE(hex_to_bytes("a").empty());
    EXPECT_TRUE(hex_to_bytes("34 12").empty());
    EXPECT_TRUE(hex_to_bytes("0x12").empty());
    EXPECT_EQ(hex_to_halfwords("3412"), std::vector<uint16_t>{0x1234});
    EXPECT_TRUE(hex_to_halfwords("34 12").empty());
    EXPECT_TRUE(hex_to_halfwords("341256").empty()) << "an odd byte count";
}

TEST_F(XlateTest, LaterFileWinsAndBothRowsCount) {
    table(std::string("[[entry]]\nsrc_hex = \"") + kSrc + "\"\nen = \"first\"\n", "one.toml");
    table(std::string("[[entry]]\nsrc_hex = \"") + kSrc + "\"\nen = \"second\"\n", "two.toml");
    // The upper-case extension and the folder named sub.toml below must both be passed over, which
    // is why the log speaks of two files.
    table(std::string("[[entry]]\nsrc_hex = \"") + kSrc + "\"\nen = \"upper case\"\n", "three.TOML");
    std::filesystem::create_directories(dir() / "translations" / "sub.toml");
    std::string last;
    // Directory order is not sorted and can differ between file systems. The test walks the folder
    // itself to learn which file comes last and expects that one's text.
    for (const auto &e : std::filesystem::directory_iterator(dir() / "translations"))
        if (e.path().extension() == ".toml" && e.is_regular_file()) last = e.path().stem().string();
    const std::string log = init();
    const XlateEntry *e = entry_for(kSrcBytes);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text, last == "one" ? "first" : "second");
    EXPECT_EQ(g_table.size(), 1u);
    // The log counts the rows read, two here, while the table holds one entry because both rows
    // have the same key.
    EXPECT_EQ(log, "[xlate] loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s) in " +
                       (dir() / "translations").string() + " (lang=en apply=on)\n");
}

// A key that is present decides the row even when its value is unusable: an empty fr or a number
// in fr drops the row instead of falling back to en. With the bad hex row that makes three of
// eight rows dropped and five kept.
TEST_F(XlateTest, LanguageKeysFallBackOnlyWhenAbsent) {
    table(
        "[[entry]]\nsrc_hex = \"8140\"\nfr = \"fr text\"\nen = \"en text\"\n"
        "[[entry]]\nsrc_hex = \"8141\"\nen = \"only en\"\n"
        "[[entry]]\nsrc_hex = \"8142\"\nfr = \"\"\nen = \"skipped\"\n"
        "[[entry]]\nsrc_hex = \"8143\"\nfr = 7\nen = \"not a string\"\n"
        "[[entry]]\nsrc_hex = \"8144\"\nen = \"terms\"\nterm = \"FFFF\"\n"
        "[[entry]]\nsrc_hex = \"8145\"\nen = \"terms\"\nterm = \"none\"\n"
        "[[entry]]\nsrc_hex = \"8146\"\nen = \"terms\"\nterm = \"other\"\n"
        "[[entry]]\nsrc_hex = \"zz\"\nen = \"bad hex\"\n");
    // PSX_LANG takes precedence over the language passed to init(), so "de" has no effect here.
    psx_test::ScopedEnv lang("PSX_LANG", "fr");
    init("de");
    EXPECT_EQ(g_lang, "fr");
    EXPECT_EQ(entry_for({0x81, 0x40})->text, "fr text");
    EXPECT_EQ(entry_for({0x81, 0x41})->text, "only en");
    EXPECT_EQ(entry_for({0x81, 0x42}), nullptr);
    EXPECT_EQ(entry_for({0x81, 0x43}), nullptr);
    EXPECT_EQ(entry_for({0x81, 0x44})->term, Term::ffff);
    EXPECT_EQ(entry_for({0x81, 0x45})->term, Term::none);
    // An unknown term falls back to nul, and the upper-case "FFFF" above is accepted.
    EXPECT_EQ(entry_for({0x81, 0x46})->term, Term::nul);
    EXPECT_EQ(g_table.size(), 5u);
}

TEST_F(XlateTest, RowRulesOfLabelsPatchesAndSeparators) {
    // 120 digits are 60 bytes, or 30 pixels, exactly what a 30 x 1 patch needs. The row is
    // therefore refused for its position alone, since 1000 + 30 goes past 1024.
    const std::string zeros30(120, '0');
    table("[[vram_patch]]\nx = 1000\ny = 0\nw = 30\nh = 1\nsrc_hex = \"" + zeros30 + "\"\nen_hex = \"" + zeros30 +
          "\"\n"
          "[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"82a0\"\nen = \"ok\"\nwidth = 6\n"
          "[[glyph_label]]\naddr = 0x80010010\nsrc_hex = \"82a082a2\"\nen = \"narrow\"\nwidth = 3\n"
          "[[glyph_label]]\naddr = 0\nsrc_hex = \"82a0\"\nen = \"no address\"\n"
          "[[glyph_label]]\naddr = 0x80010020\nsrc_hex = \"82a082a2\"\nen = \"default width\"\n"
          "[[vram_patch]]\nx = 1022\ny = 511\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n"
          "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"0300\"\n"
          "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\n"
          "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nde_hex = \"0200\"\n"
          "[[msg_sep]]\naddr = 0x80010040\n[[msg_sep]]\naddr = 0\n"
          "[[entry]]\nsrc_hex = \"82a0\"\nen = \"in place\"\nram_addr = 0x80010080\n");
    const std::string log = init("de");
    // The row with width 3 is refused because its source has four bytes, and the row with address
    // 0 is refused too. That leaves "ok" and "default width", in file order.
    ASSERT_EQ(g_glyph_labels.size(), 2u);
    EXPECT_EQ(g_glyph_labels[0].width, 6u);
    EXPECT_EQ(g_glyph_labels[1].width, 4u) << "width defaults to the src bytes";
    // The row without any replacement is refused as well. The first patch kept has only en_hex, so
    // under "de" the _hex keys fall back to English like the text keys do.
    ASSERT_EQ(g_vram_patches.size(), 2u) << "x + w = 1024 accepted, 1030 refused, short replacement refused";
    EXPECT_EQ(g_vram_patches[0].x, 1022);
    // "03000400" is two halfwords stored low byte first, so they read as 3 and 4.
    EXPECT_EQ(g_vram_patches[0].dst, (std::vector<uint16_t>{3, 4}));
    EXPECT_EQ(g_vram_patches[1].dst, std::vector<uint16_t>{2}) << "the language's own _hex key";
    ASSERT_EQ(g_msg_seps.size(), 1u);
    ASSERT_EQ(g_msg_inplace.size(), 1u);
    EXPECT_EQ(g_msg_inplace[0].addr, 0x80010080u);
    EXPECT_EQ(g_glyph_pending, 2);
    EXPECT_EQ(g_vram_patch_n, 2);
    EXPECT_EQ(g_msg_sep_pending, 1);
    EXPECT_NE(log.find("1 entries + 2 glyph-labels + 2 vram-patches + 1 msg-inplace from 1 file(s)"), std::string::npos)
        << log;
}

TEST_F(XlateTest, JapaneseLoadsEntriesButAppliesNothing) {
    // The record exists before the tables are loaded, so its xl flag can only be set by the load
    // looking through earlier captures.
    g_inv[key_of(kSrcBytes)] = CaptureRecord{};
    table(std::string("[[entry]]\nsrc_hex = \"") + kSrc + "\"\nen = \"x\"\nram_addr = 0x80010000\n" +
          "[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"82a0\"\nen = \"ok\"\n[[msg_sep]]\naddr = 0x80010040\n");
    const std::string log = init("jp");
    EXPECT_EQ(g_table.size(), 1u);
    EXPECT_TRUE(g_inv[key_of(kSrcBytes)].xl) << "captures learn of their translation";
    EXPECT_TRUE(g_glyph_labels.empty());
    EXPECT_TRUE(g_msg_seps.empty());
    EXPECT_EQ(g_msg_inplace.size(), 1u) << "entries bring their in-place messages";
    EXPECT_FALSE(g_apply_armed);
    EXPECT_EQ(g_text_xlate_dispatch_on, 0);
    EXPECT_NE(log.find("(lang=jp apply=off)"), std::string::npos) << log;
}

TEST_F(XlateTest, SetLanguageReloadsOnlyOnAChange) {
    // The row has both languages, so the text of the entry shows which one the last load used.
    table(std::string("[[entry]]\nsrc_hex = \"") + kSrc + "\"\nen = \"english\"\nfr = \"french\"\n");
    init("en");
    EXPECT_EQ(g_text_xlate_dispatch_on, 1);
    ::testing::internal::CaptureStderr();
    text_xlate_set_language("en");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the same language neither reloads nor prints";
    ::testing::internal::CaptureStderr();
    text_xlate_set_language("fr");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("lang=fr apply=on"), std::string::npos);
    EXPECT_EQ(entry_for(kSrcBytes)->text, "french");
    ::testing::internal::CaptureStderr();
    // An empty language turns applying off, and since it differs from "fr" it also reloads and
    // prints.
    text_xlate_set_language("");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("apply=off"), std::string::npos);
}

TEST_F(XlateTest, BrokenFilesAreSkippedAndMissingFoldersSayNothing) {
    // table() creates the folder on its first use, so this init() has to come before any file is
    // written.
    EXPECT_EQ(init(), "") << "no translations folder";
    EXPECT_FALSE(g_apply_armed);
    table("[[entry]\nsrc_hex = ", "broken.toml");
    // The column in the expected message points at the E9 byte: the six characters en = " and then
    // caf come before it, which makes it the tenth.
    table("[[entry]]\nsrc_hex = \"8140\"\nen = \"caf\xE9\"\n", "latin1.toml");
    // The unknown key entry2 must not cost the row its place in the table.
    table(std::string("[[entry]]\nsrc_hex = \"") + kSrc + "\"\nen = \"fine\"\nentry2 = 1\n", "good.toml");
    // This is valid TOML whose values have the wrong shape. It adds no rows but still counts as
    // loaded, which makes it the second of the "2 file(s)" in the log.
    table("entry = 5\nglyph_label = [1, 2]\n", "odd_shapes.toml");
    table("x = " + std::string(10000, '['), "deep.toml");  // overflowed the TOML library's stack
    const std::string fifo = (dir() / "translations" / "fifo.toml").string();
    // Opening a FIFO for reading normally waits for a writer, so a loader that simply opened every
    // .toml name would hang here. The init() therefore runs under a guard that reports blocking.
    ASSERT_TRUE(psx_test::make_fifo(fifo));
    std::string log;
    EXPECT_TRUE(psx_test::returns_without_blocking(fifo, [&] { log = init(); }));
    const std::string deep = (dir() / "translations" / "deep.toml").string();
    // "x = " takes four columns, so the 129th bracket, the first one beyond 128 levels, is at
    // column 133.
    EXPECT_NE(log.find("[xlate] skipped " + deep +
                       ": line 1, column 133: arrays and tables nested deeper than 128 "
                       "levels\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[xlate] skipped " + fifo + " is not a regular file (a FIFO)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[xlate] skipped " + (dir() / "translations" / "broken.toml").string() + ": "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("latin1.toml: invalid UTF-8 at line 3, column 10\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
              std::string::npos)
        << log;
    EXPECT_EQ(g_table.size(), 1u);
}
