// settings.toml writer: a fixed layout of the keys whose flag is set.
#include <system_error>

#include <fmt/format.h>

#include "config/settings/user_settings.h"
#include "platform/psx_atomic_file.h"

namespace PSXTovrelV4 {
namespace {

namespace fs = std::filesystem;

// A TOML basic string.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{:04X}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Up to six significant digits, always with a fraction or an exponent.
std::string float_text(double v) {
    std::string s = fmt::format("{:.6g}", v);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

const char *bool_text(bool b) { return b ? "true" : "false"; }

// Collects one section's lines; the header is written only when asked or
// when a line follows.
class SectionWriter {
public:
    explicit SectionWriter(std::string name) : name_(std::move(name)) {}
    void line(const std::string &prefix, const std::string &value) { body_ += prefix + value + "\n"; }
    void flag(const char *prefix, const UserSetting<bool> &f) {
        if (f.set) line(prefix, bool_text(f.value));
    }
    void number(const char *prefix, const UserSetting<int32_t> &f) {
        if (f.set) line(prefix, std::to_string(f.value));
    }
    void path(const char *prefix, const UserSetting<fs::path> &f) {
        if (f.set) line(prefix, quoted(f.value.generic_string()));
    }
    void append_to(std::string &out, bool always) const {
        if (always || !body_.empty()) out += "\n[" + name_ + "]\n" + body_;
    }

private:
    std::string name_;
    std::string body_;
};

const char *renderer_word(int32_t v) { return v == 2 ? "vulkan" : v == 1 ? "opengl" : "software"; }
const char *fmv_filter_word(int32_t v) {
    return v == 0 ? "nearest" : v == 1 ? "bilinear" : v == 2 ? "sharp" : "bicubic";
}
const char *crt_filter_word(int32_t v) { return v == 1 ? "crt" : v == 2 ? "composite" : v == 3 ? "trinitron" : "raw"; }
const char *vsync_word(int32_t v) { return v == 0 ? "immediate" : v > 0 ? "on" : "adaptive"; }

void write_video(SectionWriter &w, const UserSettings &s) {
    if (s.renderer.set) w.line("renderer          = ", quoted(renderer_word(s.renderer.value)));
    w.number("supersampling     = ", s.supersampling);
    w.number("window_width      = ", s.window_width);
    w.flag("antialiasing      = ", s.antialiasing);
    if (s.texture_filtering.set)
        w.line("texture_filtering = ", quoted(s.texture_filtering.value == 1 ? "bilinear" : "nearest"));
    if (s.fmv_filter.set) w.line("fmv_filter        = ", quoted(fmv_filter_word(s.fmv_filter.value)));
    w.flag("geometry_correction   = ", s.geometry_correction);
    w.flag("perspective_texturing = ", s.perspective_texturing);
    if (s.crt_filter.set) w.line("crt_filter        = ", quoted(crt_filter_word(s.crt_filter.value)));
    w.flag("scanlines         = ", s.scanlines);
    if (s.scanline_strength.set) w.line("scanline_strength = ", float_text(s.scanline_strength.value));
    w.flag("auto_skip_fmv     = ", s.auto_skip_fmv);
    w.flag("fast_boot         = ", s.fast_boot);
    w.flag("bios_hle          = ", s.bios_hle);
    w.number("fullscreen        = ", s.fullscreen);
    w.flag("low_latency_input = ", s.low_latency_input);
    if (s.vsync.set) w.line("vsync             = ", quoted(vsync_word(s.vsync.value)));
    w.flag("frame_interpolation = ", s.frame_interpolation);
    w.number("frame_interpolation_fps = ", s.frame_interpolation_fps);
    if (s.aspect_ratio.set)
        w.line("aspect_ratio      = ",
               quoted(fmt::format("{}:{}", s.aspect_ratio.value.first, s.aspect_ratio.value.second)));
    w.flag("adaptive_view     = ", s.adaptive_view);
    w.flag("rewind            = ", s.rewind);
    w.number("rewind_depth      = ", s.rewind_depth);
    w.number("rewind_interval   = ", s.rewind_interval);
}

void write_controller(SectionWriter &w, const UserSettings &s) {
    // The shared line carries player 1's value when player 1 has one. On the
    // next load it fills every player without a line of their own, so a player
    // whose dead zone would change that way gets their own line too.
    const bool shared = s.deadzone.set || s.pad_deadzone_set[0];
    const int32_t shared_value = s.pad_deadzone_set[0] ? s.pad_deadzone[0] : s.deadzone.value;
    for (int i = 0; i < USER_SETTINGS_PLAYERS; ++i) {
        const std::string p = "p" + std::to_string(i + 1);
        if (s.pad_device_set[i]) w.line(p + "_device = ", quoted(s.pad_device[i]));
        if (s.pad_mode_set[i]) w.line(p + "_mode   = ", quoted(s.pad_mode[i] == 2 ? "digital" : "analog"));
        const int32_t own = s.pad_deadzone_set[i] || !s.deadzone.set ? s.pad_deadzone[i] : s.deadzone.value;
        if (s.pad_deadzone_set[i] || (shared && own != shared_value)) w.line(p + "_deadzone = ", std::to_string(own));
    }
    w.flag("multitap  = ", s.multitap);
    w.flag("multitap_analog = ", s.multitap_analog);
    if (shared) w.line("deadzone  = ", std::to_string(shared_value));
}

}  // namespace

std::string format_user_settings(const UserSettings &s) {
    std::string out =
        "# psxtovrel user settings - written by the launcher. Safe to hand-edit.\n"
        "# Overrides the bundled game.toml; the command line overrides this file.\n";
    SectionWriter video("video"), audio("audio"), hotkeys("hotkeys"), launcher("launcher"), netplay("netplay"),
        bios("bios"), disc("disc"), memcard("memcard"), controller("controller"), localization("localization"),
        timing("tamblor_timing");
    write_video(video, s);
    audio.number("frequency = ", s.frequency);
    audio.flag("spu_hq = ", s.spu_hq);
    hotkeys.number("rewind_pad = ", s.rewind_pad);
    hotkeys.number("save_state_menu_pad = ", s.save_state_menu_pad);
    hotkeys.number("fast_forward_pad = ", s.fast_forward_pad);
    hotkeys.number("fast_forward_toggle_pad = ", s.fast_forward_toggle_pad);
    launcher.flag("skip_launcher = ", s.skip_launcher);
    if (s.player_name.set && !s.player_name.value.empty()) netplay.line("player_name = ", quoted(s.player_name.value));
    if (s.lobby_url.set && !s.lobby_url.value.empty()) netplay.line("lobby_url = ", quoted(s.lobby_url.value));
    bios.path("path = ", s.bios_path);
    disc.path("path = ", s.disc_path);
    disc.number("selected = ", s.disc_selected);
    memcard.path("dir     = ", s.memcard_dir);
    memcard.path("card1   = ", s.card1);
    memcard.path("card2   = ", s.card2);
    memcard.flag("enable1 = ", s.enable1);
    memcard.flag("enable2 = ", s.enable2);
    write_controller(controller, s);
    if (s.language.set) localization.line("language = ", quoted(s.language.value));
    if (s.timing_mode.set) timing.line("mode = ", quoted(s.timing_mode.value));
    timing.number("extra_early = ", s.timing_extra_early);
    timing.number("extra_late = ", s.timing_extra_late);

    video.append_to(out, true);
    audio.append_to(out, true);
    for (const SectionWriter *w :
         {&hotkeys, &launcher, &netplay, &bios, &disc, &memcard, &controller, &localization, &timing})
        w->append_to(out, false);
    return out;
}

bool save_user_settings(const std::filesystem::path &path, const UserSettings &settings) {
    if (path.has_parent_path()) {
        std::error_code ec;  // a failure here shows as a failed write below
        fs::create_directories(path.parent_path(), ec);
    }
    return psx_write_file_atomic(path, format_user_settings(settings));
}

}  // namespace PSXTovrelV4
