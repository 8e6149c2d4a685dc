/*
 * Checks how a TOML profile becomes a BiosProfile and how a BIOS ROM file is found when the named
 * one is absent. The profile tests write their text to profiles/bios.toml below a temporary
 * project root, load it with load_bios_config and compare fields or error messages. The shared
 * kImage and kRecompiler fragments together form a minimal valid profile, and the fault cases are
 * made by leaving out or adding a piece. The last test calls bios_model_token and resolve_bios_rom
 * directly on files it creates, and their order matters because each new file can change the
 * match.
 */
#include <gtest/gtest.h>

#include <toml.hpp>

#include "config/game/bios_profile.h"
#include "config/game/bios_rom.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

namespace psx_test {
namespace {

class BiosProfileTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The marker makes dir() the project root. Relative paths in the profile are resolved
        // against that root, not against the profiles folder.
        write_text(dir() / ".git", "");
    }
    // Each call overwrites the same file, so only the latest text can be loaded.
    fs::path write_profile(const std::string &text) {
        fs::create_directories(dir() / "profiles");
        write_text(dir() / "profiles" / "bios.toml", text);
        return dir() / "profiles" / "bios.toml";
    }
    // Gives the error text, or "(loaded)" when nothing was thrown, so an unexpected success shows
    // up as a plain mismatch. Only std::runtime_error is caught; std::out_of_range, for one,
    // passes through to the caller.
    std::string error_of(const std::string &text) {
        try {
            load_bios_config(write_profile(text));
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return "(loaded)";
    }
    std::string path_text() const { return (dir() / "profiles" / "bios.toml").string(); }
};

// The text must start with "[program]", since one test swaps the seven letters after the bracket
// for "game". It leaves out entry_pc and the image table, so their defaults apply.
const char *kImage =
    "[program]\nname = \"OpenBIOS\"\nrom = \"bios/SCPH1001.BIN\"\n"
    "load_address = \"BFC00000\"\ntext_size = \"80000\"\n";
const char *kRecompiler = "[recompiler]\nseeds = \"bios/seeds.txt\"\n";

// Optional keys such as entry_pc, out_dir, out_stem and strict get values other than their
// defaults, so a key that is not read makes the test fail. Addresses appear with and without 0x,
// and both forms are hexadecimal, while table_count and index_reg are plain integers. The [game]
// table is there to show that [program] wins.
TEST_F(BiosProfileTest, FullProfileLoads) {
    const BiosProfile p = load_bios_config(write_profile(R"(
[program]
name = "OpenBIOS"
id = "openbios"
rom = "bios/openbios.bin"
load_address = "0xBFC00000"
entry_pc = "BFC00100"
text_size = "80000"
[program.image]
sha256 = "ab12"
redistributable = true

[game]
name = "ignored"

[recompiler]
seeds = "bios/seeds.txt"
out_dir = "gen/bios"
strict = false
out_stem = "ob"

[[recompiler.bios_vectors]]
ram_addr = "A0"
index_reg = 9
table_rom_addr = "BFC10000"
table_count = 192

[[recompiler.bios_vectors]]
ram_addr = "B0"
index_reg = 9
table_rom_addr = "BFC10300"
table_count = 94
table_ram_addr = "874"

[[recompiler.bios_aliases]]
ram_addr = "80001000"
target_key = "BFC01000"

[recompiler.address_model]
normalize_mask = "0x1fffffff"
[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "BFC10000"
rom_hi = "BFC18000"
ram_lo = "500"
runtime_base = "80000500"
dispatch_key = "ram"
kernel_bless = true

[[recompiler.install_slots]]
ram_addr = "80000080"

[recompiler.runtime_exports]
shell_entry_phys = "30000"
deliver_event_ret = "BFC04000"
)"));
    EXPECT_EQ(p.profile_path, dir() / "profiles" / "bios.toml");
    // The root is the folder with the marker, one level above the profile's own.
    EXPECT_EQ(p.project_root, dir());
    EXPECT_EQ(p.name, "OpenBIOS");
    EXPECT_EQ(p.id, "openbios");
    EXPECT_EQ(p.rom_path, dir() / "bios/openbios.bin");  // missing, no token match: as written
    EXPECT_EQ(p.load_address, 0xBFC00000u);
    EXPECT_EQ(p.entry_pc, 0xBFC00100u);
    EXPECT_EQ(p.text_size, 0x80000u);
    EXPECT_EQ(p.image_sha256, "ab12");
    EXPECT_TRUE(p.redistributable);
    EXPECT_EQ(p.seeds, dir() / "bios/seeds.txt");
    EXPECT_EQ(p.out_dir, dir() / "gen/bios");
    EXPECT_FALSE(p.strict);
    EXPECT_EQ(p.out_stem, "ob");
    ASSERT_EQ(p.vectors.size(), 2u);
    EXPECT_EQ(p.vectors[0].table_count, 192u);
    // A vector without table_ram_addr reads as 0; the second one shows that the key is taken when
    // present.
    EXPECT_EQ(p.vectors[0].table_ram_addr, 0u);
    EXPECT_EQ(p.vectors[1].table_ram_addr, 0x874u);
    ASSERT_EQ(p.aliases.size(), 1u);
    EXPECT_EQ(p.aliases[0].target_key, 0xBFC01000u);
    ASSERT_EQ(p.copies.size(), 1u);
    // dispatch_key is stored as a flag: "ram" gives true.
    EXPECT_TRUE(p.copies[0].dispatch_ram);
    EXPECT_TRUE(p.copies[0].kernel_bless);
    EXPECT_EQ(p.copies[0].runtime_base, 0x80000500u);
    EXPECT_EQ(p.install_slots, (std::vector<uint32_t>{0x80000080}));
    EXPECT_EQ(p.shell_entry_phys, 0x30000u);
    EXPECT_EQ(p.deliver_event_ret, 0xBFC04000u);
}

TEST_F(BiosProfileTest, DefaultsAndGameTableFallback) {
    std::string image = kImage;
    image.replace(1, 7, "game");  // [game] instead of [program]
    // An explicit empty copy list is accepted and means the same as having no copies.
    const BiosProfile p =
        load_bios_config(write_profile(image + kRecompiler + "[recompiler.address_model]\ncopy = []\n"));
    // Without entry_pc, execution starts at the load address.
    EXPECT_EQ(p.entry_pc, p.load_address);
    // The output stem falls back to the ROM's file name without its extension, here from
    // bios/SCPH1001.BIN.
    EXPECT_EQ(p.out_stem, "SCPH1001");
    EXPECT_TRUE(p.strict);
    EXPECT_EQ(p.out_dir, dir() / "generated");
    EXPECT_TRUE(p.copies.empty());
    EXPECT_EQ(p.shell_entry_phys, 0u);
}

TEST_F(BiosProfileTest, RomFoundByModelToken) {
    // The profile names bios/SCPH1001.BIN, which is never created, so the loader has to search by
    // the token SCPH1001. At first only the nested bios/bios folder has a match; the second file
    // then appears in bios itself and must take over. Creating both at once would leave the nested
    // search untested.
    fs::create_directories(dir() / "bios" / "bios");
    write_text(dir() / "bios" / "bios" / "retail-scph1001.rom", "x");
    EXPECT_EQ(load_bios_config(write_profile(std::string(kImage) + kRecompiler)).rom_path,
              dir() / "bios" / "bios" / "retail-scph1001.rom");
    write_text(dir() / "bios" / "dump-Scph1001.bin", "x");  // the path's own folder is searched first
    EXPECT_EQ(load_bios_config(write_profile(std::string(kImage) + kRecompiler)).rom_path,
              dir() / "bios" / "dump-Scph1001.bin");
}

TEST_F(BiosProfileTest, FaultsGiveTheirMessages) {
    const std::string p = path_text();
    // Copied to std::string so that + can join them with literals and with each other.
    const std::string image = kImage, rec = kRecompiler;
    // Apart from the syntax error, each text is complete except for the fault it tests, so no
    // other check can fire first. A message that ends in a space is only the beginning of the
    // expected text.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"[runtime]\nx = 1\n" + image + rec,
         p + ": a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. Runtime "
             "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
             "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
             "kernel-call HLE tier.)"},
        {rec, p + ": missing [program] (or [game]) block"},
        {"[program]\nname = \"x\"\n" + rec, p + ": [program] missing 'rom' or 'exe' field"},
        {image, p + ": missing [recompiler] block"},
        {image + "[recompiler]\n", p + ": [recompiler] missing 'seeds' field"},
        {image + rec + "[recompiler.address_model]\nnormalize_mask = \"FFFFFFFF\"\n",
         p + ": address_model.normalize_mask must be 0x1FFFFFFF"},
        {image + rec +
             "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"0\"\nram_lo = \"0\"\n"
             "runtime_base = \"0\"\ndispatch_key = \"RAM\"\n",
         p + ": address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {image + rec + "[[recompiler.bios_aliases]]\nram_addr = \"x\"\ntarget_key = \"0\"\n",
         "config field 'bios_aliases.ram_addr': expected hex string, got 'x' (stoul)"},
        {image + rec + "[[recompiler.install_slots]]\nram_addr = \"?\"\n",
         "config field 'install_slots.ram_addr': expected hex string, got '?' (stoul)"},
        {image + rec + "[recompiler.runtime_exports]\nshell_entry_phys = \"z\"\n",
         "config field 'runtime_exports.shell_entry_phys': expected hex string, got 'z' (stoul)"},
        {"[program\n", "TOML syntax error in " + p + ": "},
    };
    for (const Case &c : cases) {
        const std::string got = error_of(c.text);
        // The parser's own description follows the prefix, so only the start is compared; rfind
        // with position 0 matches nowhere else.
        if (c.message.back() == ' ')
            EXPECT_EQ(got.rfind(c.message, 0), 0u) << got;
        else
            EXPECT_EQ(got, c.message) << c.text;
    }
    // The address and size keys are absent here. That surfaces as std::out_of_range, which is not
    // a std::runtime_error, so error_of cannot be used.
    EXPECT_THROW(load_bios_config(write_profile("[program]\nname = \"x\"\nrom = \"r\"\n" + rec)), std::out_of_range);
    // index_reg is a quoted "9" where an integer is needed; the text is not converted.
    EXPECT_THROW(load_bios_config(write_profile(image + rec +
                                                "[[recompiler.bios_vectors]]\nram_addr = \"0\"\n"
                                                "index_reg = \"9\"\n")),
                 toml::type_error);
    try {
        load_bios_config(dir() / "nowhere.toml");
        // Reached only if the load did not throw.
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + (dir() / "nowhere.toml").string());
    }
}

