// The game descriptor handed to the launcher and its three checks, called
// directly as the launcher will call them: a good disc, a wrong disc and no
// disc; the BIOS answers; a memory card's block use.
#include <string>

#include "devices/sio/memcard.h"
#include "disc/hash/crc32.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/launcher/launcher_netplay.h"
#include "frontend/startup/sidecar_cache.h"
#include "netplay/lobby/psx_lobby_disc.h"
#include "tests/frontend/bios_fixture.h"
#include "tests/frontend/sidecar_paths_guard.h"
#include "tests/support/tiny_disc_image.h"

namespace psx_test {
namespace {

namespace fs = std::filesystem;

// 512 * 1024 bytes, the exact size the BIOS check's message asks for. Images of this size get as
// far as the CRC comparison, while the 4096-byte ones are turned away for their length.
constexpr size_t kRetailSize = 524288;

// The adapter keeps its game, the session's fingerprint, the lobby's fingerprint and the LAN
// endpoint in globals, so the fixture clears them both before and after each test. Its helpers
// call the launcher's callbacks and hand back the filled answer for the test to check.
class LauncherAdapterTest : public BiosTest {
protected:
    void SetUp() override {
        BiosTest::SetUp();
        // The resets come before qe_launcher_set_game, so the expected game set at the end is not
        // wiped again.
        qe_launcher_adapter_reset();
        psx_lobby_set_disc_fp(nullptr);
        g_lnch_lan_endpoint.clear();
        write_tiny_disc(dir() / "good.iso");  // boots SLUS_000.01
        // The expected serial is the boot file's name in its printed form: SLUS_000.01 becomes
        // SLUS-00001. The false and 0 mean that no CRC is expected; tests that want one call this
        // again with true and a value.
        qe_launcher_set_game(argv0(), "SLUS-00001", false, 0);
    }
    void TearDown() override {
        qe_launcher_adapter_reset();
        psx_lobby_set_disc_fp(nullptr);
        g_lnch_lan_endpoint.clear();
        BiosTest::TearDown();
    }
    // Called for its side effect: filling the descriptor is what tells the adapter the player
    // count, and with it whether later disc checks do their netplay part. The descriptor itself is
    // thrown away. Call it before disc(), with 2 to turn netplay on or 1 to turn it off.
    void players(int n) {
        TovrelLauncherCGameInfo info{};
        qe_fill_psx_launcher_game_info(&info, "", "", n, false, false, false, 1, nullptr, 0, 0);
    }
    TovrelLauncherCDiscVerify disc(const fs::path &path) {
        TovrelLauncherCDiscVerify v;
        std::memset(&v, 0x5A, sizeof v);  // everything must be written
        // The 1 says only that an answer was written. Even a missing disc gives 1 here, and the
        // verdict is in status.
        EXPECT_EQ(qe_disc_verify(path.c_str(), &v), 1);
        return v;
    }
    TovrelLauncherCBiosVerify bios(const std::string &path) {
        TovrelLauncherCBiosVerify v;
        // Filled with a nonzero pattern for the same reason as in disc(): a flag the check left
        // unwritten would not read as 0.
        std::memset(&v, 0x5A, sizeof v);
        EXPECT_EQ(qe_bios_verify(path.c_str(), &v), 1);
        return v;
    }
    // As a member, the guard is built before SetUp and destroyed after TearDown, so it spans both.
    ScopedSidecarPaths sidecar_paths_;
};

}  // namespace

TEST_F(LauncherAdapterTest, DescriptorDescribesThisConsole) {
    g_oxu_keybinds_path = "/app/keybinds.ini";
    g_lnch_lan_endpoint = "10.0.0.2:7000";
    const char *const languages[] = {"English", "Deutsch"};
    TovrelLauncherCGameInfo info{};
    // This compares pointers, not text: the call returns the global string's own buffer. Changing
    // g_lnch_lan_endpoint afterwards could leave that pointer dangling.
    EXPECT_EQ(qe_fill_psx_launcher_game_info(&info, "Vorn", "(USA)", 2, true, true, true, 2, languages, 2, 1),
              g_lnch_lan_endpoint.c_str());
    EXPECT_STREQ(info.title, "Vorn");
    EXPECT_STREQ(info.region_label, "(USA)");
    EXPECT_EQ(info.player_count, 2);
    EXPECT_STREQ(info.console_name, "PLAYSTATION");
    EXPECT_STREQ(info.console_id, "psx");
    EXPECT_STREQ(info.keybinds_ini_path, "/app/keybinds.ini");
    EXPECT_EQ(info.config_ini_path, nullptr);  // not set yet
    EXPECT_EQ(info.pad_modes_offered, 1);
    // This call passes true for all three flags and gets 0; the loop below passes false and gets
    // 1.
    EXPECT_EQ(info.analog_allowed, 0);
    EXPECT_EQ(info.default_pad_mode, 2);
    EXPECT_EQ(info.pad_option_flag, 1);
    EXPECT_EQ(info.frame_interp_offered + info.skip_fmv_offered + info.widescreen_offered, 0);
    // Eight flags that are each 0 or 1 add up to 8 only if all of them are set.
    EXPECT_EQ(info.window_size_offered + info.renderer_offered + info.audio_offered + info.fmv_filter_offered +
                  info.rewind_offered + info.vsync_offered + info.perspective_offered + info.deadzone_offered,
              8);
    EXPECT_STREQ(info.media_noun, "Disc");
    // A pointer comparison again: the descriptor borrows the caller's array, which must outlive
    // it.
    EXPECT_EQ(info.languages, languages);
    EXPECT_EQ(info.language_count, 2);
    // The third renderer depends on the flags: the loop below, with all of them false, gets 2, so
    // index 2 may only be read after a fill like this one.
    EXPECT_EQ(info.renderer_count, 3);
    EXPECT_STREQ(info.renderer_labels[2], "Vulkan");
    EXPECT_EQ(info.disc_verify_cb, &qe_disc_verify);
    EXPECT_EQ(info.bios_verify_cb, &qe_bios_verify);
    EXPECT_EQ(info.card_inspect_cb, &qe_memcard_inspect);
    EXPECT_EQ(info.netplay_enabled, 1);
    EXPECT_EQ(info.netplay, &g_lnch_netplay_callbacks);
    EXPECT_STREQ(info.lan_endpoint, "10.0.0.2:7000");
    EXPECT_EQ(info.assist_count, 4);
    EXPECT_STREQ(info.assist_labels[3], "Fast-forward toggle");
    EXPECT_EQ(info.bios_selectable, 0);  // no selectable backend registered

    // Empty texts are null; 1 and 5 players have no netplay; the first run has no LAN endpoint.
    for (int n : {1, 5}) {
        info = {};
        EXPECT_EQ(qe_fill_psx_launcher_game_info(&info, "", "", n, false, false, false, 1, languages, 0, 0), nullptr);
        EXPECT_EQ(info.title, nullptr);
        EXPECT_EQ(info.region_label, nullptr);
        // The array is still passed, but its count is 0, and that alone makes the pointer null.
        EXPECT_EQ(info.languages, nullptr);
        EXPECT_EQ(info.renderer_count, 2);
        EXPECT_EQ(info.analog_allowed, 1);
        EXPECT_EQ(info.netplay_enabled, 0);
        EXPECT_EQ(info.netplay, nullptr);
        EXPECT_FALSE(g_lnch_netplay_available);
    }
}

TEST_F(LauncherAdapterTest, DiscCheckAnswersForAGoodAWrongAndNoDisc) {
    // A 0 means there was nothing to check or nowhere to write the answer. That differs from a
    // path whose file is missing, which returns 1 with status 3.
    EXPECT_EQ(qe_disc_verify("", nullptr), 0);
    TovrelLauncherCDiscVerify v{};
    EXPECT_EQ(qe_disc_verify("", &v), 0);
    EXPECT_EQ(qe_disc_verify(nullptr, &v), 0);

    v = disc(dir() / "good.iso");
    // Status 1 is a match, 2 a match with a warning and 3 a failure.
    EXPECT_EQ(v.status, 1);
    EXPECT_STREQ(v.serial, "SLUS-00001");
    EXPECT_STREQ(v.region, "NTSC-U");
    EXPECT_EQ(v.header_readable, 1);
    EXPECT_EQ(v.netplay_ok, 1);
    EXPECT_EQ(v.track_count, 0);  // reported with netplay only
    EXPECT_STREQ(v.toc_fingerprint, "");
    EXPECT_STREQ(v.message, "");

    // Another game's disc.
    TinyDisc other;
    // Only the boot line differs from the good disc. SCES_123.45 reads as SCES-12345, which is not
    // the expected SLUS-00001, hence status 3.
    other.boot_line = "BOOT = cdrom:\\SCES_123.45;1\r\n";
    write_tiny_disc(dir() / "other.iso", other);
    v = disc(dir() / "other.iso");
    EXPECT_EQ(v.status, 3);
    EXPECT_STREQ(v.serial, "SCES-12345");
    EXPECT_STREQ(v.region, "PAL");

    // No disc at all: the expected serial is shown, nothing readable.
    v = disc(dir() / "gone.iso");
    EXPECT_EQ(v.status, 3);
    EXPECT_STREQ(v.serial, "SLUS-00001");
    // The serial shown is the expected one, not one read from a disc, so no region goes with it.
    EXPECT_STREQ(v.region, "");
    EXPECT_EQ(v.header_readable, 0);

    // A CRC that does not match only warns.
    const std::vector<uint8_t> bytes = read_file(dir() / "good.iso");
    // Flipping the lowest bit guarantees a CRC other than the file's own. The serial still
    // matches, so the result is 2 and not 3.
    qe_launcher_set_game(argv0(), "SLUS-00001", true, crc32_compute(bytes.data(), bytes.size()) ^ 1);
    EXPECT_EQ(disc(dir() / "good.iso").status, 2);
    qe_launcher_set_game(argv0(), "SLUS-00001", true, crc32_compute(bytes.data(), bytes.size()));
    EXPECT_EQ(disc(dir() / "good.iso").status, 1);

    // A disc missing from a filled serial table is checked without a serial.
    qe_launcher_set_game(argv0(), "SLUS-00001", false, 0);
    // The same other.iso that got status 3 above now gets 1, though its SCES-12345 is not in the
    // table either.
    g_disc_serials = {{"DISC1", "SCES-99999"}};
    EXPECT_EQ(disc(dir() / "other.iso").status, 1);
}

TEST_F(LauncherAdapterTest, DiscCheckWithNetplayHandsTheFingerprintOn) {
    players(2);
    TovrelLauncherCDiscVerify v = disc(dir() / "good.iso");
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.track_count, 1);
    EXPECT_EQ(std::string(v.toc_fingerprint).size(), 64u);
    // One check leaves the same fingerprint in three places: the answer, the session and the
    // lobby.
    EXPECT_EQ(g_session_disc_fp, v.toc_fingerprint);
    EXPECT_TRUE(g_session_netplay_disc_ok);
    EXPECT_EQ(psx_lobby_disc_fp(), v.toc_fingerprint);

