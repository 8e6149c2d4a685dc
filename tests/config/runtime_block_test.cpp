// The run-time tables of game.toml.
#include <gtest/gtest.h>

#include "tests/config/game_toml_fixture.h"

using PSXTovrelV4::RuntimeConfig;
namespace fs = std::filesystem;

namespace psx_test {
namespace {

class RuntimeBlockTest : public GameTomlTest {
protected:
    RuntimeConfig runtime(const std::string &tables) { return load(tables).runtime; }
};

TEST_F(RuntimeBlockTest, DefaultsWithoutTables) {
    const RuntimeConfig rc = runtime("");
    EXPECT_EQ(rc.language, "en");
    EXPECT_EQ(rc.renderer, 1);
    EXPECT_EQ(rc.vsync, 1);
    EXPECT_EQ(rc.aspect_num, 4);
    EXPECT_EQ(rc.aspect_den, 3);
    EXPECT_EQ(rc.audio_buffer_ms, 180);
    EXPECT_EQ(rc.p1_mode, 1);
    EXPECT_EQ(rc.p2_mode, 1);
    EXPECT_TRUE(rc.multitap_analog);
    EXPECT_FALSE(rc.has_multitap_analog);
    EXPECT_EQ(rc.fmv_skip_no_xa_hold, 4);
    EXPECT_TRUE(rc.openbios);
    EXPECT_TRUE(rc.bios_hle);
    EXPECT_TRUE(rc.hle_scheduler);
    EXPECT_TRUE(rc.antialiasing);
    EXPECT_EQ(rc.timing_mode, "stock");
    EXPECT_FALSE(rc.has_timing_table);
    EXPECT_DOUBLE_EQ(rc.pgxp_tolerance, 0.5);
    EXPECT_DOUBLE_EQ(rc.scanline_strength, 0.5);
    EXPECT_TRUE(rc.warm_cd_routes.empty());
}

const char *kFullRuntime = R"(
[localization]
language = "fr"
default = "de"
languages = [{code = "en", label = "English"}, {code = "ja"}, {label = "no code"}, {code = ""}]

[runtime]
debug_port = 6000
window_title = ""
controller = "DualShock"
memcard_dir = "cards/main"
disc_speed = "2x"
instant_max_per_frame = 4096
fast_boot = true
openbios = false
bios_hle = false
bios_hle_keep_intro = true
hle_scheduler = false
overlay_cache = true
overlay_capture_history = true
overlay_capture_persist_dir = "captures/run1"
turbo_loads = false
offer_turbo_loads = true
turbo_audio_sink = true
idle_skip = true
overlay_autocompile_cmd = "cc {in}"
overlay_autocompile_cmd_tcc = ""
overlay_backend = "tcc"
overlay_region_floor = "0xA01FFFFF"
overlay_native_block = ["80100000", "80100000"]

[[runtime.warm_cd_routes]]
arm_lba = 100
lbas = [100, 101, 102]

[[runtime.warm_cd_routes]]
arm_lba = 2147483647
lbas = [0]
instant_max_per_frame = 1

[tamblor_timing]
mode = "Medium"
extra_early = 60
extra_late = 0

[video]
supersampling = 4
window_width = 7680
antialiasing = false
texture_filtering = "bilinear"
fmv_filter = "bicubic"
renderer = "vulkan"
offer_vulkan = true
geometry_correction = true
perspective_texturing = true
pgxp_cpu_mode = true
pgxp_tolerance = 1.5
crt_filter = "trinitron"
scanlines = true
scanline_strength = 2.5
auto_skip_fmv = true
offer_skip_fmv = false
fmv_skip_total_table = 7
fmv_skip_movie_id = -2
fmv_skip_end_total = 9
fmv_skip_no_xa = true
fmv_skip_no_xa_hold = 3600
low_latency_input = false
vsync = "adaptive"
frame_interpolation = true
frame_interpolation_fps = 120
offer_frame_interpolation = false
aspect_ratio = "21:9"

[audio]
buffer_ms = 30
spu_hq = true

[controller]
default_analog = false
p1_analog = true
default_mode = "digital"
p2_mode = "ANALOG"
p1_device = "pad0"
p2_device = ""
lock_mode = true
lock_device = true
deadzone = 32767
multitap_port = 2
multitap_analog = false
legacy_pad_config = true
anti_deadzone = 0
)";

TEST_F(RuntimeBlockTest, EveryKeyLoads) {
    testing::internal::CaptureStderr();
    const RuntimeConfig rc = runtime(kFullRuntime);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc.language, "de");
    ASSERT_EQ(rc.languages.size(), 2u);
    EXPECT_EQ(rc.languages[0].label, "English");
    EXPECT_EQ(rc.languages[1].code, "ja");
    EXPECT_EQ(rc.languages[1].label, "ja");
    EXPECT_TRUE(rc.has_debug_port);
    EXPECT_EQ(rc.debug_port, 6000);
    EXPECT_TRUE(rc.has_window_title);
    EXPECT_EQ(rc.window_title, "");
    EXPECT_EQ(rc.controller, "dualshock");
    EXPECT_EQ(rc.memcard_dir, dir() / "cards/main");
    EXPECT_EQ(rc.disc_speed, "2x");
    EXPECT_EQ(rc.instant_max_per_frame, 4096);
    ASSERT_EQ(rc.warm_cd_routes.size(), 2u);
    EXPECT_EQ(rc.warm_cd_routes[0].lbas, (std::vector<int32_t>{100, 101, 102}));
    EXPECT_EQ(rc.warm_cd_routes[0].instant_max_per_frame, 32);
    EXPECT_EQ(rc.warm_cd_routes[1].arm_lba, 2147483647);
    EXPECT_EQ(rc.warm_cd_routes[1].instant_max_per_frame, 1);
    EXPECT_TRUE(rc.fast_boot);
    EXPECT_FALSE(rc.openbios);
    EXPECT_FALSE(rc.bios_hle);
    EXPECT_TRUE(rc.bios_hle_keep_intro);
    EXPECT_FALSE(rc.hle_scheduler);
    EXPECT_TRUE(rc.overlay_cache);
    EXPECT_TRUE(rc.overlay_capture_history);
    EXPECT_EQ(rc.overlay_capture_persist_dir, "captures/run1");
    EXPECT_TRUE(rc.has_turbo_loads);
    EXPECT_FALSE(rc.turbo_loads);
    EXPECT_TRUE(rc.has_offer_turbo_loads);
    EXPECT_TRUE(rc.offer_turbo_loads);
    EXPECT_TRUE(rc.turbo_audio_sink);
    EXPECT_TRUE(rc.idle_skip);
    EXPECT_TRUE(rc.has_overlay_autocompile_cmd);
    EXPECT_FALSE(rc.has_overlay_autocompile_cmd_tcc);
    EXPECT_EQ(rc.overlay_backend, "tcc");
    EXPECT_TRUE(rc.has_overlay_region_floor);
    EXPECT_EQ(rc.overlay_region_floor, 0xA01FFFFFu);
    EXPECT_EQ(rc.overlay_native_block, (std::vector<uint32_t>{0x80100000, 0x80100000}));
    EXPECT_TRUE(rc.has_timing_table);
    EXPECT_EQ(rc.timing_mode, "medium");
    EXPECT_EQ(rc.timing_extra_early, 60);
    EXPECT_EQ(rc.supersampling, 4);
    EXPECT_EQ(rc.window_width, 7680);
    EXPECT_FALSE(rc.antialiasing);
    EXPECT_EQ(rc.texture_filtering, 1);
    EXPECT_EQ(rc.fmv_filter, 3);
    EXPECT_EQ(rc.renderer, 2);
    EXPECT_TRUE(rc.offer_vulkan);
    EXPECT_TRUE(rc.geometry_correction);
    EXPECT_TRUE(rc.perspective_texturing);
    EXPECT_TRUE(rc.pgxp_cpu_mode);
    EXPECT_DOUBLE_EQ(rc.pgxp_tolerance, 1.5);
    EXPECT_EQ(rc.crt_filter, 3);
    EXPECT_TRUE(rc.scanlines);
    EXPECT_DOUBLE_EQ(rc.scanline_strength, 1.0);
    EXPECT_TRUE(rc.auto_skip_fmv);
    EXPECT_FALSE(rc.offer_skip_fmv);
    EXPECT_EQ(rc.fmv_skip_total_table, 7);
    EXPECT_EQ(rc.fmv_skip_movie_id, -2);
    EXPECT_EQ(rc.fmv_skip_end_total, 9);
    EXPECT_TRUE(rc.fmv_skip_no_xa);
    EXPECT_EQ(rc.fmv_skip_no_xa_hold, 3600);
    EXPECT_FALSE(rc.low_latency_input);
    EXPECT_EQ(rc.vsync, -1);
    EXPECT_TRUE(rc.frame_interpolation);
    EXPECT_EQ(rc.frame_interpolation_fps, 120);
    EXPECT_FALSE(rc.offer_frame_interpolation);
    EXPECT_EQ(rc.aspect_num, 21);
    EXPECT_EQ(rc.aspect_den, 9);
    EXPECT_EQ(rc.audio_buffer_ms, 30);
    EXPECT_TRUE(rc.spu_hq);
    EXPECT_TRUE(rc.has_pad_modes);
    EXPECT_EQ(rc.p1_mode, 2);  // default_mode is read after p1_analog
    EXPECT_EQ(rc.p2_mode, 1);
    EXPECT_TRUE(rc.has_p1_device);
    EXPECT_FALSE(rc.has_p2_device);
    EXPECT_EQ(rc.p2_device, "");
    EXPECT_TRUE(rc.lock_mode);
    EXPECT_TRUE(rc.lock_device);
    EXPECT_EQ(rc.deadzone, 32767);
    EXPECT_EQ(rc.multitap_port, 2);
    EXPECT_TRUE(rc.has_multitap_analog);
    EXPECT_FALSE(rc.multitap_analog);
    EXPECT_TRUE(rc.legacy_pad_config);
    EXPECT_TRUE(rc.has_anti_deadzone);
}

