// BIOS identification against the registered backends, the resolution flows
// (built-in image, chosen or cached dump, first-run prompt, setup host), the
// retail discovery order, the netplay session BIOS and the start-up step.
#include <string>

#include "disc/hash/crc32.h"
#include "frontend/boot/bios_resolve.h"
#include "frontend/boot/boot_session.h"
#include "frontend/boot/session_bios.h"
#include "frontend/startup/sidecar_cache.h"
#include "frontend/startup/startup.h"
#include "tests/frontend/bios_fixture.h"
#include "tests/support/fifo_guard.h"

namespace psx_test {
namespace {

namespace fs = std::filesystem;

// Small made-up images are enough because a backend is matched by the size and content it was
// registered with. This size appears as "4 KB" in the expected messages.
constexpr size_t kSize = 4096;

// Offers two images of equal size, so only their content tells them apart: one selectable, as a
// dump the player supplies, and one built in. The registry starts empty, and a test chooses the
// kind of build it plays by which of the two it registers and in what order.
class BiosResolveTest : public BiosTest {
protected:
    void SetUp() override {
        BiosTest::SetUp();
        // The session token is a global buffer that one test leaves set for the next, so it is
        // emptied here.
        g_lnch_session_bios[0] = '\0';
        retail_ = bios_bytes(kSize, 1);
        openbios_ = bios_bytes(kSize, 2);
    }
    const PsxBiosBackend *add_retail() { return add_backend(retail_, "SCPH1001", false); }
    const PsxBiosBackend *add_openbios() { return add_backend(openbios_, "OPENBIOS", true); }
    static uint32_t crc(const std::vector<uint8_t> &b) { return crc32_compute(b.data(), b.size()); }
    // Gives the whole expected text, so a test fails on any change of wording. A file that is
    // missing or is a folder is reported with size 0 and CRC 0.
    std::string mismatch_text(uint64_t size, uint32_t crc, const std::string &accepted) {
        char text[512];
        snprintf(text, sizeof text,
                 "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                 "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                 static_cast<unsigned long long>(size), crc, accepted.c_str());
        return text;
    }
    std::string bundled_missing() {
        return "Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is missing or "
               "does not match.\n\nExpected next to the executable:\nbios/openbios.bin\n\nReinstall or rebuild.\n";
    }

