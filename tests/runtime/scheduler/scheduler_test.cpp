// Guest threads: ChangeThread in both scheduler modes, the loop's hand-back to
// the switching thread, resume after a state load and the lobby return.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "disc/cdrom/data_shards.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/traps.h"
#include "runtime/scheduler/psx_fiber.h"
#include "tests/runtime/scheduler_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::SchedulerTest;

// Runs small guest programs through the scheduler loop and reads their order from a log in guest
// memory, where each mark stores the next count in its own slot. The parameterised tests repeat
// the thread switches in deterministic and in fiber mode. The resume tests use host routines in
// the BIOS table instead, which raise the nesting counters, escape from the loop, or copy the
// counters into g_seen for the test to compare. The remaining tests cover the environment settings
// and the fiber layer without guest code.
class SchedulerModes : public SchedulerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        // The mode is part of set-up, so a test that calls SetUp again for each case stays in the
        // mode it is testing.
        use_mode(GetParam());
    }
    bool deterministic() const { return GetParam(); }
};

// The path is A at kCodeA, B at kCodeB, A at kResumeA, B at kResumeB, then A at kLanding. B ends
// without a third switch, so the last step relies on the loop's hand-back. Each TCB keeps the
// return address of its thread's latest ChangeThread: kLanding for A, kResumeB for B.
TEST_P(SchedulerModes, SwitchesBetweenTwoThreadsAndBack) {
    place(kCodeA, join({mark(1), change_thread(kTcbB, kResumeA)}));
    place(kCodeB, join({mark(2), change_thread(kTcbA, kResumeB)}));
    place(kResumeA, join({mark(3), change_thread(kTcbB, kLanding)}));
    place(kResumeB, join({mark(4), end()}));
    place(kLanding, join({mark(5), end()}));
    // A data-shard capture runs across the switches: the first one poisons it.
    ds_reset();
    ds_set_enabled(1);
    ctx.r[31] = 0x80001000;
    ASSERT_EQ(psx_datashard_enter(&ctx, 0x1234), 0);
    run_loop();
    char stats[1024];
    // Read before ds_reset, so the figures still belong to the run just made.
    ds_stats_json(stats, sizeof stats);
    ds_reset();

    EXPECT_EQ(log(1), 1u);
    EXPECT_EQ(log(2), 2u) << "B ran after A's switch";
    EXPECT_EQ(log(3), 3u) << "A came back where its ChangeThread returns";
    EXPECT_EQ(log(4), 4u) << "B again, where its own ChangeThread returns";
    EXPECT_EQ(log(5), 5u) << "B's end handed back to A";
    EXPECT_EQ(word_at(kTcbA + PSX_TCB_FIELD_RESUME_PC), kLanding) << "saved with ra as the resume PC";
    EXPECT_EQ(word_at(kTcbB + PSX_TCB_FIELD_RESUME_PC), kResumeB);
    // The push moves the low mode bits up by two: 0x401 becomes 0x404, with bit 0 now in bit 2 and
    // bit 10 untouched.
    EXPECT_EQ(word_at(kTcbA + PSX_TCB_FIELD_SR), 0x404u) << "SR saved with the mode stack pushed";
    EXPECT_EQ(word_at(kTcbA + PSX_TCB_FIELD_REGS + 4 * 5), kTcbB) << "a1 at the time of the call";
    EXPECT_EQ(g_in_scheduler_run, 0);
    EXPECT_EQ(g_sched_escape.kind, (uint32_t)PSX_SCHED_END);
    // The stats text is a bare list of members, so braces are added to make it a JSON object.
    const nlohmann::json ds = nlohmann::json::parse(std::string("{") + stats + "}");
    if (!deterministic()) {
        EXPECT_EQ(ds["poison_thread"], 1) << "fiber switches are told to the recorder";
    }
}

// B has no ChangeThread of its own, so A can reach mark 3 only if the loop remembers who switched
// to B and resumes that thread when B's code ends.
TEST_P(SchedulerModes, AThreadWhoseCodeEndsHandsBackToItsSwitcher) {
    place(kCodeA, join({mark(1), change_thread(kTcbB, kResumeA)}));
    place(kCodeB, join({mark(2), end()}));
    place(kResumeA, join({mark(3), end()}));
    uint64_t escapes = g_sched_escape_seq;
    run_loop();

    EXPECT_EQ(log(1), 1u);
    EXPECT_EQ(log(2), 2u);
    EXPECT_EQ(log(3), 3u);
    EXPECT_EQ(word_at(kCurrentCell), kTcbA) << "the switcher is the kernel's current thread again";
    // The remembered switcher is used up by the hand-back; a value left here would send A's own
    // end to another thread.
    EXPECT_EQ(g_sched_return_tcb, 0u);
    if (deterministic()) {
        ASSERT_EQ(g_sched_escape_seq - escapes, 2u) << "the switch and the hand-back";
        // The sequence number keeps growing while the ring wraps, hence the modulo. Entry escapes
        // is the switch from A to B, and escapes + 1 is the hand-back.
        const PsxSchedEscapeEntry &back = g_sched_escape_ring[(escapes + 1) % PSX_SCHED_RING];
        EXPECT_EQ(back.from_tcb, kTcbB);
        EXPECT_EQ(back.to_tcb, kTcbA);
        EXPECT_EQ(back.kind, 1u);
    }
}

