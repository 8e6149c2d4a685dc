// Which image is mounted for a chosen disc file, and the note that explains it.
#include "disc/identity/disc_path.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace PSXTovrelV4;
using psx_test::write_text;
namespace fs = std::filesystem;

namespace {

// Each track sits in a file of its own, so removing or leaving out one file is enough to make the
// sheet unusable. Track 1 is the data track and the other two are audio, which is where the "3
// tracks (including CD audio)" of the note comes from.
const char kThreeTracks[] =
    "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    "FILE \"game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
    "FILE \"game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";

// The cases build real files in the test's own folder, because the answers depend on what lies
// next to the chosen path. The relative-path case also needs that folder to be the working
// directory, otherwise "game.txt" could not come back as p("game.txt").
class DiscPathTest : public psx_test::TempDirTest {
protected:
    // One byte is enough: the expectations here rest on file names, cue text and presence, not on
    // disc contents.
    void touch(const std::string &name) { write_text(dir() / name, "x"); }
    fs::path p(const std::string &name) { return dir() / name; }
    // Writes a complete dump, so that game.cue is usable. Tests that need a broken sheet write
    // their own files instead.
    void three_track_dump() {
        touch("game.bin");
        touch("game (Track 2).bin");
        touch("game (Track 3).bin");
        write_text(p("game.cue"), kThreeTracks);
    }
};

// Holds the result for a path the resolver leaves alone: mount and data path both equal the
// request, no route flag is set and there is no note to show.
void expect_unchanged(const DiscPathResolution &r, const fs::path &asked) {
    EXPECT_EQ(r.requested, asked);
    EXPECT_EQ(r.mount_path, asked);
    EXPECT_EQ(r.data_path, asked);
    EXPECT_FALSE(r.via_cue || r.redirected_to_cue || r.cue_fallback);
    EXPECT_EQ(r.note, "");
}

}  // namespace

TEST_F(DiscPathTest, EmptyChdAndForeignPathsStayAsAsked) {
    // An empty request stays empty; it is not turned into the working directory when other paths
    // are made absolute.
    expect_unchanged(resolve_disc_path(""), "");
    three_track_dump();
    // The stem matches game.cue apart from case and that sheet is usable, yet a CHD must not be
    // redirected to it.
    touch("GAME.CHD");
    expect_unchanged(resolve_disc_path(p("GAME.CHD")), p("GAME.CHD"));
    touch("game.txt");
    expect_unchanged(resolve_disc_path(p("game.txt")), p("game.txt"));
    // A relative path comes back absolute.
    expect_unchanged(resolve_disc_path("game.txt"), p("game.txt"));
    // A track file that no usable cue sheet names.
    touch("other.iso");
    // The folder holds the usable game.cue, but a sheet is taken only if one of its FILE lines
    // names the chosen image. Being in the same folder is not enough.
    expect_unchanged(resolve_disc_path(p("other.iso")), p("other.iso"));
}

TEST_F(DiscPathTest, DataTrackIsMountedThroughItsMultiTrackCue) {
    three_track_dump();
    DiscPathResolution r = resolve_disc_path(p("game.bin"));
    // The two paths part here: the cue is what gets mounted, while data_path keeps naming the BIN
    // that holds the data track.
    EXPECT_EQ(r.mount_path, p("game.cue"));
    EXPECT_EQ(r.data_path, p("game.bin"));
    EXPECT_TRUE(r.via_cue && r.redirected_to_cue);
    EXPECT_FALSE(r.cue_fallback);
    EXPECT_EQ(r.note,
              "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 3 tracks (including CD audio) are "
              "available.");
    // An audio track file also belongs to the sheet; the data path stays the data track.
    r = resolve_disc_path(p("game (Track 3).bin"));
    // Asking for track 3 must not make its audio file the data path, so data_path differs from the
    // request as well as from the mount path.
    EXPECT_EQ(r.mount_path, p("game.cue"));
    EXPECT_EQ(r.data_path, p("game.bin"));
}

TEST_F(DiscPathTest, OneTrackCueIsMountedWithoutNote) {
    // Each pass rewrites solo.cue for the current image and deletes that image at the end, so a
    // later extension cannot be satisfied by a file left from an earlier one.
    for (const char *ext : {".bin", ".img", ".iso", ".car"}) {
        const std::string image = std::string("solo") + ext;
        touch(image);
        write_text(p("solo.cue"), "FILE \"" + image + "\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n");
        DiscPathResolution r = resolve_disc_path(p(image));
        EXPECT_EQ(r.mount_path, p("solo.cue")) << ext;
        EXPECT_EQ(r.data_path, p(image)) << ext;
        EXPECT_TRUE(r.redirected_to_cue) << ext;
        // The redirect happens as usual, but with one track there is no CD audio to gain, so the
        // user is told nothing.
        EXPECT_EQ(r.note, "") << ext;
        fs::remove(p(image));
    }
}

TEST_F(DiscPathTest, FolderScanFindsACueOfAnotherStemButNeverAnUnusableOne) {
    touch("data.bin");
    touch("music.bin");
    // The sheet does name data.bin, but its second file gone.bin does not exist. One missing file
    // makes the whole sheet unusable, so the image stays as asked.
    write_text(p("broken.cue"),
               "FILE \"data.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
               "FILE \"gone.bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n");
    expect_unchanged(resolve_disc_path(p("data.bin")), p("data.bin"));
    // broken.cue is still in the folder and also names data.bin, so the scan has to pass over it
    // and go on to this sheet, whose stem has nothing in common with the image.
    write_text(p("My Game.cue"),
               "FILE \"DATA.BIN\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
               "FILE \"music.bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n");
    DiscPathResolution r = resolve_disc_path(p("data.bin"));
    EXPECT_EQ(r.mount_path, p("My Game.cue"));
    EXPECT_EQ(r.data_path, p("data.bin"));  // the FILE name matched without regard to case
    EXPECT_NE(r.note.find("2 tracks"), std::string::npos);
}