TEST_F(RuntimeBlockTest, LanguageLayering) {
    EXPECT_EQ(runtime("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n[runtime]\nlanguage = \"es\"\n").language,
              "es");
    EXPECT_EQ(runtime("[localization]\nlanguages = 5\n").languages.size(), 0u);  // not an array: ignored
    EXPECT_THROW(runtime("[localization]\nlanguages = [1]\n"), toml::type_error);
}

TEST_F(RuntimeBlockTest, DeprecatedWarmRouteWarnsAndCountsForDuplicates) {
    testing::internal::CaptureStderr();
    const RuntimeConfig rc = runtime("[runtime.warm_cd_route]\narm_lba = 5\nlbas = [6]\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxtovrel: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    ASSERT_EQ(rc.warm_cd_routes.size(), 1u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_error(head() + "[runtime.warm_cd_route]\narm_lba = 5\nlbas = [6, 7]\n"
                                  "[[runtime.warm_cd_routes]]\narm_lba = 5\nlbas = [6]\n"),
              "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 5 / first LBA 6");
    testing::internal::GetCapturedStderr();
}

TEST_F(RuntimeBlockTest, OverlayRegionFloorForms) {
    EXPECT_EQ(runtime("[runtime]\noverlay_region_floor = \"0x80010000\"\n").overlay_region_floor, 0x80010000u);
    EXPECT_EQ(runtime("[runtime]\noverlay_region_floor = 65536\n").overlay_region_floor, 65536u);
    EXPECT_THROW(runtime("[runtime]\noverlay_region_floor = 1.5\n"), toml::type_error);
}

