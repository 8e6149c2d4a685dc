// The model built from the block, the descriptor and the initial path: every
// repair of a stored value, the profile choice, the netplay page and the
// return to the lobby; commit hands the working block back byte for byte.
// Also the PlayStation's cards and multitap, and the other consoles' media.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_model_init.h"
#include "launcher/model/launcher_password.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

using S = TovrelLauncherCSettings;
using G = TovrelLauncherCGameInfo;

// State behind the netplay callbacks, which ignore their context argument. It is global, so
// SetUp() resets it for each test.
struct NetplayFake {
    int calls = 0;
    int in_lobby = 0;
} g_np;

const char *np_url(void *) { return "lobby.example:8080"; }
const char *np_name(void *) {
    g_np.calls++;
    return "Ann";
}
int np_in_lobby(void *) { return g_np.in_lobby; }
int np_rollback(void *) { return 0; }
// The return to the lobby expects a delay of 2 from this 1, so the model does not take the host's
// value as it stands.
int np_delay(void *) { return 1; }

// Members that are not set here stay null, so the model also has to cope with a table that is only
// partly filled.
TovrelLauncherCNetplayCallbacks fake_table() {
    TovrelLauncherCNetplayCallbacks t{};
    t.default_url = np_url;
    t.player_name = np_name;
    t.in_lobby = np_in_lobby;
    t.rollback_get = np_rollback;
    t.input_delay_get = np_delay;
    return t;
}

// Offers nearly every option, so that a repair test sees the treatment of the value itself and not
// that of an option the game lacks. The adaptive view is left out on purpose for the case that
// needs it missing.
G psx_game() {
    G g{};
    g.title = "Vorn";
    g.console_name = "PLAYSTATION";
    g.player_count = 4;
    g.pad_modes_offered = g.analog_allowed = 1;
    g.window_size_offered = g.renderer_offered = g.supersampling_offered = g.aa_offered = 1;
    g.texture_filter_offered = g.screen_kind_offered = g.fmv_filter_offered = 1;
    g.frame_interp_offered = g.vsync_offered = g.rewind_offered = g.deadzone_offered = 1;
    return g;
}

class LauncherModelInitTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        launcher_set_program_path((dir() / "psxtovrel").c_str());
        g_np = {};
        m = std::make_unique<LauncherModel>();
    }
    void TearDown() override {
        launcher_set_program_path(nullptr);
        TempDirTest::TearDown();
    }
    std::unique_ptr<LauncherModel> m;
};

TEST_F(LauncherModelInitTest, WithoutADescriptor) {
    // Block, descriptor and initial path are all null, so everything checked below comes from the
    // model's own defaults.
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_EQ(m->players, 2);
    EXPECT_EQ(m->profile, &kSystemProfileSnes);
    EXPECT_EQ(m->disc_count, 0);
    // Index 0 would be a real disc, so -1 says that none is selected; selected_lobby below follows
    // the same rule.
    EXPECT_EQ(m->disc_selected, -1);
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_EQ(m->settings.card_enabled[0] + m->settings.card_enabled[1], 2);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.rewind_interval, 15);
    EXPECT_FLOAT_EQ(m->job_progress_total, -1.0f);
    EXPECT_STREQ(m->host_port, "7777");
    EXPECT_STREQ(m->host_ip, "Detecting...");
    EXPECT_EQ(m->selected_lobby, -1);
    EXPECT_STREQ(m->key_labels[0][4], "X");   // player 1's defaults for the first 12 inputs
    launcher_model_commit(m.get(), nullptr);  // nothing
}

