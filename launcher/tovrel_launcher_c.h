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

// The Mods view's records and provider table. Every getter zero-fills its
// record first; texts are UTF-8, cut to their array and NUL-terminated.
struct TovrelLauncherCModAuthorLink {
    char name[64];
    char url[256];
};

struct TovrelLauncherCModPackage {
    char id[96];
    char version[32];  // the selected version
    char name[128];
    char author[96];
    TovrelLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char notice[256];  // left empty
    int32_t enabled;   // a feature of the selected version is on
    int32_t option_count;
    int32_t removable;  // installed by the player, no feature on
    int32_t has_notice;
};

struct TovrelLauncherCModVersion {
    char version[32];
    int32_t current;    // the selected version
    int32_t removable;  // installed by the player and not active
};

struct TovrelLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    int32_t kind;  // 0 boolean, 1 choice, 2 integer
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    int32_t disabled;
};

struct TovrelLauncherCModChoice {
    char value[128];
    char label[128];
};

struct TovrelLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    TovrelLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char diagnostic[256];
    int32_t enabled;
    int32_t option_count;
    int32_t has_diagnostic;
    int32_t camera_controls;  // left 0
    int32_t hidden;
    int32_t channel;  // 0 stable, 1 experimental, 2 developer
};

struct TovrelLauncherCModDiagnostic {
    int32_t severity;  // 2
    char resource[192];
    char message[512];
    char other_package[96];
    char other_feature[96];
};

struct TovrelLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char pattern_list[128];
    char pattern_description[128];
    int32_t required;
    int32_t valid;
    char kind[64];
};

static_assert(sizeof(TovrelLauncherCModPackage) == 4148, "package record layout");
static_assert(sizeof(TovrelLauncherCModFeature) == 4412, "feature record layout");
static_assert(sizeof(TovrelLauncherCModOption) == 1128, "option record layout");
static_assert(sizeof(TovrelLauncherCModChoice) == 256, "choice record layout");
static_assert(sizeof(TovrelLauncherCModVersion) == 40, "version record layout");
static_assert(sizeof(TovrelLauncherCModDiagnostic) == 900, "diagnostic record layout");
static_assert(sizeof(TovrelLauncherCModResource) == 2344, "resource record layout");

// 32 pointer-size slots; a null slot is an operation not offered.
struct TovrelLauncherCModProvider {
    void *user_data;
    int (*package_count)(void *user);
    int (*package_get)(void *user, int index, TovrelLauncherCModPackage *out);
    int (*option_get)(void *user, const char *package_id, int index, TovrelLauncherCModOption *out);
    int (*choice_get)(void *user, const char *package_id, const char *option_id, int index, TovrelLauncherCModChoice *out);
    int (*version_count)(void *user, const char *package_id);
    int (*version_get)(void *user, const char *package_id, int index, TovrelLauncherCModVersion *out);
    int (*install)(void *user, const char *archive_path);
    int (*remove)(void *user, const char *package_id, const char *version);
    int (*enable)(void *user, const char *package_id, int enabled);
    int (*select)(void *user, const char *package_id, const char *version);
    int (*set_option)(void *user, const char *package_id, const char *option_id, const char *value);
    int (*commit)(void *user, const char *disc_path);
    const char *(*error)(void *user);
    int (*feature_count)(void *user);
    int (*feature_get)(void *user, int index, TovrelLauncherCModFeature *out);
    int (*feature_option_get)(void *user, const char *package_id, const char *feature_id, int index,
                              TovrelLauncherCModOption *out);
    int (*feature_choice_get)(void *user, const char *package_id, const char *feature_id, const char *option_id,
                              int index, TovrelLauncherCModChoice *out);
    int (*feature_enable)(void *user, const char *package_id, const char *feature_id, int enabled);
    int (*feature_set_option)(void *user, const char *package_id, const char *feature_id, const char *option_id,
                              const char *value);
    int (*diagnostic_count)(void *user, const char *package_id, const char *feature_id);
    int (*diagnostic_get)(void *user, const char *package_id, const char *feature_id, int index,
                          TovrelLauncherCModDiagnostic *out);
    const char *package_extension;    // a text; null here
    const char *package_filter_name;  // a text; null here
    int (*commit_netplay)(void *user, const char *ignored);
    int (*feature_resource_count)(void *user, const char *package_id, const char *feature_id);
    int (*feature_resource_get)(void *user, const char *package_id, const char *feature_id, int index,
                                TovrelLauncherCModResource *out);
    int (*feature_resource_set_path)(void *user, const char *package_id, const char *feature_id,
                                     const char *resource_id, const char *path);
    int (*load_failure_count)(void *user);
    int (*load_failure_get)(void *user, int index, TovrelLauncherCModDiagnostic *out);
    void *unused30;
    void *unused31;
};
static_assert(sizeof(TovrelLauncherCModProvider) == 32 * sizeof(void *), "provider table layout");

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

// The netplay launch the launcher's lobby settled, read by the front end after
// a play result. All zero when no match was launched.
struct TovrelLauncherCNetplayLaunch {
    int32_t requested;
    int32_t local_slot;
    int32_t input_player;
    char bind_address[64];
    char peer_address[64];
    uint32_t session_id;
    int32_t input_delay;
    int32_t prediction;
    int32_t lobby_player_count;
    int32_t slot_count;
    int32_t occupied_mask;
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
};

// The plain settings block the front end fills before a launcher run and the
// launcher writes the player's choices back into. The launcher keeps its own
// state in the tail; the front end zeroes the whole block before filling it.
struct TovrelLauncherCSettings {
    int32_t version;       // 2
    int32_t window_scale;  // 1..4
    int32_t fullscreen;
    int32_t bilinear;
    int32_t widescreen[2];
    int32_t constant_one;
    int32_t audio_rate;
    int32_t volume;
    int32_t input_source[4];  // 0 none, 1 keyboard, 2 gamepad
    int32_t deadzone_percent[4];
    int32_t skip_launcher;
    int32_t reserved0;
    uint8_t reserved1;
    int32_t pad_mode[4];
    int32_t aspect_choice;  // 0 4:3, 1 16:9, 2 21:9
    int32_t window_width;
    int32_t renderer;
    int32_t supersampling;
    uint8_t antialiasing;
    int32_t texture_filtering;
    int32_t crt_filter;
    int32_t frame_interpolation;
    int32_t target_rate;
    int32_t spu_hq;
    int32_t skip_movies;
    int32_t turbo_loads;
    int32_t language_index;
    char bios_path[512];
    char card_path[2][512];
    int32_t card_enabled[2];
    char player_name[64];
    TovrelLauncherCNetplayLaunch netplay;
    char device_name[4][40];
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t hotkey_pad[4];  // rewind, savestate menu, fast forward, fast-forward toggle
    int32_t rewind_depth;
    int32_t rewind_interval;
    int32_t movie_filter;  // the filter + 1
    int32_t rewind_enabled;
    int32_t selected_disc;
    uint8_t launcher_private[8828];
};
static_assert(sizeof(TovrelLauncherCSettings) == 10972, "the launcher's settings block is 10,972 bytes");