    // The right game that fails the netplay requirements: a warning, not a failure.
    g_netplay_disc_expect.required_tracks = 2;
    v = disc(dir() / "good.iso");
    // The tiny disc has one track against the two required. Its serial still matches, so only the
    // netplay side fails.
    EXPECT_EQ(v.status, 2);
    EXPECT_EQ(v.netplay_ok, 0);
    EXPECT_STREQ(v.message, "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump).");
    EXPECT_FALSE(g_session_netplay_disc_ok);

    // No disc: no fingerprint for the lobby.
    v = disc(dir() / "gone.iso");
    EXPECT_EQ(v.status, 3);
    EXPECT_STREQ(v.message, "Disc TOC could not be opened for netplay.");
    // The checks before this one left a fingerprint behind; a failed check must clear it, or the
    // lobby would go on offering a disc that is gone.
    EXPECT_EQ(g_session_disc_fp, "");
    EXPECT_EQ(psx_lobby_disc_fp(), "");

    // Without netplay the session values are cleared.
    g_netplay_disc_expect = {};
    // Run for its side effect: it fills the session values again, so that the next check can be
    // seen to clear them.
    disc(dir() / "good.iso");
    players(1);
    v = disc(dir() / "good.iso");
    // With netplay off the answer still says 1, while the session's own flag goes to false. The
    // two are not interchangeable.
    EXPECT_EQ(v.netplay_ok, 1);
    EXPECT_EQ(g_session_disc_fp, "");
    EXPECT_FALSE(g_session_netplay_disc_ok);
}