    std::vector<uint8_t> retail_, openbios_;
};

TEST_F(BiosResolveTest, AcceptedImagesListTheSelectableOnes) {
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
    add_openbios();
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
    add_retail();
    // A built-in image is never listed, and with nothing to list the fallback text stands in.
    // Sizes are cut to whole KB: 1000000 / 1024 = 976.56, shown as 976. The list keeps the order
    // of registration.
    add_backend(bios_bytes(1000000, 3), "BIG", false);
    EXPECT_EQ(bios_accepted_images(), "SCPH1001 (4 KB), BIG (976 KB)");
}

TEST_F(BiosResolveTest, FilesAreIdentifiedBySizeAndContent) {
    const PsxBiosBackend *retail = add_retail();
    const PsxBiosBackend *open = add_openbios();
    // One image has the right size with a single bit changed, the other has the right content plus
    // one byte. Neither may match, so both size and content must agree.
    std::vector<uint8_t> altered = retail_;
    altered[100] ^= 1;
    std::vector<uint8_t> longer = retail_;
    longer.push_back(0);
    put(root_ / "good.bin", retail_);
    put(root_ / "open.bin", openbios_);
    put(root_ / "altered.bin", altered);
    put(root_ / "longer.bin", longer);
    put(root_ / "empty.bin", {});
    const struct {
        const char *name;
        const PsxBiosBackend *backend;
        uint64_t size;
        uint32_t crc;
    } cases[] = {
        {"good.bin", retail, kSize, crc(retail_)},
        {"open.bin", open, kSize, crc(openbios_)},
        {"altered.bin", nullptr, kSize, crc(altered)},
        {"longer.bin", nullptr, kSize + 1, crc(longer)},
        {"empty.bin", nullptr, 0, 0},
        {"missing.bin", nullptr, 0, 0},
        {"folder.bin", nullptr, 0, 0},  // a folder opens for reading but has no size
    };
    fs::create_directories(root_ / "folder.bin");
    // A file far larger than any BIOS (sparse here) is sized but not read.
    put(root_ / "huge.bin", {});
    fs::resize_file(root_ / "huge.bin", (64ull << 20) + 1);
    // Starts at 1, so a CRC that was never written can be told from one written as 0.
    uint32_t huge_crc = 1;
    uint64_t huge_size = 0;
    EXPECT_EQ(bios_backend_for_file(root_ / "huge.bin", &huge_crc, &huge_size), nullptr);
    EXPECT_EQ(huge_size, (64ull << 20) + 1);
    EXPECT_EQ(huge_crc, 1u) << "not computed";
    for (const auto &c : cases) {
        uint32_t got_crc = 0;
        uint64_t got_size = 0;
        EXPECT_EQ(bios_backend_for_file(root_ / c.name, &got_crc, &got_size), c.backend) << c.name;
        EXPECT_EQ(got_size, c.size) << c.name;
        EXPECT_EQ(got_crc, c.crc) << c.name;
    }
}

TEST_F(BiosResolveTest, ValidationActivatesOrShowsTheMismatch) {
    const PsxBiosBackend *retail = add_retail();
    put(root_ / "good.bin", retail_);
    std::vector<uint8_t> altered = retail_;
    altered[0] ^= 0xFF;
    put(root_ / "bad.bin", altered);
    // Receives the path and bytes of an accepted file, so that later steps can use exactly what
    // was checked without reading the file again.
    BiosFile read;
    EXPECT_TRUE(validate_bios_for_launch(root_ / "good.bin", &read));
    EXPECT_EQ(psx_bios_active, retail);
    EXPECT_EQ(read.path, root_ / "good.bin");  // the file as read, for the power-on
    EXPECT_EQ(std::vector<uint8_t>(read.bytes.begin(), read.bytes.end()), retail_);
    // Cleared so that the next check shows the second call activating the backend, not the result
    // of the first.
    psx_bios_active = nullptr;
    EXPECT_TRUE(validate_bios_file(read));  // activates again from the bytes
    EXPECT_EQ(psx_bios_active, retail);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(root_ / "bad.bin", &read));
    EXPECT_EQ(read.path, root_ / "good.bin") << "a rejected file is not kept";
    EXPECT_FALSE(validate_bios_for_launch(root_ / "none.bin"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "BIOS Mismatch: " + mismatch_text(kSize, crc(altered), "SCPH1001 (4 KB)") + "\n" +
                       "BIOS Mismatch: " + mismatch_text(0, 0, "SCPH1001 (4 KB)") + "\n");
    // Each rejection goes both to stderr and to a message box, so the count of boxes matches the
    // two messages.
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].kind, NoticeKind::warning);
    EXPECT_EQ(boxes_[0].caption, "BIOS Mismatch");
    EXPECT_EQ(psx_bios_active, retail) << "a rejected file activates nothing";
    // A folder given as the BIOS is refused, not read.
    fs::create_directories(root_ / "dir");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(root_ / "dir"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BIOS Mismatch: " + mismatch_text(0, 0, "SCPH1001 (4 KB)") + "\n");
}

TEST_F(BiosResolveTest, ShippedBuildUsesTheBundledImageFromAnAncestorAndIgnoresTheArgument) {
    const PsxBiosBackend *open = add_openbios();
    // The program sits in root/app, so this image is one folder above it and is found only by
    // walking up.
    put(root_ / "bios" / "openbios.bin", openbios_);
    put(app_ / "mine.bin", retail_);
    put(app_ / "copy.bin", openbios_);
    // A file that is not the bundled image is said to be unused; the bundled
    // image itself, or no file named, boots without a word.
    const struct {
        // Only the built-in image is registered, so no file the player names can be chosen. The
        // line on stderr depends on content, not path: copy.bin holds the same bytes as the
        // bundled image and brings no message.
        std::string given;
        bool said;
    } cases[] = {{(app_ / "mine.bin").string(), true}, {(app_ / "copy.bin").string(), false}, {"", false}};
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve_bios_for_runtime(c.given.c_str(), argv0(), true), root_ / "bios" / "openbios.bin");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.said ? "psxtovrel: the BIOS file " + c.given +
                               " is not used (this build runs only its bundled BIOS); the bundled BIOS OPENBIOS runs\n"
                         : "")
            << c.given;
        EXPECT_EQ(psx_bios_active, open);
    }
    // Selecting the bundled image also records its word sum, which the fixture had set to 0.
    EXPECT_EQ(bios_bundled_word_sum(), bios_identity_of_bytes(openbios_.data(), openbios_.size()).word_sum);
    EXPECT_TRUE(boxes_.empty());
}