class BiosRomTest : public TempDirTest {};

TEST_F(BiosRomTest, ModelTokenAndResolution) {
    // The token is the part of the file stem after the last hyphen, in upper case. Without a
    // hyphen it is the whole stem, and "a-b-c.rom" gives just C.
    EXPECT_EQ(bios_model_token("bios/openbios-scph1001.bin"), "SCPH1001");
    EXPECT_EQ(bios_model_token("scph5501.bin"), "SCPH5501");
    EXPECT_EQ(bios_model_token("a-b-c.rom"), "C");
    // An empty path stays empty and starts no search.
    EXPECT_EQ(resolve_bios_rom(""), fs::path());
    write_text(dir() / "chosen-scph1001.bin", "x");
    EXPECT_EQ(resolve_bios_rom(dir() / "chosen-scph1001.bin"), dir() / "chosen-scph1001.bin");  // exists
    // Not there: same token, .bin or .rom in any case, name order; a directory never counts.
    fs::create_directory(dir() / "z-SCPH5501.bin");
    // The wanted name has the token SCPH5501. The a- file drops out because of its extension, and
    // b- sorts before c-, so b-scph5501.ROM is the answer although its extension differs from the
    // one asked for.
    write_text(dir() / "b-scph5501.ROM", "x");
    write_text(dir() / "c-scph5501.bin", "x");
    write_text(dir() / "a-scph5501.txt", "x");
    EXPECT_EQ(resolve_bios_rom(dir() / "wanted-scph5501.bin"), dir() / "b-scph5501.ROM");
    // No file beside the wanted one has the token SCPH7001, so the search moves on to the bios
    // folder below it.
    fs::create_directory(dir() / "bios");
    write_text(dir() / "bios" / "SCPH7001.bin", "x");
    EXPECT_EQ(resolve_bios_rom(dir() / "retail-scph7001.bin"), dir() / "bios" / "SCPH7001.bin");
    // With no match the wanted path comes back unchanged, not empty, so a result does not prove
    // that the file exists.
    EXPECT_EQ(resolve_bios_rom(dir() / "nothing-scph9999.bin"), dir() / "nothing-scph9999.bin");
}

}  // namespace
}  // namespace psx_test
