// The small rules of the boot: disc speed words, the SYSTEM.CNF boot line,
// the BIOS high-level plan, device texts of the pad ports, the automatic
// netplay input player and the disc mount notice.
#include <gtest/gtest.h>

#include <string>

#include "devices/pads/pad_player.h"
#include "frontend/boot/boot_disc.h"
#include "frontend/boot/session_services.h"
#include "frontend/boot/text_image_guard.h"
#include "runtime/bios_hle/bios_hle.h"

namespace {

TEST(BootRules, DiscSpeedWords) {
    EXPECT_EQ(disc_speed_divisor(std::nullopt), 1);
    EXPECT_EQ(disc_speed_divisor(std::string("instant")), 0);
    EXPECT_EQ(disc_speed_divisor(std::string("4x")), 4);
    EXPECT_EQ(disc_speed_divisor(std::string("2x")), 2);
    EXPECT_EQ(disc_speed_divisor(std::string("1x")), 1);
    EXPECT_EQ(disc_speed_divisor(std::string("Instant")), 1);  // the words are exact
}

TEST(BootRules, SystemCnfBootName) {
    struct Case {
        const char *cnf, *name;
    } cases[] = {
        {"BOOT = cdrom:\\PSXT_001.01;1\r\nTCB = 4\r\n", "PSXT_001.01"},
        {"boot=CDROM:\\\\/SLUS_123.45;1", "SLUS_123.45"},  // any case, every leading slash skipped
        {"BOOT = cdrom:\\DATA\\MAIN.EXE;1", "MAIN.EXE"},   // folders dropped
        {"BOOT = cdrom:Main.Exe\n", "Main.Exe"},           // case kept
        {"BOOT = cdrom:A B", "A"},
        {"BOOT = cdrom:\t", ""},
        {"TCB = 4\n", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(system_cnf_boot_name(c.cnf), c.name) << c.cnf;
    // At most 65 characters of the path are taken.
    EXPECT_EQ(system_cnf_boot_name("cdrom:" + std::string(80, 'X')), std::string(65, 'X'));
}

TEST(BootRules, BiosHlePlan) {
    // want, keep intro, fast boot, event anchor, shell anchor, game -> tier, skip, tier n/a, skip n/a
    struct Case {
        uint32_t req[6], plan[4];
    } cases[] = {
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},  // keeping the intro: no skip
        {{1, 0, 0, 0, 0, 1}, {0, 0, 1, 1}},  // no anchors: both unavailable
        {{0, 0, 1, 0, 1, 1}, {0, 1, 0, 0}},  // fast boot without HLE still skips the shell
        {{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}},
        {{1, 0, 0, 1, 1, 0}, {1, 0, 0, 0}},  // no game described: the skip is not considered further
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        uint32_t plan[4] = {9, 9, 9, 9};
        psx_bios_hle_plan(c.req, plan);
        for (int i = 0; i < 4; i++) EXPECT_EQ(plan[i], c.plan[i]) << "word " << i << " of case " << (&c - cases);
    }
}

TEST(BootRules, PortDeviceTexts) {
    struct Case {
        const char *text;
        int source;
        const char *name;
    } cases[] = {
        {"  Keyboard ", kPlayerSourceKeyboard, ""},
        {"", kPlayerSourceNone, ""},
        {" NONE", kPlayerSourceNone, ""},
        {"Auto", kPlayerSourceGamepad, ""},
        {"gamepad", kPlayerSourceGamepad, ""},
        {"Controller ", kPlayerSourceGamepad, ""},
        {"  DualSense Wireless Controller ", kPlayerSourceGamepad, "DualSense Wireless Controller"},
    };
    for (const Case &c : cases) {
        PlayerInput p;
        std::snprintf(p.device_name, sizeof p.device_name, "stale");
        player_input_set_device(p, c.text);
        EXPECT_EQ(p.source, c.source) << c.text;
        EXPECT_STREQ(p.device_name, c.name) << c.text;
    }
    PlayerInput p;
    player_input_set_device(p, std::string(60, 'P').c_str());
    EXPECT_EQ(std::string(p.device_name), std::string(39, 'P'));
}

TEST(BootRules, AutomaticNetplayInputPlayer) {
    const int none = kPlayerSourceNone, kb = kPlayerSourceKeyboard, pad = kPlayerSourceGamepad;
    struct Case {
        int sources[4], slot, port;
    } cases[] = {
        {{kb, pad, none, none}, 1, 0},    // port 0 has a source
        {{none, pad, pad, none}, 2, 2},   // the slot's own port
        {{none, none, none, pad}, 1, 3},  // the only port with a source
        {{none, pad, pad, none}, 0, 0},   // two candidates, none the slot's: port 0
        {{none, none, none, none}, 5, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(netplay_auto_input_player(c.sources, c.slot), c.port) << "case " << (&c - cases);
}

TEST(BootRules, MountFailureNotice) {
    const std::string tail =
        "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin directly "
        "also works.";
    const std::string head =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so "
        "the game would boot with an empty drive.\n\nSelected:\n/d/game.cue";
    EXPECT_EQ(disc_mount_failure_text("/d/game.cue", "/d/game.cue", ""), head + tail);
    EXPECT_EQ(disc_mount_failure_text("/d/game.cue", "/d/game.bin", "Track 2 is missing."),
              head + "\nMounted as:\n/d/game.bin\n\nTrack 2 is missing." + tail);
}

}  // namespace
