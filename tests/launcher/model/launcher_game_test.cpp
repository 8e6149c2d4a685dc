// The game file, the disc set and the BIOS over temporary files, with fake
// host checks that record their calls; the PLAY gate and the setup files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_hash.h"
#include "launcher/model/launcher_model.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

namespace fs = std::filesystem;

// What the fake host checks saw and answer.
struct Host {
    // Both fakes append the path before they choose their answer, so a check that is told to fail
    // is still recorded. The tests compare these lists to prove that a check ran, or that none
    // did.
    std::vector<std::string> disc_calls, bios_calls;
    // Status 1 lets PLAY open. The gate table further down shows that 2 does too, while 0 and 3
    // keep it shut.
    int disc_status = 1;
    bool disc_fails = false;
    bool bios_fails = false;
    bool bios_ok = true;
    bool bios_needs_rebuild = false;
    std::string bios_message;
    // Holds the disc paths in set order, then one "bios=" entry, so a single vector comparison
    // covers the order, the count and the BIOS path together.
    std::vector<std::string> persisted;
} g_host;

// Returning 0 means the check itself could not be made, and `out` is then left as the caller
// prepared it. A bad disc is reported differently, by returning 1 with another status.
int fake_disc_verify(const char *path, TovrelLauncherCDiscVerify *out) {
    g_host.disc_calls.emplace_back(path);
    if (g_host.disc_fails) return 0;
    std::snprintf(out->serial, sizeof out->serial, "SLUS-00001");
    out->status = g_host.disc_status;
    out->netplay_ok = 1;
    std::snprintf(out->toc_fingerprint, sizeof out->toc_fingerprint, "abcd");
    return 1;
}

// Keeps two kinds of refusal apart: a return of 0 is a check that failed to run, while 1 with ok
// false is a check that ran and rejected the BIOS. The model answers them with different messages.
int fake_bios_verify(const char *path, TovrelLauncherCBiosVerify *out) {
    g_host.bios_calls.emplace_back(path);
    if (g_host.bios_fails) return 0;
    out->ok = g_host.bios_ok;
    out->needs_rebuild = g_host.bios_needs_rebuild;
    // The text goes through "%s" so that a percent sign in a test's message is copied and not read
    // as a format.
    std::snprintf(out->message, sizeof out->message, "%s", g_host.bios_message.c_str());
    return 1;
}

// The paths arrive as `count` rows of 512 characters, and each row is copied into a string because
// the recorded list is read after the call has returned.
void fake_persist_set(void *, const char (*paths)[512], int count, const char *bios) {
    for (int i = 0; i < count; i++) g_host.persisted.emplace_back(paths[i]);
    g_host.persisted.emplace_back(std::string("bios=") + bios);
}

// Gives each test a new model, a reset fake host and its own folder. The program path lies in the
// subfolder "prog", so a setup file written beside the program can be told from one written in the
// test folder itself.
class LauncherGameTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // g_host is a global and outlives the test, so answers and recorded calls from the test
        // before would otherwise leak in.
        g_host = Host{};
        fs::create_directories(dir() / "prog");
        // Just the folder is created; no program file is needed for bios.cfg to be written beside
        // this path.
        launcher_set_program_path((dir() / "prog" / "psxtovrel").c_str());
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        m->disc_verify_cb = fake_disc_verify;
    }
    void TearDown() override {
        // The program path is kept outside the fixture, so it is cleared here before it can name a
        // folder of a finished test.
        launcher_set_program_path(nullptr);
        TempDirTest::TearDown();
    }
    // Makes a file of `size` equal bytes, with its parent folders, and returns its full path. The
    // size matters where a test checks the size text; the content is no real disc image.
    std::string touch(const std::string &name, size_t size = 2352) {
        const fs::path p = dir() / name;
        fs::create_directories(p.parent_path());
        write_file(p, std::vector<uint8_t>(size, 0x5A));
        return p.string();
    }
    // Builds a disc set for the model out of three linked parts: disc_paths owns the text, discs
    // points into that text, and the model points at discs. The strings must therefore be in place
    // before the loop takes their c_str(), and neither vector may be resized while the model uses
    // the set. A test may still edit an entry such as discs[1].number in place, and the model sees
    // it.
    void use_discs(std::vector<std::string> paths) {
        disc_paths = std::move(paths);
        discs.clear();
        for (const std::string &p : disc_paths) discs.push_back({0, nullptr, p.c_str()});
        m->discs = discs.data();
        m->disc_count = int(discs.size());
        m->disc_selected = 0;
        // A located path takes precedence over the path in the set, so one left from an earlier
        // set would hide the new disc at the same index.
        std::memset(m->disc_paths, 0, sizeof m->disc_paths);
    }
    std::unique_ptr<LauncherModel> m;
    std::vector<std::string> disc_paths;
    std::vector<TovrelLauncherCDisc> discs;
};