TEST_F(LauncherAdapterTest, LobbyTakesOnlyAWholeFingerprint) {
    const std::string upper(64, 'A');
    psx_lobby_set_disc_fp(upper.c_str());
    EXPECT_EQ(psx_lobby_disc_fp(), std::string(64, 'a'));
    // One digit short, one too many, and the right length with a character that is not
    // hexadecimal.
    for (const std::string &bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
        // A good fingerprint goes in first, so an empty result proves that the bad one cleared it
        // and was not merely ignored.
        psx_lobby_set_disc_fp(upper.c_str());
        psx_lobby_set_disc_fp(bad.c_str());
        EXPECT_EQ(psx_lobby_disc_fp(), "") << bad;
    }
}

TEST_F(LauncherAdapterTest, BiosCheckWithoutAPath) {
    EXPECT_EQ(qe_bios_verify("", nullptr), 0);
    // Sets the global OpenBIOS switch, then asks with an empty path. The message doubles as the
    // label of a failing case.
    auto expect = [this](bool allowed, int ok, const char *message) {
        s_openbios_allowed = allowed;
        const TovrelLauncherCBiosVerify v = bios("");
        EXPECT_EQ(v.ok, ok) << message;
        EXPECT_STREQ(v.message, message);
        EXPECT_EQ(v.not_validated_dump + v.needs_rebuild, 0);
    };
    // An empty registry: the setup host.
    expect(true, 1,
           "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001). Play uses build-release/ after "
           "rebuild.");
    expect(false, 0, "PlayStation BIOS required (SCPH1001.BIN).");
    // The shipped build.
    add_backend(bios_bytes(4096, 9), "OPENBIOS", true);
    expect(true, 1, "Using bundled OpenBIOS.");
    // Without OpenBIOS the refusal is the same whether or not a backend is registered.
    expect(false, 0, "PlayStation BIOS required (SCPH1001.BIN).");
}

