#pragma once
// The launcher's plain-record contract with the game's front end: the settings
// block exchanged both ways, the game descriptor the front end fills before
// each launcher run, the host callbacks the launcher calls, and their result
// records. No record holds anything that needs freeing; texts in records are
// NUL-terminated and cut to their size. The front end, the launcher and the
// netplay adapter all compile against this one layout, and the sizes and the
// offsets the front end relies on are pinned below.
#include <cstddef>
#include <cstdint>

struct LauncherModel;

// One disc of a multi-disc game.
struct TovrelLauncherCDisc {
    int32_t number;     // 0 or less: the disc's index + 1
    const char *label;  // null or empty: the launcher names it "Disc %d"
    const char *path;   // the expected path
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

// What a Transfer Pak inspection tells the views about one slot's cartridge
// (other consoles; the launcher model only clears, stores and hands it on).
struct TovrelLauncherCTpakInfo {
    int32_t identified;
    char title[32];
    char trainer_name[16];
    int32_t trainer_id;
    int32_t art_index;
};

// Each returns 1 when it filled the record, 0 for a null record or (disc and
// card) a null or empty path.
using TovrelLauncherCDiscVerifyFn = int (*)(const char *path, TovrelLauncherCDiscVerify *out);
using TovrelLauncherCBiosVerifyFn = int (*)(const char *path, TovrelLauncherCBiosVerify *out);
using TovrelLauncherCMemcardFn = int (*)(const char *path, TovrelLauncherCMemcard *out);
using TovrelLauncherCTpakInspectFn = int (*)(const char *cartridge, const char *save, TovrelLauncherCTpakInfo *out);

// Background jobs of the host (none in this system). A job reports progress
// through `progress` with the context it was given: a fraction (negative:
// unknown) and an optional text.
using TovrelLauncherCProgressFn = void (*)(void *context, float fraction, const char *text);
using TovrelLauncherCPrepareFn = int (*)(const char *in, char *out, size_t out_size, char *message,
                                         size_t message_size);
using TovrelLauncherCJobFn = int (*)(const char *in, char *out, size_t out_size, char *message, size_t message_size,
                                     TovrelLauncherCProgressFn progress, void *context);
using TovrelLauncherCToolchainCheckFn = int (*)(const LauncherModel *model);
using TovrelLauncherCToolchainEnsureFn = int (*)(int mode, const char *archive, char *message, size_t message_size,
                                                 TovrelLauncherCProgressFn progress, void *context);
// Fills the installed and the latest version texts; nonzero: an update is available.
using TovrelLauncherCToolchainInfoFn = int (*)(char *current, size_t current_size, char *latest, size_t latest_size);
using TovrelLauncherCTextFn = const char *(*)();
// Hooks that receive the chosen game file, disc set and BIOS.
using TovrelLauncherCPersistPathsFn = void (*)(void *user, const char *game_file, const char *bios);
using TovrelLauncherCPersistDiscSetFn = void (*)(void *user, const char (*paths)[512], int count, const char *bios);

struct TovrelLauncherCNetplayLaunch;
struct TovrelLauncherCSettings;
struct TovrelLauncherCNetplayMember;
struct TovrelLauncherCNetplayLobby;
// One of the player's own IPv4 addresses and the adapter it belongs to.
struct TovrelLauncherCNetplayLocalAddress {
    char address[64];  // dotted text
    char label[64];    // the adapter's friendly name (UTF-8), empty when none
};

// One row of the lobby list (`list_get`); LAN and direct lobbies have the id
// "lan:" + host + ":" + port.
struct TovrelLauncherCNetplayLobby {
    char id[40];
    char name[64];
    char game_name[64];
    char game_version[32];  // empty for a browsed LAN lobby
    int32_t player_count;
    int32_t max_slots;
    int32_t has_password;
    int32_t latency_ms;  // negative: unknown
    int32_t kind;        // 0 standard (this front end offers no other)
};

// One member of the current lobby (`member_get`).
struct TovrelLauncherCNetplayMember {
    int32_t slot;  // seat, 0 = first
    char name[64];
    int32_t ready;  // has the lobby's mods (always 1 for LAN seats)
    int32_t is_host;
    int32_t latency_ms;  // -1: unknown
    int32_t is_local;
    int32_t has_bios_offer;  // the member reported its BIOS
    int32_t can_scph1001;
    int32_t prefer_openbios;
};

// One entry of the lobby's mod plan (`mod_plan_get`).
struct TovrelLauncherCModPlanEntry {
    char id[96];
    char detail[32];  // shown before the status
    char name[64];
    int32_t installed;
    char note[96];  // why it is not installed
    int32_t built_in;
};

// The netplay operations the launcher's lobby views call: 67 pointer-sized
// slots, each operation taking the user pointer first. A null slot is a
// feature the front end does not offer.
struct TovrelLauncherCNetplayCallbacks {
    void *user;
    const char *(*default_url)(void *user);
    void (*set_lobby_url)(void *user, const char *url);
    int (*connect)(void *user);
    int (*connected)(void *user);
    void (*pump)(void *user);
    void (*set_player_name)(void *user, const char *name);
    const char *(*player_name)(void *user);
    int (*request_list)(void *user);
    int (*list_count)(void *user);
    int (*list_get)(void *user, int index, TovrelLauncherCNetplayLobby *out);
    int (*local_ip)(void *user, char *buf, size_t size);
    int (*external_ip)(void *user, char *buf, size_t size);
    int (*create)(void *user, const char *name, char *bind, const char *password, const TovrelLauncherCSettings *s,
                  int lan, int seats);
    int (*join)(void *user, const char *lobby_id, const char *password, char *bind);
    void (*leave)(void *user);
    int (*in_lobby)(void *user);
    int (*is_host)(void *user);
    int (*member_count)(void *user);
    int (*member_get)(void *user, int index, TovrelLauncherCNetplayMember *out);
    int (*move_member)(void *user, int from, int to);
    int (*local_ready)(void *user);
    int (*all_ready)(void *user);
    int (*set_ready)(void *user, int ready);
    int (*request_start)(void *user, const TovrelLauncherCSettings *s);
    int (*launch_pending)(void *user);
    void (*clear_launch_pending)(void *user);
    int (*fill_launch)(void *user, TovrelLauncherCNetplayLaunch *out);
    int (*local_address_get)(void *user, int index, TovrelLauncherCNetplayLocalAddress *out);
    int (*kick_member)(void *user, int seat);
    const char *(*last_error)(void *user);
    void (*clear_last_error)(void *user);
    int (*input_delay_get)(void *user);
    int (*input_delay_set)(void *user, int value);
    int (*force_input_relay_get)(void *user);
    int (*force_input_relay_set)(void *user, int value);
    int (*lobby_max_slots)(void *user);
    int (*force_turn_get)(void *user);
    int (*force_turn_set)(void *user, int value);
    int (*rollback_get)(void *user);
    int (*rollback_set)(void *user, int value);
    int (*input_prediction_get)(void *user);
    int (*input_prediction_set)(void *user, int value);
    int (*multitap_analog_get)(void *user);
    int (*multitap_analog_set)(void *user, int value);
    int (*connecting)(void *user);
    // Features this front end does not offer (null here); the views use them
    // when a session fills them.
    void *reserved[4];  // 46..49: not called by the views
    void (*mod_download_cancel)(void *user);
    int (*mod_download_progress)(void *user);  // 0..99 while running; above 99 as unsigned: none
    int (*mod_transfer_error)(void *user, char *buf, size_t size);
    int (*link_supported)(void *user);
    int (*lobby_kind_get)(void *user);
    int (*lobby_kind_set)(void *user, int kind);
    void (*lobby_mods_changed)(void *user);
    int (*mod_plan_count)(void *user);
    int (*mod_plan_get)(void *user, int index, TovrelLauncherCModPlanEntry *out);
    int (*mods_missing)(void *user);
    int (*mod_download_start)(void *user);           // 0 started
    int (*seat_move_request)(void *user, int seat);  // 0 sent
    int (*seat_swap_request)(void *user, int seat);  // 0 sent
    int (*swap_request_pending)(void *user, char *name, size_t size, int *seat);
    void (*swap_request_answer)(void *user, int accept);
    int (*swap_request_status)(void *user);  // 0 none, 1 waiting, -1 declined, 2 finished
    void (*swap_request_clear)(void *user);
};
static_assert(sizeof(TovrelLauncherCNetplayCallbacks) == 67 * sizeof(void *), "the netplay table has 67 slots");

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
    int (*choice_get)(void *user, const char *package_id, const char *option_id, int index,
                      TovrelLauncherCModChoice *out);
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

constexpr int kLauncherRows = 8;     // player rows of the block
constexpr int kLauncherInputs = 24;  // bindable inputs per row
constexpr int kLauncherAssist = 8;   // assist shortcuts

// The settings block: every user setting the front end and the launcher
// exchange, copied whole in both directions. Flags hold 0 or 1; rows are
// players 1..8 (the front end's ports 1..4 are rows 0..3).
struct TovrelLauncherCSettings {
    int32_t mode_word;  // the front end's; it writes 2
    int32_t window_scale;
    int32_t fullscreen;  // 0 off, 1 borderless, 2 exclusive
    int32_t linear_filter;
    int32_t widescreen;          // 16:9 fixed view
    int32_t front_end_words[2];  // the front end's: the 16:9 flag again, and 1
    int32_t sample_rate;
    int32_t volume;                   // 0..100
    int32_t source[kLauncherRows];    // 0 none, 1 keyboard, 2 gamepad
    int32_t deadzone[kLauncherRows];  // percent
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[512];
    int32_t pad_mode[kLauncherRows];  // 1 analog, 2 digital (0 unset), or a profile pad-mode id
    int32_t aspect;                   // 0 4:3, 1 16:9, 2 21:9, or an index into the game's aspect list
    int32_t window_width;
    int32_t renderer;  // 0 software, 1 OpenGL, or an index into the game's renderer list
    int32_t supersampling;
    int32_t antialiasing;  // 0 off, 2, 4 or 8 samples; any other nonzero value is "on"
    int32_t texture_filter;
    int32_t screen_kind;
    int32_t frame_interpolation;
    int32_t interp_fps;  // 0 display refresh, 90, 120, 144, 165, 240
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language;
    char bios_path[512];  // empty: the built-in BIOS
    char card_path[2][512];
    int32_t card_enabled[2];
    char audio_device[128];  // empty: the system default
    char tpak_rom[4][512];
    char tpak_save[4][512];
    int32_t tpak_enabled[4];  // 1 on, -1 off, 0 automatic
    int32_t mouse_enabled;
    float mouse_sensitivity;
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_bind[3];  // pad input per mouse button 1..3, -1 none
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[512];
    int32_t ws_cells;  // 1..16, 0 meaning 8
    int32_t adaptive_view;
    char player_name[64];
    TovrelLauncherCNetplayLaunch netplay_launch;
    char pad_guid[kLauncherRows][40];  // SDL's GUID text of the row's gamepad, empty: any
    float gyro_sensitivity;
    int32_t sharp_fractional;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;  // 0 live, 1 fixed level
    int32_t solar_manual_step;
    int32_t solar_full_sun;  // W/m²
    int32_t screen_layout;
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t assist_enabled;
    int32_t key_binds[kLauncherRows][kLauncherInputs];
    int32_t pad_binds[kLauncherRows][kLauncherInputs];
    int32_t assist_ff_speed;
    int32_t assist_keys[kLauncherAssist];
    // For this console: the pad chords of Rewind, Save states menu,
    // Fast-forward and Fast-forward toggle.
    int32_t assist_pads[kLauncherAssist];
    int32_t rewind_depth;
    int32_t rewind_interval;
    char identity_name[64];
    char shader_path[512];
    int32_t fmv_filter;  // 1 nearest, 2 bilinear, 3 sharp, 4 bicubic
    int32_t vsync;       // 1 on, 2 off, 3 adaptive
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source[512];
    char rom_patch_sha1[41];
    char rom_patch_crc[9];
    int32_t rewind_enabled;
    int32_t disc_number;     // 1-based; 0 none
    int32_t virtual_stylus;  // 1 on, -1 off, 0 counts as on
    uint8_t reserved[8];     // the block keeps its size
};
static_assert(sizeof(TovrelLauncherCSettings) == 10972, "the launcher's settings block is 10,972 bytes");
// Where the fields the front end fills and reads lie.
static_assert(offsetof(TovrelLauncherCSettings, source) == 36 && offsetof(TovrelLauncherCSettings, deadzone) == 68);
static_assert(offsetof(TovrelLauncherCSettings, pad_mode) == 620 && offsetof(TovrelLauncherCSettings, aspect) == 652);
static_assert(offsetof(TovrelLauncherCSettings, language) == 700 &&
              offsetof(TovrelLauncherCSettings, bios_path) == 704);
static_assert(offsetof(TovrelLauncherCSettings, card_enabled) == 2240);
static_assert(offsetof(TovrelLauncherCSettings, player_name) == 7044);
static_assert(offsetof(TovrelLauncherCSettings, netplay_launch) == 7108);
static_assert(offsetof(TovrelLauncherCSettings, pad_guid) == 7284);
static_assert(offsetof(TovrelLauncherCSettings, geometry_correction) == 7656);
static_assert(offsetof(TovrelLauncherCSettings, multitap) == 7664);
static_assert(offsetof(TovrelLauncherCSettings, key_binds) == 7676);
static_assert(offsetof(TovrelLauncherCSettings, assist_pads) == 9248);
static_assert(offsetof(TovrelLauncherCSettings, rewind_depth) == 9280);
static_assert(offsetof(TovrelLauncherCSettings, fmv_filter) == 9864 &&
              offsetof(TovrelLauncherCSettings, vsync) == 9868);
static_assert(offsetof(TovrelLauncherCSettings, rewind_enabled) == 10952);
static_assert(offsetof(TovrelLauncherCSettings, disc_number) == 10956);

// The game descriptor. Flags are 0 or 1; every field a game does not set stays
// zero, and every pointer and callback is optional. The launcher clamps the
// player count to 1..8 (0 meaning 2), the default pad mode to 0..2 and the
// assist shortcut count to 0..8, shows "Unknown Game" for a null title and
// "ROM" for a null media noun, and reads at most 8 discs.
struct TovrelLauncherCGameInfo {
    const char *title;
    const char *region_label;
    uint32_t expected_crc32;
    int32_t has_expected_crc32;
    const uint8_t (*expected_sha256)[32];
    int64_t expected_sha256_count;
    const char *const *expected_sha1;  // 40 hexadecimal digits each
    int64_t expected_sha1_count;
    int32_t widescreen_offered;
    int32_t player_count;
    int32_t msu1_offered;
    const char *msu1_help;
    const char *msu1_patch_path;
    const char *battery_save_path;
    const char *console_name;  // chooses the console profile ("PLAYSTATION")
    const char *console_id;
    const char *config_ini_path;
    const char *keybinds_ini_path;
    int32_t pad_modes_offered;
    int32_t analog_allowed;    // the pad mode may be changed (not locked)
    int32_t default_pad_mode;  // 1 analog, 2 digital
    int32_t pad_option_flag;   // read by the controller panel's availability (this console: the device lock)
    int32_t aspect_mask;       // bit 1: 16:9 offered, bit 2: 21:9 offered
    int32_t window_size_offered;
    int32_t renderer_offered;
    int32_t supersampling_offered;
    int32_t aa_offered;
    int32_t texture_filter_offered;
    int32_t screen_kind_offered;
    int32_t frame_interp_offered;
    int32_t audio_offered;
    int32_t skip_fmv_offered;
    int32_t spare_flag;  // not read by the launcher
    int32_t bios_selectable;
    int32_t deadzone_offered;
    const char *media_noun;
    const char *const *languages;
    int32_t language_count;
    TovrelLauncherCDiscVerifyFn disc_verify_cb;
    TovrelLauncherCMemcardFn card_inspect_cb;
    const char *const *aspect_labels;
    int32_t aspect_count;
    const char *const *audio_devices;
    int32_t audio_device_count;
    const char *const *renderer_labels;
    int32_t renderer_count;
    int32_t tpak_count;
    TovrelLauncherCTpakInspectFn tpak_inspect_cb;
    int32_t mouse_offered;
    int32_t integer_scale_offered;
    int32_t hdpack_offered;
    const char *password_text_path;
    const char *password_save_path;
    int32_t password_offset;
    int32_t password_file_size;
    int32_t zapper_offered;
    int32_t solar_offered;
    int32_t adaptive_offered;
    int32_t netplay_enabled;
    const TovrelLauncherCNetplayCallbacks *netplay;
    int32_t return_to_lobby;  // reopened after a netplay match
    const char *lan_endpoint;
    int32_t force_setup;
    TovrelLauncherCBiosVerifyFn bios_verify_cb;
    // Background jobs and the first-run setup.
    TovrelLauncherCPrepareFn prepare_disc_cb;
    TovrelLauncherCJobFn prepare_disc_progress_cb;
    TovrelLauncherCJobFn rebuild_cb;
    TovrelLauncherCJobFn pgo_cb;
    TovrelLauncherCJobFn fmv_timing_cb;
    // Status texts at the start and on success of each job kind (prepare
    // disc, rebuild, toolchain, FMV optimise, FMV timing); null or empty: the
    // launcher's own.
    const char *job_start_text[5];
    const char *job_done_text[5];
    TovrelLauncherCPersistPathsFn persist_paths_cb;
    TovrelLauncherCPersistDiscSetFn persist_disc_set_cb;
    void *host_user;
    int32_t setup_enabled;
    int32_t rebuild_after_prepare;
    int32_t restart_after_build;
    int32_t setup_needs_rebuild;
    int32_t toolchain_offered;
    TovrelLauncherCToolchainCheckFn toolchain_check_cb;
    TovrelLauncherCToolchainEnsureFn toolchain_ensure_cb;
    TovrelLauncherCToolchainInfoFn toolchain_info_cb;
    TovrelLauncherCTextFn toolchain_hint;
    const TovrelLauncherCModProvider *mods;
    int32_t gyro_offered;
    int32_t scaling_filter_offered;
    int32_t affine_offered;
    const char *const *layout_labels;
    int32_t layout_count;
    int32_t shader_offered;
    const TovrelLauncherCSettings *defaults;  // the host's defaults for Restore Defaults
    int32_t assist_mode_controls;             // the assist page is "ASSIST CONTROLS"
    const char *assist_notice;
    int32_t perspective_offered;
    int32_t rewind_offered;
    int32_t vsync_offered;
    int32_t block_binds_offered;
    const char *const *assist_labels;
    int32_t assist_count;
    int32_t identity_offered;
    const char *identity_text;
    const int32_t *assist_default_keys;  // 8 codes each
    const int32_t *assist_default_pads;
    int32_t ff_speed_min;
    int32_t ff_speed_max;
    int32_t rom_patch_offered;
    const char *patch_cache_dir;
    const char *rom_patch_release;  // SHA-1 of the patched image, empty: any
    int32_t fmv_filter_offered;
    const TovrelLauncherCDisc *discs;
    int32_t disc_count;
    const char *window_icon_path;
    int32_t stylus_offered;
    uint8_t reserved[76];  // texts only the launcher's views read; the descriptor keeps its size
};
static_assert(sizeof(TovrelLauncherCGameInfo) == 856, "the game descriptor is 856 bytes");
static_assert(offsetof(TovrelLauncherCGameInfo, console_name) == 96 &&
              offsetof(TovrelLauncherCGameInfo, pad_modes_offered) == 128);
static_assert(offsetof(TovrelLauncherCGameInfo, media_noun) == 200 &&
              offsetof(TovrelLauncherCGameInfo, disc_verify_cb) == 224);
static_assert(offsetof(TovrelLauncherCGameInfo, netplay) == 352 &&
              offsetof(TovrelLauncherCGameInfo, bios_verify_cb) == 384);
static_assert(offsetof(TovrelLauncherCGameInfo, mods) == 592 && offsetof(TovrelLauncherCGameInfo, discs) == 752);
static_assert(offsetof(TovrelLauncherCGameInfo, window_icon_path) == 768);