// Walks one model through a sequence of selections: no file, a good file, a missing file, no host
// check and an overlong path. The steps build on each other, so their order matters.
TEST_F(LauncherGameTest, GameFileSelection) {
    EXPECT_FALSE(launcher_model_set_rom(m.get(), nullptr));
    EXPECT_FALSE(m->rom_selected);
    EXPECT_STREQ(m->rom_display_name, "(none)");
    EXPECT_STREQ(m->rom_size_text, "--");
    EXPECT_EQ(m->disc_verify.status, 0);
    EXPECT_TRUE(g_host.disc_calls.empty());

    // 3 * 1048576 bytes are shown as 3.00 MB, and as 3 * 8 = 24 Mbit.
    const std::string game = touch("games/Vorn.cue", 3 * 1048576);
    launcher_model_set_rom(m.get(), game.c_str());
    EXPECT_TRUE(m->rom_selected);
    EXPECT_STREQ(m->rom_display_name, "Vorn.cue");
    EXPECT_STREQ(m->rom_size_text, "3.00 MB (24 Mbit)");
    // Exactly one entry: the good file was checked once, and the null selection before it asked
    // the host nothing.
    EXPECT_EQ(g_host.disc_calls, std::vector<std::string>{game});
    EXPECT_STREQ(m->disc_verify.serial, "SLUS-00001");
    EXPECT_TRUE(launcher_model_can_launch(m.get()));

    // A missing file: "--", and PLAY stays shut.
    launcher_model_set_rom(m.get(), (dir() / "gone.cue").c_str());
    EXPECT_STREQ(m->rom_size_text, "--");
    EXPECT_FALSE(launcher_model_can_launch(m.get()));

    // Without the host's check the built-in identity stands in.
    m->disc_verify_cb = nullptr;
    m->region_label = "";
    launcher_model_set_rom(m.get(), game.c_str());
    // The fake answers with SLUS-00001, so a different serial proves that its earlier result was
    // replaced and not left standing.
    EXPECT_STREQ(m->disc_verify.serial, "QKTV-52817");
    EXPECT_STREQ(m->disc_verify.region, "NTSC-U");
    EXPECT_EQ(m->disc_verify.status, 1);

    // A path longer than the field is refused, never cut.
    const std::string before = m->rom_path;
    launcher_model_set_rom(m.get(), ("/" + std::string(600, 'x')).c_str());
    EXPECT_EQ(m->rom_path, before);
    EXPECT_NE(std::string(m->job_error).find("too long"), std::string::npos);
    // A patched path that is not empty wins over rom_path, which still holds the game file here. A
    // null model gives an empty string, not a null pointer.
    m->patched_rom_path[0] = 'p';
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "p");
    EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
}