// With a selectable BIOS too, a named file that cannot boot falls back to the
// bundled image with a line saying why.
TEST_F(BiosResolveTest, AnUnusableNamedFileIsSaidToBeReplacedByTheBundledImage) {
    add_retail();
    add_openbios();
    put(app_ / "bios" / "openbios.bin", openbios_);
    put(root_ / "wrong.bin", bios_bytes(kSize, 9));
    const struct {
        // The two reasons differ by whether the file exists, and the result is the bundled image
        // for both.
        fs::path given;
        const char *why;
    } cases[] = {{root_ / "absent.bin", "no such file"},
                 {root_ / "wrong.bin", "not an image this build was compiled from"}};
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve_bios_for_runtime(c.given.c_str(), argv0(), true), app_ / "bios" / "openbios.bin");
        const std::string err = testing::internal::GetCapturedStderr();
        // Searched for and not compared whole, because other text may stand around it: a wrong
        // image also prints its BIOS Mismatch notice.
        EXPECT_NE(err.find("psxtovrel: the BIOS file " + c.given.string() + " is not used (" + c.why +
                           "); the bundled BIOS OPENBIOS runs\n"),
                  std::string::npos)
            << err;
    }
}

TEST_F(BiosResolveTest, BundledImageMissingOrAlteredIsReported) {
    add_openbios();
    // The first round has no image at all, the second has one with a single bit changed. Both give
    // the same message, so the text covers missing and altered alike.
    for (bool altered : {false, true}) {
        if (altered) {
            std::vector<uint8_t> bytes = openbios_;
            bytes[7] ^= 1;
            put(app_ / "bios" / "openbios.bin", bytes);
        }
        boxes_.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve_bios_for_runtime(nullptr, argv0(), false), fs::path()) << altered;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), bundled_missing());
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].caption, "Bundled BIOS Missing");
    }
    // A failed resolution must leave no backend active, or the program could start with code that
    // has no matching image.
    EXPECT_EQ(psx_bios_active, nullptr);
}

// A FIFO or a folder where the bundled image goes is named for what it is,
// and the FIFO is never opened (that would wait for a writer).
TEST_F(BiosResolveTest, BundledImageThatIsNoFileIsNamedForWhatItIs) {
    add_openbios();
    const fs::path image = app_ / "bios" / "openbios.bin";
    fs::create_directories(image.parent_path());
    ASSERT_TRUE(make_fifo(image.string()));
    const struct {
        bool fifo;
        const char *kind;
    } cases[] = {{true, "is not a regular file (a FIFO)"}, {false, "is a folder, not a file"}};
    for (const auto &c : cases) {
        if (!c.fifo) {
            // The folder takes the FIFO's place under the same name, so the first one has to be
            // removed before it can be made.
            fs::remove(image);
            fs::create_directories(image);
        }
        boxes_.clear();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(returns_without_blocking(
            image.string(), [&] { EXPECT_EQ(resolve_bios_for_runtime(nullptr, argv0(), false), fs::path()); }));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(image.string() + " " + c.kind), std::string::npos) << err;
        ASSERT_EQ(boxes_.size(), 1u);
        // The caption differs from the missing case: something is there under the right name, but
        // it cannot be read as an image.
        EXPECT_EQ(boxes_[0].caption, "Bundled BIOS Unreadable");
    }
    EXPECT_EQ(psx_bios_active, nullptr);
}