// ChangeThread that does not switch: to the running thread it returns and the
// code goes on; otherwise the running thread resumes from its own TCB.
struct NoSwitchCase {
    const char *name;
    uint32_t target;
    bool same_thread;    // returns inline (log 2) instead of resuming at the landing (log 3)
    bool no_current;     // the kernel names no current thread: resume at EPC
    bool target_status;  // only the target's status is wrong: with fibers the caller was
                         // saved first, so it resumes at its return address
};

// The log shows which way the caller came back. Slot 2 is marked both after the call and at
// kResumeA, so it means a return to the caller. Slot 3 is marked only at kLanding, the resume PC
// the thread wrote into its own TCB, so it means the TCB was reloaded without being saved first.
TEST_P(SchedulerModes, ChangeThreadWithoutASwitch) {
    // TCBs are 192 bytes apart, so kTcbB + 4 points inside one, and kTcbBase + kTcbCount * 192 is
    // the first address past the array.
    const NoSwitchCase cases[] = {
        {"the running thread", kTcbA, true, false, false},
        {"a free TCB", kTcbFree, false, false, true},
        {"not a TCB boundary", kTcbB + 4, false, false, false},
        {"outside the TCB array", kTcbBase + kTcbCount * 192, false, false, false},
        {"no current thread", kTcbB, false, true, false},
    };
    for (const NoSwitchCase &c : cases) {
        SetUp();
        using namespace mips;
        // The thread moves its own resume PC to the landing before it calls.
        std::vector<uint32_t> code = {
            lui(t2, kTcbA >> 16),           ori(t2, t2, kTcbA & 0xFFFF),         lui(t3, kLanding >> 16),
            ori(t3, t3, kLanding & 0xFFFF), sw(t3, PSX_TCB_FIELD_RESUME_PC, t2), addiu(s0, zero, 0x55)};
        // The code before this point builds addresses in halves: kTcbA, 0x80003000, is lui 0x8000
        // followed by ori 0x3000. It also puts 0x55 in s0, a value the TCB holds only if the
        // thread is saved after that.
        code = join({code, mark(1), change_thread(c.target, kResumeA), mark(2), end()});
        place(kCodeA, code);
        place(kResumeA, join({mark(2), end()}));
        place(kLanding, join({mark(3), end()}));
        if (c.no_current) {
            put_word(kCurrentCell, 0);
            ctx.pc = kCodeA;
            // With no current thread there is no TCB to hold the landing address, so it is
            // supplied through EPC and the case still expects mark 3.
            ctx.cop0[PSX_COP0_EPC] = kLanding;
        }
        uint64_t saves = g_thread_ctx_ring_seq;
        run_loop();
        // Fiber mode saves the caller before it finds the target's status wrong. That save
        // overwrites the landing PC with kResumeA, so the same free TCB gives mark 2 with fibers
        // and mark 3 in deterministic mode.
        bool saved_first = c.target_status && !deterministic();
        bool returns = c.same_thread || saved_first;
        EXPECT_EQ(log(1), 1u) << c.name;
        EXPECT_EQ(log(2), returns ? 2u : 0u) << c.name;
        EXPECT_EQ(log(3), returns ? 0u : 2u) << c.name;
        int saved = 0;
        // Kind 0 entries are saves; counting from the earlier sequence number leaves out those of
        // previous cases.
        for (uint64_t i = saves; i < g_thread_ctx_ring_seq; i++)
            saved += g_thread_ctx_ring[i % PSX_SCHED_RING].kind == 0;
        EXPECT_EQ(saved, saved_first ? 1 : 0) << c.name;
        if (!c.same_thread && !c.no_current) {
            // Register 16 is s0: 0x55 if the caller was saved after setting it, 0 if the untouched
            // TCB was loaded over it.
            EXPECT_EQ(ctx.r[16], saved_first ? 0x55u : 0u) << c.name << ": registers come from the TCB";
        }
        // A refused switch must leave the kernel's current thread cell as it was.
        EXPECT_EQ(word_at(kCurrentCell), c.no_current ? 0u : kTcbA) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SchedulerModes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             // The result becomes part of the test name, where googletest accepts
                             // only letters, digits and underscores.
                             return std::string(i.param ? "Deterministic" : "Fibers");
                         });

