// The plug-in interface and the compiled-in plug-ins, driven through a plan
// in force: hooks run only for listed plug-ins, options and resources are
// read as the Part says, and each plug-in's options reach the front end.
#include <gtest/gtest.h>

#include "diagnostics/traces/fntrace.h"
#include "frontend/present/bezel_artwork.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/mod_settings.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/pgxp/precise_services.h"
#include "gpu/processor/gpu_primitives.h"
#include "gpu/widescreen/ws_present_services.h"
#include "mods/plugins/mod_builtin_plugins.h"
#include "mods/runtime/mod_registry.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/psx_mod_api.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_order;

// Packages and state.toml must be on disk before start(), which builds the plan from them. The
// switches the plug-ins set are globals of the process, so they are put back around each test.
class ModPlugins : public psx_test::TempDirTest {
protected:
    fs::path root() const { return dir() / "mods"; }
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        // Without these resets a value left by an earlier test could satisfy a check here although
        // the plug-in under test did nothing.
        mod_runtime_reset_owned_switches();
        mod_settings_reset();
        gte_set_display_aspect(4, 3);
        g_order.clear();
    }
    void TearDown() override {
        std::string error;
        // The runtime is cleared first and the base TearDown runs last, so the plan is dropped
        // before the fixture gives up its folder. The error text is not checked.
        PSXTovrelV4::mod_runtime_clear_for_netplay(error);
        // The PGXP rows end with these switches at 1, so they are set back by hand for whichever
        // test runs next.
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        pgxp_set_cpu_mode(0);
        gte_set_display_aspect(4, 3);
        psx_test::TempDirTest::TearDown();
    }
    // One package that switches `plugin` on, with option lines for its feature.
    void plugin_package(const std::string &id, const std::string &feature, const std::string &plugin,
                        const std::string &options = "", const std::string &extra = "") {
        // The feature is enabled by default, so no state file is needed to run the plug-in. Order
        // matters in this TOML: `options` must bring its own table headers, while `extra`
        // continues the [[plugin]] table unless it opens with a header.
        mod_test::write_package(root() / "installed", id, "1.0.0",
                                "[[feature]]\nid = \"" + feature + "\"\nname = \"F\"\ndefault_enabled = true\n" +
                                    options + "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + plugin + "\"\n" +
                                    extra);
    }
    std::string option(const std::string &feature, const std::string &id, const std::string &type,
                       const std::string &def, const std::string &more = "") {
        // `def` is pasted in as it stands, so callers quote strings and booleans ("\"true\"") and
        // pass integers bare ("0"). `more` stays in the same table, which is where min, max and
        // choice belong.
        return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id + "\"\ntype = \"" +
               type + "\"\ndefault = " + def + "\n" + more;
    }
    void set_values(const std::string &id, const std::string &feature, const std::string &values) {
        psx_test::write_text(root() / "state.toml", "format_version = 2\n[[feature]]\npackage_id = \"" + id +
                                                        "\"\nid = \"" + feature + "\"\nenabled = true\n" + values);
    }
    void start() {
        // The three calls must come in this order: initialize loads the packages, commit puts the
        // plan in force, and activation lets the plug-ins act on it. The disc path is empty
        // because none of these packages patches a disc.
        std::string error;
        ASSERT_TRUE(PSXTovrelV4::mod_runtime_initialize(root(), "quelt", 0x80010000, {}, error)) << error;
        ASSERT_TRUE(PSXTovrelV4::mod_runtime_commit({}, error)) << error;
        mod_runtime_activate_plugins();
    }
};