TEST_F(BiosResolveTest, OpenBiosDisallowedPromptsUntilTheBuiltImageIsChosen) {
    const PsxBiosBackend *open = add_openbios();
    s_openbios_allowed = false;
    s_picker_game_name = "Vorn";
    put(root_ / "other.bin", retail_);
    put(root_ / "open.bin", openbios_);
    // The picker hands these out in order. The first matches no registered backend and is
    // rejected, so the prompt comes back and the second one is taken.
    picks_ = {root_ / "other.bin", root_ / "open.bin"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, argv0(), false), root_ / "open.bin");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_bios_active, open);
    // The accepted choice is stored, so that the next start finds it without asking.
    EXPECT_EQ(read_cached_path(argv0(), "bios.cfg"), root_ / "open.bin");
    // One introduction and one mismatch: the introduction is not repeated before the second pick,
    // although the picker itself opens twice.
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].kind, NoticeKind::info);
    EXPECT_EQ(boxes_[0].caption, "Vorn \u2014 PlayStation BIOS needed");
    EXPECT_NE(boxes_[0].text.find("compiled from: (this build ships its own BIOS). Usually named SCPH1001.BIN"),
              std::string::npos);
    EXPECT_EQ(boxes_[1].caption, "BIOS Mismatch");
    EXPECT_NE(err.find("Vorn \u2014 PlayStation BIOS needed: Vorn requires a PlayStation BIOS.\n\nStep 1 of 2"),
              std::string::npos);
    ASSERT_EQ(picker_titles_.size(), 2u);
    // With only a built-in image registered, the list of accepted images is its fallback text,
    // which has its own brackets, hence the double ones here.
    EXPECT_EQ(picker_titles_[0], "Vorn \u2014 Step 1 of 2: select PlayStation BIOS ((this build ships its own BIOS))");
    ASSERT_EQ(picker_filters_.size(), 2u);
    EXPECT_EQ(picker_filters_[0].pattern, "*.bin");
}

TEST_F(BiosResolveTest, SelectableBuildTakesTheChosenOrCachedDump) {
    const PsxBiosBackend *retail = add_retail();
    put(app_ / "bios" / "SCPH1001.BIN", retail_);
    // The last argument says that the path was chosen by the player. The relative name is looked
    // up from the program's folder, not only from the working folder.
    EXPECT_EQ(resolve_bios_for_runtime("bios/SCPH1001.BIN", argv0(), true), app_ / "bios" / "SCPH1001.BIN");
    EXPECT_EQ(psx_bios_active, retail);
    psx_bios_active = nullptr;
    // Now the path is passed as not chosen, so the cached path is used and the argument plays no
    // part. The active backend was cleared above to show that the cached route activates it too.
    write_cached_path(argv0(), "bios.cfg", app_ / "bios" / "SCPH1001.BIN");
    EXPECT_EQ(resolve_bios_for_runtime("ignored.bin", argv0(), false), app_ / "bios" / "SCPH1001.BIN");
    EXPECT_EQ(psx_bios_active, retail);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(BiosResolveTest, AMismatchedChoiceFallsBackToTheBundledImageOnlyWhenAllowed) {
    add_retail();
    const PsxBiosBackend *open = add_openbios();
    put(app_ / "bios" / "openbios.bin", openbios_);
    put(root_ / "wrong.bin", bios_bytes(kSize, 9));
    testing::internal::CaptureStderr();
    // While the bundled image is allowed, a wrong choice is reported and then replaced by it.
    EXPECT_EQ(resolve_bios_for_runtime((root_ / "wrong.bin").c_str(), argv0(), true), app_ / "bios" / "openbios.bin");
    EXPECT_EQ(psx_bios_active, open);
    psx_bios_active = nullptr;
    // With the bundled image not allowed there is nothing to fall back to, and the result is an
    // empty path with no backend active, although the bundled file is still in place.
    s_openbios_allowed = false;
    EXPECT_EQ(resolve_bios_for_runtime((root_ / "wrong.bin").c_str(), argv0(), true), fs::path());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_bios_active, nullptr);
    size_t mismatches = 0;
    // Counts the notices in the joined output of both calls: one from each, so the fallback does
    // not hide the first mismatch.
    for (size_t at = err.find("BIOS Mismatch: "); at != std::string::npos; at = err.find("BIOS Mismatch: ", at + 1))
        mismatches++;
    EXPECT_EQ(mismatches, 2u);
    EXPECT_TRUE(picker_titles_.empty()) << "a rejected choice is not followed by the prompt";
}

