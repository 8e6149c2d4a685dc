#pragma once
// The launcher's plain-record contract with the game's front end: the game
// descriptor the front end fills before each launcher run, the host callbacks
// the launcher calls while the user picks files, and their result records.
// Texts in the result records are NUL-terminated and cut to their size.
#include <cstdint>

// One disc of a multi-disc game.
struct TovrelLauncherCDisc {
    int number;         // from 1
    const char *label;  // null: the launcher names it by number
    const char *path;
};

struct TovrelLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t header_readable;
    int32_t status;  // 0 not checked, 1 verified, 2 verified with warnings, 3 mismatch or failed
    int32_t track_count;
    int32_t netplay_ok;  // the netplay disc requirements are met
    char toc_fingerprint[65];
    char message[160];
};

struct TovrelLauncherCBiosVerify {
    int32_t ok;
    int32_t not_validated_dump;  // a readable BIOS, but not the validated retail dump
    char message[160];
    int32_t needs_rebuild;  // the file is no image this build was translated from
};

struct TovrelLauncherCMemcard {
    int32_t formatted;
    int32_t used_blocks;
    uint8_t block_used[15];
};

// Each returns 1 when it filled the record, 0 for a null record or (disc and
// card) a null or empty path.
using TovrelLauncherCDiscVerifyFn = int (*)(const char *path, TovrelLauncherCDiscVerify *out);
using TovrelLauncherCBiosVerifyFn = int (*)(const char *path, TovrelLauncherCBiosVerify *out);
using TovrelLauncherCMemcardFn = int (*)(const char *path, TovrelLauncherCMemcard *out);

// The netplay operations the launcher's lobby views call, behind the user
// pointer; the operations join the table with the lobby views.
struct TovrelLauncherCNetplayCallbacks {
    void *user;
};

// The Mods view's provider table (published by the mod runtime).
struct TovrelLauncherCModProvider;

// The game descriptor. Flags are 0 or 1; every field a game does not set stays
// zero. The launcher clamps the player count to 1..8 (0 meaning 2), the pad
// mode to 0..2 and the host shortcut count to 0..8, shows "Unknown Game" for a
// null title and "ROM" for a null media noun, and reads at most 8 discs.
struct TovrelLauncherCGameInfo {
    const char *game_title;
    const char *region_text;
    int32_t has_expected_rom_checksum;
    uint64_t accepted_rom_digest_count;
    int32_t widescreen_toggle_offered;
    int32_t player_count;
    int32_t addon_music_offered;
    uint64_t optional_pointer;
    const char *console_display_name;
    const char *console_id;
    const char *config_ini_path;
    const char *keybinds_ini_path;
    int32_t pad_modes_offered;
    int32_t pad_mode_changeable;
    int32_t port1_pad_mode;  // 1 analog, 2 digital
    int32_t pad_device_locked;
    int32_t aspect_choices;  // bit set of extra aspect-ratio presets
    int32_t show_window_size;
    int32_t show_renderer;
    int32_t show_supersampling;
    int32_t show_antialiasing;
    int32_t show_texture_filtering;
    int32_t show_screen_model;
    int32_t show_frame_interpolation;
    int32_t show_hq_spu;
    int32_t show_skip_fmvs;
    int32_t spare_flag;  // not read by the launcher
    int32_t bios_selectable;
    int32_t deadzone_offered;
    const char *media_noun;
    const char *const *language_labels;
    int32_t language_count;
    TovrelLauncherCDiscVerifyFn disc_verify;
    TovrelLauncherCMemcardFn memcard_inspect;
    const char *const *renderer_labels;
    int32_t renderer_count;
    int32_t netplay_available;
    const TovrelLauncherCNetplayCallbacks *netplay_callbacks;
    int32_t lan_session;
    const char *lan_endpoint;
    TovrelLauncherCBiosVerifyFn bios_verify;
    const TovrelLauncherCModProvider *mod_provider;
    int32_t show_perspective_textures;
    int32_t show_rewind;
    int32_t show_vsync;
    int32_t host_shortcuts_shown;
    const char *const *host_shortcut_labels;
    int32_t host_shortcut_count;
    int32_t show_fmv_filtering;
    const char *window_icon_path;
    const TovrelLauncherCDisc *discs;
    int32_t disc_count;
};
