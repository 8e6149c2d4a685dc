// Interpreted guest instructions per host second on a compute-heavy loop in
// dirty RAM, and the ratio to the console's 33.8688 MHz CPU clock.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_ratio.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram_dispatch.h"
#include "runtime/dirty_ram/dirty_ram_interp.h"
#include "runtime/machine/psx_machine.h"
#include "tests/support/mips_asm.h"

namespace {

using namespace mips;

// Runs a small hand-assembled MIPS loop through the dirty-RAM interpreter and relates its speed to
// the console's clock. Each iteration powers the machine on, places the program and its registers
// with timing paused, then dispatches until the guest jumps to address 0. The dispatcher's
// instruction counter supplies the work done, and BenchHostClock the time of the dispatch loop
// alone.
constexpr double kConsoleHz = 33868800.0;
constexpr uint32_t kLoop = 0x80100000;  // above the overlay floor: interpreted
constexpr uint32_t kData = 0x80180000;

void setup(CPUState &ctx, uint32_t iterations) {
    psx_machine_power_on(&ctx);
    // 15 instructions per iteration: ALU, shifts, a load, a store and the loop branch.
    const std::vector<uint32_t> code = {addu(t0, t0, t1),
                                        xor_(t2, t0, t1),
                                        sll(t3, t2, 3),
                                        srl(t4, t3, 5),
                                        or_(t5, t4, t0),
                                        and_(t6, t5, t2),
                                        addiu(t1, t1, 7),
                                        slt(t7, t0, t1),
                                        subu(s0, t5, t6),
                                        nor(s1, s0, t7),
                                        lw(s2, 0, a0),
                                        sw(s1, 4, a0),
                                        addiu(a1, a1, -1),
                                        bne(a1, zero, -14),
                                        addu(s3, s3, s2),
                                        jr(zero),
                                        nop()};
    // Comes after power-on, which thus cannot undo it. The mask turns 0x80100000 into RAM offset
    // 0x100000.
    std::memcpy(memory_get_ram_ptr() + (kLoop & 0x1FFFFF), code.data(), code.size() * 4);
    ctx.r[a0] = kData;
    ctx.r[a1] = iterations;
    ctx.r[sp] = 0x801FFF00;
}

void BM_InterpretComputeLoop(benchmark::State &state) {
    CPUState ctx;
    const uint32_t iterations = 100000;
    uint64_t instructions = 0;
    uint64_t guest_cycles = 0;
    BenchHostClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        setup(ctx, iterations);
        uint64_t before = g_dirty_ram_insns_run;
        state.ResumeTiming();
        clock.time([&] {
            uint32_t pc = kLoop;
            // One run is 100000 x 15 + 2 = 1500002 instructions, more than one dispatch covers, so
            // it resumes at ctx.pc.
            while (pc) {  // the instruction guard hands back every million instructions
                dirty_ram_dispatch(&ctx, pc, 0);
                pc = ctx.pc;
            }
        });
        instructions += g_dirty_ram_insns_run - before;
        // Added whole, not as a difference, so it relies on setup's power-on having restarted the
        // count.
        guest_cycles += psx_get_cycle_count();
    }
    state.counters["guest_insns"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
    // One instruction per console clock counts as 1.0: 338688000 instructions in 2 s give 10 / 2 =
    // 5.
    state.counters["x_console_clock"] = clock.per_second(double(instructions) / kConsoleHz);
    state.counters["guest_cycles_per_insn"] = double(guest_cycles) / double(instructions);
}
BENCHMARK(BM_InterpretComputeLoop)->Unit(benchmark::kMillisecond);

}  // namespace