// --- resume after a state load ---

struct LevelsSeen {
    // fx_probe fills this struct by position, so its fields must stay in the same order as the
    // list there.
    int dispatch_depth, call_bail, call_units, in_service, bb_defer;
    uint32_t batch;
    uint32_t armed_resume;
    int top_level;
    int32_t precise_mode;
};
LevelsSeen g_seen;
int g_load_state_calls = 0;

// Copies the counters while it runs as a dispatched routine, because the loop changes some of them
// again on its way out. The null pc then ends the run, unless the rollback engine supplies
// another.
void fx_probe(CPUState *ctx) {
    g_seen = {g_psx_dispatch_depth,
              g_psx_call_bail,
              g_call_unit_depth,
              psx_in_device_service,
              g_psx_cyc_bb_defer,
              g_psx_cyc_batch,
              s_compiled_interrupt_resume_pc,
              psx_scheduler_top_level_resume_active(),
              g_precise_mode};
    ctx->pc = 0;
}

// A state load deep inside nested guest calls, in the middle of a batch.
void fx_load_state(CPUState *ctx) {
    g_load_state_calls++;
    // Each level gets a nonzero value, so one that the resume forgets to clear shows up in
    // fx_probe's copy.
    g_psx_dispatch_depth = 5;
    g_psx_call_bail = 1;
    g_call_unit_depth = 2;
    psx_in_device_service = 1;
    g_psx_cyc_bb_defer = 3;
    g_psx_cyc_batch = 40;
    g_precise_mode = 1;  // from inside a precise slice
    (void)ctx;
    // 0xBFC01100 maps to the fx_probe row. Control leaves through the scheduler escape, not by
    // returning through the nested calls whose counters were raised above.
    psx_scheduler_resume_at(0xBFC01100);
}

void fx_lobby(CPUState *ctx) {
    // The test expects 0x1234 to survive, which proves that the request left this routine at once
    // and the second assignment did not run.
    ctx->r[2] = 0x1234;
    psx_request_return_to_lobby();
    ctx->r[2] = 0xDEAD;  // never reached inside the loop
    ctx->pc = 0;
}

const PsxBiosDispatchRow kSchedulerRows[] = {
    {0x1FC01000, 0, fx_load_state},
    {0x1FC01100, 0, fx_probe},
    {0x1FC01200, 0, fx_lobby},
};

class SchedulerResume : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        psx_dispatch_set_bios_table(kSchedulerRows, 3);
        put_word(0x80000108, 0);  // no kernel threads: the loop starts at ctx->pc
        g_seen = {};
        g_load_state_calls = 0;
    }
};

// The plain run gives a baseline, because an ordinary dispatch may itself hold a nonzero depth,
// defer level or batch. The second run must match it after the load, even though fx_load_state
// left 5, 3 and 40 there.
TEST_F(SchedulerResume, StateLoadLandsInTheLoopWithEveryLevelCleared) {
    ctx.pc = 0xBFC01100;
    run_loop();  // a plain start: what a fresh top-level dispatch sees
    // Copied now, since SetUp clears g_seen and the next probe fills it again.
    LevelsSeen fresh = g_seen;
    EXPECT_EQ(fresh.top_level, 0);

    SetUp();
    ctx.pc = 0xBFC01000;
    psx_cycle_count = 5000;
    run_loop();
    EXPECT_EQ(g_load_state_calls, 1);
    EXPECT_EQ(g_seen.dispatch_depth, fresh.dispatch_depth);
    EXPECT_EQ(g_seen.call_bail, 0);
    EXPECT_EQ(g_seen.call_units, 0);
    EXPECT_EQ(g_seen.in_service, 0);
    EXPECT_EQ(g_seen.bb_defer, fresh.bb_defer);
    EXPECT_EQ(g_seen.batch, fresh.batch) << "the cycles left in the batch were dropped";
    EXPECT_EQ(g_seen.armed_resume, 0xBFC01100u) << "armed as the compiled resume PC";
    EXPECT_EQ(g_seen.top_level, 1);
    EXPECT_EQ(g_seen.precise_mode, 0) << "the abandoned slice ended";
    EXPECT_EQ(g_overlay_loader_double.scheduler_escape_fixups, 1u);
    // Committing the abandoned batch would give at least 5000 + 40 = 5040, so a lower count shows
    // that those 40 cycles were not added.
    EXPECT_LT(psx_cycle_count, 5040u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
}

// The first null pc comes from fx_probe after the state load, and the recovery list supplies
// kCode. When that code ends, a second recovery finds the list used up and fails, which makes two
// calls and clears the top-level mark.
TEST_F(SchedulerResume, TheRollbackEngineMayContinueANullPcAfterATopLevelResume) {
    place(kCode, join({mark(1), end()}));
    s_recover_pcs = {kCode};
    ctx.pc = 0xBFC01000;
    run_loop();
    EXPECT_EQ(log(1), 1u) << "continued at the recovered pc";
    EXPECT_EQ(s_recover_calls, 2u);
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0) << "the failed recovery cleared it";

    SetUp();
    s_recover_pcs = {kCode};
    // Starting at the probe skips the state load, so the null pc comes with no top-level resume in
    // force and the listed pc must stay unused.
    ctx.pc = 0xBFC01100;
    run_loop();
    EXPECT_EQ(log(1), 0u) << "no top-level resume in force: the run ends";
}

