/*
 * Feeds small cue texts to parse_cue_sheet and checks the files, tracks and index positions that
 * come out. The fixture writes each text to game.cue in a temporary folder and parses it from
 * there, so FILE names are resolved against real neighbours. Files a sheet refers to therefore
 * have to be created before the parse, because existence is recorded at that moment. Further cases
 * cover lines the parser drops, the choice of the data file and the extension test used on paths.
 */
#include "disc/image/cue_sheet.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace PSXTovrelV4;
using psx_test::write_text;

namespace {

class CueSheetTest : public psx_test::TempDirTest {
protected:
    // Overwrites game.cue on each call, so one test can parse several sheets in turn. Earlier
    // results stay valid because a CueSheet is returned by value.
    CueSheet parse(const std::string &text) {
        write_text(dir() / "game.cue", text);
        return parse_cue_sheet(dir() / "game.cue");
    }
    void touch(const std::string &name) { write_text(dir() / name, "x"); }
};

}  // namespace

TEST_F(CueSheetTest, SeveralFilesWithPregapsAndIndices) {
    touch("Track 1.bin");
    touch("track2.bin");
    // The CRLF line ends must not leak into names or types. PREGAP and POSTGAP lines are present
    // to show that they do not shift the index values.
    CueSheet cue = parse(
        "REM DISC ID\r\n"
        "FILE \"Track 1.bin\" BINARY\r\n"
        "  TRACK 01 MODE2/2352\r\n"
        "    INDEX 01 00:00:00\r\n"
        "FILE \"track2.bin\" BINARY\r\n"
        "  TRACK 02 AUDIO\r\n"
        "    PREGAP 00:02:00\r\n"
        "    INDEX 00 00:00:00\r\n"
        "    INDEX 01 00:02:00\r\n"
        "    POSTGAP 00:02:00\r\n"
        "  TRACK 03 AUDIO\r\n"
        "    INDEX 01 00:99:80\r\n");
    ASSERT_TRUE(cue.parsed);
    ASSERT_EQ(cue.files.size(), 2u);
    EXPECT_EQ(cue.files[0].name, "Track 1.bin");
    EXPECT_EQ(cue.files[0].path, dir() / "Track 1.bin");
    EXPECT_TRUE(cue.files[0].is_binary && cue.files[0].exists);
    ASSERT_EQ(cue.tracks.size(), 3u);
    EXPECT_EQ(cue.tracks[0].number, 1);
    EXPECT_FALSE(cue.tracks[0].is_audio);
    EXPECT_EQ(cue.tracks[0].file_index, 0u);
    // Tracks 2 and 3 both follow the second FILE line, so they share file index 1 and their
    // positions count from the start of that file.
    EXPECT_EQ(cue.tracks[1].file_index, 1u);
    EXPECT_TRUE(cue.tracks[1].is_audio);
    EXPECT_TRUE(cue.tracks[1].has_index0);
    EXPECT_EQ(cue.tracks[1].index0, 0);
    // Times become frames at 75 to the second: 00:02:00 is 2 * 75 = 150. Track 3 has 00:99:80,
    // which gives 99 * 75 + 80 = 7505.
    EXPECT_EQ(cue.tracks[1].index1, 150);
    EXPECT_EQ(cue.tracks[2].index1, 7505);  // no range check on seconds and frames
    EXPECT_FALSE(cue.tracks[2].has_index0);
    EXPECT_TRUE(cue.usable());
    EXPECT_EQ(cue.data_file_index(), 0u);
}

TEST_F(CueSheetTest, KeywordsInAnyCaseAndOddSpacing) {
    touch("Game.BIN");
    // Covers an unquoted name, tabs, runs of blanks and one-digit numbers in a single sheet.
    // 00:02:05 gives 2 * 75 + 5 = 155 frames.
    CueSheet cue = parse("file Game.BIN Binary\n\t track   1   mode1/2352\n index 0 00:00:00\n\tInDeX\t01  00:02:05\n");
    ASSERT_EQ(cue.files.size(), 1u);
    EXPECT_EQ(cue.files[0].name, "Game.BIN");
    EXPECT_TRUE(cue.files[0].is_binary);
    ASSERT_EQ(cue.tracks.size(), 1u);
    EXPECT_EQ(cue.tracks[0].index1, 155);
    EXPECT_TRUE(cue.tracks[0].has_index0);
}