TEST_F(LauncherGameTest, CartridgeHashesAndHeaders) {
    m->profile = &kSystemProfileSnes;
    // 1 MiB + 512: checked without the copier header.
    std::vector<uint8_t> data(1048576 + 512, 0x33);
    // The header bytes differ from the body, so a hash taken over the whole file, or from the
    // wrong offset, would not match the digests computed from `body`.
    std::fill(data.begin(), data.begin() + 512, 0xEE);
    write_file(dir() / "game.smc", data);
    const uint8_t *body = data.data() + 512;
    uint8_t sha256[32], sha1[20];
    tovrelui_sha256_compute(body, 1048576, sha256);
    tovrelui_sha1_compute(body, 1048576, sha1);
    char hex[41];
    tovrelui_sha1_hex(sha1, hex);
    std::string upper = hex;
    for (char &c : upper) c = char(std::toupper(c));
    const std::string short_sha1 = upper.substr(0, 39);
    // The short entry comes first on purpose. With a count of 1 the model sees just the 39
    // characters and must not verify; with a count of 2 it must pass over that entry and still
    // find the full digest behind it.
    const char *sha1_list[] = {short_sha1.c_str(), upper.c_str()};
    const uint8_t(*sha256_list)[32] = &sha256;

    struct Case {
        const char *what;
        bool crc, sha256, sha1_full, sha1_short;
        bool verified;
    } cases[] = {
        {"CRC only", true, false, false, false, true},
        {"SHA-256 only", false, true, false, false, true},
        {"SHA-1 ignoring case", false, false, true, false, true},
        {"a 39-character SHA-1 never verifies", false, false, false, true, false},
        {"nothing expected", false, false, false, false, false},
    };
    // The model is reused, so each round sets the pointers and counts of all three kinds of digest
    // before the file is selected again; otherwise an expectation from the previous case would
    // carry over.
    for (const Case &c : cases) {
        m->has_expected_crc32 = c.crc;
        // The right CRC is stored in all cases, and has_expected_crc32 decides whether it counts.
        // In "nothing expected" it would match, yet the file must not be called verified.
        m->expected_crc32 = tovrelui_crc32_compute(body, 1048576);
        m->expected_sha256 = c.sha256 ? sha256_list : nullptr;
        m->expected_sha256_count = c.sha256 ? 1 : 0;
        m->expected_sha1 = c.sha1_full ? sha1_list : c.sha1_short ? sha1_list : nullptr;
        m->expected_sha1_count = c.sha1_full ? 2 : c.sha1_short ? 1 : 0;
        launcher_model_set_rom(m.get(), (dir() / "game.smc").c_str());
        EXPECT_EQ(launcher_model_rom_verified(m.get()), c.verified) << c.what;
        if (c.sha1_full) {
            EXPECT_STREQ(m->rom_sha1_hex, hex);
        }
        // PLAY opens for a verified file or when there is nothing to compare with. For the short
        // SHA-1 this gives false || !true, so it stays shut; for "nothing expected" it gives false
        // || !false, so it opens.
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.verified || !(c.crc || c.sha256 || c.sha1_full || c.sha1_short))
            << c.what;
    }
    EXPECT_TRUE(g_host.disc_calls.empty());  // cartridges are not disc-checked
}

TEST_F(LauncherGameTest, DiscSetMatchingAndSelection) {
    const std::string d1 = touch("set/Game (Disc 1).bin");
    // The path of disc 2 is built without creating the file, which is why that disc is not ready
    // and the ready count is 1.
    const std::string d2 = (dir() / "set" / "Game (Disc 2).bin").string();
    use_discs({d1, d2});
    // A number of 0 counts as not given, and the disc at index 1 is then reported as disc 2.
    discs[1].number = 0;
    EXPECT_EQ(launcher_model_disc_number(m.get(), 1), 2);
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Disc 2");
    EXPECT_STREQ(launcher_model_disc_label(m.get(), 5), "");
    EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "Game (Disc 2).bin");
    EXPECT_TRUE(launcher_model_disc_ready(m.get(), 0));
    EXPECT_FALSE(launcher_model_disc_ready(m.get(), 1));
    EXPECT_EQ(launcher_model_discs_ready_count(m.get()), 1);

    // A .cue beside disc 2's expected .bin selects disc 2.
    const std::string cue2 = touch("elsewhere/GAME (DISC 2).cue");
    launcher_model_set_rom(m.get(), cue2.c_str());
    EXPECT_EQ(m->disc_selected, 1);
    // disc_number counts from 1, while disc_selected counts from 0.
    EXPECT_EQ(m->settings.disc_number, 2);
    // A file that matches no disc becomes the current disc's located path.
    const std::string other = touch("other.cue");
    launcher_model_set_rom(m.get(), other.c_str());
    EXPECT_EQ(m->disc_selected, 1);
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), other.c_str());
    // Clearing the located path brings back the path from the set, even though no file exists
    // there.
    launcher_model_set_disc_path(m.get(), 1, "");
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), d2.c_str());

    launcher_model_select_disc(m.get(), 0);
    EXPECT_EQ(m->disc_selected, 0);
    EXPECT_STREQ(m->rom_path, d1.c_str());
    launcher_model_select_disc(m.get(), 9);  // ignored
    EXPECT_EQ(m->disc_selected, 0);
    // Written straight into the field to get round the range check of the select call. The getter
    // brings 40 back to the last index of the two discs, which is 1.
    m->disc_selected = 40;
    EXPECT_EQ(launcher_model_disc_selected(m.get()), 1);
}

