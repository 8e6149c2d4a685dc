/*
 * Checks the table of environment settings on two levels. The first test walks the rows by index
 * and holds each to the rules of its kind, so a badly filled row fails even if no other test reads
 * it. The next two pass texts straight to the parsing calls, where a null pointer means unset, and
 * compare the outcome with tables of cases. The remaining tests set real variables through
 * ScopedEnv, and some must call psx_env_forget around their reads because a row may keep its first
 * reading for the whole process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/env/psx_env.h"
#include "tests/support/temp_dir.h"

using psx_test::ScopedEnv;

namespace {

// The underscore is part of each prefix, so "PSX_" does not cover names that begin with
// "PSXTOVREL_"; they need their own entry.
constexpr const char *kFamilies[] = {"PSX_", "VLOX_", "KYT_", "LNG_", "PSXTOVREL_", "TOVREL_"};

bool known_family(const char *name) {
    for (const char *prefix : kFamilies)
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// A message takes the refused text once, and nothing else.
bool one_text_conversion(const char *message) {
    int texts = 0;
    for (const char *p = message; *p; p++) {
        if (*p != '%') continue;
        // Steps over both characters of "%%"; otherwise the second '%' would be taken for the
        // start of a new conversion. "100%% of %s" therefore counts one text.
        if (p[1] == '%') {
            p++;
        } else if (p[1] == 's') {
            texts++;
            p++;
        } else {
            // Refuses any other conversion, including "%d", a width such as "%5s", and a lone '%'
            // at the end, where p[1] is the terminating zero.
            return false;
        }
    }
    return texts == 1;
}

// Turns a row index into an id, which relies on the ids running from 0 up to PsxEnv::count without
// gaps.
PsxEnv id_at(size_t i) { return PsxEnv(uint16_t(i)); }

}  // namespace

TEST(EnvSwitchboard, EveryRowIsNamedOnceInAKnownFamilyWithADefaultInsideItsRange) {
    std::set<std::string> names;
    for (size_t i = 0; i < size_t(PsxEnv::count); i++) {
        const PsxEnvRow &r = psx_env_row(id_at(i));
        SCOPED_TRACE(r.name);
        // insert() reports false in second when the name is already in the set, so the later of
        // two equal names is the one that fails.
        EXPECT_TRUE(names.insert(r.name).second) << "named twice";
        EXPECT_TRUE(known_family(r.name));
        if (r.message) {
            EXPECT_TRUE(one_text_conversion(r.message)) << r.message;
        }
        // A negative twin means the row has none, so the sign is tested before the conversion to
        // size_t would turn it into a huge index.
        if (r.twin >= 0) {
            // Stops the test instead of only recording a failure, because the twin's row is looked
            // up two lines further down and an index out of range must not reach that.
            ASSERT_LT(size_t(r.twin), size_t(PsxEnv::count));
            EXPECT_NE(size_t(r.twin), i);
            EXPECT_EQ(psx_env_row(id_at(r.twin)).kind, r.kind) << "a twin reads as the same kind";
        }
        switch (r.kind) {
            case PsxEnvKind::Flag:
                // Besides off (0) and on (1), -1 stands for no default: the caller's own setting
                // remains.
                EXPECT_TRUE(r.flag_default >= -1 && r.flag_default <= 1);
                EXPECT_FALSE(r.has_default) << "a flag's default is its flag_default";
                break;
            case PsxEnvKind::Number:
                EXPECT_LE(r.lo, r.hi);
                if (r.has_default) {
                    // A default outside the range would hand callers a number that the same row
                    // refuses or clamps when it is typed in.
                    EXPECT_TRUE(r.dflt >= r.lo && r.dflt <= r.hi) << r.dflt;
                }
                // strtoull's values past INT64_MAX read as negative: no range
                // would hold them.
                if (r.parse == PsxEnvParse::LeadU) {
                    EXPECT_TRUE(r.lo == INT64_MIN && r.hi == INT64_MAX);
                }
                // Base 0 lets the prefix choose, as in C: "0x40" is 64 and "010" is 8.
                EXPECT_TRUE(r.base == 0 || r.base == 10 || r.base == 16);
                break;
            case PsxEnvKind::Real:
                EXPECT_LE(r.real_lo, r.real_hi);
                if (r.has_default) {
                    EXPECT_TRUE(r.real_dflt >= r.real_lo && r.real_dflt <= r.real_hi);
                }
                break;
            case PsxEnvKind::Text:
            case PsxEnvKind::Path: EXPECT_FALSE(r.has_default); break;
        }
    }
    // Ties an enumerator to its row. The loop goes by index alone, so it would still pass if the
    // rows stood in a different order from the ids.
    EXPECT_STREQ("PSX_ICACHE", psx_env_name(PsxEnv::PSX_ICACHE));
}

TEST(EnvSwitchboard, EachSpellingReadsItsOnAndOffTexts) {
    const struct {
        PsxEnv id;
        const char *text;
        // 1 is on, 0 is off, and -1 means that the text decides nothing and the caller's setting
        // stands.
        int expected;
    } cases[] = {
        // Off when it begins with '0'; on by default.
        {PsxEnv::PSX_ICACHE, nullptr, 1},
        {PsxEnv::PSX_ICACHE, "", 1},
        {PsxEnv::PSX_ICACHE, "0", 0},
        {PsxEnv::PSX_ICACHE, "0x1", 0},
        {PsxEnv::PSX_ICACHE, "no", 1},
        // Off by default, and when empty.
        {PsxEnv::PSX_CD_DMA_TRACE, nullptr, 0},
        {PsxEnv::PSX_CD_DMA_TRACE, "", 0},
        {PsxEnv::PSX_CD_DMA_TRACE, "yes", 1},
        // Also off on 'n' and 'N'.
        {PsxEnv::PSX_OVERLAY_UNIT_DEFER, "n", 0},
        {PsxEnv::PSX_OVERLAY_UNIT_DEFER, "No", 0},
        {PsxEnv::PSX_OVERLAY_UNIT_DEFER, "yes", 1},
        {PsxEnv::PSX_OVERLAY_UNIT_DEFER, "", 1},
        // On only when it begins with '1'.
        {PsxEnv::PSX_POLLHACK_VBLANK, "1", 1},
        {PsxEnv::PSX_POLLHACK_VBLANK, "10", 1},
        {PsxEnv::PSX_POLLHACK_VBLANK, "2", 0},
        {PsxEnv::PSX_POLLHACK_VBLANK, "yes", 0},
        // On only when it is "1".
        {PsxEnv::PSX_RB_PAD_TRACE, "1", 1},
        {PsxEnv::PSX_RB_PAD_TRACE, "10", 0},
        {PsxEnv::PSX_RB_PAD_TRACE, " 1", 0},
        // Off only when it is "0".
        {PsxEnv::PSX_SPU_SAMPLE_EVENTS, "0", 0},
        {PsxEnv::PSX_SPU_SAMPLE_EVENTS, "00", 1},
        {PsxEnv::PSX_SPU_SAMPLE_EVENTS, "", 1},
        // Anything set, even empty.
        {PsxEnv::PSX_NO_LAUNCHER, "", 1},
        {PsxEnv::PSX_NO_LAUNCHER, "0", 1},
        {PsxEnv::PSX_NO_LAUNCHER, nullptr, 0},
        // Words, trimmed, any case.
        {PsxEnv::PSX_DEV_INPUT, " YES ", 1},
        {PsxEnv::PSX_DEV_INPUT, "On", 1},
        {PsxEnv::PSX_DEV_INPUT, "enabled", 0},
        {PsxEnv::PSX_DEV_INPUT, "", 0},
        // First letter of on, true, yes (any case) or '1'; unset leaves the
        // caller's setting, empty is off.
        {PsxEnv::PSX_AUDIO_SHADOW, "Yes", 1},
        {PsxEnv::PSX_AUDIO_SHADOW, "t", 1},
        {PsxEnv::PSX_AUDIO_SHADOW, "false", 0},
        {PsxEnv::PSX_AUDIO_SHADOW, "", 0},
        {PsxEnv::PSX_AUDIO_SHADOW, nullptr, -1},
        // No default: unset and empty leave the caller's setting...
        {PsxEnv::PSX_HLE_SCHEDULER, nullptr, -1},
        {PsxEnv::PSX_HLE_SCHEDULER, "", -1},
        {PsxEnv::PSX_HLE_SCHEDULER, "0", 0},
        // ...or empty turns it off.
        {PsxEnv::PSX_SCANLINES, "", 0},
        {PsxEnv::PSX_SCANLINES, nullptr, -1},
        {PsxEnv::PSX_IDLE_SKIP, "", 0},
        {PsxEnv::PSX_IDLE_SKIP, "1", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, psx_env_flag_of(c.id, c.text))
            << psx_env_name(c.id) << " = " << (c.text ? c.text : "(unset)");
}

// Rows differ in what they do with a number out of range. PSX_RECURSION_LIMIT clamps, so "8"
// becomes 32, and "junk" reads as 0 and is raised to 32 as well. PSX_NET_SNAP_INTERVAL falls back,
// so "33" gives its default of 16 and not the nearest limit. PSX_SAME_THREAD_RESTORE has no
// default and reports no value for "4".
TEST(EnvSwitchboard, NumbersParseClampOrFallBackByTheirRow) {
    const struct {
        PsxEnv id;
        const char *text;
        // True also when the value is the row's default; false means that there is neither a
        // usable text nor a default, and value is then not compared.
        bool has;
        // Needs 64 bits: 0x1FFFFFFFF takes 33 and has to come through uncut.
        int64_t value;
    } cases[] = {
        // Any C base, clamped into 32..2^30.
        {PsxEnv::PSX_RECURSION_LIMIT, nullptr, true, 256},
        {PsxEnv::PSX_RECURSION_LIMIT, "", true, 256},
        {PsxEnv::PSX_RECURSION_LIMIT, "0x40", true, 64},
        {PsxEnv::PSX_RECURSION_LIMIT, "8", true, 32},
        {PsxEnv::PSX_RECURSION_LIMIT, "99999999999", true, 1 << 30},
        {PsxEnv::PSX_RECURSION_LIMIT, "junk", true, 32},
        // atoi: an empty text is 0; out of range keeps the default.
        {PsxEnv::PSX_EXC_CLEAR_RESUME_LATCH, nullptr, true, 1},
        {PsxEnv::PSX_EXC_CLEAR_RESUME_LATCH, "", true, 0},
        {PsxEnv::PSX_EXC_CLEAR_RESUME_LATCH, "-3", true, 1},
        {PsxEnv::PSX_EXC_CLEAR_RESUME_LATCH, "7abc", true, 7},
        // No default: out of range leaves the caller's choice.
        {PsxEnv::PSX_SAME_THREAD_RESTORE, "2", true, 2},
        {PsxEnv::PSX_SAME_THREAD_RESTORE, "4", false, 0},
        {PsxEnv::PSX_SAME_THREAD_RESTORE, "", false, 0},
        // The whole text, else the default; a clamp.
        {PsxEnv::PSX_NET_DIAG_HZ, "5", true, 5},
        {PsxEnv::PSX_NET_DIAG_HZ, "5x", true, 2},
        {PsxEnv::PSX_NET_DIAG_HZ, "99", true, 30},
        {PsxEnv::PSX_NET_DIAG_HZ, "0", true, 1},
        // Digits only; out of range is the default.
        {PsxEnv::PSX_NET_SNAP_INTERVAL, "12", true, 12},
        {PsxEnv::PSX_NET_SNAP_INTERVAL, "+12", true, 16},
        {PsxEnv::PSX_NET_SNAP_INTERVAL, "33", true, 16},
        {PsxEnv::PSX_NET_SNAP_INTERVAL, "0", true, 16},
        {PsxEnv::PSX_NET_SNAP_INTERVAL, "999999999999999999999999", true, 16},
        // A leading number; no number at all is bad text.
        {PsxEnv::KYT_RB_INVENT_GRACE_MS, "20ms", true, 20},
        {PsxEnv::KYT_RB_INVENT_GRACE_MS, "ms", true, 8},
        {PsxEnv::KYT_RB_INVENT_GRACE_MS, "500", true, 200},
        {PsxEnv::KYT_RB_GAP1_GRACE_MS, "-5", true, 0},
        {PsxEnv::KYT_RB_GAP1_GRACE_MS, nullptr, false, 0},
        // Unsigned in any base, low bits kept by the caller.
        {PsxEnv::PSX_PARITY_TCB, "0x1FFFFFFFF", true, 0x1FFFFFFFFll},
        {PsxEnv::PSX_PARITY_TCB, "010", true, 8},
        // Must begin with a digit.
        {PsxEnv::VLOX_SIM_LATENCY_MS, "50", true, 50},
        {PsxEnv::VLOX_SIM_LATENCY_MS, " 50", false, 0},
        {PsxEnv::VLOX_SIM_LATENCY_MS, "-1", false, 0},
        // A slot: set but empty is slot 0.
        {PsxEnv::PSX_LOAD_SLOT, "", true, 0},
        {PsxEnv::PSX_LOAD_SLOT, "12", false, 0},
    };
    for (const auto &c : cases) {
        // No case expects this number, so a call that returns true without storing a result fails
        // the comparison.
        int64_t n = -12345;
        const bool has = psx_env_number_of(c.id, c.text, &n);
        SCOPED_TRACE(std::string(psx_env_name(c.id)) + " = " + (c.text ? c.text : "(unset)"));
        EXPECT_EQ(c.has, has);
        if (c.has) {
            EXPECT_EQ(c.value, n);
        }
    }
}

TEST(EnvSwitchboard, OnceRowsKeepTheirFirstReadingUntilForgotten) {
    // Another test in the same process may already have read the row, and that kept reading would
    // hide the "0" set below.
    psx_env_forget(PsxEnv::PSX_ICACHE);
    {
        ScopedEnv env("PSX_ICACHE", "0");
        EXPECT_EQ(0, psx_env_flag(PsxEnv::PSX_ICACHE));
    }
    EXPECT_EQ(0, psx_env_flag(PsxEnv::PSX_ICACHE)) << "read once per process";
    psx_env_forget(PsxEnv::PSX_ICACHE);
    // With the variable no longer "0", a fresh reading gives the row's default, which is on.
    EXPECT_EQ(1, psx_env_flag(PsxEnv::PSX_ICACHE));

    // Boot and call rows read the environment whenever asked.
    for (PsxEnv id : {PsxEnv::PSX_GPU_WORKER, PsxEnv::PSX_GL_INTERP_DIAG}) {
        // The two reads below expect different answers, which a row that keeps its first reading
        // could not give.
        ASSERT_NE(PsxEnvWhen::Once, psx_env_row(id).when);
        ScopedEnv on(psx_env_name(id), "1");
        EXPECT_EQ(1, psx_env_flag(id));
        // Covers the "1" set above for the same name; the two are undone in reverse order at the
        // end of the pass.
        ScopedEnv off(psx_env_name(id), "0");
        EXPECT_EQ(0, psx_env_flag(id));
    }
}

TEST(EnvSwitchboard, TwinIsReadWhenTheNewerNameIsUnsetOrEmpty) {
    const PsxEnv id = PsxEnv::KYT_RB_INVENT_GRACE_MS;
    ScopedEnv older("PSX_RB_INVENT_GRACE_MS", "30");
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not compile here. The passes expect 30, 30 and 40.
    for (const char *newer : {static_cast<const char *>(nullptr), "", "40"}) {
        ScopedEnv env("KYT_RB_INVENT_GRACE_MS", newer);
        // Without this, a reading kept from an earlier pass could answer 30 when the newer name
        // already says 40.
        psx_env_forget(id);
        EXPECT_EQ(newer && newer[0] ? 40 : 30, psx_env_int(id)) << (newer ? newer : "(unset)");
    }
    // Drops the last reading, so that the 40 does not reach tests that run later.
    psx_env_forget(id);
}

TEST(EnvSwitchboard, TextsRealsAndTheRowsMessage) {
    {
        ScopedEnv env("PSX_LANG", "");
        EXPECT_EQ(nullptr, psx_env_text(PsxEnv::PSX_LANG)) << "an empty text reads as unset";
        ScopedEnv shown("PSX_SCREEN", "");
        ASSERT_NE(nullptr, psx_env_text(PsxEnv::PSX_SCREEN)) << "unless the row reads it";
        EXPECT_STREQ("", psx_env_text(PsxEnv::PSX_SCREEN));
    }
    const struct {
        const char *text;
        // Out of range is refused here, not clamped: "1.5" gives no value. An empty text counts as
        // 0.0, which lies inside the range.
        bool has;
        double value;
    } reals[] = {{"0.5", true, 0.5}, {"", true, 0.0}, {"1.5", false, 0}, {"-0.1", false, 0}, {nullptr, false, 0}};
    for (const auto &c : reals) {
        // Nothing is forgotten between passes, so these cases hold only while the row reads the
        // environment on every call.
        ScopedEnv env("PSX_SCANLINE_STRENGTH", c.text);
        double v = -1;
        EXPECT_EQ(c.has, psx_env_real(PsxEnv::PSX_SCANLINE_STRENGTH, &v)) << (c.text ? c.text : "(unset)");
        if (c.has) {
            EXPECT_DOUBLE_EQ(c.value, v);
        }
    }
    // One capture spans both reports, so the exact comparison at the end also proves that the
    // second one printed nothing.
    testing::internal::CaptureStderr();
    psx_env_report(PsxEnv::PSX_RUNTIME_PERF_DIAG_MS, "abc");
    psx_env_report(PsxEnv::PSX_ICACHE, "abc");  // a row without a message says nothing
    EXPECT_EQ("psxtovrel: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='abc'\n", testing::internal::GetCapturedStderr());
}
