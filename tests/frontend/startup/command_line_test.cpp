// The command line: path values split by the shell, positional BIOS, options
// that are ignored, and PSX_HEADLESS.
#include <string>

#include "tests/frontend/startup_fixture.h"

namespace psx_test {
namespace {

using CommandLineTest = StartupTest;

// Feeds argument lists to the parser and checks the CommandLine it returns; netplay options land
// in the fixture's net_ instead. The path tests create real files first, because whether split
// words are joined depends on what exists on disk. The environment comes in at two points:
// PSX_HEADLESS is applied to the parsed result afterwards, while netplay variables fill the
// configuration before parsing, so that command-line options override them.
TEST_F(CommandLineTest, PathValuesSplitByTheShellAreJoinedBack) {
    std::filesystem::create_directories(dir() / "My Games");
    write_text(dir() / "My Games" / "bios.bin", "");
    write_text(dir() / "a.cue", "");
    write_text(dir() / "x.bin", "");
    // Only the folder "My Games" exists, not "My". The first word alone therefore names nothing,
    // and joining it with the next one finds the file.
    const std::string my = (dir() / "My").string();
    struct Case {
        std::vector<std::string> args;
        std::string bios, disc;
        std::string game;  // "" when not given
    } cases[] = {
        // The shell split "My Games/bios.bin"; --game is parsed next.
        {{"--bios", my, "Games/bios.bin", "--game", "x"}, my + " Games/bios.bin", "", "x"},
        // a.cue exists, "a.cue extra" does not: extra is the positional BIOS.
        {{"--disc", (dir() / "a.cue").string(), "extra"}, "extra", (dir() / "a.cue").string(), ""},
        // Nothing exists: the bare next argument.
        {{"--bios", "missing.bin", "more"}, "missing.bin", "", ""},
    };
    for (const Case &c : cases) {
        net_ = {};
        const CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.bios_path, c.bios);
        EXPECT_TRUE(cl.bios_chosen);
        EXPECT_EQ(cl.disc_path.value_or(DiscPath()).string(), c.disc);
        // value_or turns an option that was not given into "", which is how the table writes it;
        // the disc check does the same.
        EXPECT_EQ(cl.game_path.value_or(""), c.game);
    }
}

TEST_F(CommandLineTest, PositionalAfterTheBiosIsReportedAndIgnored) {
    write_text(dir() / "x.bin", "");
    // In the second case x.bin exists, so y.bin is not joined to it. The BIOS is already chosen by
    // then, which leaves y.bin as a surplus argument.
    struct Case {
        std::vector<std::string> args;
        std::string bios, ignored;
    } cases[] = {
        {{"first.bin", "second.bin"}, "first.bin", "second.bin"},
        {{"--bios", (dir() / "x.bin").string(), "y.bin"}, (dir() / "x.bin").string(), "y.bin"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        const CommandLine cl = parse(c.args);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cl.bios_path, c.bios);
        EXPECT_EQ(err, "psxtovrel: ignoring unexpected positional argument after BIOS selection: " + c.ignored + "\n");
    }
}

TEST_F(CommandLineTest, UnknownOptionsAndValueOptionsWithoutValueAreIgnored) {
    testing::internal::CaptureStderr();
    const CommandLine cl =
        parse({"--help", "-h", "--fullscreen", "--renderer", "dx12", "--debug-port", "4000", "bios.bin", "--disc"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cl.bios_path, "bios.bin");     // 4000 was consumed by --debug-port, dx12 by --renderer
    EXPECT_EQ(cl.renderer_override, -1);     // an unknown renderer word leaves the configuration files
    EXPECT_FALSE(cl.disc_path.has_value());  // --disc as the last argument is not applied
    EXPECT_FALSE(cl.launcher_forced || cl.launcher_suppressed || cl.headless);
}

TEST_F(CommandLineTest, SwitchesRendererTitleAndNetplay) {
    // 100 characters is deliberately more than the bind field keeps: the check below expects the
    // first 63, so a long address is cut and stays terminated.
    const std::string long_bind(100, 'b');
    const CommandLine cl =
        parse({"--renderer", "vulkan", "--window-title", "My Title", "--launcher", "--no-launcher", "--net-bind",
               long_bind, "--net-slot", "1", "--net-session-id", "4000000000", "--net-peer", "10.0.0.2:7777"});
    EXPECT_EQ(cl.renderer_override, 2);
    EXPECT_EQ(cl.window_title.value_or(""), "My Title");
    // Both switches are recorded even when they contradict each other; parsing does not decide
    // which one wins.
    EXPECT_TRUE(cl.launcher_forced);
    EXPECT_TRUE(cl.launcher_suppressed);
    EXPECT_EQ(std::string(net_.bind), long_bind.substr(0, 63));
    EXPECT_EQ(std::string(net_.peer), "10.0.0.2:7777");
    EXPECT_EQ(net_.local_slot, 1);
    // 4000000000 is above the int32 maximum of 2147483647, so the id has to be read as unsigned.
    EXPECT_EQ(net_.session_id, 4000000000u);
    EXPECT_EQ(net_.enabled, 1);
    // Without a BIOS argument the default path is filled in, and bios_chosen stays false to tell
    // it from a choice by the user.
    EXPECT_FALSE(cl.bios_chosen);
    EXPECT_EQ(cl.bios_path, "bios/SCPH1001.BIN");
}

TEST_F(CommandLineTest, HeadlessFromTheOptionOrTheEnvironment) {
    EXPECT_TRUE(parse({"--headless"}).headless);
    EXPECT_TRUE(parse({"--headless"}).launcher_suppressed);
    // Only "0" and an empty value leave headless off among these; "yes" counts as on just like
    // "1". Headless also suppresses the launcher, as the option does.
    struct Case {
        const char *value;
        bool headless;
    } cases[] = {{"0", false}, {"", false}, {"yes", true}, {"1", true}};
    for (const Case &c : cases) {
        env("PSX_HEADLESS", c.value);
        CommandLine cl = parse({});
        command_line_apply_headless_env(cl);
        EXPECT_EQ(cl.headless, c.headless) << c.value;
        EXPECT_EQ(cl.launcher_suppressed, c.headless) << c.value;
    }
}

TEST_F(CommandLineTest, NetplayDefaultsThenEnvironmentThenCommandLine) {
    env("PSX_NETPLAY", "1");
    env("PSX_NET_BIND", "1.2.3.4:9");
    env("PSX_NET_DELAY", "5");
    env("PSX_NET_MODE", "rb");
    PsxNetplayConfig net;
    psx_netplay_config_defaults(&net);
    EXPECT_EQ(std::string(net.bind), "0.0.0.0:7777");
    EXPECT_EQ(net.slot_count, 2);
    EXPECT_EQ(net.input_player, -1);
    psx_netplay_apply_env(&net);
    // parse builds on what net_ already holds, so the environment's values must be copied in
    // first. The delay of 5 is then replaced by 7, while the bind address, mode and enabled flag
    // survive.
    net_ = net;
    parse({"--net-delay", "7"});
    EXPECT_EQ(net_.enabled, 1);
    EXPECT_EQ(std::string(net_.bind), "1.2.3.4:9");
    EXPECT_EQ(net_.delay, 7);
    EXPECT_EQ(net_.mode, 1);
}

}  // namespace
}  // namespace psx_test