// Names match without regard to case, and the player count is held to what the console allows: 8
// becomes 2 on the SNES and 9 becomes 1 on the Game Boy, while a PlayStation game keeps 4 and
// turns 0 into 2. The row that offers a renderer gets the PlayStation profile and keeps its 6
// players; "UNKNOWN" without that offer falls back to the SNES and drops from 6 to 2.
TEST_F(LauncherModelInitTest, ProfileAndPlayers) {
    struct Case {
        const char *name;
        int players, offers;
        const SystemProfile *profile;
        int want_players;
    } cases[] = {
        {"playstation", 4, 0, &kSystemProfilePsx, 4},     {"PlayStation", 0, 0, &kSystemProfilePsx, 2},
        {"SUPER NINTENDO", 8, 0, &kSystemProfileSnes, 2}, {"genesis", 3, 0, &kSystemProfileGenesis, 2},
        {"Nintendo", 2, 0, &kSystemProfileNes, 2},        {"", 6, 1, &kSystemProfilePsx, 6},
        {"UNKNOWN", 6, 0, &kSystemProfileSnes, 2},        {"game boy", 9, 0, &kSystemProfileGb, 1},
    };
    // The same model is initialised again for each row, so init must not keep anything from the
    // row before.
    for (const Case &c : cases) {
        G g{};
        g.console_name = c.name;
        g.player_count = c.players;
        g.renderer_offered = c.offers;
        launcher_model_init(m.get(), nullptr, &g, nullptr);
        EXPECT_EQ(m->profile, c.profile) << c.name;
        EXPECT_EQ(m->players, c.want_players) << c.name;
    }
}