TEST_F(LauncherGameTest, AutofillFindsTheSiblingDiscs) {
    const std::string d1 = touch("Saga (Disc 1).cue");
    touch("Saga (Disc 2).cue");
    touch("Saga CD3.cue");
    use_discs({d1, (dir() / "missing2.cue").string(), (dir() / "missing3.cue").string()});
    // The result is the number of discs newly located, not the size of the set.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);  // "Disc 3" does not exist, "CD3" is another word
    EXPECT_STREQ(launcher_model_disc_path(m.get(), 1), (dir() / "Saga (Disc 2).cue").c_str());
    EXPECT_STREQ(m->disc_paths[2], "");

    // "Disc 12" is not "Disc 1".
    const std::string d12 = touch("Twelve (Disc 12).cue");
    // This file is a trap. Taking the "Disc 1" inside "Disc 12" for the disc number and changing
    // it to 2 would give "Disc 22", which exists, and the result would be 1 in place of 0.
    touch("Twelve (Disc 22).cue");
    use_discs({d12, (dir() / "nope.cue").string()});
    discs[0].number = 1;
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 0);

    // The word in any case, the separator exact, and no separator.
    const std::string cd1 = touch("Other cd1.bin");
    touch("Other cd2.bin");
    use_discs({cd1, (dir() / "x.bin").string()});
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m.get()), 1);
    EXPECT_STREQ(m->disc_paths[1], (dir() / "Other cd2.bin").c_str());
}

