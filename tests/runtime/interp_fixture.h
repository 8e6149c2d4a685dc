#pragma once
// Interpreter tests: small guest code placed in RAM and run through the dirty-RAM path.
#include <cstring>
#include <vector>

#include "gpu/gte/gte_precision.h"
#include "gpu/widescreen/ws_engine.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram_dispatch.h"
#include "runtime/dirty_ram/dirty_ram_interp.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/traps.h"
#include "runtime/psx_dispatch_tables.h"
#include "tests/runtime/delivery_log.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/fixture_program.h"
#include "tests/support/mips_asm.h"

namespace psx_test {

class InterpTest : public ExecutionCoreTest {
public:
    // Above the overlay floor (0x98000): RAM there always counts as dirty.
    static constexpr uint32_t kCode = 0x80100000;
    static constexpr uint32_t kData = 0x80180000;
    static constexpr uint32_t kStack = 0x801FFF00;

protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        g_dirty_ram_mid_block_aborts = 0;
        psx_irq_delivery_reset();
        in_exception = 0;
        post_exception_cooldown_until = 0;
        first_delivery_ = g_irqctx_seq;
        gte_ws_scale_reset();
        gte_geometry_cache_reset();
        gte_nclip_precise_reset();
        gpu_ws_engine_reset();
        g_unsupported_seen = 0;
        g_unsupported_reason = "";
        dirty_ram_ld_delay_discard();
        g_dirty_interp_chain_target = 0;
        ctx.r[29] = kStack;
    }
    void TearDown() override { psx_fixture::uninstall(); }

    void place(uint32_t address, const std::vector<uint32_t> &words) {
        std::memcpy(ram + (address & 0x1FFFFF), words.data(), words.size() * 4);
    }
    uint32_t word_at(uint32_t address) {
        uint32_t v;
        std::memcpy(&v, ram + (address & 0x1FFFFC), 4);
        return v;
    }
    void put_word(uint32_t address, uint32_t v) { std::memcpy(ram + (address & 0x1FFFFC), &v, 4); }

    // SIO0 pending and enabled: every interrupt check then hands over to the
    // delivery, which records the resume PC and pump site it saw. The handler
    // (ROM vector, SR.BEV) leaves SIO0 pending but changes I_STAT, so the
    // delivery sets no cooldown and the next check delivers again.
    static void irq_handler(CPUState *c) {
        i_stat ^= 0x100;
        c->pc = 0;
    }
    void make_irq_pending() {
        static const PsxBiosDispatchRow rows[] = {{0x1FC00180, 0, irq_handler}};
        psx_fixture::install_bios();
        psx_dispatch_set_bios_table(rows, 1);
        i_stat = i_mask = 0x80;
        ctx.cop0[PSX_COP0_SR] |= 0x401 | (1u << 22);
    }
    std::vector<DeliveryRecord> deliveries() { return deliveries_since(first_delivery_); }
    uint64_t first_delivery_ = 0;

    // Places code, then "jr zero; nop", and runs it until it jumps to 0.
    bool run(std::vector<uint32_t> code, uint32_t at = kCode) {
        code.push_back(mips::jr(mips::zero));
        code.push_back(mips::nop());
        place(at, code);
        return dirty_ram_dispatch(&ctx, at, 0);
    }
};

}  // namespace psx_test