TEST_F(BiosResolveTest, ACachedPathThatVanishedLeadsToThePromptWhichHeadlessCannotShow) {
    add_retail();
    // The cache names a file that was never made, as after a dump has been moved or deleted.
    write_cached_path(argv0(), "bios.cfg", root_ / "vanished.bin");
    // Without a display the notice goes to stderr only, and the picker is replaced by a hint about
    // the command-line option.
    g_headless = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, argv0(), false), fs::path());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("BIOS Mismatch"), std::string::npos) << "a vanished file is not validated";
    EXPECT_NE(err.find("PSXTovrel \u2014 PlayStation BIOS needed: PSXTovrel requires a PlayStation BIOS."),
              std::string::npos);
    // No game name was set in this test, so the program's own name takes its place in the titles.
    EXPECT_NE(err.find("psxtovrel: headless \u2014 cannot prompt for 'PSXTovrel \u2014 Step 1 of 2: select "
                       "PlayStation BIOS (SCPH1001 (4 KB))'.\n  Supply it on the command line:  --bios <path>"),
              std::string::npos)
        << err;
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(read_cached_path(argv0(), "bios.cfg"), root_ / "vanished.bin") << "the cache is left alone";
}

TEST_F(BiosResolveTest, SetupHostSaysToFinishTheBuild) {
    testing::internal::CaptureStderr();
    // No backend is registered at all, which marks a build without BIOS code. It gives this advice
    // and does not prompt, since no dump could run here.
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, argv0(), false), fs::path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Setup host \u2014 finish Generate & rebuild: This executable is the first-run setup host (no game/BIOS "
              "code linked).\n\nUse Generate & rebuild in the launcher. After that succeeds, open this same shortcut "
              "again \u2014 it starts the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
              "build-release/<game>.exe directly.\n");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, NoticeKind::warning);
}

TEST_F(BiosResolveTest, BiosPathResolution) {
    // An empty name stays empty. A name that is found nowhere comes back as it was given, so the
    // later error can show what the player wrote.
    EXPECT_EQ(resolve_bios_path("", argv0()), fs::path());
    EXPECT_EQ(resolve_bios_path("/no/such/SCPH1001.BIN", argv0()), fs::path("/no/such/SCPH1001.BIN"));
    EXPECT_EQ(resolve_bios_path("nowhere/x.bin", argv0()), fs::path("nowhere/x.bin"));
    // A stale name maps to a dump of the same model beside it.
    put(root_ / "bios" / "psx-scph1001.rom", retail_);
    EXPECT_EQ(resolve_bios_path((root_ / "bios" / "SCPH1001.BIN").string(), argv0()),
              root_ / "bios" / "psx-scph1001.rom");
    // Relative names are looked for beside the program and above it.
    EXPECT_EQ(resolve_bios_path("bios/psx-scph1001.rom", argv0()), root_ / "bios" / "psx-scph1001.rom");
    // Both rules together: the search goes up from the program's folder, and in the folder above
    // it the stale name maps to the dump with the same model number.
    EXPECT_EQ(resolve_bios_path("bios/SCPH1001.BIN", argv0()), root_ / "bios" / "psx-scph1001.rom");
    put(root_ / "psxtovrel-v4" / "firmware" / "a.bin", retail_);
    // The file is not directly under any folder above the program but inside psxtovrel-v4 beside
    // it, which the search also looks into.
    EXPECT_EQ(resolve_bios_path("firmware/a.bin", argv0()), root_ / "psxtovrel-v4" / "firmware" / "a.bin");
}

TEST_F(BiosResolveTest, RetailDiscoveryOrder) {
    add_retail();
    add_openbios();
    EXPECT_EQ(discover_retail_bios_near(argv0()), fs::path());
    // Files are added from the lowest place in the order to the highest, so each new dump must
    // displace the one found before. From first to last the order is the bios folder, the
    // program's own folder, firmware, then the folder above. A change of order makes one of these
    // steps fail.
    put(root_ / "SCPH1001.BIN", retail_);
    EXPECT_EQ(discover_retail_bios_near(argv0()), root_ / "SCPH1001.BIN");
    put(app_ / "firmware" / "scph1001.BIN", retail_);
    EXPECT_EQ(discover_retail_bios_near(argv0()), app_ / "firmware" / "scph1001.BIN");
    // This place ranks above firmware, but the file fails on content. The search must pass over it
    // and go on, not stop at the first matching name.
    put(app_ / "SCPH1001.BIN", openbios_);  // the built-in image is not a retail dump
    EXPECT_EQ(discover_retail_bios_near(argv0()), app_ / "firmware" / "scph1001.BIN");
    put(app_ / "SCPH1001.BIN", retail_);
    EXPECT_EQ(discover_retail_bios_near(argv0()), app_ / "SCPH1001.BIN");
    put(app_ / "bios" / "SCPH1001.BIN", retail_);
    EXPECT_EQ(discover_retail_bios_near(argv0()), app_ / "bios" / "SCPH1001.BIN");
}

