// The widescreen, precise-geometry and OpenGL renderer commands as request
// and answer pairs: knobs, their clamps and refusals, and the GL rows without
// an OpenGL backend.
#include <gtest/gtest.h>

#include <string>

#include "frontend/debug/debug_commands_front.h"
#include "frontend/settings/mod_settings.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/opengl/gl_renderer_wide.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/processor/gpu_primitives.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "tests/support/debug_answer.h"

namespace {

using psx_test::ask;
using psx_test::Json;

// The commands change process-wide settings, so the fixture records or knows the starting values
// and puts them back after each test. Without that, the outcome of one test would depend on which
// ran before it.
class DebugWsTest : public ::testing::Test {
protected:
    // Registration has to come before the first request, because ask() reaches these commands
    // through the debug server.
    void SetUp() override { frontend_debug_ws_commands_register(); }
    void TearDown() override {
        // Here -1 clears the override, whereas 0 would force a margin of zero.
        gpu_ws_set_margin_override(-1);
        g_ws_bd_margin = 0;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        g_ws_bd_phase_mode = 1;
        g_dbg_mode = 0;
        g_dbg_lo = g_dbg_hi = 0;
        g_dbg_clut = 0;
        gl_renderer_set_ws_ablate(0);
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        pgxp_set_cpu_mode(0);
        // The tolerance and scanline settings have no fixed default to return to, so the values
        // read at construction are written back.
        pgxp_set_tolerance(saved_tolerance_);
        psx_video_set_scanlines(saved_scan_, saved_strength_);
    }
    // Member initialisers run when the fixture object is built, before SetUp and the test body, so
    // they capture the settings as they were before the test touched them.
    float saved_tolerance_ = pgxp_tolerance();
    float saved_strength_ = 0;
    // The call also writes the strength through its pointer, so saved_strength_ must be declared
    // first. Members are initialised in declaration order; with the two swapped, the 0 initialiser
    // would overwrite the strength just read.
    int saved_scan_ = psx_video_get_scanlines(&saved_strength_);
};

// Each request's answer holds these members (a subset of the answer).
TEST_F(DebugWsTest, KnobsAnswerTheValuesInForce) {
    // The rows form one sequence and their order matters: a request with only a command name reads
    // back what earlier rows set. After ws_backdrop_stretch sets on and mode to 0, for instance,
    // ws_dbg_stretch with mode 2 turns the stretch on again, and the next read shows on 1 and mode
    // 1 while pct 40 and thresh 30 survive.
    struct Case {
        // Bad values are treated in different ways. A margin of -7 is refused like a missing one,
        // tag_rects 5 becomes 1, an ablate mode of 7 gives 0, and a scanline strength of 150
        // leaves the earlier 40 in place.
        const char *request;
        const char *expected;
    } cases[] = {
        {R"j({"cmd":"ws_margin","value":-1})j", R"j({"ok":true,"override":-1})j"},
        {R"j({"cmd":"ws_margin"})j", R"j({"ok":false,"error":"missing value (>=0 to force, -1 to clear)"})j"},
        {R"j({"cmd":"ws_margin","value":-7})j",
         R"j({"ok":false,"error":"missing value (>=0 to force, -1 to clear)"})j"},
        {R"j({"cmd":"ws_hud_mode"})j", R"j({"ok":false,"error":"missing tag_rects (0|1)"})j"},
        {R"j({"cmd":"ws_hud_mode","tag_rects":5})j", R"j({"ok":true,"tag_rects":1})j"},
        {R"j({"cmd":"ws_aspect","num":16})j", R"j({"ok":false,"error":"need num>0 den>0 (4 3 = squash off)"})j"},
        {R"j({"cmd":"ws_aspect","num":4,"den":3})j", R"j({"ok":true,"num":4,"den":3})j"},
        {R"j({"cmd":"ws_backdrop_margin","m":-5})j", R"j({"margin":-5,"mode":"whole-row"})j"},
        {R"j({"cmd":"ws_backdrop_margin"})j", R"j({"margin":-5,"mode":"whole-row"})j"},
        {R"j({"cmd":"ws_backdrop_margin","m":3})j", R"j({"margin":3,"mode":"widen-cols"})j"},
        {R"j({"cmd":"ws_backdrop_margin","m":0})j", R"j({"margin":0,"mode":"off"})j"},
        {R"j({"cmd":"ws_dbg_stretch","lo":"80010000","hi":"0xA0020000","clut":"1234ABCD"})j",
         R"j({"lo":"00010000","hi":"00020000","clut":"abcd","mode":0})j"},
        {R"j({"cmd":"ws_backdrop_stretch","on":0,"pct":40,"thresh":30,"mode":0})j",
         R"j({"on":0,"pct":40,"thresh":30,"mode":0})j"},
        {R"j({"cmd":"ws_dbg_stretch","mode":2})j", R"j({"mode":2,"on":1,"pct":40,"matched":0})j"},
        {R"j({"cmd":"ws_backdrop_stretch"})j", R"j({"on":1,"pct":40,"thresh":30,"mode":1})j"},
        {R"j({"cmd":"gl_ws_ablate","mode":7})j", R"j({"mode":0})j"},
        {R"j({"cmd":"gl_ws_ablate","mode":2})j", R"j({"mode":2})j"},
        {R"j({"cmd":"gl_ws_ablate"})j", R"j({"mode":2})j"},
        {R"j({"cmd":"gl_coh_ring","frame_min":2000000000})j", R"j({"events":[]})j"},
        {R"j({"cmd":"gl_fbo_peek"})j", R"j({"ok":false,"error":"GL pipeline inactive or rect out of range"})j"},
        {R"j({"cmd":"gl_vram_diff"})j", R"j({"ok":false,"error":"GL pipeline inactive"})j"},
        {R"j({"cmd":"ws_aspect_cone_site"})j", R"j({"ok":false,"error":"missing address"})j"},
        {R"j({"cmd":"ws_aspect_cone_site","address":"80012345"})j",
         R"j({"ok":false,"error":"aspect-cone site not configured"})j"},
        {R"j({"cmd":"ws_census","start":5})j", R"j({"ok":false,"error":"missing start/end (or action on|off)"})j"},
        {R"j({"cmd":"ws_census","start":0,"end":10})j", R"j({"ok":true,"rows":0,"path":""})j"},  // never collected
        {R"j({"cmd":"ws_census","action":"off"})j", R"j({"ok":true,"on":0})j"},
        {R"j({"cmd":"ws_census","action":"on"})j", R"j({"ok":true,"on":1})j"},
        {R"j({"cmd":"qvx6_freshfix","on":1})j", R"j({"freshfix":1,"validate_total":0,"validate_bad":-1})j"},
        {R"j({"cmd":"qvx6_freshfix","on":0,"validate":1})j", R"j({"freshfix":0,"validate_total":0,"validate_bad":0})j"},
        {R"j({"cmd":"ws_dome"})j", R"j({"on":1})j"},
        {R"j({"cmd":"ws_dome","on":0})j", R"j({"on":0})j"},
        {R"j({"cmd":"scanline","on":1,"pct":40})j", R"j({"scanlines":1,"strength_pct":40})j"},
        {R"j({"cmd":"scanline","pct":150})j", R"j({"scanlines":1,"strength_pct":40})j"},
        {R"j({"cmd":"scanline","pct":0})j", R"j({"scanlines":1,"strength_pct":0})j"},
        {R"j({"cmd":"scanline","on":0})j", R"j({"scanlines":0,"strength_pct":0})j"},
    };
    // A single pass in table order keeps the state that later rows depend on.
    for (const Case &c : cases) {
        const Json a = ask(c.request), expected = Json::parse(c.expected);
        // Walking the expected members rather than the answer's lets an answer carry further
        // members without failing.
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(a[it.key()], it.value()) << c.request << " -> " << a.dump();
    }
    // The answers only show formatted text, so the stored values are checked too: 0x80010000 loses
    // its segment bits and 0x1234ABCD keeps its low 16 bits.
    EXPECT_EQ(g_dbg_lo, 0x00010000u);
    EXPECT_EQ(g_dbg_clut, 0xABCDu);
}

TEST_F(DebugWsTest, FarThresholdReadsAndRestartsTheDepthStatistics) {
    Json a = ask(R"j({"cmd":"ws_far_threshold","t":-40})j");
    EXPECT_EQ(a["threshold"], -40) << "every negative value is settable";
    a = ask(R"j({"cmd":"ws_far_threshold"})j");
    EXPECT_EQ(a["threshold"], -40);
    // With no depth samples counted, the minimum is reported as 0, so sz_n has to be read with it
    // to tell an empty record from a real minimum of zero.
    EXPECT_EQ(a["sz_min"], 0);
    EXPECT_EQ(a["sz_n"], 0);
    EXPECT_EQ(ask(R"j({"cmd":"ws_far_threshold","t":20000})j")["threshold"], 20000);
}

TEST_F(DebugWsTest, PrecisionRoundTrips) {
    // One request can set all four values. The tolerances used here, 0.5 and -2.25, are exact in
    // binary, so comparing for equality is sound.
    Json a = ask(R"j({"cmd":"pgxp","geometry":1,"texture":1,"cpu_mode":1,"tolerance":0.5})j");
    EXPECT_EQ(a["cpu_mode"], 1);
    EXPECT_EQ(a["tolerance"], 0.5);
    // A tolerance that is not a number is ignored and the earlier 0.5 stays. The raw text is
    // searched because a parsed number would not show the trailing zeros.
    const std::string raw = debug_server_run_request(R"j({"cmd":"pgxp","tolerance":"abc"})j");
    EXPECT_NE(raw.find("\"tolerance\":0.500"), std::string::npos) << "three decimals, unchanged: " << raw;
    EXPECT_EQ(ask(R"j({"cmd":"pgxp","tolerance":-2.25})j")["tolerance"], -2.25);
    a = ask(R"j({"cmd":"geom_correction"})j");
    EXPECT_EQ(a["geometry_correction"], 1);
    EXPECT_EQ(a["geometry_vertex_hits"], 0) << "switching zeroes the counters";
    EXPECT_EQ(a["lookups"], 0);
    EXPECT_EQ(a["pgxp"]["cpu_mode"], 1);
    EXPECT_TRUE(a["texcorr"].contains("no_depth"));
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    // Only geometry is named, so texture correction must still be on afterwards; the last request
    // then switches it off by name.
    a = ask(R"j({"cmd":"pgxp","geometry":0})j");
    EXPECT_EQ(gpu_texture_correction_enabled(), 1) << "texture correction is set again, unchanged";
    EXPECT_EQ(ask(R"j({"cmd":"geom_correction"})j")["geometry_correction"], 0);
    ask(R"j({"cmd":"pgxp","texture":0})j");
    EXPECT_EQ(gpu_texture_correction_enabled(), 0);
}

TEST_F(DebugWsTest, DumpsParseInTheirForms) {
    // These dumps run without any prepared data, so the loop checks that each one gives parseable
    // JSON, puts id first and reports success.
    for (const char *cmd : {"ws_backdrop_ring", "ws_ui_groups", "kernel_bless", "ws_dome_probe", "gl_present_ring",
                            "gl_interp", "gl_wide_fast", "ws_nw", "gl_coh_ring"}) {
        const Json a = ask(std::string(R"j({"cmd":")j") + cmd + R"j(","id":9})j");
        EXPECT_EQ(psx_test::keys(a)[0], "id") << cmd;
        EXPECT_EQ(a["ok"], true) << cmd << " -> " << a.dump();
    }
    EXPECT_TRUE(ask(R"j({"cmd":"ws_backdrop_ring"})j").contains("ents"));
    const Json groups = ask(R"j({"cmd":"ws_ui_groups"})j");
    // Only the presence of the members is checked, since their values depend on the current
    // widescreen state.
    for (const char *key : {"active", "squash", "dense", "rank", "disp_x", "disp_w", "join_gap", "rejected", "n",
                            "rank_dropped", "items"})
        EXPECT_TRUE(groups.contains(key)) << key << " in " << groups.dump();
    EXPECT_TRUE(groups["rejected"].contains("not_axis"));
    EXPECT_TRUE(ask(R"j({"cmd":"ws_dome_probe","on":1,"thr":100})j")["funcs"].empty());
    // The request above switched the probe on and TearDown does not touch it, so it is switched
    // off here.
    gte_dome_probe(0, -1);
}

}  // namespace
