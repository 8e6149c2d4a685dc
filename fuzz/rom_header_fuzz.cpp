// The game file's header and identity: the first byte shapes the file (as
// given, behind an iNES header, or padded to a copier header's size), the rest
// is its contents. The launcher measures it and checks it against the CRC-32,
// SHA-256 and SHA-1 of the contents without the header its rule strips: a
// 16-byte iNES header on a file longer than 16 bytes, else 512 bytes when the
// size modulo 1,024 is 512, else nothing. All three must match.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_hash.h"
#include "launcher/model/launcher_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> file;
    if (data[0] % 3 == 1) file = {'N', 'E', 'S', 0x1A};
    file.insert(file.end(), data + 1, data + size);
    if (data[0] % 3 == 2) file.resize((file.size() + 511) / 1024 * 1024 + 512, 0xFF);
    const std::string path = fuzz_write_file("game.rom", file.data(), file.size()).string();

    size_t skip = 0;
    if (file.size() > 16 && std::memcmp(file.data(), "NES\x1A", 4) == 0)
        skip = 16;
    else if (file.size() % 1024 == 512)
        skip = 512;
    const uint8_t *body = file.data() + skip;
    const size_t body_size = file.size() - skip;
    uint8_t sha256[1][32];
    tovrelui_sha256_compute(body, body_size, sha256[0]);
    uint8_t sha1[20];
    char sha1_hex[41];
    tovrelui_sha1_compute(body, body_size, sha1);
    tovrelui_sha1_hex(sha1, sha1_hex);
    for (char &c : sha1_hex) c = char(std::toupper(static_cast<unsigned char>(c)));  // any case matches
    const char *const sha1_list[] = {"not a digest", sha1_hex};

    static LauncherModel model;
    model = LauncherModel{};
    model.has_expected_crc32 = 1;
    model.expected_crc32 = tovrelui_crc32_compute(body, body_size);
    model.expected_sha256 = sha256;
    model.expected_sha256_count = 1;
    model.expected_sha1 = sha1_list;
    model.expected_sha1_count = 2;
    launcher_model_set_rom(&model, path.c_str());
    const bool measured = !file.empty();
    FUZZ_REQUIRE(model.rom_crc_ok == measured && model.rom_sha256_ok == measured && model.rom_sha1_ok == measured);
    char size_text[48];
    std::snprintf(size_text, sizeof size_text, "%.2f MB (%ld Mbit)", double(file.size()) / 1048576.0,
                  long(file.size() / 131072));
    FUZZ_REQUIRE(std::strcmp(model.rom_size_text, measured ? size_text : "--") == 0);
    FUZZ_REQUIRE(model.disc_selected == -1);
    return 0;
}
