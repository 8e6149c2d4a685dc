#pragma once
// Run-time defaults of game.toml ([localization], [runtime], [tamblor_timing],
// [video], [audio], [controller]). settings.toml and the command line override
// many of them; the front end maps them onto the runtime's globals.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXTovrelV4 {

// The defaults of the keys that setting rows describe are the rows'
// (setting_rows.cpp); the constructor puts them in.
struct RuntimeConfig {
    struct LanguageOption {
        std::string code;
        std::string label;  // the code when the file gives no label
    };
    struct WarmCdRoute {
        int32_t arm_lba = 0;        // the sector whose read arms the route
        std::vector<int32_t> lbas;  // 1..64 sectors of the route
        int32_t instant_max_per_frame = 32;
    };

    RuntimeConfig();

    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language;
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;  // "digital" or "dualshock"
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    int32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot{};
    bool openbios = true;
    bool bios_hle{};
    bool bios_hle_keep_intro = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads{};
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;  // empty means not given
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;
    bool has_timing_table = false;
    std::string timing_mode;
    int32_t timing_extra_early{};
    int32_t timing_extra_late{};
    int32_t supersampling{};
    int32_t window_width{};  // 0: not given
    bool antialiasing{};
    int32_t texture_filtering{};  // 0 nearest, 1 bilinear
    int32_t fmv_filter{};         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t renderer{};           // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction{};
    bool perspective_texturing{};
    bool pgxp_cpu_mode{};
    double pgxp_tolerance{};
    bool offer_vulkan{};
    bool low_latency_input{};
    int32_t vsync{};  // 1 on, 0 immediate, -1 adaptive
    bool frame_interpolation{};
    int32_t frame_interpolation_fps{};  // 0: the display's rate
    bool offer_frame_interpolation{};
    int32_t crt_filter{};  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines{};
    double scanline_strength{};
    bool auto_skip_fmv{};
    bool offer_skip_fmv{};
    int32_t fmv_skip_total_table{};
    int32_t fmv_skip_movie_id{};
    int32_t fmv_skip_end_total{};
    bool fmv_skip_no_xa{};
    int32_t fmv_skip_no_xa_hold{};  // VBlanks
    int32_t aspect_num{};
    int32_t aspect_den{};
    int32_t audio_buffer_ms{};
    bool spu_hq{};
    bool has_pad_modes = false;
    int32_t p1_mode{};  // 1 analog, 2 digital
    int32_t p2_mode{};
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode{};
    bool lock_device{};
    bool has_deadzone = false;
    int32_t deadzone{};
    bool has_multitap_port = false;
    int32_t multitap_port{};
    bool has_multitap_analog = false;
    bool multitap_analog{};
    bool legacy_pad_config{};
    bool has_anti_deadzone = false;
    int32_t anti_deadzone{};
};

}  // namespace PSXTovrelV4
