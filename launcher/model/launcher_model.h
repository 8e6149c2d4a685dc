#pragma once
// The launcher's whole state in one plain record. The launcher window owns
// exactly one for as long as it is open and passes it to every operation.
// Nothing in it is freed: texts are inline and always cut to fit, lists point
// into memory the game descriptor or a constant table owns. Every operation
// accepts a null model and then does nothing. Window thread only.
#include <cstdint>

#include "launcher/model/launcher_profiles.h"
#include "launcher/tovrel_launcher_c.h"

constexpr int kLauncherDiscs = 8;     // discs of a set the launcher reads
constexpr int kLauncherHotkeys = 16;  // hotkeys of config.ini [KeyMap]
constexpr int kLauncherCameraActions = 12;
constexpr int kLauncherLabel = 32;

struct LauncherHostAddress {
    char address[64];
    char label[64];
};

struct LauncherModel {
    // --- What the front end said about the game (copied by init) ---
    const char *title;  // "Unknown Game" without one
    const char *region_label;
    const char *console_name;
    bool widescreen_offered;
    bool msu1_offered;
    const char *msu1_help;
    const char *msu1_patch_path;
    bool msu1_patch_offer;  // state: the MSU-1 patch is offered for the selected file
    bool msu1_patch_done;   // state: declined or applied
    bool has_battery_save;
    const char *battery_save_path;
    bool solar_offered;
    bool integer_scale_offered;
    bool hdpack_offered;
    const char *password_text_path;
    const char *password_save_path;
    int32_t password_offset;
    int32_t password_file_size;  // 2048 when 0 or less
    char password[128];
    bool zapper_offered;
    bool zapper_mouse;
    bool zapper_crosshair;
    uint16_t card_used_mask[2];  // bit i: directory entry i (0..14) in use
    bool card_new[2];
    bool card_formatted[2];
    bool card_inspected[2];
    TovrelLauncherCDiscVerifyFn disc_verify_cb;
    TovrelLauncherCMemcardFn card_inspect_cb;
    TovrelLauncherCBiosVerifyFn bios_verify_cb;
    TovrelLauncherCPersistPathsFn persist_paths_cb;
    TovrelLauncherCPersistDiscSetFn persist_disc_set_cb;
    void *host_user;
    TovrelLauncherCPrepareFn prepare_disc_cb;
    TovrelLauncherCJobFn prepare_disc_progress_cb;
    TovrelLauncherCJobFn rebuild_cb;
    TovrelLauncherCJobFn pgo_cb;
    TovrelLauncherCJobFn fmv_timing_cb;
    const char *job_start_text[5];
    const char *job_done_text[5];
    bool rebuild_after_prepare;
    bool restart_after_build;
    bool setup_needs_rebuild;
    bool toolchain_offered;
    TovrelLauncherCToolchainCheckFn toolchain_check_cb;
    TovrelLauncherCToolchainEnsureFn toolchain_ensure_cb;
    TovrelLauncherCToolchainInfoFn toolchain_info_cb;
    TovrelLauncherCTextFn toolchain_hint;
    bool rebuilt;
    char rebuilt_path[512];
    int32_t tpak_count;  // 0..4
    TovrelLauncherCTpakInspectFn tpak_inspect_cb;
    TovrelLauncherCTpakInfo tpak_info[4];
    bool tpak_info_valid[4];
    const char *const *audio_devices;
    int32_t audio_device_count;
    const char *const *renderer_labels;
    int32_t renderer_count;
    bool mouse_offered;
    bool gyro_offered;
    bool scaling_filter_offered;
    bool affine_offered;
    bool shader_offered;
    bool netplay_available;  // the descriptor enables netplay and gives a table
    bool setup_enabled;
    const TovrelLauncherCNetplayCallbacks *netplay;
    const TovrelLauncherCModProvider *mods;
    bool rom_patch_offered;
    const char *patch_cache_dir;
    const char *rom_patch_release;
    char rom_patch_status[256];
    char patched_rom_path[512];
    char patched_rom_sha1[48];
    const char *const *aspect_labels;
    int32_t aspect_count;
    bool adaptive_offered;
    const char *const *layout_labels;
    int32_t layout_count;
    bool assist_mode_controls;
    const char *assist_notice;
    bool stylus_offered;
    bool block_binds_offered;
    const char *const *assist_labels;
    int32_t assist_count;  // 0..8
    int32_t ff_speed_min;
    int32_t ff_speed_max;
    int32_t assist_default_keys[kLauncherAssist];
    int32_t assist_default_pads[kLauncherAssist];
    int32_t players;  // 1..8
    uint32_t expected_crc32;
    int32_t has_expected_crc32;
    const uint8_t (*expected_sha256)[32];
    int64_t expected_sha256_count;
    const char *const *expected_sha1;
    int64_t expected_sha1_count;
    bool pad_modes_offered;
    bool analog_allowed;
    int32_t default_pad_mode;  // 0..2
    bool pad_option_flag;
    int32_t aspect_mask;  // bit 1: 16:9, bit 2: 21:9
    bool window_size_offered;
    bool renderer_offered;
    bool supersampling_offered;
    bool aa_offered;
    bool texture_filter_offered;
    bool fmv_filter_offered;
    bool screen_kind_offered;
    bool frame_interp_offered;
    bool audio_offered;
    bool rewind_offered;
    bool vsync_offered;
    bool skip_fmv_offered;
    bool perspective_offered;
    bool bios_selectable;
    bool deadzone_offered;
    bool identity_offered;
    const char *identity_text;
    const char *media_noun;  // "ROM" without one
    const char *const *languages;
    int32_t language_count;
    const SystemProfile *profile;