// Each case changes a zeroed block or the full descriptor, runs init and checks the repaired
// value. An index past the end of a list goes to the last entry: renderer 7 with 2 labels and
// language 5 of 2 both become 1. Other values are replaced by an allowed one, such as window width
// 1000 by 960 and frame rate 100 by 0.
TEST_F(LauncherModelInitTest, StoredValuesAreRepaired) {
    // Static, so that the lambdas below can name the arrays without a capture and the pointers
    // stay valid for the whole test.
    static const char *const kRenderers[] = {"Software", "OpenGL 3.3"};
    static const char *const kLanguages[] = {"English", "Deutsch"};
    struct Case {
        const char *what;
        // Runs before init and may change both the stored block and what the game offers; check
        // then sees only the finished model.
        std::function<void(S &, G &)> set;
        std::function<void(const LauncherModel &)> check;
    } cases[] = {
        {"rewind 75 and 30", [](S &s, G &) { s.rewind_depth = 75, s.rewind_interval = 30; },
         [](const LauncherModel &x) {
             // These are the same 50 and 15 that a model gets without any stored block.
             EXPECT_EQ(x.settings.rewind_depth, 50);
             EXPECT_EQ(x.settings.rewind_interval, 15);
         }},
        {"interp 100, 144 stays", [](S &s, G &) { s.interp_fps = 100; },
         [](const LauncherModel &x) { EXPECT_EQ(x.settings.interp_fps, 0); }},
        {"interp 144", [](S &s, G &) { s.interp_fps = 144; },
         [](const LauncherModel &x) { EXPECT_EQ(x.settings.interp_fps, 144); }},
        {"renderer 7 with labels",
         [](S &s, G &g) { s.renderer = 7, g.renderer_labels = kRenderers, g.renderer_count = 2; },
         [](const LauncherModel &x) { EXPECT_EQ(x.settings.renderer, 1); }},
        {"renderer 5 without labels", [](S &s, G &) { s.renderer = 5; },
         [](const LauncherModel &x) { EXPECT_EQ(x.settings.renderer, 1); }},
        {"window 1000", [](S &s, G &) { s.window_width = 1000; },
         [](const LauncherModel &x) { EXPECT_EQ(x.settings.window_width, 960); }},
        {"supersampling 9, screen 7, texture 3, fmv 0, vsync 0",
         [](S &s, G &) { s.supersampling = 9, s.screen_kind = 7, s.texture_filter = 3, s.fmv_filter = 0, s.vsync = 0; },
         [](const LauncherModel &x) {
             // Values that are too large come down to 4, 3 and 1. The 0 in the last two is not
             // kept either, so a zeroed block does not leave the video filter or vsync at 0.
             EXPECT_EQ(x.settings.supersampling, 4);
             EXPECT_EQ(x.settings.screen_kind, 3);
             EXPECT_EQ(x.settings.texture_filter, 1);
             EXPECT_EQ(x.settings.fmv_filter, 4);
             EXPECT_EQ(x.settings.vsync, 1);
         }},
        {"deadzone 47 for players 1 and 2",
         [](S &s, G &) { s.deadzone[0] = 47, s.deadzone[1] = 90, s.deadzone[2] = 90; },
         [](const LauncherModel &x) {
             // Both 47 and 90 become 45 for the first two players, but the third keeps its 90: the
             // repair must not run over the whole array.
             EXPECT_EQ(x.settings.deadzone[0], 45);
             EXPECT_EQ(x.settings.deadzone[1], 45);
             EXPECT_EQ(x.settings.deadzone[2], 90);
         }},
        {"language 5 of 2", [](S &s, G &g) { s.language = 5, g.languages = kLanguages, g.language_count = 2; },
         [](const LauncherModel &x) { EXPECT_EQ(x.settings.language, 1); }},
        {"aspect 2 with only 16:9", [](S &s, G &g) { s.aspect = 2, g.aspect_mask = 2; },
         [](const LauncherModel &x) { EXPECT_EQ(x.settings.aspect, 1); }},
        {"pad modes: 0 becomes 1, keyboard rows 2", [](S &s, G &) { s.source[1] = 1, s.pad_mode[1] = 1; },
         [](const LauncherModel &x) {
             // The required mode depends on the input source. Player 1, with source 0, goes from 0
             // to 1; player 2, with source 1 for the keyboard, goes from 1 to 2, although 1 is
             // valid for the other.
             EXPECT_EQ(x.settings.pad_mode[0], 1);
             EXPECT_EQ(x.settings.pad_mode[1], 2);
         }},
        {"locked pads take the default",
         [](S &s, G &g) { s.pad_mode[3] = 1, g.analog_allowed = 0, g.default_pad_mode = 2; },
         [](const LauncherModel &x) { EXPECT_EQ(x.settings.pad_mode[3], 2); }},
        {"a card switched off comes back", [](S &s, G &) { s.card_enabled[1] = 0; },
         [](const LauncherModel &x) { EXPECT_EQ(x.settings.card_enabled[1], 1); }},
        {"the launch record and patch texts are cleared",
         [](S &s, G &) {
             // A stored launch request and a patch record, in a game that offers no patch; none of
             // the three may survive init.
             s.netplay_launch.requested = 1, s.rom_patch_enabled = 1, std::strcpy(s.rom_patch_sha1, "ab");
         },
         [](const LauncherModel &x) {
             EXPECT_EQ(x.settings.netplay_launch.requested, 0);
             EXPECT_EQ(x.settings.rom_patch_enabled, 0);
             EXPECT_STREQ(x.settings.rom_patch_sha1, "");
         }},
        {"adaptive without the offer", [](S &s, G &) { s.adaptive_view = 1; },
         [](const LauncherModel &x) { EXPECT_EQ(x.settings.adaptive_view, 0); }},
        {"fast-forward speed 0 takes the minimum 2", [](S &s, G &) { s.assist_ff_speed = 0; },
         [](const LauncherModel &x) { EXPECT_EQ(x.settings.assist_ff_speed, 2); }},
    };
    for (const Case &c : cases) {
        // Block and descriptor are made anew for each case, so one case's changes cannot reach the
        // next. Only the model is reused.
        S s{};
        G g = psx_game();
        c.set(s, g);
        launcher_model_init(m.get(), &s, &g, nullptr);
        // Adds the case's text to the failure messages of check, which would otherwise point to a
        // lambda without saying which case was running.
        SCOPED_TRACE(c.what);
        c.check(*m);
    }
}