TEST_F(BiosResolveTest, WithoutBackendsDiscoveryAcceptsOnlyTheRetailDumpItself) {
    std::vector<uint8_t> dump = bios_bytes(524288, 5);
    // With no backend registered the dump can only be recognised by its CRC-32, so the pattern's
    // last four bytes are set to give the wanted value. The size must also be that of a full dump,
    // 512 KB.
    forge_crc32(dump, 0x37157331);
    ASSERT_EQ(crc32_compute(dump.data(), dump.size()), 0x37157331u);
    std::vector<uint8_t> other = bios_bytes(524288, 6);
    // Each of these files fails in one way: the first has the right name and size but other
    // content, the second lacks the last byte.
    put(app_ / "bios" / "SCPH1001.BIN", other);
    put(app_ / "SCPH-1001.BIN", std::vector<uint8_t>(dump.begin(), dump.end() - 1));
    EXPECT_EQ(discover_retail_bios_near(argv0()), fs::path());
    put(app_ / "system" / "scph1001.bin", dump);
    EXPECT_EQ(discover_retail_bios_near(argv0()), app_ / "system" / "scph1001.bin");
}

TEST_F(BiosResolveTest, SessionBiosResolution) {
    add_retail();
    add_openbios();
    // Holds a value in advance, so that an emptied result can be told from one that was never
    // written.
    fs::path out = "x";
    // False means that the request itself was unusable: no place for the result, an empty token or
    // an unknown one.
    EXPECT_FALSE(resolve_match_session_bios_path("scph1001", {}, nullptr, argv0(), nullptr));
    EXPECT_FALSE(resolve_match_session_bios_path("", {}, nullptr, argv0(), &out));
    EXPECT_FALSE(resolve_match_session_bios_path("other", {}, nullptr, argv0(), &out));
    // For the built-in image the answer is true with an empty path; the given path is not used.
    EXPECT_TRUE(resolve_match_session_bios_path("openbios", app_ / "mine.bin", nullptr, argv0(), &out));
    EXPECT_EQ(out, fs::path());
    put(root_ / "open.bin", openbios_);
    put(root_ / "dump.bin", retail_);
    // Also true with an empty path, but here it means that no valid dump was found. The caller has
    // to look at the path together with the token, since the return value does not separate the
    // two.
    EXPECT_TRUE(resolve_match_session_bios_path("scph1001", root_ / "open.bin", "", argv0(), &out));
    EXPECT_EQ(out, fs::path()) << "the built-in image is never the session dump";
    // The given path still holds the wrong image, so the search moves on to the cached one.
    write_cached_path(argv0(), "bios.cfg", root_ / "dump.bin");
    EXPECT_TRUE(resolve_match_session_bios_path("scph1001", root_ / "open.bin", "", argv0(), &out));
    EXPECT_EQ(out, root_ / "dump.bin");
    // Only the two exact lower-case names are kept. A bad token also replaces a good one that was
    // set before, so an old session cannot carry over.
    qe_np_set_session_bios_token("bogus");
    EXPECT_STREQ(g_lnch_session_bios, "");
    qe_np_set_session_bios_token("scph1001");
    EXPECT_STREQ(g_lnch_session_bios, "scph1001");
    qe_np_set_session_bios_token("SCPH1001");
    EXPECT_STREQ(g_lnch_session_bios, "") << "any other text empties the token, upper case included";
    qe_np_set_session_bios_token("openbios");
    EXPECT_STREQ(g_lnch_session_bios, "openbios");
    qe_np_set_session_bios_token("");
    EXPECT_STREQ(g_lnch_session_bios, "");
}