    // --- The selected game file ---
    bool rom_selected;
    char rom_path[512];
    char rom_sha1_hex[41];
    char rom_display_name[128];
    char rom_size_text[48];
    bool rom_crc_ok;
    bool rom_sha256_ok;
    bool rom_sha1_ok;

    // --- The disc set ---
    const TovrelLauncherCDisc *discs;
    int32_t disc_count;     // 0..8
    int32_t disc_selected;  // -1 without discs
    char disc_paths[kLauncherDiscs][512];
    char disc_labels[kLauncherDiscs][32];
    TovrelLauncherCDiscVerify disc_verify;

    // --- Settings ---
    TovrelLauncherCSettings settings;  // the working copy
    TovrelLauncherCSettings defaults;  // the host's defaults snapshot
    bool has_defaults;

    // --- View and prompts ---
    int32_t view;       // 0 Dashboard, 1 Settings, 2 Controller, 3 Netplay, 4 Mods, 5 Assist Tools, 6 Credits
    int32_t exit_code;  // 0 open, 1 play, 2 quit, 3 play and relaunch
    int32_t player;     // 0..7
    bool skip_confirm_open;
    bool pgo_confirm_open;
    bool fmv_timing_confirm_open;
    bool setup_open;
    int32_t toolchain_step_done;
    bool toolchain_auto_download;
    bool toolchain_ready;
    bool toolchain_update_available;
    bool toolchain_update_skipped;
    char toolchain_version[64];
    char toolchain_latest[64];
    char toolchain_zip[512];
    bool bios_ok;
    bool bios_retail;
    bool bios_needs_generate;
    char bios_message[256];
    bool bios_confirm_open;
    char bios_pending_path[512];
    bool bios_reopen_setup;
    bool bios_trial;
    char bios_previous_path[512];
    bool bios_play_prompt_open;
    bool job_running;
    float job_progress;
    float job_progress_total;  // -1: indeterminate
    char job_title[128];
    char job_status[256];
    char job_error[256];

    // --- The Netplay page (owned by the netplay views) ---
    char lobby_player_name[64];
    char lobby_url[256];
    char host_lobby_name[160];
    char host_password[64];
    char host_port[16];
    char host_ip[64];
    char preferred_ip[64];
    LauncherHostAddress host_addresses[8];
    int32_t host_address_count;
    char join_ip[64];
    char join_port[16];
    char room_endpoint[96];
    char join_password[64];
    char netplay_status[288];  // also "Cannot start: " and a whole mod_status
    char public_ip[64];
    int32_t selected_lobby;
    bool lobby_list_requested;  // the lobby list was asked for since the page opened
    bool host_modal_open;
    bool name_prompt_open;          // the "Player Name" modal
    bool name_prompt_from_netplay;  // raised by the Netplay view: cancelling without a name leaves the view
    bool network_settings_open;
    bool join_direct_open;
    bool join_password_open;
    bool in_lan_room;
    bool lobby_settings_open;
    bool lobby_mods_open;
    bool host_lan_only;
    bool public_ip_fetched;
    bool manual_input_delay;
    bool manual_input_prediction;
    bool lobby_rollback;
    bool lobby_force_relay;
    bool lobby_force_turn;
    int32_t lobby_input_delay;
    int32_t lobby_input_prediction;
    int32_t host_max_players;
    int32_t room_seats;

    // --- The Mods page ---
    int32_t mod_feature_sel;
    int32_t mod_package_sel;
    uint8_t mod_show_packages;
    char mod_search[96];
    char mod_status[256];

    bool restore_confirm_open;
    int32_t pad_instance[kLauncherRows];  // SDL instance id of each row's gamepad
    char pad_name[kLauncherRows][64];

    // --- Binding captures ---
    bool capture_active;
    int32_t capture_index;
    int32_t capture_alt_slot;  // 1: the alternate key slot
    bool capture_pad;
    bool capture_wait_rest;  // a gamepad capture waits for the pad to be released first
    bool map_all_active;
    bool map_all_pad;
    int32_t map_all_step;
    bool capture_mouse_ok;
    bool camera_capture_active;
    int32_t camera_index;
    bool assist_capture;  // the capture is for an assist shortcut
    bool hotkey_capture_active;
    int32_t hotkey_index;

    // --- Binding labels ---
    char key_labels[kLauncherRows][kLauncherInputs][kLauncherLabel];
    char alt_key_labels[kLauncherRows][kLauncherInputs][kLauncherLabel];
    char pad_labels[kLauncherRows][kLauncherInputs][kLauncherLabel];
    char camera_labels[kLauncherCameraActions][kLauncherLabel];
    char hotkey_labels[kLauncherHotkeys][kLauncherLabel];
    // The keys of the host shortcuts kept in config.ini [KeyMap] (the
    // PlayStation's Rewind, SaveStateMenu, Turbo and TurboToggle), row by row.
    char shortcut_key_labels[kLauncherAssist][kLauncherLabel];
};

// Copies `src` (null: the empty text) into `dst` of `size` bytes, cut to fit
// and always terminated.
void launcher_copy_text(char *dst, size_t size, const char *src);
template <size_t N>
void launcher_copy_text(char (&dst)[N], const char *src) {
    launcher_copy_text(dst, N, src);
}

// Copies the working block into the caller's `out` (nothing when it is null).
void launcher_model_commit(const LauncherModel *m, TovrelLauncherCSettings *out);
