// game.toml run-time tables: [localization], [runtime], [tamblor_timing],
// [video], [audio] and [controller].
#include <cstdio>

#include "config/game/game_tables.h"
#include "config/text/config_helpers.h"
#include "config/text/config_text.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {
namespace {

namespace fs = std::filesystem;

constexpr int64_t MAX_LBA = 2147483647;

// An integer key with a range; a value outside it fails with
// "<table> <key> out of range (<lo>..<hi>): <value>".
bool read_ranged(const toml::value &t, const char *table, const char *key, int64_t lo, int64_t hi, int32_t &out) {
    int64_t n = 0;
    if (!read_opt(t, key, n)) return false;
    if (!in_unsigned_range(n, static_cast<uint64_t>(lo), static_cast<uint64_t>(hi)))
        config_fail("{} {} out of range ({}..{}): {}", table, key, lo, hi, n);
    out = static_cast<int32_t>(n);
    return true;
}

void read_localization(const toml::value &root, RuntimeConfig &rc) {
    if (!root.contains("localization")) return;
    const toml::value &loc = toml::find(root, "localization");
    read_opt(loc, "language", rc.language);
    read_opt(loc, "default", rc.language);
    if (!loc.contains("languages") || !toml::find(loc, "languages").is_array()) return;
    for (const toml::value &entry : toml::find(loc, "languages").as_array()) {
        std::string code;
        if (!read_opt(entry, "code", code) || code.empty()) continue;
        std::string label = code;
        read_opt(entry, "label", label);
        rc.languages.push_back({code, label});
    }
}

void read_warm_route(const toml::value &table, const std::string &context, RuntimeConfig &rc) {
    if (!table.contains("arm_lba") || !table.contains("lbas")) config_fail(context + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    const int64_t arm = toml::find<int64_t>(table, "arm_lba");
    if (!in_unsigned_range(arm, 0, MAX_LBA)) config_fail("{} arm_lba out of range: {}", context, arm);
    route.arm_lba = static_cast<int32_t>(arm);
    const std::vector<int64_t> lbas = toml::find<std::vector<int64_t>>(table, "lbas");
    if (lbas.empty() || lbas.size() > 64) config_fail(context + " lbas must contain 1..64 entries");
    for (int64_t lba : lbas) {
        if (!in_unsigned_range(lba, 0, MAX_LBA)) config_fail("{} LBA out of range: {}", context, lba);
        route.lbas.push_back(static_cast<int32_t>(lba));
    }
    int64_t per_frame = 32;
    if (read_opt(table, "instant_max_per_frame", per_frame) && !in_unsigned_range(per_frame, 1, 4096))
        config_fail("{} instant_max_per_frame out of range (1..4096): {}", context, per_frame);
    route.instant_max_per_frame = static_cast<int32_t>(per_frame);
    for (const RuntimeConfig::WarmCdRoute &other : rc.warm_cd_routes)
        if (other.arm_lba == route.arm_lba && other.lbas.front() == route.lbas.front())
            config_fail("{} duplicates route arm {} / first LBA {}", context, route.arm_lba, route.lbas.front());
    rc.warm_cd_routes.push_back(std::move(route));
}

void read_warm_routes(const toml::value &runtime, RuntimeConfig &rc) {
    if (runtime.contains("warm_cd_route")) {
        std::fputs("psxtovrel: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                   stderr);
        read_warm_route(toml::find(runtime, "warm_cd_route"), "[runtime.warm_cd_route]", rc);
    }
    if (!runtime.contains("warm_cd_routes")) return;
    const toml::value &routes = toml::find(runtime, "warm_cd_routes");
    if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
        config_fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    size_t index = 0;
    for (const toml::value &entry : routes.as_array()) {
        if (!entry.is_table()) config_fail("[[runtime.warm_cd_routes]] entries must be tables");
        read_warm_route(entry, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++), rc);
    }
}

// Why a folder text does not name a folder inside the project, or null when it
// does: no NUL, not absolute (nor "C:..."), no ".." component.
const char *project_relative_fault(const std::string &text) {
    if (text.find('\0') != std::string::npos) return "must not contain a NUL byte";
    const bool drive =
        text.size() > 1 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if ((!text.empty() && (text[0] == '/' || text[0] == '\\')) || drive) return "must be project-relative";
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        if (end - start == 2 && text.compare(start, 2, "..") == 0) return "must stay inside the project";
        start = end + 1;
    }
    return nullptr;
}

void read_region_floor(const toml::value &runtime, RuntimeConfig &rc) {
    if (!runtime.contains("overlay_region_floor")) return;
    const toml::value &v = toml::find(runtime, "overlay_region_floor");
    uint32_t floor = 0;
    if (v.is_string()) {
        floor = parse_hex(v.as_string(), "runtime.overlay_region_floor");
    } else {
        const int64_t n = v.as_integer();  // any other type: the library's integer type error
        if (!in_unsigned_range(n, 0, 0xFFFFFFFFull))
            config_fail(
                "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix "
                "allowed): {}",
                n);
        floor = static_cast<uint32_t>(n);
    }
    const uint32_t physical = floor & 0x1FFFFFFF;
    if (physical < 0x10000 || physical > 0x1FFFFF)
        config_fail(
            "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix "
            "allowed): 0x{:08X}",
            floor);
    rc.overlay_region_floor = floor;
    rc.has_overlay_region_floor = true;
}

void read_runtime(const toml::value &root, const fs::path &base_dir, RuntimeConfig &rc) {
    if (!root.contains("runtime")) return;
    const toml::value &rt = toml::find(root, "runtime");
    read_opt(rt, "language", rc.language);
    int32_t port = 0;
    if ((rc.has_debug_port = read_ranged(rt, "[runtime]", "debug_port", 0, 65535, port)))
        rc.debug_port = static_cast<uint16_t>(port);
    rc.has_window_title = read_opt(rt, "window_title", rc.window_title);
    if ((rc.has_controller = read_opt(rt, "controller", rc.controller))) {
        rc.controller = lower_ascii(rc.controller);
        if (rc.controller != "digital" && rc.controller != "dualshock")
            config_fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller);
    }
    std::string text;
    if (read_opt(rt, "memcard_dir", text)) {
        // Absolute card folders come only from settings.toml or the command line.
        if (project_relative_fault(text) != nullptr)
            config_fail("[runtime] memcard_dir must be a relative folder inside the game folder: {}", text);
        rc.memcard_dir = fs::absolute(base_dir / fs::path(text));
        rc.has_memcard_dir = true;
    }
    rc.has_disc_speed = read_opt(rt, "disc_speed", rc.disc_speed);
    rc.has_instant_max_per_frame =
        read_ranged(rt, "[runtime]", "instant_max_per_frame", 1, 4096, rc.instant_max_per_frame);
    read_warm_routes(rt, rc);
    read_opt(rt, "fast_boot", rc.fast_boot);
    read_opt(rt, "openbios", rc.openbios);
    read_opt(rt, "bios_hle", rc.bios_hle);
    read_opt(rt, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    read_opt(rt, "hle_scheduler", rc.hle_scheduler);
    read_opt(rt, "overlay_cache", rc.overlay_cache);
    read_opt(rt, "overlay_capture_history", rc.overlay_capture_history);
    if (read_opt(rt, "overlay_capture_persist_dir", rc.overlay_capture_persist_dir)) {
        if (const char *fault = project_relative_fault(rc.overlay_capture_persist_dir))
            config_fail("{} {}", "runtime.overlay_capture_persist_dir", fault);
    }
    rc.has_turbo_loads = read_opt(rt, "turbo_loads", rc.turbo_loads);
    rc.has_offer_turbo_loads = read_opt(rt, "offer_turbo_loads", rc.offer_turbo_loads);
    read_opt(rt, "turbo_audio_sink", rc.turbo_audio_sink);
    read_opt(rt, "idle_skip", rc.idle_skip);
    if (read_opt(rt, "overlay_autocompile_cmd", rc.overlay_autocompile_cmd))
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    if (read_opt(rt, "overlay_autocompile_cmd_tcc", rc.overlay_autocompile_cmd_tcc))
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    read_opt(rt, "overlay_backend", rc.overlay_backend);
    read_region_floor(rt, rc);
    append_hex_list(rt, "overlay_native_block", "runtime.overlay_native_block", rc.overlay_native_block);
}

void read_timing(const toml::value &root, RuntimeConfig &rc) {
    if (!root.contains("tamblor_timing")) return;
    const toml::value &t = toml::find(root, "tamblor_timing");
    rc.has_timing_table = true;
    if (read_opt(t, "mode", rc.timing_mode)) rc.timing_mode = lower_ascii(rc.timing_mode);
    read_ranged(t, "[tamblor_timing]", "extra_early", 0, 60, rc.timing_extra_early);
    read_ranged(t, "[tamblor_timing]", "extra_late", 0, 60, rc.timing_extra_late);
}

// A [video] string choice: the index of `text` among `words`, or -1.
int choice_index(const std::string &text, std::initializer_list<const char *> words) {
    int i = 0;
    for (const char *word : words) {
        if (text == word) return i;
        ++i;
    }
    return -1;
}

void read_video_choices(const toml::value &v, RuntimeConfig &rc) {
    std::string s;
    if (read_opt(v, "texture_filtering", s) && (rc.texture_filtering = choice_index(s, {"nearest", "bilinear"})) < 0)
        config_fail("[video] texture_filtering must be \"nearest\" or \"bilinear\": {}", s);
    if (read_opt(v, "fmv_filter", s) &&
        (rc.fmv_filter = choice_index(s, {"nearest", "bilinear", "sharp", "bicubic"})) < 0)
        config_fail("[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", s);
    if (read_opt(v, "renderer", s) && (rc.renderer = choice_index(s, {"software", "opengl", "vulkan"})) < 0)
        config_fail("[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", s);
}

void read_video(const toml::value &root, RuntimeConfig &rc) {
    if (!root.contains("video")) return;
    const toml::value &v = toml::find(root, "video");
    read_ranged(v, "[video]", "supersampling", 1, 4, rc.supersampling);
    read_ranged(v, "[video]", "window_width", 640, 7680, rc.window_width);
    read_opt(v, "antialiasing", rc.antialiasing);
    read_video_choices(v, rc);
    read_opt(v, "offer_vulkan", rc.offer_vulkan);
    read_opt(v, "geometry_correction", rc.geometry_correction);
    read_opt(v, "perspective_texturing", rc.perspective_texturing);
    read_opt(v, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
    read_opt(v, "pgxp_tolerance", rc.pgxp_tolerance);
    std::string s;
    if (read_opt(v, "crt_filter", s) && (rc.crt_filter = choice_index(s, {"raw", "crt", "composite", "trinitron"})) < 0)
        config_fail("[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", s);
    read_opt(v, "scanlines", rc.scanlines);
    if (read_opt(v, "scanline_strength", rc.scanline_strength))
        rc.scanline_strength = rc.scanline_strength < 0.0   ? 0.0
                               : rc.scanline_strength > 1.0 ? 1.0
                                                            : rc.scanline_strength;
    read_opt(v, "auto_skip_fmv", rc.auto_skip_fmv);
    read_opt(v, "offer_skip_fmv", rc.offer_skip_fmv);
    read_opt_i32(v, "fmv_skip_total_table", rc.fmv_skip_total_table);
    read_opt_i32(v, "fmv_skip_movie_id", rc.fmv_skip_movie_id);
    read_opt_i32(v, "fmv_skip_end_total", rc.fmv_skip_end_total);
    read_opt(v, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    int32_t i32 = 0;
    if (read_opt_i32(v, "fmv_skip_no_xa_hold", i32)) {
        if (i32 < 4 || i32 > 3600) config_fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = i32;
    }
    read_opt(v, "low_latency_input", rc.low_latency_input);
    if (read_opt(v, "vsync", s)) {
        if (s == "on" || s == "vsync")
            rc.vsync = 1;
        else if (s == "off" || s == "immediate")
            rc.vsync = 0;
        else if (s == "adaptive")
            rc.vsync = -1;
        else
            config_fail("[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}", s);
    }
    read_opt(v, "frame_interpolation", rc.frame_interpolation);
    if (read_opt_i32(v, "frame_interpolation_fps", i32)) {
        if (i32 != 0 && i32 < 90) config_fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = i32;
    }
    read_opt(v, "offer_frame_interpolation", rc.offer_frame_interpolation);
    if (read_opt(v, "aspect_ratio", s) && !parse_aspect_ratio(s, rc.aspect_num, rc.aspect_den))
        config_fail(
            "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
            "\"16:9\"): {}",
            s);
}

void read_audio(const toml::value &root, RuntimeConfig &rc) {
    if (!root.contains("audio")) return;
    const toml::value &a = toml::find(root, "audio");
    read_ranged(a, "[audio]", "buffer_ms", 30, 500, rc.audio_buffer_ms);
    read_opt(a, "spu_hq", rc.spu_hq);
}

void read_pad_modes(const toml::value &c, RuntimeConfig &rc) {
    bool flag = false;
    std::string word;
    if (read_opt(c, "default_analog", flag)) {
        rc.p1_mode = rc.p2_mode = flag ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
        rc.has_pad_modes = true;
    }
    int32_t *const modes[] = {&rc.p1_mode, &rc.p2_mode};
    const char *const analog_keys[] = {"p1_analog", "p2_analog"};
    const char *const mode_keys[] = {"p1_mode", "p2_mode"};
    for (int p = 0; p < 2; ++p) {
        if (read_opt(c, analog_keys[p], flag)) {
            *modes[p] = flag ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
            rc.has_pad_modes = true;
        }
    }
    if (read_opt(c, "default_mode", word)) {
        rc.p1_mode = rc.p2_mode = pad_mode_from_string(word, PAD_MODE_ANALOG);
        rc.has_pad_modes = true;
    }
    for (int p = 0; p < 2; ++p) {
        if (read_opt(c, mode_keys[p], word)) {
            *modes[p] = pad_mode_from_string(word, PAD_MODE_ANALOG);
            rc.has_pad_modes = true;
        }
    }
}

void read_controller(const toml::value &root, RuntimeConfig &rc) {
    if (!root.contains("controller")) return;
    const toml::value &c = toml::find(root, "controller");
    read_pad_modes(c, rc);
    if (read_opt(c, "p1_device", rc.p1_device)) rc.has_p1_device = !rc.p1_device.empty();
    if (read_opt(c, "p2_device", rc.p2_device)) rc.has_p2_device = !rc.p2_device.empty();
    read_opt(c, "lock_mode", rc.lock_mode);
    read_opt(c, "lock_device", rc.lock_device);
    rc.has_deadzone = read_ranged(c, "[controller]", "deadzone", 0, 32767, rc.deadzone);
    int64_t n = 0;
    if (read_opt(c, "multitap_port", n)) {
        if (n != 1 && n != 2) config_fail("[controller] multitap_port must be 1 or 2, got {}", n);
        rc.multitap_port = static_cast<int32_t>(n);
        rc.has_multitap_port = true;
    }
    rc.has_multitap_analog = read_opt(c, "multitap_analog", rc.multitap_analog);
    read_opt(c, "legacy_pad_config", rc.legacy_pad_config);
    rc.has_anti_deadzone = read_ranged(c, "[controller]", "anti_deadzone", 0, 32767, rc.anti_deadzone);
}

}  // namespace

RuntimeConfig parse_runtime_block(const toml::value &root, const std::filesystem::path &base_dir) {
    RuntimeConfig rc;
    read_localization(root, rc);
    read_runtime(root, base_dir, rc);
    read_timing(root, rc);
    read_video(root, rc);
    read_audio(root, rc);
    read_controller(root, rc);
    return rc;
}

}  // namespace PSXTovrelV4