TEST_F(SchedulerResume, LobbyReturnLeavesTheLoop) {
    ctx.pc = 0xBFC01200;
    run_loop();
    EXPECT_EQ(ctx.r[2], 0x1234u);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_sched_escape.kind, (uint32_t)PSX_SCHED_LOBBY);
    EXPECT_EQ(g_in_scheduler_run, 0);
    // The request outlives the loop until it is cleared explicitly.
    psx_clear_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    psx_request_return_to_lobby();  // outside the loop: only the request
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
}

// --- switches ---

struct StackCase {
    const char *value;
    uint64_t bytes;
};

// Unset gives 1 MiB, and smaller requests are raised to a floor of 256 KiB: 64 and 255 both become
// 256 KiB, while 2048 is kept as 2 MiB.
TEST(SchedulerSwitches, FiberStackSize) {
    const StackCase cases[] = {
        {nullptr, 1024 * 1024}, {"", 1024 * 1024}, {"64", 256 * 1024},    {"255", 256 * 1024},
        {"256", 256 * 1024},    {"0", 256 * 1024}, {"2048", 2048 * 1024},
    };
    for (const StackCase &c : cases) {
        psx_test::ScopedEnv env("PSX_FIBER_STACK_KB", c.value);
        // The setting is read again only after this reset, so it must come after the environment
        // change. The reset after the loop does the same once ScopedEnv is gone, so later tests
        // don't inherit the last value.
        psx_scheduler_reset_for_test();
        EXPECT_EQ(psx_fiber_stack_bytes(), c.bytes) << (c.value ? c.value : "unset");
    }
    psx_scheduler_reset_for_test();
}

// For "0", "1" and "yes" the default is the opposite of the expected mode, so those cases pass
// only if the environment wins. The unset cases must follow the default both ways.
TEST(SchedulerSwitches, ModeFromTheEnvironmentOrTheDefault) {
    struct {
        const char *value;
        int fallback;
        int mode;
    } cases[] = {{nullptr, 1, 1}, {nullptr, 0, 0}, {"", 0, 0}, {"0", 1, 0}, {"1", 0, 1}, {"yes", 0, 1}};
    for (const auto &c : cases) {
        psx_test::ScopedEnv env("PSX_HLE_SCHEDULER", c.value);
        psx_scheduler_reset_for_test();
        psx_hle_scheduler_set_default(c.fallback);
        EXPECT_EQ(psx_hle_scheduler_enabled(), c.mode) << (c.value ? c.value : "unset") << " default " << c.fallback;
    }
    psx_scheduler_reset_for_test();
}

// The first switch enters the new fiber's body, which counts one hit and switches back. The second
// continues just after that inner switch, goes round the loop and counts again, so two hits prove
// that the fiber kept its place.
TEST(SchedulerFibers, ConvertCreateSwitchDestroy) {
    void *main_fiber = psx_fiber_convert_thread();
    ASSERT_NE(main_fiber, nullptr);
    EXPECT_EQ(psx_fiber_convert_thread(), main_fiber) << "already a fiber: the running one";
    EXPECT_EQ(psx_fiber_current(), main_fiber);
    struct Ping {
        void *back;
        int hits;
    } ping{main_fiber, 0};
    void *f = psx_fiber_create(
        256 * 1024,
        [](void *p) {
            Ping *ping = static_cast<Ping *>(p);
            // The body has no way to return; it gives up control only by switching, and is still
            // suspended in this loop when the test destroys it.
            for (;;) {
                ping->hits++;
                psx_fiber_switch(ping->back);
            }
        },
        &ping);
    // The fiber holds a pointer to the local ping, so it must not be switched to after this test's
    // frame is gone.
    ASSERT_NE(f, nullptr);
    psx_fiber_switch(f);
    psx_fiber_switch(f);
    EXPECT_EQ(ping.hits, 2);
    EXPECT_EQ(psx_fiber_current(), main_fiber);
    psx_fiber_destroy(f);
    psx_fiber_destroy(nullptr);
    psx_fiber_destroy(main_fiber);  // running: ignored
    EXPECT_EQ(psx_fiber_current(), main_fiber);
}

}  // namespace