TEST_F(CueSheetTest, BadAndIgnoredLines) {
    touch("a.bin");
    CueSheet cue = parse(
        "TRACK 01 MODE1/2352\n"
        "INDEX 01 00:00:00\n"  // no FILE yet: ignored
        "FILE \"a.bin\" BINARY\n"
        "INDEX 01 00:00:00\n"  // no TRACK: ignored
        "TRACK 00 MODE1/2352\n"
        "INDEX 01 00:00:00\n"  // track 0 never records
        "TRACK 01 MODE1/2352\n"
        "INDEX 01 00:00:10\n"
        "INDEX 00 00:00:20\n"  // after INDEX 01: no effect
        "INDEX 01 00:00:30\n"  // second INDEX 01 of the track: ignored
        "TRACK 02 MODE1/2352\n"
        "INDEX 01 00:xx:00\n"           // malformed time
        "INDEX 01 99999999999:00:00\n"  // number out of range
        "INDEX 01 35791394:00:00\n"     // frame count beyond 32 bits
        "TITLE \"Best of FILE\"\n"      // FILE only counts as the first keyword
        "INDEX 01 00:00:40\n");
    ASSERT_EQ(cue.files.size(), 1u);
    // A track is recorded at its first valid INDEX 01. Of all the lines above only two get that
    // far: frame 10 for track 1 and frame 40 for track 2.
    ASSERT_EQ(cue.tracks.size(), 2u);
    EXPECT_EQ(cue.tracks[0].index1, 10);
    EXPECT_FALSE(cue.tracks[0].has_index0);
    EXPECT_EQ(cue.tracks[1].number, 2);
    // The three bad times leave track 2 open, so the later good line still counts. 35791394
    // minutes are 2147483640 seconds, which just fits a signed 32-bit integer; only the factor of
    // 75 frames takes it out of range.
    EXPECT_EQ(cue.tracks[1].index1, 40);
}

TEST_F(CueSheetTest, DroppedFileLinesStillEndTheTrack) {
    touch("a.bin");
    CueSheet cue = parse(
        "FILE \"a.bin\" BINARY\n"
        "TRACK 01 MODE1/2352\n"
        "FILE \"unterminated BINARY\n"
        "INDEX 01 00:00:00\n"
        "FILE \"\" BINARY\n"
        "FILE\n");
    EXPECT_EQ(cue.files.size(), 1u);
    // The unterminated FILE line adds no file but still closes track 1. Otherwise the INDEX 01
    // after it would be tied to a.bin, although it was written for another file.
    EXPECT_TRUE(cue.tracks.empty());
}

TEST_F(CueSheetTest, FileTypesAndTheDataFile) {
    touch("music.wav");
    touch("data.bin");
    CueSheet cue = parse(
        "FILE music.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
        "FILE data.bin bInArY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n"
        "FILE data.bin MP3\nFILE data.bin\n");
    // A FILE line counts even with no track below it and with a name used before. A missing type
    // is accepted as an entry but not as BINARY.
    ASSERT_EQ(cue.files.size(), 4u);
    EXPECT_FALSE(cue.files[0].is_binary);
    EXPECT_TRUE(cue.files[1].is_binary);
    EXPECT_FALSE(cue.files[2].is_binary);
    EXPECT_FALSE(cue.files[3].is_binary);
    EXPECT_TRUE(cue.has_non_binary_file());
    EXPECT_FALSE(cue.usable());
    // The data file is the one holding the first non-audio track, so the WAVE file in front is
    // passed over.
    EXPECT_EQ(cue.data_file_index(), 1u);

    CueSheet audio_only = parse("FILE music.wav BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    // With no data track at all, the first file is the answer.
    EXPECT_EQ(audio_only.data_file_index(), 0u);
    EXPECT_FALSE(audio_only.has_non_binary_file());
}

TEST_F(CueSheetTest, MissingFileAndUnreadableCue) {
    CueSheet cue = parse("FILE missing.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
    ASSERT_EQ(cue.files.size(), 1u);
    EXPECT_FALSE(cue.files[0].exists);
    EXPECT_FALSE(cue.usable());
    CueSheet none = parse_cue_sheet(dir() / "nope.cue");
    EXPECT_FALSE(none.parsed);
    EXPECT_FALSE(none.usable());
    // Reading succeeds here, but a sheet without files or tracks is no more usable than an absent
    // one.
    CueSheet empty = parse("REM nothing\n");
    EXPECT_FALSE(empty.usable());
}

TEST_F(CueSheetTest, NamesResolveWithBackslashesAndAnyCase) {
    std::filesystem::create_directories(dir() / "sub");
    touch("sub/Track01.Bin");
    CueSheet cue = parse("FILE \"sub\\TRACK01.BIN\" BINARY\nTRACK 1 MODE2/2352\nINDEX 1 0:0:0\n");
    ASSERT_EQ(cue.files.size(), 1u);
    // The name keeps the sheet's own spelling for messages, while the path carries the case and
    // separators found on disk.
    EXPECT_EQ(cue.files[0].name, "sub\\TRACK01.BIN");
    EXPECT_EQ(cue.files[0].path, dir() / "sub" / "Track01.Bin");
    EXPECT_TRUE(cue.files[0].exists);
    // A directory is found by resolution but is not an existing file.
    CueSheet d = parse("FILE sub BINARY\n");
    EXPECT_FALSE(d.files[0].exists);
}

TEST(CuePathHelpers, ExtensionTestIgnoresCase) {
    EXPECT_TRUE(path_has_extension_ci("Game.CuE", ".cue"));
    EXPECT_TRUE(path_has_extension_ci("dir.x/game.chd", ".CHD"));
    EXPECT_FALSE(path_has_extension_ci("game.cue.bin", ".cue"));
    // A leading dot starts a hidden file's name, not an extension, just as
    // std::filesystem::path::extension treats it.
    EXPECT_FALSE(path_has_extension_ci(".cue", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("game", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("game.cues", ".cue"));
}