TEST_F(LauncherAdapterTest, BiosCheckOfAFile) {
    add_backend(bios_bytes(4096, 9), "OPENBIOS", true);  // the shipped build: only the built-in image
    put(app_ / "small.bin", bios_bytes(4096, 1));
    std::vector<uint8_t> retail = bios_bytes(kRetailSize, 3);
    // Adjusts the made-up image until its CRC32 is 37157331, the value the adapter names for the
    // validated SCPH1001 dump. It must run before the file is written.
    forge_crc32(retail, 0x37157331);
    put(app_ / "SCPH1001.BIN", retail);
    std::vector<uint8_t> own = bios_bytes(kRetailSize, 4);
    put(app_ / "own.bin", own);
    // A directory with a BIOS-like name: it exists, but must be answered as not found.
    fs::create_directories(app_ / "folder.bin");
    char own_crc[96];
    snprintf(own_crc, sizeof own_crc, "CRC32 %08X (validated dump is SCPH1001 CRC32 37157331).",
             crc32_compute(own.data(), own.size()));
    const std::string rebuild =
        "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).";

    struct Case {
        std::string path;
        // The last two are independent. SCPH1001.BIN has the validated CRC and only needs a
        // rebuild, while own.bin has another CRC and sets both.
        int ok, other_dump, rebuild;
        std::string message;
    } cases[] = {
        {"missing.bin", 0, 0, 0, "BIOS file not found."},
        {(app_ / "folder.bin").string(), 0, 0, 0, "BIOS file not found."},
        {"small.bin", 0, 0, 0,
         "BIOS must be exactly 512 KiB (got 4096). Use SCPH1001.BIN."},  // found beside the program
        {"SCPH1001.BIN", 0, 0, 1, rebuild},                              // the retail dump is not what this build runs
        {"own.bin", 0, 1, 1, rebuild},
    };
    for (const Case &c : cases) {
        const TovrelLauncherCBiosVerify v = bios(c.path);
        SCOPED_TRACE(c.path);
        EXPECT_EQ(v.ok, c.ok);
        EXPECT_EQ(v.not_validated_dump, c.other_dump);
        EXPECT_EQ(v.needs_rebuild, c.rebuild);
        EXPECT_EQ(v.message, c.message);
    }

    // A build translated from that dump accepts it, and says it is not the validated one.
    add_backend(own, "OWN", false);
    // The same file was refused above. Registering a backend made from its bytes turns ok to 1 and
    // needs_rebuild to 0, but its CRC is still not the validated one.
    TovrelLauncherCBiosVerify v = bios("own.bin");
    EXPECT_EQ(v.ok, 1);
    EXPECT_EQ(v.not_validated_dump, 1);
    EXPECT_EQ(v.needs_rebuild, 0);
    EXPECT_STREQ(v.message, own_crc);
    // The setup host accepts any 512 KiB dump.
    psx_bios_registry_count = 0;
    v = bios("SCPH1001.BIN");
    // With no backend registered there is nothing to match the dump against, so the file that
    // needed a rebuild above now passes.
    EXPECT_EQ(v.ok, 1);
    EXPECT_STREQ(v.message, "SCPH1001.BIN (CRC OK).");
}