// A successful read returns 1 with the text; a failed one returns 0 and leaves an empty string.
// The sixteen-byte buffer holds fifteen characters and the terminator, so the two choices sit on
// either side of that limit.
TEST_F(ModPlugins, OptionValuesAndBuffers) {
    // Starting with "x" makes the clearing visible when the first read fails.
    char buf[16] = "x";
    EXPECT_EQ(psx_mod_option_value("p", "f", "o", buf, sizeof buf), 0);  // no plan in force
    EXPECT_EQ(buf[0], 0);
    plugin_package("p", "f", "psx.pgxp",
                   option("f", "fifteen", "choice", "\"123456789012345\"",
                          "choice = [{value = \"123456789012345\", label = \"a\"}, {value = \"1234567890123456\", "
                          "label = \"b\"}]\n"));
    start();
    EXPECT_EQ(psx_mod_option_value("p", "f", "fifteen", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "123456789012345");
    std::string error;
    // The value is changed on the manager with no second commit, and the next read already sees
    // it. Sixteen characters need seventeen bytes, so the read is refused outright and not cut to
    // fifteen.
    ASSERT_TRUE(PSXTovrelV4::state().manager.set_feature_option("p", "f", "fifteen", "1234567890123456", &error));
    EXPECT_EQ(psx_mod_option_value("p", "f", "fifteen", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(psx_mod_option_value(nullptr, "f", "fifteen", buf, sizeof buf), 0);
    EXPECT_EQ(psx_mod_current_resource_path("artwork", buf, sizeof buf), 0);  // outside a hook
}

TEST_F(ModPlugins, FunctionEntryHooksAndAllocators) {
    // Being static, the list can be used by the hook without a capture, and a lambda without
    // captures converts to a plain function pointer. It is cleared because a static keeps its
    // contents when the test is repeated in one process.
    static std::vector<uint32_t> seen;
    seen.clear();
    auto hook = [](CPUState *, uint32_t address) { seen.push_back(address); };
    EXPECT_EQ(psx_mod_register_function_entry_plugin("test.entry", 0x80012345, hook), 1);
    // The id and address together form the key: repeating the pair is refused, while the same id
    // at another address is accepted. An empty id or address 0 is refused as well.
    EXPECT_EQ(psx_mod_register_function_entry_plugin("test.entry", 0x80012345, hook), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("test.entry", 0x80012349, hook), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("", 0x80012349, hook), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("test.entry", 0, hook), 0);
    CPUState cpu{};
    // Four calls yield two records. The null CPU is ignored, and 0x80012345 shows up once, so the
    // refused duplicate left no second entry behind.
    psx_mod_function_entry(&cpu, 0x80012345);
    psx_mod_function_entry(&cpu, 0x00012345);  // compared exactly, not masked
    psx_mod_function_entry(&cpu, 0x80012349);
    psx_mod_function_entry(nullptr, 0x80012345);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x80012345, 0x80012349}));

    // Puts the allocation windows back to their start, which the exact addresses below depend on.
    memory_reset_mod_windows_for_test();
    // An alignment of 3 is not a power of two and a size of 0 asks for nothing; both return 0,
    // which stands for failure. An alignment of 0 is accepted in the next allocation.
    EXPECT_EQ(psx_mod_alloc_guest_memory(16, 3), 0u);
    EXPECT_EQ(psx_mod_alloc_guest_memory(0, 4), 0u);
    const uint32_t first = psx_mod_alloc_guest_memory(16, 0);
    EXPECT_EQ(first, 0x9F000000u);
    EXPECT_EQ(psx_mod_alloc_guest_memory(PSX_MOD_WINDOW_SIZE, 1), 0u);  // one byte past the end
    // The first 16 bytes end at 0x9F000010, which is already a multiple of 16, so no padding is
    // added.
    EXPECT_EQ(psx_mod_alloc_guest_memory(16, 16), 0x9F000010u);         // fill level unchanged by the refusal
    // GPU DMA memory comes from a different region, so the guest allocations above do not move
    // this address.
    EXPECT_EQ(psx_mod_alloc_gpu_dma_memory(8, 8), 0x80F00000u);
}

// One row of the table: the texts go to plugin_package, and `check` runs after start() to read the
// globals the plug-in should have set. `name` labels failures.
struct PluginCase {
    const char *name;
    std::string package, feature, plugin, options, values;
    std::function<void()> check;
};