TEST_F(RuntimeBlockTest, CapturePersistDirRules) {
    for (const char *ok : {"captures/run1", "a/..b", "./x", "a//b"})
        EXPECT_EQ(
            runtime(std::string("[runtime]\noverlay_capture_persist_dir = '") + ok + "'\n").overlay_capture_persist_dir,
            ok);
}

TEST_F(RuntimeBlockTest, BrokenValuesGiveTheirMessages) {
    const std::string floor_msg =
        "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
    struct Case {
        std::string tables;
        std::string message;
    } cases[] = {
        {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ncontroller = \"Analog\"\n", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"[runtime]\nmemcard_dir = \"/abs/cards\"\n",
         "[runtime] memcard_dir must be a relative folder inside the game folder: /abs/cards"},
        {"[runtime]\nmemcard_dir = \"cards/../../x\"\n",
         "[runtime] memcard_dir must be a relative folder inside the game folder: cards/../../x"},
        {"[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = 3\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"[[runtime.warm_cd_routes]]\nlbas = [1]\n",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]\n",
         "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []\n",
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2147483648]\n",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 4097\n",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [1, 2]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = "
         "[1]\n",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 1 / first LBA 1"},
        {"[runtime]\noverlay_capture_persist_dir = \"/tmp\"\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"C:captures\"\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"\\\\x\"\n",
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\\\..\"\n",
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n",
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"[runtime]\noverlay_region_floor = \"0x8000FFFF\"\n", floor_msg + "0x8000FFFF"},
        {"[runtime]\noverlay_region_floor = \"200000\"\n", floor_msg + "0x00200000"},
        {"[runtime]\noverlay_region_floor = 4294967296\n", floor_msg + "4294967296"},
        {"[runtime]\noverlay_region_floor = -5\n", floor_msg + "-5"},
        {"[runtime]\noverlay_region_floor = \"x\"\n",
         "config field 'runtime.overlay_region_floor': expected hex string, got 'x' (stoul)"},
        {"[runtime]\noverlay_native_block = [\"k\"]\n",
         "config field 'runtime.overlay_native_block': expected hex string, got 'k' (stoul)"},
        {"[tamblor_timing]\nextra_early = 61\n", "[tamblor_timing] extra_early out of range (0..60): 61"},
        {"[tamblor_timing]\nextra_late = -1\n", "[tamblor_timing] extra_late out of range (0..60): -1"},
        {"[video]\nsupersampling = 5\n", "[video] supersampling out of range (1..4): 5"},
        {"[video]\nwindow_width = 639\n", "[video] window_width out of range (640..7680): 639"},
        {"[video]\ntexture_filtering = \"Bilinear\"\n",
         "[video] texture_filtering must be \"nearest\" or \"bilinear\": Bilinear"},
        {"[video]\nfmv_filter = \"x\"\n",
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": x"},
        {"[video]\nrenderer = \"OpenGL\"\n", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"[video]\ncrt_filter = \"pvm\"\n",
         "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
        {"[video]\nfmv_skip_no_xa_hold = 3\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nfmv_skip_no_xa_hold = 3601\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"[video]\nvsync = \"ON\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": ON"},
        {"[video]\nframe_interpolation_fps = 60\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\nframe_interpolation_fps = -1\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"[video]\naspect_ratio = \"5:4\"\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
         "5:4"},
        {"[audio]\nbuffer_ms = 501\n", "[audio] buffer_ms out of range (30..500): 501"},
        {"[controller]\np1_mode = \"Hybrid\"\n",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
         "value. Use \"analog\" or \"digital\" here."},
        {"[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
        {"[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
        {"[controller]\nanti_deadzone = -7\n", "[controller] anti_deadzone out of range (0..32767): -7"},
    };
    for (const Case &c : cases) EXPECT_EQ(load_error(head() + c.tables), c.message) << c.tables;
}

TEST_F(RuntimeBlockTest, WrongTypesAreLibraryErrors) {
    for (const char *tables : {"[video]\nscanline_strength = 1\n", "[video]\nsupersampling = \"2\"\n",
                               "[runtime]\nfast_boot = 1\n", "[controller]\np1_device = 3\n"})
        EXPECT_THROW(runtime(tables), toml::type_error) << tables;
}

TEST_F(RuntimeBlockTest, RuntimeErrorsComeAfterOtherTables) {
    // Both tables are broken: the [netplay] fault is reported, not the [runtime] one.
    EXPECT_EQ(load_error(head() + "[runtime]\ndebug_port = -1\n[netplay]\nlocal_viewport = \"x\"\n"),
              "[netplay] local_viewport must be \"vertical_split\", got 'x'");
}

}  // namespace
}  // namespace psx_test