TEST_F(BiosResolveTest, SessionBiosAtFirstLaunchAndRematch) {
    add_retail();
    add_openbios();
    put(app_ / "bios" / "openbios.bin", openbios_);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The calls run in a fixed order while both outputs are captured, and the checks follow
    // afterwards. A null token means that there is no session, and nothing is decided or printed.
    SessionBiosDecision none = session_bios_first_launch(nullptr, {}, "", argv0());
    SessionBiosDecision abort = session_bios_first_launch("scph1001", {}, "", argv0());
    // Copied now, because the token is a shared buffer that the later calls write again.
    const std::string token_after_abort = g_lnch_session_bios;
    put(root_ / "dump.bin", retail_);
    SessionBiosDecision dump = session_bios_first_launch("scph1001", root_ / "dump.bin", "", argv0());
    SessionBiosDecision open = session_bios_first_launch("openbios", {}, "", argv0());
    fs::path next = rematch_default_bios_path({}, argv0());
    const fs::path default_next = next;
    // The path goes in as the current default and is replaced by the session's choice, so each
    // result is copied before the next call changes it.
    SessionBiosDecision re_dump = session_bios_rematch("scph1001", {}, (root_ / "dump.bin").string(), argv0(), next);
    const fs::path dump_next = next;
    SessionBiosDecision re_open = session_bios_rematch("openbios", {}, "", argv0(), next);
    const fs::path open_next = next;
    // With the dump gone the rematch must abort. The earlier sessions stored nothing in the cache,
    // which could otherwise still name a file.
    std::remove((root_ / "dump.bin").c_str());
    SessionBiosDecision re_abort = session_bios_rematch("scph1001", {}, "", argv0(), next);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(none.outcome, SessionBiosOutcome::none);
    EXPECT_EQ(abort.outcome, SessionBiosOutcome::abort);
    EXPECT_EQ(token_after_abort, "");
    EXPECT_EQ(dump.outcome, SessionBiosOutcome::decided);
    EXPECT_EQ(dump.bios, root_ / "dump.bin");
    EXPECT_EQ(open.outcome, SessionBiosOutcome::decided);
    EXPECT_EQ(open.bios, fs::path());
    EXPECT_EQ(default_next, app_ / "bios" / "openbios.bin");
    EXPECT_EQ(re_dump.outcome, SessionBiosOutcome::decided);
    EXPECT_EQ(dump_next, root_ / "dump.bin");
    EXPECT_EQ(re_open.outcome, SessionBiosOutcome::decided);
    EXPECT_EQ(open_next, app_ / "bios" / "openbios.bin");
    EXPECT_EQ(re_abort.outcome, SessionBiosOutcome::abort);
    // Decisions go to stdout and aborts to stderr; the case without a session adds a line to
    // neither.
    EXPECT_EQ(out, "psxtovrel: netplay session BIOS = SCPH-1001 (" + (root_ / "dump.bin").string() +
                       "; match only; preference unchanged)\n"
                       "psxtovrel: netplay session BIOS = OpenBIOS (match only; preference unchanged)\n"
                       "psxtovrel: rematch session BIOS = SCPH-1001 (" +
                       (root_ / "dump.bin").string() +
                       "; preference unchanged)\n"
                       "psxtovrel: rematch session BIOS = OpenBIOS (preference unchanged)\n");
    EXPECT_EQ(err,
              "psxtovrel: session BIOS scph1001 required but no validated dump found \u2014 aborting launch (mixed "
              "OpenBIOS/SCPH would desync)\n"
              "psxtovrel: rematch session BIOS scph1001 required but no validated dump \u2014 aborting\n");

    std::string arg = "bios/SCPH1001.BIN";
    bool chosen = false;
    // Without a decision both the argument and the chosen flag stay as they were, so the player's
    // own setting remains in force.
    session_bios_apply_to_argument(none, arg, chosen);
    EXPECT_FALSE(chosen);
    // The decision for the built-in image has an empty path, and here it turns into the relative
    // name of the bundled file. The flag is set, so the name is treated as a choice and the cache
    // is not consulted.
    session_bios_apply_to_argument(open, arg, chosen);
    EXPECT_EQ(arg, "bios/openbios.bin");
    EXPECT_TRUE(chosen);
    session_bios_apply_to_argument(dump, arg, chosen);
    EXPECT_EQ(arg, (root_ / "dump.bin").string());
}