TEST_F(ModPlugins, EachPluginReachesTheFrontEnd) {
    const PluginCase cases[] = {
        {"cd_instant_zero_budget", "psx.enhancement.cd-speed", "cd-speed", "psx.cd-speed",
         option("cd-speed", "instant", "boolean", "\"true\"") +
             option("cd-speed", "instant_budget", "integer", "0", "min = 0\nmax = 300\n"),
         "",
         [] {
             // With instant on the divisor is 0, against 4 in the next row where it is off. A
             // budget of 0 still gives a rate of 32.
             EXPECT_EQ(g_mod_disc_speed_divisor, 0);
             EXPECT_EQ(g_mod_disc_instant_rate, 32);
         }},
        {"cd_default_divisor", "psx.enhancement.cd-speed", "cd-speed", "psx.cd-speed",
         option("cd-speed", "instant", "boolean", "\"false\""), "", [] { EXPECT_EQ(g_mod_disc_speed_divisor, 4); }},
        {"fast_loading_8x", "psx.enhancement.fast-loading", "fast-loading", "psx.fast-loading",
         option("fast-loading", "multiplier", "choice", "\"8x\"", "choice = [{value = \"8x\", label = \"8x\"}]\n"), "",
         [] { EXPECT_EQ(g_mod_load_wall_multiplier, 4); }},
        {"fast_loading_uncapped", "psx.enhancement.fast-loading", "fast-loading", "psx.fast-loading",
         option("fast-loading", "uncapped", "boolean", "\"true\""), "",
         [] { EXPECT_EQ(g_mod_load_wall_multiplier, 0); }},
        {"interp_120_linear", "quelt.frame_interp_pack", "frame-interpolation", "quelt.frame-interpolation",
         option("frame-interpolation", "rate", "integer", "120", "min = 0\nmax = 1000\n") +
             option("frame-interpolation", "blend", "choice", "\"linear\"",
                    "choice = [{value = \"linear\", label = \"L\"}]\n"),
         "",
         [] {
             // "linear" gives blend 0; the next row sets no blend option and gets 1.
             EXPECT_EQ(g_frame_interpolation_fps, 120);
             EXPECT_EQ(g_frame_interpolation_blend, 0);
         }},
        {"interp_fast", "quelt.frame_interp_pack", "frame-interpolation", "quelt.frame-interpolation",
         option("frame-interpolation", "rate", "choice", "\"fast\"", "choice = [{value = \"fast\", label = \"F\"}]\n"),
         "",
         [] {
             // The word "fast" turns interpolation on with a rate of 0, unlike a number, which is
             // carried over as the frame rate.
             EXPECT_EQ(g_frame_interpolation, 1);
             EXPECT_EQ(g_frame_interpolation_fps, 0);
             EXPECT_EQ(g_frame_interpolation_blend, 1);
         }},
        {"widescreen_21_9_blank", "quelt.widescreen_pack", "widescreen", "quelt.widescreen",
         option("widescreen", "aspect_ratio", "choice", "\"21:9 \"",
                "choice = [{value = \"21:9 \", label = \"21:9\"}]\n"),
         "",
         [] {
             // The trailing blank is part of a valid choice, but the plug-in matches the text
             // exactly and falls back to 16:9. The next row, without the blank, gets 21.
             EXPECT_EQ(g_video_aspect_num, 16);
             EXPECT_EQ(g_video_aspect_den, 9);
         }},
        {"widescreen_21_9", "quelt.widescreen_pack", "widescreen", "quelt.widescreen",
         option("widescreen", "aspect_ratio", "choice", "\"21:9\"",
                "choice = [{value = \"21:9\", label = \"21:9\"}]\n"),
         "", [] { EXPECT_EQ(g_video_aspect_num, 21); }},
        {"pgxp_cpu_mode", "psx.enhancement.pgxp", "pgxp", "psx.pgxp", option("pgxp", "cpu_mode", "boolean", "\"true\""),
         "",
         [] {
             EXPECT_EQ(gte_geometry_correction_enabled(), 1);
             EXPECT_EQ(gpu_texture_correction_enabled(), 1);
             EXPECT_EQ(pgxp_cpu_mode(), 1);
             EXPECT_EQ(g_video_pgxp_cpu_mode, 1);  // start-up applies the switches again later
         }},
        {"pgxp_without_cpu_mode", "psx.enhancement.pgxp", "pgxp", "psx.pgxp", "", "",
         [] {
             // This row follows one that set CPU mode to 1, so the expected 0 also shows that
             // nothing carries over between rows.
             EXPECT_EQ(gte_geometry_correction_enabled(), 1);
             EXPECT_EQ(pgxp_cpu_mode(), 0);
             EXPECT_EQ(g_video_geometry_correction, 1);
             EXPECT_EQ(g_video_perspective_texturing, 1);
         }},
        {"bezel_without_file", "psx.enhancement.bezel", "bezel", "psx.bezel", "", "",
         [] { EXPECT_TRUE(g_bezel_path.empty()); }},
    };
    for (const PluginCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Every package written here is enabled by default, so one left from the previous row
        // would join the next plan and could set the same globals.
        fs::remove_all(root());
        mod_runtime_reset_owned_switches();
        mod_settings_reset();
        plugin_package(c.package, c.feature, c.plugin, c.options);
        start();
        c.check();
    }
}

// Two packages are in force together: the bezel plug-in takes its file from the state, and the
// stretch plug-in acts on every vertical blank once the game runs.
TEST_F(ModPlugins, BezelAndStretchHooks) {
    // The contents are not a real image; only the path is compared.
    psx_test::write_text(dir() / "frame.png", "png");
    plugin_package("psx.enhancement.bezel", "bezel", "psx.bezel", "",
                   "[[resource]]\nfeature = \"bezel\"\nid = \"artwork\"\nlabel = \"Artwork\"\n");
    // In TOML [feature.resources] attaches to the latest [[feature]] entry, so it must follow the
    // bezel's. The stretch feature needs no entry, being enabled by default.
    psx_test::write_text(root() / "state.toml",
                         "format_version = 2\n[[feature]]\npackage_id = \"psx.enhancement.bezel\"\n"
                         "id = \"bezel\"\nenabled = true\n[feature.resources]\nartwork = \"" +
                             (dir() / "frame.png").string() + "\"\n");
    plugin_package("quelt.stretch_pack", "stretch", "quelt.stretch");
    start();
    EXPECT_EQ(g_bezel_path, (dir() / "frame.png").string());
    EXPECT_EQ(g_video_aspect_num, 16);
    int num = 0, den = 0;
    // Showing 16:9 on a 4:3 base gives a scale of (4/3) / (16/9) = 3/4. Cross-multiplying in the
    // check below accepts any fraction equal to that, reduced or not.
    gte_set_display_aspect(16, 9);
    s_game_started = 0;
    mod_runtime_on_vblank();
    gte_ws_get_display_scale(&num, &den);
    EXPECT_EQ(num * 4, den * 3);  // the game has not started: the 16:9 scale is left alone
    // The flag is the only thing changed between the two vertical blanks, so it alone accounts for
    // the different scale.
    s_game_started = 1;
    mod_runtime_on_vblank();
    gte_ws_get_display_scale(&num, &den);
    EXPECT_EQ(num, den);  // back to 1:1
}

}  // namespace
