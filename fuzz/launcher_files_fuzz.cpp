// The launcher's binding stores and its network settings file: the first
// byte picks the file, the rest is its text. Each store loads it, is asked
// what it holds, writes it back through one edit and loads it again: the
// PlayStation keyboard (keybinds.ini) and gamepad (input.ini) stores must
// read back what they wrote; the other consoles' stores and the INI writer
// of config.ini must take any text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/binds/console_binds_stores.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/psx_keybinds_store.h"
#include "launcher/binds/psx_pad_binds_store.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_netplay_settings.h"

namespace {

using KeyTable = uint32_t[kPsxKbPlayers][24][2];

void key_table(const char *path, KeyTable &out) {
    for (int p = 0; p < kPsxKbPlayers; p++)
        for (int i = 0; i < 24; i++)
            for (int slot = 0; slot < 2; slot++) out[p][i][slot] = oxu_psx_binds_get_slot(path, p, i, slot);
}

void psx_keyboard(const char *path) {
    oxu_psx_binds_init(path);
    KeyTable loaded, again;
    key_table(path, loaded);
    oxu_psx_binds_save(path);
    oxu_psx_binds_init(path);
    key_table(path, again);
    FUZZ_REQUIRE(std::memcmp(loaded, again, sizeof loaded) == 0);
}

// Everything the gamepad store tells about its profiles, by GUID (the
// order of the slots is not kept), and the default mapping.
std::vector<std::string> pad_profiles(const char *path) {
    std::vector<std::string> out;
    char label[64];
    std::string global;
    for (int i = 0; i < 24; i++) {
        oxu_psx_pad_binds_label(path, "", i, label, sizeof label);
        global += std::string(label) + ",";
    }
    out.push_back(global);
    for (int k = 0; k < oxu_psx_pad_binds_known_count(path); k++) {
        char guid[48], name[96];
        if (!oxu_psx_pad_binds_known_at(path, k, guid, sizeof guid, name, sizeof name)) break;
        char name_only[96];
        oxu_psx_pad_binds_name(path, guid, name_only, sizeof name_only);
        std::string row = std::string(guid) + "|" + name + "|" + name_only + "|" +
                          std::to_string(oxu_psx_pad_binds_name_is_custom(path, guid)) + "|" +
                          std::to_string(oxu_psx_pad_binds_deadzone(path, guid)) + "|";
        for (int i = 0; i < 24; i++) {
            oxu_psx_pad_binds_label(path, guid, i, label, sizeof label);
            row += std::string(label) + ",";
        }
        out.push_back(row);
    }
    std::sort(out.begin() + 1, out.end());
    return out;
}

void psx_gamepads(const char *path) {
    oxu_psx_pad_binds_init(path);
    // A pad seen again: nothing changes, the file is written.
    char guid[48] = "030000005e0400008e02000014010000";
    oxu_psx_pad_binds_known_at(path, 0, guid, sizeof guid, nullptr, 0);
    oxu_psx_pad_binds_remember(path, guid, nullptr, -1);
    const std::vector<std::string> written = pad_profiles(path);
    oxu_psx_pad_binds_init(path);
    FUZZ_REQUIRE(pad_profiles(path) == written);
}

void nes(const char *path) {
    oxu_nes_binds_init(path);
    int mouse = 0, crosshair = 0;
    oxu_nes_zapper_get(path, &mouse, &crosshair);
    for (int b = 0; b < 8; b++) oxu_nes_binds_get(path, 1, b);
    for (int k = 0; k < 12; k++) oxu_nes_camera_bind_get(path, k);
    oxu_nes_binds_set(path, 0, 3, 44);
    oxu_nes_zapper_set(path, !mouse, crosshair);
    oxu_nes_binds_init(path);
}

void genesis(const char *path) {
    oxu_genesis_binds_init(path);
    int kind = 0, index = 0, direction = 0;
    for (int b = 0; b < 12; b++) oxu_genesis_binds_get_pad(path, 1, b, &kind, &index, &direction);
    oxu_genesis_binds_set_key(path, 0, 2, 44);
    oxu_genesis_binds_set_pad(path, 1, 5, kGenPadAxis, 3, -1);
    oxu_genesis_binds_init(path);
}

void game_boy(const char *path) {
    oxu_gb_binds_init(path);
    oxu_gb_binds_set(path, 4, 44);
    oxu_gb_binds_init(path);
}

void n64(const char *path) {
    oxu_n64_binds_init(path);
    int kind = 0, value = 0;
    char label[64];
    for (int i = 0; i < 18; i++) {
        oxu_n64_binds_get(path, 1, i, 1, &kind, &value);
        oxu_n64_binds_label(kind, value, label, sizeof label);
    }
    oxu_n64_binds_set(path, 0, 7, 1, kN64JoyAxisNeg, 2);
    oxu_n64_binds_init(path);
}

void generic(const char *path) {
    tovrelui_keybinds_init(path);
    tovrelui_keybinds_set_button(2, 5, 44);
    tovrelui_keybinds_save();
    tovrelui_keybinds_init(path);
}

void config_keymap(const char *path) {
    launcher_ini_kv_write_many(path, "KeyMap", {{"Rewind", "F8"}, {"TurboToggle", ""}});
    launcher_ini_kv_write(path, "GamepadMap", "B", "A");
}

void network_settings(const char *path) {
    static LauncherModel model;
    model = LauncherModel{};
    FUZZ_REQUIRE(np_read_network_settings(&model, path));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::freopen("/dev/null", "w", stdout);  // the stores say what they loaded
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    struct Reader {
        const char *file;
        void (*read)(const char *);
    };
    static const Reader kReaders[] = {
        {"keybinds.ini", psx_keyboard}, {"input.ini", psx_gamepads},     {"nes.ini", nes},
        {"settings.ini", genesis},      {"runtime_prefs.ini", game_boy}, {"input.cfg", n64},
        {"keybinds.ini", generic},      {"config.ini", config_keymap},   {"network settings", network_settings},
    };
    const Reader &r = kReaders[data[0] % (sizeof kReaders / sizeof kReaders[0])];
    const std::filesystem::path file = fuzz_write_file(r.file, data + 1, size - 1);
    r.read(file.c_str());
    return 0;
}