TEST_F(LauncherModelInitTest, DiscsNetplayAndCommit) {
    const TovrelLauncherCDisc discs[] = {
        {0, nullptr, "/g/1.cue"}, {0, nullptr, "/g/2.cue"}, {0, nullptr, ""}, {0, nullptr, "/g/4.cue"}};
    G g = psx_game();
    g.discs = discs;
    g.disc_count = 4;
    // The descriptor holds only a pointer to this table, so the table has to live as long as the
    // init calls that use it.
    TovrelLauncherCNetplayCallbacks table = fake_table();
    g.netplay = &table;
    g.netplay_enabled = 1;
    g.return_to_lobby = 1;
    g.lan_endpoint = "10.0.0.2:7000";
    S s{};
    // Disc numbers count from 1 and disc_selected from 0. Disc 3 does not exist among the 2 that
    // are accepted, so the selection goes to the last one, index 1.
    s.disc_number = 3;
    s.volume = 77;
    launcher_model_init(m.get(), &s, &g, nullptr);
    // Four entries go in and two are counted: the third one ends the list, so the fourth is left
    // out although it has a path.
    EXPECT_EQ(m->disc_count, 2);
    EXPECT_EQ(m->disc_selected, 1);
    // The block brings no name, so the host's callback supplies it, and the default lobby name is
    // made from it.
    EXPECT_STREQ(m->settings.player_name, "Ann");
    EXPECT_STREQ(m->lobby_url, "lobby.example:8080");
    EXPECT_STREQ(m->host_lobby_name, "Ann's Lobby");
    EXPECT_EQ(m->view, 0);  // not in a lobby

    // The descriptor's return_to_lobby was set the first time too; only together with a host that
    // reports being in a lobby does it open the room view and take the endpoint from the
    // descriptor.
    g_np.in_lobby = 1;
    launcher_model_init(m.get(), &s, &g, nullptr);
    EXPECT_EQ(m->view, 3);
    EXPECT_TRUE(m->lobby_list_requested);
    EXPECT_STREQ(m->room_endpoint, "10.0.0.2:7000");
    EXPECT_FALSE(m->lobby_rollback);
    EXPECT_EQ(m->lobby_input_delay, 2);

    S back;
    // The fill pattern exposes each byte that commit fails to write. The comparison covers padding
    // as well, so commit has to copy the block as a whole and not member by member.
    std::memset(&back, 0xEE, sizeof back);
    launcher_model_commit(m.get(), &back);
    EXPECT_EQ(std::memcmp(&back, &m->settings, sizeof back), 0);
    EXPECT_EQ(back.volume, 77);
}

TEST_F(LauncherModelInitTest, CardsAndMultitap) {
    G g = psx_game();
    // Fills the result before it decides on success, so a refused card also leaves formatted set.
    // The model has to go by the return value and ignore the rest; card 2 checks that.
    g.card_inspect_cb = [](const char *path, TovrelLauncherCMemcard *out) {
        out->formatted = 1;
        out->block_used[2] = out->block_used[14] = 1;
        return std::string(path).find("bad") == std::string::npos ? 1 : 0;
    };
    S s{};
    std::strcpy(s.card_path[0], "/cards/a.mcd");
    std::strcpy(s.card_path[1], "/cards/bad.mcd");
    launcher_model_init(m.get(), &s, &g, nullptr);
    // One bit for each used block: blocks 2 and 14 give 4 + 16384 = 16388.
    EXPECT_EQ(m->card_used_mask[0], (1u << 2) | (1u << 14));
    EXPECT_TRUE(m->card_inspected[0] && m->card_formatted[0]);
    EXPECT_FALSE(m->card_inspected[1]);
    // The slot index counts from 0, so this replaces the unreadable second card. The path is taken
    // over only once the file could be made, as the failing call further down shows.
    launcher_model_new_memcard(m.get(), 1, (dir() / "new.mcd").c_str());
    EXPECT_TRUE(m->card_new[1]);
    EXPECT_STREQ(m->settings.card_path[1], (dir() / "new.mcd").c_str());
    launcher_model_new_memcard(m.get(), 1, (dir() / "no/dir/x.mcd").c_str());  // a failed format: nothing
    EXPECT_STREQ(m->settings.card_path[1], (dir() / "new.mcd").c_str());
    // The block came in zeroed and init switched the cards on, so one toggle gives 0.
    launcher_model_toggle_memcard(m.get(), 0);
    EXPECT_EQ(m->settings.card_enabled[0], 0);

    // Multitap off while player 5 is selected: the selection moves to player 2.
    m->settings.multitap = 1;
    m->player = 4;
    // With the multitap on, the game's 4 players are visible; without it 2 remain, and a selection
    // beyond them moves to the last visible index, 1.
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(m->player, 1);
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
    // The multitap is already switched off here, so the answer rests on the pads and not on the
    // switch. Locking them to mode 2 turns it to false.
    EXPECT_TRUE(launcher_model_multitap_analog_available(m.get()));
    m->analog_allowed = false;
    m->default_pad_mode = 2;
    EXPECT_FALSE(launcher_model_multitap_analog_available(m.get()));
    // A game for two players has no use for a multitap, so it is not available at all.
    m->players = 2;
    EXPECT_FALSE(launcher_model_multitap_available(m.get()));
}

