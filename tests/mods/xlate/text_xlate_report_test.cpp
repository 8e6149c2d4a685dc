// VRAM patches after uploads and the debug report's commands, its JSON (read
// back by Python's json) and its cut to the caller's buffer.
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "gpu/processor/gpu_backend.h"
#include "tests/mods/xlate_fixture.h"

using namespace xlate;
using psx_test::XlateTest;

namespace {

// A w x h patch at (x, y) whose expected pixels are 0x1000 + i and replacement 0x2000 + i.
std::string patch_row(int x, int y, int w, int h) {
    std::string src, dst;
    for (int i = 0; i < w * h; ++i) {
        // Pixels are written low byte first, as the hex fields expect: 0x1001 becomes "0110".
        src += fmt::format("{:02x}{:02x}", (0x1000 + i) & 0xFF, (0x1000 + i) >> 8);
        dst += fmt::format("{:02x}{:02x}", (0x2000 + i) & 0xFF, (0x2000 + i) >> 8);
    }
    return fmt::format("[[vram_patch]]\nx = {}\ny = {}\nw = {}\nh = {}\nsrc_hex = \"{}\"\nen_hex = \"{}\"\n", x, y, w,
                       h, src, dst);
}

// Walks the rectangle row by row in the same order as patch_row, so pixel i here is pixel i of the
// patch's src_hex.
void paint_expected(int x, int y, int w, int h) {
    for (int i = 0; i < w * h; ++i) gr_vram_write(x + i % w, y + i / w, (uint16_t)(0x1000 + i));
}

bool shows_replacement(int x, int y, int w, int h) {
    for (int i = 0; i < w * h; ++i)
        if (gr_vram_read(x + i % w, y + i / w) != 0x2000 + i) return false;
    return true;
}

}  // namespace

TEST_F(XlateTest, VramPatchesApplyOnlyInsideTheUploadAndOnlyOverTheirOwnPixels) {
    // The upload below covers x and y from 0 to 63. The first patch ends at 23, while the second
    // reaches from 60 to 67 and so is only partly inside.
    table(patch_row(16, 16, 8, 8) + patch_row(60, 60, 8, 8));
    init();
    paint_expected(16, 16, 8, 8);
    paint_expected(60, 60, 8, 8);
    text_xlate_vram_upload(0, 0, 64, 64);
    EXPECT_TRUE(shows_replacement(16, 16, 8, 8));
    EXPECT_FALSE(shows_replacement(60, 60, 8, 8)) << "it crosses the upload's edge";
    EXPECT_EQ(g_vram_patches[0].applied, 1u);

    // The command writes to VRAM as well as reporting. Its applied_now is 1 because the first
    // patch already shows its replacement and no longer matches its expected pixels; only the
    // second one is applied.
    EXPECT_EQ(report("vpatch"),
              "{\"applied_now\":1,\"patches\":[{\"x\":16,\"y\":16,\"w\":8,\"h\":8,\"applied\":1},"
              "{\"x\":60,\"y\":60,\"w\":8,\"h\":8,\"applied\":1}]}")
        << "vpatch applies every matching patch wherever the upload was";
    EXPECT_TRUE(shows_replacement(60, 60, 8, 8));
    EXPECT_NE(report("vpatch").find("\"applied_now\":0"), std::string::npos) << "never over its own replacement";
    EXPECT_EQ(g_vram_patches[0].applied, 1u);

    paint_expected(16, 16, 8, 8);  // the game uploads its picture again
    // The rectangle is exactly the patch's own, so a patch that touches all four edges still
    // counts as inside.
    text_xlate_vram_upload(16, 16, 8, 8);
    EXPECT_EQ(g_vram_patches[0].applied, 2u);
}

TEST_F(XlateTest, VpatchWithApplyOffOnlyLists) {
    table(patch_row(16, 16, 2, 2));
    init("jp");
    paint_expected(16, 16, 2, 2);
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[]}") << "jp loads no patches";
    // The reset empties the translator but leaves the table file on disk, so the init() after it
    // reads the same patch again, this time as English.
    psx_test::xlate_reset();
    init();
    // Cleared after init(), which arms it for English. The patch is then loaded and listed, and
    // neither the command nor an upload may apply it.
    g_apply_armed = false;
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[{\"x\":16,\"y\":16,\"w\":2,\"h\":2,\"applied\":0}]}");
    text_xlate_vram_upload(0, 0, 64, 64);
    EXPECT_FALSE(shows_replacement(16, 16, 2, 2));
}

