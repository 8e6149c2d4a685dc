// The line-based text files the programs read besides TOML: the first byte
// picks the reader (input.ini, keybinds.ini, config.ini [KeyMap], the per-game
// options file, a pad script), the rest is the file. Every reader keeps its
// promise on any text: keybinds read back as they were written, a pad script
// is either taken or refused with a reason.
#include <cstdio>
#include <cstring>

#include "devices/pads/host_keymap.h"
#include "devices/pads/pad_input_map.h"
#include "devices/pads/psx_keybinds.h"
#include "frontend/settings/game_options_store.h"
#include "fuzz/fuzz_support.h"
#include "tools/psxtovrel_run/pad_script.h"

namespace {

using Table = int[kPsxKeybindPlayers][kPsxKeybindInputs];

void copy_bindings(Table &primary, Table &alternate) {
    for (int p = 0; p < kPsxKeybindPlayers; ++p)
        for (int i = 0; i < kPsxKeybindInputs; ++i) {
            primary[p][i] = psx_keybinds_get_button(p + 1, i);
            alternate[p][i] = psx_keybinds_get_button_alt(p + 1, i);
        }
}

void keybinds(const std::filesystem::path &file) {
    psx_keybinds_init(file.c_str());
    Table primary, alternate;
    copy_bindings(primary, alternate);
    psx_keybinds_save();
    psx_keybinds_init(file.c_str());
    Table primary_again, alternate_again;
    copy_bindings(primary_again, alternate_again);
    FUZZ_REQUIRE(std::memcmp(primary, primary_again, sizeof primary) == 0);
    FUZZ_REQUIRE(std::memcmp(alternate, alternate_again, sizeof alternate) == 0);
}

void game_options(const std::filesystem::path &file) {
    static const uint32_t addrs[] = {0x80010000, 0x80010002};
    static const int sizes[] = {1, 2};
    static const char *const names[] = {"volume", "language"};
    static const int32_t mins[] = {0, 0}, maxs[] = {9, 300};
    game_options_configure(file.c_str(), addrs, sizes, names, mins, maxs, 2);
    char json[1024];
    game_options_debug_json(json, sizeof json);
}

void pad_script(const std::filesystem::path &file) {
    PadScript script;
    std::string error;
    const bool ok = pad_script_load(file.string(), script, error);
    FUZZ_REQUIRE(ok == error.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::freopen("/dev/null", "w", stdout);  // the readers say what they loaded
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t which = data[0] % 5;
    static const char *const names[] = {"input.ini", "keybinds.ini", "config.ini", "options.txt", "pads.txt"};
    std::error_code ec;
    std::filesystem::remove(fuzz_dir() / "keybinds.ini", ec);  // input.ini's reader writes one beside it
    const std::filesystem::path file = fuzz_write_file(names[which], data + 1, size - 1);
    switch (which) {
        case 0: load_input_config_file(file); break;
        case 1: keybinds(file); break;
        case 2: host_keymap_load(file.c_str()); break;
        case 3: game_options(file); break;
        case 4: pad_script(file); break;
    }
    return 0;
}