TEST_F(LauncherModelInitTest, OtherConsolesMedia) {
    G g{};
    g.console_name = "GAME BOY ADVANCE";
    g.solar_offered = 1;
    g.stylus_offered = 1;
    const std::string save = (dir() / "game.sav").string();
    g.password_save_path = save.c_str();
    g.password_offset = 4000;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Blanks around the text are dropped first, then the 20 digits are cut to 15. Cutting first
    // would lose digits to the leading blanks.
    launcher_model_set_solar_zip(m.get(), "  12345678901234567890 \t");
    EXPECT_STREQ(m->settings.solar_zip, "123456789012345");
    // Values out of range are moved to the nearest limit and not refused: 5000 becomes 1200, and
    // the step of -3 below becomes 0.
    launcher_model_set_solar_full_sun(m.get(), 5000);
    EXPECT_EQ(m->settings.solar_full_sun, 1200);
    launcher_model_set_solar_manual_step(m.get(), -3);
    EXPECT_EQ(m->settings.solar_manual_step, 0);
    launcher_model_toggle_virtual_stylus(m.get());
    // Off is stored as -1, not 0, so code that needs the state should ask
    // launcher_model_virtual_stylus_enabled() instead of testing for non-zero.
    EXPECT_EQ(m->settings.virtual_stylus, -1);
    EXPECT_FALSE(launcher_model_virtual_stylus_enabled(m.get()));

    // The order of the rows matters, because a rejected text leaves the password of the row
    // before. An accepted one has 12 digits; blanks and tabs may separate them, and the stored
    // form always has dashes between groups of four.
    struct Pw {
        const char *text, *want;
    } pws[] = {
        {"1234-5678-1234", "1234-5678-1234"},
        {"1234-5678-123", "1234-5678-1234"},   // one digit missing: rejected, the old one stays
        {"1234-5678-1239", "1234-5678-1234"},  // a 9: rejected
        {" 8888 7777\t6666 ", "8888-7777-6666"},
    };
    for (const Pw &p : pws) {
        launcher_model_password_commit(m.get(), p.text);
        EXPECT_STREQ(m->password, p.want) << p.text;
    }
    // The file did not exist before the first commit, so the save is created and filled up to the
    // password's place: 4000 + 22 = 4022 bytes.
    EXPECT_EQ(read_file(save).size(), 4022u);  // extended with zeros to offset + 22
    EXPECT_EQ(read_file(save)[100], 0);
}

// The password text file shows its first line, and saving what it shows
// reads back the same text.
TEST_F(LauncherModelInitTest, PasswordTextFileReadsBackAsShown) {
    G g{};
    const std::string file = (dir() / "password.txt").string();
    g.password_text_path = file.c_str();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    // Only the first line counts, without its line end. A NUL ends the text early, and the
    // carriage return before it goes too; that row gives its length, 14, because the literal would
    // otherwise stop at the NUL. A line of 140 characters is cut to 127, which leaves room for a
    // terminator in 128 bytes.
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"ABCD-EFGH\r\nsecond line\n", "ABCD-EFGH"},
        {"last line without an end", "last line without an end"},
        {std::string("cut\r\0at a NUL\n", 14), "cut"},
        {std::string(140, 'x') + "\n", std::string(127, 'x')},
        {"\r\r\n", ""},
    };
    for (const Case &c : cases) {
        // Copies the string from begin to end, so the bytes after a NUL reach the file as well.
        write_file(file, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        launcher_model_password_reload(m.get());
        EXPECT_EQ(m->password, c.shown) << c.shown;
        // The text passed in is the model's own buffer, so commit has to work when its source and
        // its destination are the same memory.
        launcher_model_password_commit(m.get(), m->password);
        EXPECT_EQ(m->password, c.shown) << c.shown;
    }
}

}  // namespace
}  // namespace psx_test