TEST_F(XlateTest, ReportCommandsAnswerJsonThatPythonReads) {
    // After the C++ and TOML escapes are resolved, the label's text is say "hi" followed by a
    // backslash and a line feed, three characters that JSON must escape.
    table(
        "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"AB\"\n"
        "[[glyph_label]]\naddr = 0x80010000\nsrc_hex = \"82a0\"\nen = \"say \\\"hi\\\"\\\\\\n\"\n" +
        patch_row(0, 0, 1, 1));
    g_capture_on = true;
    init();
    std::vector<uint8_t> long_text;
    for (int i = 0; i < 100; ++i) long_text.insert(long_text.end(), {0x83, 0x41});
    put(0x80011000, long_text);
    // The terminator sits right behind the 200 bytes, so the captured length is exactly 200.
    put(0x80011000 + 200, {0});
    put(0x80012000, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0});
    ctx.r[4] = 0x80011000;
    ctx.r[5] = 0x80012000;
    // One dispatch examines both registers, which gives the numbers expected in the statistics:
    // one call, two captured strings, and one hit, from the string that has an entry.
    text_xlate_on_dispatch(&ctx, 0x80020000);

    // A null command is answered like "stats".
    const std::string stats = report(nullptr);
    EXPECT_EQ(stats, report("stats"));
    EXPECT_NE(stats.find("\"lang\":\"en\",\"apply\":true,\"capture\":true,\"table_entries\":1,\"distinct_captured\":2,"
                         "\"calls\":1,\"hits\":1,\"glyph_labels\":1"),
              std::string::npos)
        << stats;
    const std::string all = report("all"), todo = report("todo");
    EXPECT_NE(all.find("\"len\":200"), std::string::npos);
    std::string stored_hex;
    for (int i = 0; i < 48; ++i) stored_hex += "8341";
    // The closing quote is part of the search, so a longer hex field would not match.
    EXPECT_NE(all.find("\"hex\":\"" + stored_hex + "\""), std::string::npos) << "the 96 stored bytes";
    EXPECT_NE(all.find("\"xl\":true"), std::string::npos);
    EXPECT_EQ(todo.find("\"xl\":true"), std::string::npos) << "todo lists strings without a translation";
    EXPECT_NE(todo.find("\"pc\":\"80020000\""), std::string::npos);

    // Every answer is JSON; the capture of 200 bytes shows its 96 stored bytes.
    std::string script =
        "import json,sys\nd=[json.loads(a) for a in sys.argv[1:]]\n"
        "c=[r for r in d[3] if r['len']==200][0]\n"
        "print(len(c['hex']), d[5]['reloaded'], d[5]['entries'], d[2][0]['en'])\n";
    std::string cmd = "/usr/bin/python3 -c " + psx_test::shell_single_quoted(script);
    // The script picks answers by position: d[2] is glyph, d[3] is all and d[5] is reload. A
    // change to this order needs the same change in the script.
    for (const char *c : {"stats", "vpatch", "glyph", "all", "todo", "reload"}) {
        const std::string answer = report(c);
        SCOPED_TRACE(answer);
        // The answers contain double quotes and backslashes, so each one is quoted to reach Python
        // as a single unchanged argument.
        cmd += " " + psx_test::shell_single_quoted(answer);
    }
    // The deleter closes the pipe even when an ASSERT below leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, pipe.get()), nullptr);
    // 192 is two hex digits for each of the 96 stored bytes. The line ends at the line feed inside
    // the label's own text, which shows that it came through the JSON intact.
    EXPECT_EQ(std::string(line), "192 True 1 say \"hi\"\\\n");
}

TEST_F(XlateTest, ReportIsCutToTheBuffer) {
    init();
    char buf[32];
    // The filler makes a write past the stated size visible in the second half.
    memset(buf, 'Z', sizeof buf);
    const int32_t n = text_xlate_debug_json("stats", buf, 16);
    // The size includes the terminating NUL, so 16 bytes hold 15 characters, and the return value
    // counts characters only.
    EXPECT_EQ(n, 15);
    EXPECT_EQ(std::string(buf), std::string("{\"lang\":\"en\",\"a"));
    EXPECT_EQ(std::string(buf + 16, 16), std::string(16, 'Z')) << "nothing beyond the buffer";
    EXPECT_EQ(text_xlate_debug_json("stats", buf, 0), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 16), 0);
    // Room for one byte holds just the NUL. buf still began with "{" from the first call, so the
    // zero checked below was written by this one.
    EXPECT_EQ(text_xlate_debug_json("stats", buf, 1), 0);
    EXPECT_EQ(buf[0], 0);
}