TEST_F(LauncherAdapterTest, MemoryCardBlockUse) {
    std::vector<uint8_t> card(MEMCARD_BYTES);
    memcard_format(card.data());
    // Each directory frame is 128 bytes and frame n describes block n, so this byte, at offset
    // 256, belongs to block 2. The next line marks block 15, the last one, with a different value
    // that must also count as used.
    card[2 * 128] = 0x51;
    card[15 * 128] = 0x53;
    write_file(dir() / "card1.mcd", card);
    TovrelLauncherCMemcard m;
    std::memset(&m, 0x5A, sizeof m);
    // An ASSERT, because after a refusal the checks below would only read the fill pattern.
    ASSERT_EQ(qe_memcard_inspect((dir() / "card1.mcd").c_str(), &m), 1);
    EXPECT_EQ(m.formatted, 1);
    EXPECT_EQ(m.used_blocks, 2);
    // Entry i stands for block i + 1, as frame 0 is not a block's entry: block 2 lands at index 1
    // and block 15 at index 14.
    const uint8_t flags[15] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(m.block_used, flags, 15), 0);
    std::memset(&m, 0x5A, sizeof m);
    // A missing card is still an answer, returning 1 with everything zero. Only an empty path or a
    // null output returns 0.
    ASSERT_EQ(qe_memcard_inspect((dir() / "none.mcd").c_str(), &m), 1);
    EXPECT_EQ(m.formatted + m.used_blocks, 0);
    EXPECT_EQ(qe_memcard_inspect("", &m), 0);
    EXPECT_EQ(qe_memcard_inspect("x.mcd", nullptr), 0);
}

}  // namespace psx_test
