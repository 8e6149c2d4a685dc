/*
 * Checks how a game.toml becomes a GameConfig: which keys are read, which defaults stand in, which
 * key wins when two compete, and what error broken input gives. Most tests write a file into the
 * temporary project folder, often the fixture's head() plus extra tables, call load_game_config
 * and compare fields or the caught message. Because head() ends inside [recompiler], keys appended
 * without a table header land in that table, while keys meant for [game] have to be inserted
 * before it. The last test calls parse_hex directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/config/game_toml_fixture.h"

using PSXTovrelV4::GameConfig;
using PSXTovrelV4::load_game_config;
using PSXTovrelV4::parse_hex;
namespace fs = std::filesystem;

namespace psx_test {
namespace {

class GameConfigTest : public GameTomlTest {};

// Besides valid values the text holds decoys that must not show up in the result: rom next to exe,
// disc next to discs, and an unknown key and table. Hex values appear with and without 0x, and
// several strings are in upper or mixed case to show which fields are lowercased.
const char *kFullGame = R"(
[game]
name = "Full Game"
id = "SLUS-01234"
region = "NTSC-U"
players = 4
exe = "bin/MAIN.EXE"
rom = "ignored.bin"
load_address = "0x80010000"
entry_pc = "80018000"
text_size = "0x3000"
stack_base = "801FFF00"
discs = ["disc/one.cue", "disc/two.cue"]
disc = "ignored.cue"
disc_serials = ["SLUS_012.34", "SLUS_012.35"]
disc_crc = "DEADBEEF"
disc_sha1 = "ABCDEF0123"
unknown_key = "ignored"

[netplay]
require_cue = true
required_tracks = 3
required_leadout_lba = 0
required_disc_fp = "ABCD"
required_disc_fps = ["AA", "Bb"]
local_viewport = "Vertical_Split"
local_viewport_aspect = "ADAPTIVE"

[recompiler]
seeds = "seeds/seeds.txt"
bios_thunks = "bios/thunks.toml"
bios_config = "bios/profile.toml"
out_dir = "out"
strict = false
discovery = "reachable"
mod_function_entry_funcs = ["80020000", "0x80020010"]
hot_funcs = ["80030000", "80030010"]
load_charge_batch = true

[[recompiler.patch]]
id = "fix-a"
address = "80012340"
expected = "24020001"
replacement = "24020002"
note = "why"

[[recompiler.patch]]
id = "fix-b"
address = "00012344"
expected = "0"
replacement = "1"

[video]
offer_vulkan = true

[data_shards]
funcs = ["80040000", "80040000"]

[load_accel]
other = 1
[load_accel.vsync_query]
func = "80050000"
counter_addr = "80060000"
gpustat_ptr_addr = "80060004"
timer1_ptr_addr = "80060008"
timer1_cache_addr = "8006000C"
event_horizon_sites = ["80050100"]
event_horizon_extra_sites = ["80050200", "80050300"]
event_horizon_any = true

[unknown_table]
x = 1
)";

TEST_F(GameConfigTest, FullFileLoadsEveryTable) {
    write_text(dir() / "game.toml", kFullGame);
    const GameConfig cfg = load_game_config("game.toml");  // relative: made absolute
    // The expected path lies in the temporary folder although only a bare file name was passed, so
    // the test depends on that folder being the working directory.
    EXPECT_EQ(cfg.config_path, dir() / "game.toml");
    EXPECT_EQ(cfg.project_root, dir());
    EXPECT_EQ(cfg.name, "Full Game");
    EXPECT_EQ(cfg.id, "SLUS-01234");
    EXPECT_EQ(cfg.region, "NTSC-U");
    EXPECT_EQ(cfg.players, 4);
    // exe wins over rom when both are set, and the path is resolved against the project root.
    EXPECT_EQ(cfg.exe_path, dir() / "bin/MAIN.EXE");
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80018000u);
    EXPECT_EQ(cfg.text_size, 0x3000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFF00u);
    // The array keeps its file order, and the single disc key adds nothing to it.
    EXPECT_EQ(cfg.discs, (std::vector<fs::path>{dir() / "disc/one.cue", dir() / "disc/two.cue"}));
    EXPECT_EQ(cfg.disc_serials, (std::vector<std::string>{"SLUS_012.34", "SLUS_012.35"}));
    EXPECT_TRUE(cfg.has_disc_crc);
    EXPECT_EQ(cfg.disc_crc, 0xDEADBEEFu);
    // The hash is stored in lower case whatever the file uses; a comparison against it has to use
    // lower case too.
    EXPECT_EQ(cfg.disc_sha1, "abcdef0123");

    EXPECT_TRUE(cfg.require_cue);
    EXPECT_EQ(cfg.required_tracks, 3);
    // Zero is a valid value for this key, so a separate flag tells a key set to 0 from a missing
    // one.
    EXPECT_TRUE(cfg.has_required_leadout_lba);
    EXPECT_EQ(cfg.required_leadout_lba, 0);
    EXPECT_EQ(cfg.required_disc_fp, "abcd");
    EXPECT_EQ(cfg.required_disc_fps, (std::vector<std::string>{"aa", "bb"}));
    // Viewport names are lowercased as well, so `Vertical_Split` in the file is accepted.
    EXPECT_EQ(cfg.local_viewport, "vertical_split");
    EXPECT_EQ(cfg.local_viewport_aspect, "adaptive");

    EXPECT_EQ(cfg.seeds, dir() / "seeds/seeds.txt");
    EXPECT_EQ(cfg.bios_thunks, dir() / "bios/thunks.toml");
    EXPECT_EQ(cfg.bios_config, dir() / "bios/profile.toml");
    EXPECT_EQ(cfg.out_dir, dir() / "out");
    EXPECT_FALSE(cfg.strict);
    EXPECT_EQ(cfg.discovery, "reachable");
    // No out_stem is given, so it comes from the executable: `bin/MAIN.EXE` loses its folder and
    // extension and keeps its case.
    EXPECT_EQ(cfg.out_stem, "MAIN");
    ASSERT_EQ(cfg.patches.size(), 2u);
    EXPECT_EQ(cfg.patches[0].id, "fix-a");
    EXPECT_EQ(cfg.patches[0].address, 0x80012340u);
    EXPECT_EQ(cfg.patches[0].expected, 0x24020001u);
    EXPECT_EQ(cfg.patches[0].replacement, 0x24020002u);
    EXPECT_EQ(cfg.patches[0].note, "why");
    // The address stays as written. Only the duplicate check treats 0x00012344 and 0x80012344 as
    // one place.
    EXPECT_EQ(cfg.patches[1].address, 0x00012344u);
    // A patch without a note loads with an empty one; note is optional, unlike replacement.
    EXPECT_EQ(cfg.patches[1].note, "");
    EXPECT_EQ(cfg.mod_function_entry_funcs, (std::vector<uint32_t>{0x80020000, 0x80020010}));
    EXPECT_EQ(cfg.hot_funcs, (std::vector<uint32_t>{0x80030000, 0x80030010}));
    EXPECT_TRUE(cfg.load_charge_batch);
    // The file turns load_charge_batch on without listing functions for it, so the list is filled
    // from hot_funcs.
    EXPECT_EQ(cfg.load_charge_batch_funcs, cfg.hot_funcs);

    EXPECT_TRUE(cfg.offer_vulkan);
    // The same setting is kept in two places, and both must follow the file.
    EXPECT_TRUE(cfg.runtime.offer_vulkan);
    // Repeated addresses are kept, not merged.
    EXPECT_EQ(cfg.data_shard_funcs, (std::vector<uint32_t>{0x80040000, 0x80040000}));
    EXPECT_EQ(cfg.vsync_query_func, 0x80050000u);
    EXPECT_EQ(cfg.vsync_query_counter_addr, 0x80060000u);
    EXPECT_EQ(cfg.vsync_query_gpustat_ptr_addr, 0x80060004u);
    EXPECT_EQ(cfg.vsync_query_timer1_ptr_addr, 0x80060008u);
    EXPECT_EQ(cfg.vsync_query_timer1_cache_addr, 0x8006000Cu);
    EXPECT_EQ(cfg.vsync_query_event_horizon_sites, (std::vector<uint32_t>{0x80050100}));
    EXPECT_EQ(cfg.vsync_query_event_horizon_extra_sites, (std::vector<uint32_t>{0x80050200, 0x80050300}));
    EXPECT_TRUE(cfg.vsync_query_event_horizon_any);
}

TEST_F(GameConfigTest, MinimalFileTakesDefaults) {
    // An empty argument leaves just the keys in head(), so each value below is either a default or
    // derived from those keys.
    const GameConfig cfg = load("");
    EXPECT_EQ(cfg.id, "");
    EXPECT_EQ(cfg.players, 1);
    EXPECT_TRUE(cfg.discs.empty());
    EXPECT_FALSE(cfg.has_disc_crc);
    EXPECT_FALSE(cfg.require_cue);
    EXPECT_FALSE(cfg.has_required_leadout_lba);
    EXPECT_TRUE(cfg.strict);
    EXPECT_EQ(cfg.discovery, "whole-image");
    EXPECT_EQ(cfg.out_dir, dir() / "generated");
    // An unset path stays empty instead of being joined to the project root, so empty() still
    // tells whether the key was given.
    EXPECT_TRUE(cfg.bios_thunks.empty());
    EXPECT_TRUE(cfg.bios_config.empty());
    EXPECT_TRUE(cfg.patches.empty());
    // This is derived from `game.exe` in head(); it is not a fixed default.
    EXPECT_EQ(cfg.out_stem, "game");
    EXPECT_FALSE(cfg.offer_vulkan);
    EXPECT_FALSE(cfg.load_charge_batch);
    EXPECT_TRUE(cfg.load_charge_batch_funcs.empty());
    EXPECT_EQ(cfg.vsync_query_func, 0u);
    EXPECT_TRUE(cfg.vsync_query_event_horizon_sites.empty());
}

TEST_F(GameConfigTest, ProgramTableStandsInForGame) {
    std::string text = head();
    // The header is the first thing in head(), so replacing from position 0 renames the table and
    // leaves its keys alone.
    text.replace(0, std::strlen("[game]"), "[program]");
    EXPECT_EQ(load_game_config(write_game(text)).name, "Test Game");
    // With both, only [game] is read.
    EXPECT_EQ(load_game_config(write_game(head() + "[program]\nname = \"Other\"\n")).name, "Test Game");
}

TEST_F(GameConfigTest, DiscsArrayWinsOverDisc) {
    std::string text = head();
    // Inserting before the [recompiler] header keeps the new keys inside [game]; appended at the
    // end they would belong to [recompiler].
    text.insert(text.find("[recompiler]"), "disc = \"a.cue\"\ndiscs = [\"b.cue\"]\n");
    EXPECT_EQ(load_game_config(write_game(text)).discs, (std::vector<fs::path>{dir() / "b.cue"}));
    text = head();
    text.insert(text.find("[recompiler]"), "disc = \"a.cue\"\n");
    EXPECT_EQ(load_game_config(write_game(text)).discs, (std::vector<fs::path>{dir() / "a.cue"}));
}

TEST_F(GameConfigTest, RelativePathsResolveAgainstTheProjectRoot) {
    // The marker sits three levels above game.toml.
    const fs::path deep = dir() / "a" / "b" / "c";
    // The fixture's SetUp puts .gitignore in dir() and these folders get none, so the search for
    // the root has to climb from c past b and a.
    fs::create_directories(deep);
    write_text(deep / "game.toml", head());
    const GameConfig cfg = load_game_config(deep / "game.toml");
    EXPECT_EQ(cfg.project_root, dir());
    // Paths are relative to the root that was found, not to the folder that holds game.toml;
    // otherwise this would end in a/b/c/game.exe.
    EXPECT_EQ(cfg.exe_path, dir() / "game.exe");
    EXPECT_EQ(cfg.seeds, dir() / "seeds.txt");
}

// Only .exe and .bin are removed, in upper, lower or mixed case, so `main.elf` stays whole. Both
// slash and backslash end the folder part: `dir\x.exe` gives `x`. A path that ends in a slash, or
// a name that is nothing but `.bin`, gives an empty stem.
TEST_F(GameConfigTest, OutStemDerivation) {
    struct Case {
        const char *exe;
        const char *stem;
    } cases[] = {{"SLUS_012.EXE", "SLUS_012"},
                 {"dir/main.Bin", "main"},
                 {"main.elf", "main.elf"},
                 {".bin", ""},
                 {"dir\\x.exe", "x"},
                 {"dir/", ""},
                 {"abc", "abc"}};
    for (const Case &c : cases) {
        std::string text = head();
        // The value goes into a single-quoted TOML string, where a backslash is plain text; in
        // double quotes the `\x` of one case would be read as an escape.
        text.replace(text.find("\"game.exe\""), std::strlen("\"game.exe\""), std::string("'") + c.exe + "'");
        EXPECT_EQ(load_game_config(write_game(text)).out_stem, c.stem) << c.exe;
    }
    // An explicitly empty stem is kept and is not replaced by the derived `game`.
    EXPECT_EQ(load("out_stem = \"\"\n").out_stem, "");
}

TEST_F(GameConfigTest, LoadChargeBatchFuncs) {
    // Without load_charge_batch the hot functions are not copied into the batch list.
    EXPECT_TRUE(load("hot_funcs = [\"1\", \"2\"]\n").load_charge_batch_funcs.empty());
    // With the switch on, an empty list counts as not given, so hot_funcs fills it.
    EXPECT_EQ(
        load("hot_funcs = [\"1\"]\nload_charge_batch = true\nload_charge_batch_funcs = []\n").load_charge_batch_funcs,
        (std::vector<uint32_t>{1}));
    // A list given by itself is kept even with the switch off, and duplicates stay.
    EXPECT_EQ(load("load_charge_batch_funcs = [\"5\", \"5\"]\n").load_charge_batch_funcs,
              (std::vector<uint32_t>{5, 5}));
}

TEST_F(GameConfigTest, NetplayViewportRules) {
    // An empty viewport is accepted and means none is set, which is why an aspect next to it is
    // refused in the message table below.
    EXPECT_EQ(load("[netplay]\nlocal_viewport = \"\"\n").local_viewport, "");
    const GameConfig cfg = load("[netplay]\nlocal_viewport = \"VERTICAL_SPLIT\"\nlocal_viewport_aspect = \"16:9\"\n");
    EXPECT_EQ(cfg.local_viewport_aspect, "16:9");
    EXPECT_FALSE(load("").has_required_leadout_lba);
}

TEST_F(GameConfigTest, VsyncQueryNeedsAllFiveOrNone) {
    // Without the five keys the horizon lists are not even read.
    const GameConfig cfg = load("[load_accel.vsync_query]\nevent_horizon_sites = [\"zz\"]\n");
    // `zz` is not hex, so reading the list would have thrown; that the load succeeds shows the
    // list was skipped.
    EXPECT_TRUE(cfg.vsync_query_event_horizon_sites.empty());
    EXPECT_EQ(load("[load_accel]\nx = 1\n").vsync_query_func, 0u);
}

// Own faults of the loader: each gives its exact message.
TEST_F(GameConfigTest, BrokenFilesGiveTheirMessages) {
    const std::string p = path_text();
    // These cases need [game] tables with keys missing or broken, which head() cannot give because
    // it sets all the layout keys.
    auto game_with = [](const std::string &game_keys) {
        return "[game]\nname = \"G\"\n" + game_keys + "[recompiler]\nseeds = \"s\"\n";
    };
    // entry_pc and stack_base are left out because they have fallbacks when the executable cannot
    // be read; load_address and text_size have none and must be given.
    const std::string layout = "load_address = \"80010000\"\ntext_size = \"1000\"\n";
    // Each row holds one file and the message it must give. `100000000` is 2^32, one more than 32
    // bits hold, and is refused like text that is no number, while `8001zz` starts with valid
    // digits and fails on what follows them. The alias row uses 0x80012340 and 0x00012340, which
    // differ only in the segment bits and so name the same physical address.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"x = 1\n", p + ": missing [game] (or [program]) block"},
        {"[game]\nname = \"G\"\n", p + ": [game] missing 'exe' or 'rom' field"},
        {game_with("exe = \"missing.exe\"\ntext_size = \"1000\"\n"),
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {game_with("exe = \"missing.exe\"\nload_address = \"80010000\"\n"),
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {game_with("exe = \"e\"\nload_address = \"zz\"\ntext_size = \"1000\"\n"),
         "config field 'game.load_address': expected hex string, got 'zz' (stoul)"},
        {game_with("exe = \"e\"\nload_address = \"100000000\"\ntext_size = \"1000\"\n"),
         "config field 'game.load_address': expected hex string, got '100000000' (stoul)"},
        {game_with("exe = \"e\"\nload_address = \"8001zz\"\ntext_size = \"1000\"\n"),
         "config field 'game.load_address': expected hex string, got '8001zz' (trailing characters)"},
        {game_with("exe = \"e\"\n" + layout + "disc_crc = \"xyz\"\n"),
         "config field 'game.disc_crc': expected hex string, got 'xyz' (stoul)"},
        {"[game]\nname = \"G\"\nexe = \"e\"\n" + layout, p + ": missing [recompiler] block"},
        {"[game]\nname = \"G\"\nexe = \"e\"\n" + layout + "[recompiler]\n", p + ": [recompiler] missing 'seeds' field"},
        {head() + "discovery = \"Reachable\"\n", p + ": [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {head() + "[[recompiler.patch]]\nid = \"\"\naddress = \"0\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "recompiler.patch.id must not be empty"},
        // The values are read before the checks: bad hex wins over the empty id.
        {head() + "[[recompiler.patch]]\nid = \"\"\naddress = \"q\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "config field 'recompiler.patch.address': expected hex string, got 'q' (stoul)"},
        {head() + "[[recompiler.patch]]\nid = \"a\"\naddress = \"80012342\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         p + ": recompiler patch 'a' address 0x80012342 is not instruction-aligned"},
        {head() + "[[recompiler.patch]]\nid = \"a\"\naddress = \"0\"\nexpected = \"0\"\nreplacement = \"0\"\n"
                  "[[recompiler.patch]]\nid = \"a\"\naddress = \"4\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         p + ": duplicate [[recompiler.patch]] id 'a'"},
        {head() + "[[recompiler.patch]]\nid = \"a\"\naddress = \"80012340\"\nexpected = \"0\"\nreplacement = \"0\"\n"
                  "[[recompiler.patch]]\nid = \"b\"\naddress = \"00012340\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         p + ": duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
        {head() + "hot_funcs = [\"g\"]\n", "config field 'recompiler.hot_funcs': expected hex string, got 'g' (stoul)"},
        {head() + "[netplay]\nlocal_viewport = \"Horizontal\"\n",
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {head() + "[netplay]\nlocal_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '4:3'"},
        {head() + "[netplay]\nlocal_viewport_aspect = \"16:9\"\n",
         "[netplay] local_viewport_aspect requires local_viewport"},
        {head() + "[netplay]\nlocal_viewport = \"\"\nlocal_viewport_aspect = \"16:9\"\n",
         "[netplay] local_viewport_aspect requires local_viewport"},
        {head() + "[data_shards]\nfuncs = [\"-\"]\n",
         "config field 'data_shards.funcs': expected hex string, got '-' (stoul)"},
        {head() + "[load_accel.vsync_query]\nfunc = \"1\"\n",
         p + ": [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
             "timer1_cache_addr must be set together"},
        {head() + "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\n"
                  "timer1_ptr_addr = \"4\"\ntimer1_cache_addr = \"x5\"\n",
         "config field 'load_accel.vsync_query.timer1_cache_addr': expected hex string, got 'x5' (stoul)"},
        {head() + "x = [1,\n", "TOML syntax error in " + p + ": "},
    };
    for (const Case &c : cases) {
        // load_error returns `(loaded)` when nothing is thrown, so a file that loads by mistake
        // fails the comparison instead of passing unnoticed.
        const std::string got = load_error(c.text);
        // A message that ends in a space is a prefix: what follows comes from the TOML library and
        // is not pinned. No message may be empty, since back() needs at least one character.
        if (c.message.back() == ' ')
            EXPECT_EQ(got.rfind(c.message, 0), 0u) << got;  // the library's text follows
        else
            EXPECT_EQ(got, c.message) << c.text;
    }
}

TEST_F(GameConfigTest, MissingFileAndLibraryErrors) {
    try {
        // No game.toml has been written yet in this test, so this call has to stay before the
        // first write_game.
        load_game_config(dir() / "game.toml");
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + path_text());
    }
    // Wrong TOML types and missing required keys are the library's own errors.
    EXPECT_THROW(load_game_config(write_game("[game]\nexe = \"e\"\n")), std::out_of_range);
    std::string text = head();
    // Without its quotes the value is a TOML integer. Hex fields must be strings, so even a number
    // with the right value is a type error.
    text.replace(text.find("\"80010000\""), std::strlen("\"80010000\""), "0x80010000");
    EXPECT_THROW(load_game_config(write_game(text)), toml::type_error);
    EXPECT_THROW(load("strict = \"yes\"\n"), toml::type_error);
    // The patch lacks replacement, which has no default.
    EXPECT_THROW(load("[[recompiler.patch]]\nid = \"a\"\naddress = \"0\"\nexpected = \"0\"\n"), std::out_of_range);
    EXPECT_THROW(load("[netplay]\nrequired_tracks = \"3\"\n"), toml::type_error);
    // A directory at the path is an entry, but not a readable file.
    fs::remove(dir() / "game.toml");
    // The file has to be removed first, because a directory cannot be created over it.
    fs::create_directory(dir() / "game.toml");
    EXPECT_THROW(load_game_config(dir() / "game.toml"), std::runtime_error);
}

// Leading spaces, a sign and a 0x prefix in either case are accepted, and a negative number wraps
// around, so -1 gives 0xFFFFFFFF.
TEST(ParseHexTest, Forms) {
    EXPECT_EQ(parse_hex("80010000", "f"), 0x80010000u);
    EXPECT_EQ(parse_hex("0x80010000", "f"), 0x80010000u);
    EXPECT_EQ(parse_hex("0XaBc", "f"), 0xABCu);
    EXPECT_EQ(parse_hex("  ff", "f"), 0xFFu);
    EXPECT_EQ(parse_hex("-1", "f"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_hex("+10", "f"), 0x10u);
    EXPECT_EQ(parse_hex("FFFFFFFF", "f"), 0xFFFFFFFFu);
    // The whole string must be used up: `12 ` fails on its trailing space although leading spaces
    // pass. A bare prefix or sign has no digits, and `100000000` does not fit 32 bits.
    for (const char *bad : {"", "zz", "0x", "100000000", "-", "8001zz", "12 ", "0x1g", "--1"})
        EXPECT_THROW(parse_hex(bad, "f"), std::runtime_error) << bad;
}

}  // namespace
}  // namespace psx_test
