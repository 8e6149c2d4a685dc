#pragma once
// Scheduler tests: kernel thread tables in RAM, small interpreted guest threads
// and the scheduler loop, in either mode.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <deque>

#include "runtime/machine/psx_services.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "tests/runtime/interp_fixture.h"
#include "tests/support/mips_asm.h"

namespace psx_test {

class SchedulerTest : public InterpTest {
public:
    static constexpr uint32_t kCurrentCell = 0x80000200;  // the word at 0x108 points here
    static constexpr uint32_t kTcbBase = 0x80003000;
    static constexpr uint32_t kTcbCount = 40;
    static constexpr uint32_t kTcbA = kTcbBase, kTcbB = kTcbBase + 192, kTcbFree = kTcbBase + 2 * 192;
    static constexpr uint32_t kCodeA = 0x80100000, kResumeA = 0x80100800;
    static constexpr uint32_t kCodeB = 0x80101000, kResumeB = 0x80101800;
    static constexpr uint32_t kLanding = 0x80102000;
    static constexpr uint32_t kLog = kData;  // word 0: step counter; later words: the step that ran there

protected:
    void SetUp() override {
        InterpTest::SetUp();
        psx_scheduler_reset_for_test();
        s_recover_pcs.clear();
        s_recover_calls = 0;
        s_real_recover = g_psx_services.psx_netplay_rb_recover_null_pc;
        g_psx_services.psx_netplay_rb_recover_null_pc = recover_from_queue;
        psx_fixture::install_bios();
        ctx.cop0[PSX_COP0_SR] = 0x401;
        put_word(0x80000108, kCurrentCell);
        put_word(0x80000110, kTcbBase);
        put_word(0x80000114, kTcbCount * 192);
        put_word(kCurrentCell, kTcbA);
        make_thread(kTcbA, kCodeA);
        make_thread(kTcbB, kCodeB);
        put_word(kTcbFree, PSX_TCB_FREE);
    }
    void TearDown() override {
        g_psx_services.psx_netplay_rb_recover_null_pc = s_real_recover;
        InterpTest::TearDown();
    }

    void use_mode(bool deterministic) { psx_hle_scheduler_set_default(deterministic ? 1 : 0); }

    // The rollback engine's null-PC recovery as the test scripts it: answers
    // from the queue while a top-level resume is in force.
    static inline std::deque<uint32_t> s_recover_pcs;
    static inline uint32_t s_recover_calls = 0;
    static inline int (*s_real_recover)(CPUState *, uint32_t *) = nullptr;
    static int recover_from_queue(CPUState *, uint32_t *pc) {
        s_recover_calls++;
        if (psx_scheduler_top_level_resume_active() && !s_recover_pcs.empty()) {
            *pc = s_recover_pcs.front();
            s_recover_pcs.pop_front();
            return 1;
        }
        psx_scheduler_top_level_resume_clear();
        return 0;
    }

    void make_thread(uint32_t tcb, uint32_t resume) {
        put_word(tcb + PSX_TCB_FIELD_STATUS, PSX_TCB_IN_USE);
        put_word(tcb + PSX_TCB_FIELD_RESUME_PC, resume);
        put_word(tcb + PSX_TCB_FIELD_SR, 0x404);  // IM2 and IEc=1 as pushed by a save (IEp)
        put_word(tcb + PSX_TCB_FIELD_REGS + 4 * 29, kStack - (tcb - kTcbBase) * 16);
    }

    // Counts a step and stores its number in log word `slot`.
    static std::vector<uint32_t> mark(uint32_t slot) {
        using namespace mips;
        return {lui(t0, kLog >> 16), lw(t1, 0, t0), nop(),
                addiu(t1, t1, 1),    sw(t1, 0, t0), sw(t1, (int32_t)(4 * slot), t0)};
    }
    // ChangeThread(target) with ra = resume; with fibers the call returns here
    // and "jr ra" goes on at resume.
    static std::vector<uint32_t> change_thread(uint32_t target, uint32_t resume) {
        using namespace mips;
        return {lui(ra, resume >> 16),
                ori(ra, ra, resume & 0xFFFF),
                addiu(a0, zero, 3),
                lui(a1, target >> 16),
                ori(a1, a1, target & 0xFFFF),
                syscall(),
                jr(ra),
                nop()};
    }
    static std::vector<uint32_t> end() { return {mips::jr(mips::zero), mips::nop()}; }
    static std::vector<uint32_t> join(std::initializer_list<std::vector<uint32_t>> parts) {
        std::vector<uint32_t> out;
        for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    uint32_t log(uint32_t slot) { return word_at(kLog + 4 * slot); }

    void run_loop() { psx_scheduler_run(&ctx); }
};

// Runs in a fresh folder, so the crash file of a death test can be read back.
class SchedulerDeathTest : public SchedulerTest {
protected:
    void SetUp() override {
        SchedulerTest::SetUp();
        std::string tmpl = (std::filesystem::temp_directory_path() / "psxsched-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir_ = tmpl;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        SchedulerTest::TearDown();
    }
    std::filesystem::path dir_, previous_;
};

}  // namespace psx_test