TEST_F(BiosResolveTest, BootPreparationSelectsTheBundledBiosOrEnds) {
    const PsxBiosBackend *open = add_openbios();
    Startup s;
    BootSession boot;
    s.argv0 = argv0();
    g_headless = 1;
    testing::internal::CaptureStderr();
    // 1 is the exit code for a start that has to end, while -1 below means that nothing went wrong
    // and the start goes on.
    EXPECT_EQ(boot_prepare(s, boot), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), bundled_missing() + "psxtovrel: no BIOS selected; exiting.\n");
    // The same two objects are used again, so a failed preparation must leave them fit for a
    // second try.
    put(app_ / "bios" / "openbios.bin", openbios_);
    EXPECT_EQ(boot_prepare(s, boot), -1);
    EXPECT_EQ(boot.bios, app_ / "bios" / "openbios.bin");
    EXPECT_EQ(psx_bios_active, open);
}

TEST_F(BiosResolveTest, OurBundledBiosIsSelected) {
#ifndef PSX_OPENBIOS_BUNDLED
    GTEST_SKIP() << "built without the guest toolchain: no bundled BIOS";
#else
    // The fixture empties the registry, so the backends linked into the program have to be put
    // back before the real one can be looked up.
    use_linked_backends();
    const PsxBiosBackend *ours = psx_bios_bundled();
    ASSERT_NE(ours, nullptr);
    // The macro gives the path of the image that was built along with the program, so the test
    // checks the real pair of image and translated code.
    const std::vector<uint8_t> image = read_file(PSX_OPENBIOS_BUNDLED);
    put(root_ / "bios" / "openbios.bin", image);
    Startup s;
    BootSession boot;
    s.argv0 = argv0();
    // Names a dump that does not exist. The start must still take the bundled image, and without a
    // message box.
    s.cl.bios_path = "bios/SCPH1001.BIN";
    EXPECT_EQ(boot_prepare(s, boot), -1);
    EXPECT_EQ(boot.bios, root_ / "bios" / "openbios.bin");
    EXPECT_EQ(psx_bios_active, ours);
    EXPECT_EQ(bios_bundled_word_sum(), bios_identity_of_bytes(image.data(), image.size()).word_sum);
    EXPECT_TRUE(boxes_.empty());
    // One altered byte and it is no longer our BIOS.
    std::vector<uint8_t> altered = image;
    altered[0x100] ^= 1;
    put(root_ / "bios" / "openbios.bin", altered);
    // Cleared because the good start above left a backend active, which would hide a wrong result
    // after the failure.
    psx_bios_active = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_prepare(s, boot), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Bundled BIOS Missing: This build ships its own BIOS ("),
              std::string::npos);
    EXPECT_EQ(psx_bios_active, nullptr);
#endif
}

TEST_F(BiosResolveTest, StartupAdoptsARetailDumpOnlyWithoutAnyCache) {
    add_retail();
    put(app_ / "bios" / "SCPH1001.BIN", retail_);
    Startup s;
    s.argv0 = argv0();
    // The file holds only an empty line and so names no BIOS. That it exists is enough to stop the
    // adoption, even with a valid dump in place.
    write_text(app_ / "bios.cfg", "\n");
    startup_adopt_retail_bios(s);
    EXPECT_EQ(s.cl.bios_path, "bios/SCPH1001.BIN") << "an existing bios.cfg stops the discovery";
    fs::remove(app_ / "bios.cfg");
    testing::internal::CaptureStdout();
    startup_adopt_retail_bios(s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "psxtovrel: setup adopted retail BIOS " + (app_ / "bios" / "SCPH1001.BIN").string() + "\n");
    // The adopted dump is set for this start and stored in the cache, so later starts use the
    // cached path and do not search again.
    EXPECT_EQ(s.cl.bios_path, (app_ / "bios" / "SCPH1001.BIN").string());
    EXPECT_EQ(read_cached_path(argv0(), "bios.cfg"), app_ / "bios" / "SCPH1001.BIN");
}

}  // namespace
}  // namespace psx_test