TEST_F(LauncherGameTest, BiosStatusAndPrompts) {
    m->bios_selectable = true;
    const std::string bios = touch("bios/SCPH1001.BIN", 524288);
    // The fields up to `message` set up the host's answer and the chosen path; the want_ fields
    // are what the model must show for them.
    struct Case {
        const char *what;
        bool callback, fails, ok, needs;
        const char *path, *message;
        bool want_ok, want_needs;
        const char *want_message;
    } cases[] = {
        {"no check, OpenBIOS", false, false, false, false, "", "", true, false, "Using OpenBIOS."},
        {"no check, missing file", false, false, false, false, "/nowhere/b.bin", "", false, false,
         "BIOS file not found."},
        {"no check, file", false, false, false, false, bios.c_str(), "", true, false, ""},
        {"check fails", true, true, false, false, bios.c_str(), "", false, false, "BIOS verification failed."},
        {"check, OpenBIOS without text", true, false, true, true, "", "", true, false, "Using OpenBIOS."},
        {"check, needs generation", true, false, false, true, bios.c_str(), "gen", false, true, "gen"},
    };
    for (const Case &c : cases) {
        g_host = Host{};
        m->bios_verify_cb = c.callback ? fake_bios_verify : nullptr;
        g_host.bios_fails = c.fails;
        g_host.bios_ok = c.ok;
        g_host.bios_needs_rebuild = c.needs;
        g_host.bios_message = c.message;
        // Writes the setting directly, so that the refresh below is the one step under test and no
        // prompt or trial gets in the way.
        launcher_copy_text(m->settings.bios_path, c.path);
        launcher_model_refresh_bios_status(m.get());
        EXPECT_EQ(m->bios_ok, c.want_ok) << c.what;
        // In the OpenBIOS case the host says both ok and needs rebuild, and the model must still
        // not ask for generation.
        EXPECT_EQ(m->bios_needs_generate, c.want_needs) << c.what;
        EXPECT_STREQ(m->bios_message, c.want_message) << c.what;
    }

    // Picking a BIOS that needs generation outside the wizard asks first;
    // the confirmation without setup tries nothing and keeps the old BIOS.
    g_host = Host{};
    m->bios_verify_cb = fake_bios_verify;
    launcher_model_set_bios_path(m.get(), "");
    g_host.bios_ok = false;
    g_host.bios_needs_rebuild = true;
    launcher_model_request_bios_path(m.get(), bios.c_str());
    EXPECT_TRUE(m->bios_confirm_open);
    EXPECT_STREQ(m->bios_pending_path, bios.c_str());
    EXPECT_STREQ(m->bios_message,
                 "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
                 "OpenBIOS).");
    // The request has stored the path as pending and changed the message, but the setting itself
    // stays as it was until the user decides.
    EXPECT_STREQ(m->settings.bios_path, "");
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_FALSE(m->bios_confirm_open);
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_FALSE(m->bios_trial);
    launcher_model_request_bios_path(m.get(), bios.c_str());
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_STREQ(m->bios_pending_path, "");

    // Inside the wizard the choice is tried at once.
    m->setup_open = true;
    launcher_model_request_bios_path(m.get(), bios.c_str());
    EXPECT_TRUE(m->bios_trial);
    EXPECT_STREQ(m->settings.bios_path, bios.c_str());
    // The path that was replaced is remembered when a trial starts; here it is the empty one that
    // stands for OpenBIOS.
    EXPECT_STREQ(m->bios_previous_path, "");
    m->setup_open = false;

    // The same path again changes nothing (compared byte for byte); a usable one applies.
    const size_t calls = g_host.bios_calls.size();
    launcher_model_request_bios_path(m.get(), bios.c_str());
    EXPECT_EQ(g_host.bios_calls.size(), calls);
    g_host.bios_ok = true;
    g_host.bios_needs_rebuild = false;
    const std::string lower = touch("bios/scph1001.bin", 524288);
    launcher_model_request_bios_path(m.get(), lower.c_str());
    EXPECT_STREQ(m->settings.bios_path, lower.c_str());
    // Applying a usable BIOS also ends the trial that the wizard step above left open.
    EXPECT_FALSE(m->bios_trial);
    // An applied choice is saved twice, in the test folder and beside the program, each time as
    // the path and a line end.
    EXPECT_EQ(read_text(dir() / "bios.cfg"), lower + "\n");
    EXPECT_EQ(read_text(dir() / "prog" / "bios.cfg"), lower + "\n");

    // A relative name is made absolute and normal.
    launcher_model_set_bios_path(m.get(), "bios/../bios/SCPH1001.BIN");
    EXPECT_STREQ(m->settings.bios_path, bios.c_str());
}

