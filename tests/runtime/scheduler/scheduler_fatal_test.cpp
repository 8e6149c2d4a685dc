// Fatal conditions of the scheduler: each writes its text to psx_crash.txt
// and ends the process with status 1.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "runtime/interrupts/traps.h"
#include "tests/runtime/scheduler_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::SchedulerDeathTest;

// Drives the scheduler into its fatal exits and checks what each one leaves behind. A table case
// prepares guest memory or a BIOS routine, picks deterministic or fiber mode, and runs the loop in
// a child process through EXPECT_EXIT. The child's memory is lost, so the parent judges it by exit
// status, stderr and the crash file. The last test calls the resume entry directly, with no loop
// around it.
void fx_structured_fatal(CPUState *) { psx_scheduler_escape(PSX_SCHED_FATAL, 0, 0); }
// Rows are keyed by physical address: 0xBFC01000 & 0x1FFFFFFF = 0x1FC01000, so a thread resuming
// at 0xBFC01000 reaches this routine.
const PsxBiosDispatchRow kFatalRows[] = {{0x1FC01000, 0, fx_structured_fatal}};

// The text as a regular expression that matches it literally.
std::string literal(const char *text) {
    std::string out;
    for (const char *p = text; *p; p++) {
        // EXPECT_EXIT takes a pattern, so "PC (save" must become "PC \(save" or the parentheses
        // would form a group. The loop stops before the terminator, which strchr would otherwise
        // find.
        if (std::strchr("()[]{}.*+?^$|\\", *p)) out += '\\';
        out += *p;
    }
    return out;
}

struct FatalCase {
    const char *name;
    // Takes the base type because SchedulerFatal is declared further down; the static_cast in the
    // lambdas holds as long as only SchedulerFatal tests pass themselves in.
    std::function<void(SchedulerDeathTest &)> arrange;
    bool fibers;
    const char *text;
    const char *stack_kb = nullptr;  // PSX_FIBER_STACK_KB
};

class SchedulerFatal : public SchedulerDeathTest {
public:
    using SchedulerTest::change_thread;
    using SchedulerTest::end;
    using SchedulerTest::join;
    using SchedulerTest::place;
    using SchedulerTest::put_word;
    CPUState &cpu() { return ctx; }
};

TEST_F(SchedulerFatal, EachFatalConditionWritesTheCrashFile) {
    const FatalCase cases[] = {
        {"sentinel saved",
         [](SchedulerDeathTest &t) {
             auto &f = static_cast<SchedulerFatal &>(t);
             // The return address becomes the resume PC when A is saved, so the sentinel is caught
             // on the save path.
             f.place(kCodeA, f.change_thread(kTcbB, PSX_EXC_RETURN_SENTINEL));
         },
         false, "fatal: exception sentinel 0x80000048 persisted in TCB 0x80003000 resume PC (save_context_to_tcb)"},
        {"sentinel restored",
         [](SchedulerDeathTest &t) {
             // Here the sentinel is in the TCB before A first runs, so the restore path meets it.
             static_cast<SchedulerFatal &>(t).put_word(kTcbA + PSX_TCB_FIELD_RESUME_PC, PSX_EXC_RETURN_SENTINEL);
         },
         false,
         "fatal: exception sentinel 0x80000048 persisted in TCB 0x80003000 resume PC (restore_context_from_tcb)"},
        {"TCB resume PC 0",
         [](SchedulerDeathTest &t) { static_cast<SchedulerFatal &>(t).put_word(kTcbA + PSX_TCB_FIELD_RESUME_PC, 0); },
         false, "scheduler: TCB 0x80003000 has non-dispatchable resume PC 0x00000000"},
        {"structured fatal",
         [](SchedulerDeathTest &t) {
             auto &f = static_cast<SchedulerFatal &>(t);
             psx_dispatch_set_bios_table(kFatalRows, 1);
             f.put_word(kTcbA + PSX_TCB_FIELD_RESUME_PC, 0xBFC01000);
         },
         false, "scheduler: structured FATAL escape"},
        {"fiber table full",
         [](SchedulerDeathTest &t) {
             // 34 threads, each switching to the next one: the 33rd needs a 33rd entry.
             auto &f = static_cast<SchedulerFatal &>(t);
             using namespace mips;
             f.place(kCodeA, {addiu(a0, zero, 3), syscall(), jr(zero), nop()});
             for (uint32_t i = 0; i < 34; i++) {
                 uint32_t tcb = kTcbBase + i * 192;
                 f.put_word(tcb + PSX_TCB_FIELD_STATUS, PSX_TCB_IN_USE);
                 f.put_word(tcb + PSX_TCB_FIELD_RESUME_PC, kCodeA);
                 // Register 5 lies 20 bytes into the saved registers. Restoring a different a1 for
                 // each thread lets all of them share the code at kCodeA: the thread at kTcbBase
                 // switches to kTcbBase + 192, and so on.
                 f.put_word(tcb + PSX_TCB_FIELD_REGS + 4 * 5, tcb + 192);  // a1: the next thread
             }
         },
         true, "BIOS thread fiber table full"},
        {"no room for a fiber stack",
         [](SchedulerDeathTest &t) {
             auto &f = static_cast<SchedulerFatal &>(t);
             f.place(kCodeA, f.change_thread(kTcbB, kResumeA));
         },
         true, "psx_fiber_create failed for BIOS thread", "1099511627776"},  // 1 PiB: more than the address space
    };
    for (const FatalCase &c : cases) {
        SchedulerTest::SetUp();  // a fresh machine, same folder
        psx_test::ScopedEnv stack("PSX_FIBER_STACK_KB", c.stack_kb);
        // Must follow the environment change, so that the stack size is read again for this case.
        psx_scheduler_reset_for_test();
        use_mode(!c.fibers);
        c.arrange(*this);
        EXPECT_EXIT(run_loop(), ::testing::ExitedWithCode(1), literal(c.text)) << c.name;
        // Comparing the whole file also shows that a new fatal replaces the text of the previous
        // case rather than adding to it.
        EXPECT_EQ(psx_test::read_text("psx_crash.txt"), std::string(c.text) + "\n") << c.name;
    }
    psx_scheduler_reset_for_test();
}

// The PC is checked before the loop is: 0 and the sentinel are refused as resume addresses, while
// 0x80010000 passes that check and fails only because no loop is running.
TEST_F(SchedulerFatal, EscapesOutsideTheLoop) {
    EXPECT_EXIT(psx_scheduler_resume_at(0), ::testing::ExitedWithCode(1),
                "savestate restore: non-dispatchable resume PC 0x00000000");
    EXPECT_EXIT(psx_scheduler_resume_at(PSX_EXC_RETURN_SENTINEL), ::testing::ExitedWithCode(1),
                "savestate restore: non-dispatchable resume PC 0x80000048");
    EXPECT_EQ(psx_test::read_text("psx_crash.txt"), "savestate restore: non-dispatchable resume PC 0x80000048\n");
    EXPECT_EXIT(psx_scheduler_resume_at(0x80010000), ::testing::ExitedWithCode(1),
                "scheduler escape without a running scheduler loop");
}

}  // namespace