TEST_F(DiscPathTest, UsableCueIsMountedAsItStands) {
    three_track_dump();
    write_text(p("Game.Cue"), kThreeTracks);  // the extension test ignores case
    // Where file names are case-sensitive, two equally good sheets now lie side by side. The one
    // asked for must be mounted, not its twin.
    for (const char *name : {"game.cue", "Game.Cue"}) {
        DiscPathResolution r = resolve_disc_path(p(name));
        EXPECT_EQ(r.mount_path, p(name));
        EXPECT_EQ(r.data_path, p("game.bin"));
        EXPECT_TRUE(r.via_cue);
        // Choosing the cue itself is no redirect: via_cue tells that a sheet is in use,
        // redirected_to_cue that the user picked something else.
        EXPECT_FALSE(r.redirected_to_cue || r.cue_fallback);
        EXPECT_EQ(r.note, "");
    }
}

TEST_F(DiscPathTest, UnusableCueFallsBackToARawImage) {
    const std::string fallback_tail =
        " does not resolve to a usable BINARY payload; falling back to \"game.bin\". CD audio tracks described by "
        "the cue will not be available.";
    // Second track missing: the data file of the sheet itself, not a sibling.
    touch("game.bin");
    // The .img is there from the start but must not be chosen while game.bin exists. It gets its
    // turn only after game.bin is removed further down.
    touch("game.img");
    write_text(p("game.cue"),
               "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
               "FILE \"game (Track 2).bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n");
    DiscPathResolution r = resolve_disc_path(p("game.cue"));
    EXPECT_EQ(r.mount_path, p("game.bin"));
    EXPECT_EQ(r.data_path, p("game.bin"));
    // cue_fallback and via_cue exclude each other here: the sheet was asked for, but a raw image
    // is mounted in its place.
    EXPECT_TRUE(r.cue_fallback);
    EXPECT_FALSE(r.via_cue);
    EXPECT_EQ(r.note, "The cue sheet \"game.cue\"" + fallback_tail);

    // Only a WAVE file: the same-stem image beside it.
    write_text(p("game.cue"), "FILE \"song.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n");
    // The sheet now names no BINARY file, so its own data file cannot serve and the stem "game"
    // leads to game.bin.
    r = resolve_disc_path(p("game.cue"));
    EXPECT_EQ(r.mount_path, p("game.bin"));
    EXPECT_TRUE(r.cue_fallback);

    // A cue sheet that does not exist at all: the sibling decides.
    r = resolve_disc_path(p("game.CUE"));
    // With case-sensitive names game.CUE is a different, absent file. The fallback needs only the
    // stem of the path, and the note repeats the spelling that was asked for.
    EXPECT_EQ(r.mount_path, p("game.bin"));
    EXPECT_EQ(r.note, "The cue sheet \"game.CUE\"" + fallback_tail);

    // The sibling search tries .bin before .img, then any same-stem image in the folder.
    fs::remove(p("game.bin"));
    // game.cue still holds the WAVE text from above, so only the sibling search can supply an
    // image.
    EXPECT_EQ(resolve_disc_path(p("game.cue")).mount_path, p("game.img"));
    fs::remove(p("game.img"));
    touch("game.ISO");
    // The upper-case extension shows that this last step compares extensions without regard to
    // case.
    EXPECT_EQ(resolve_disc_path(p("game.cue")).mount_path, p("game.ISO"));
}

// When neither the sheet nor a same-stem image can be mounted, the request is returned unchanged
// and only the note tells the reason. Each row pairs a kind of broken sheet with the end of its
// note.
TEST_F(DiscPathTest, UnusableCueWithoutFallbackExplainsWhy) {
    struct Case {
        const char *cue;  // nullptr: no file
        const char *ending;
    } cases[] = {
        {nullptr, " could not be read."},
        {"FILE \"song.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n",
         " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot be "
         "mounted."},
        {"REM nothing\n", " names no FILE."},
        {"FILE \"a b.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
         "FILE \"sub\\c.bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n",
         " references files that are not next to it: \"a b.bin\", \"sub\\c.bin\"."},
    };
    for (const Case &c : cases) {
        // The sheet of the previous row must go first, or the nullptr row would depend on its
        // place in the table. On the first pass there is nothing to delete, which fs::remove
        // reports by returning false, not by throwing.
        fs::remove(p("lone.cue"));
        if (c.cue) write_text(p("lone.cue"), c.cue);
        DiscPathResolution r = resolve_disc_path(p("lone.cue"));
        EXPECT_EQ(r.note, std::string("The cue sheet \"lone.cue\"") + c.ending);
        EXPECT_EQ(r.mount_path, p("lone.cue"));
        EXPECT_EQ(r.data_path, p("lone.cue"));
        // Even cue_fallback stays false, since nothing was found to fall back to. A caller can
        // tell this case from a working mount only by the note.
        EXPECT_FALSE(r.via_cue || r.cue_fallback || r.redirected_to_cue);
    }
}