TEST_F(LauncherGameTest, ThePlayGateAndTheBiosPrompt) {
    m->bios_selectable = true;
    m->bios_verify_cb = fake_bios_verify;
    const std::string game = touch("g.cue");
    const std::string bios = touch("b.bin", 524288);
    // The disc is made good first, so the BIOS is the one thing left that can hold PLAY shut.
    launcher_model_set_rom(m.get(), game.c_str());
    launcher_copy_text(m->settings.bios_path, bios.c_str());
    g_host.bios_ok = false;
    g_host.bios_needs_rebuild = true;
    launcher_model_refresh_bios_status(m.get());
    EXPECT_FALSE(launcher_model_can_launch(m.get()));
    EXPECT_TRUE(launcher_model_bios_blocks_play(m.get()));
    launcher_model_bios_play_prompt(m.get());
    EXPECT_TRUE(m->bios_play_prompt_open);
    // The fake must accept before OpenBIOS is chosen, because an empty BIOS path goes through the
    // host's check as well.
    g_host.bios_ok = true;
    g_host.bios_needs_rebuild = false;
    launcher_model_bios_play_use_openbios(m.get());
    EXPECT_FALSE(m->bios_play_prompt_open);
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_TRUE(launcher_model_can_launch(m.get()));
    EXPECT_FALSE(launcher_model_bios_blocks_play(m.get()));

    // Each entry changes one condition on an otherwise ready model. The lambdas capture nothing,
    // so they convert to the plain function pointer `set`.
    struct Gate {
        const char *what;
        void (*set)(LauncherModel &);
        bool can_launch;
    } gates[] = {
        {"ready", [](LauncherModel &) {}, true},
        {"disc status 3", [](LauncherModel &x) { x.disc_verify.status = 3; }, false},
        {"disc status 0", [](LauncherModel &x) { x.disc_verify.status = 0; }, false},
        {"disc status 2", [](LauncherModel &x) { x.disc_verify.status = 2; }, true},
        {"a job runs", [](LauncherModel &x) { x.job_running = true; }, false},
        {"patch pending", [](LauncherModel &x) { x.rom_patch_offered = true, x.settings.rom_patch_enabled = 1; },
         false},
        {"BIOS unusable", [](LauncherModel &x) { x.bios_ok = false; }, false},
        {"BIOS not selectable", [](LauncherModel &x) { x.bios_ok = false, x.bios_selectable = false; }, true},
    };
    for (const Gate &g : gates) {
        // Works on a copy, so a change made for one gate does not reach the next one or the
        // netplay checks below.
        LauncherModel copy = *m;
        g.set(copy);
        EXPECT_EQ(launcher_model_can_launch(&copy), g.can_launch) << g.what;
    }
    EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));  // netplay not available
    m->netplay_available = true;
    EXPECT_TRUE(launcher_model_netplay_disc_ok(m.get()));
    // Netplay is stricter than PLAY: disc status 2 passes the gate table above but is refused
    // here.
    m->disc_verify.status = 2;
    EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
}

TEST_F(LauncherGameTest, SetupFiles) {
    m->bios_selectable = true;
    const std::string game = touch("one.cue");
    launcher_model_set_rom(m.get(), game.c_str());
    // No such file exists; the path is saved as it stands, without a look at the disk.
    launcher_copy_text(m->settings.bios_path, "/b/SCPH1001.BIN");
    lm_persist_setup_sidecars(m.get());
    // Without a disc set the game file path goes into both rom.cfg and disc.cfg.
    EXPECT_EQ(read_text(dir() / "rom.cfg"), game + "\n");
    EXPECT_EQ(read_text(dir() / "disc.cfg"), game + "\n");
    EXPECT_EQ(read_text(dir() / "prog" / "bios.cfg"), "/b/SCPH1001.BIN\n");

    // A set: every disc on its own line; the hook gets the paths.
    const std::string a = touch("a.cue"), b = touch("b.cue");
    use_discs({a, b});
    m->persist_disc_set_cb = fake_persist_set;
    lm_persist_setup_sidecars(m.get());
    EXPECT_EQ(read_text(dir() / "disc.cfg"), a + "\n" + b + "\n");
    // The hook was set after the first save, so the list holds the result of one call: both discs
    // in order, then the BIOS.
    EXPECT_EQ(g_host.persisted, (std::vector<std::string>{a, b, "bios=/b/SCPH1001.BIN"}));

    // No disc of a three-disc set exists: the game file path.
    use_discs({"/no/1.cue", "/no/2.cue", "/no/3.cue"});
    lm_persist_setup_sidecars(m.get());
    EXPECT_EQ(read_text(dir() / "disc.cfg"), game + "\n");

    // An empty value removes its file; the BIOS is empty when not selectable.
    m->bios_selectable = false;
    // bios_path still holds its old text, so it is bios_selectable alone that makes the value
    // empty and removes the files.
    lm_persist_setup_sidecars(m.get());
    EXPECT_FALSE(fs::exists(dir() / "bios.cfg"));
    EXPECT_FALSE(fs::exists(dir() / "prog" / "bios.cfg"));

    // A write that fails keeps the old file.
    EXPECT_FALSE(lm_write_sidecar_in_dir((dir() / "no" / "such").c_str(), "rom.cfg", "x"));
    EXPECT_TRUE(lm_write_sidecar_in_dir(dir().c_str(), "rom.cfg", "new"));
    // The writer adds the line end itself; callers pass the bare value.
    EXPECT_EQ(read_text(dir() / "rom.cfg"), "new\n");
}

}  // namespace
}  // namespace psx_test
