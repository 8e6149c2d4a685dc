// A GTE command from translated code: the fatal message for an opcode the GTE
// does not have names the COP2 instruction's guest address. The function is a
// hand-written fixture that follows the generated-code contract.
#include <gtest/gtest.h>

#include "runtime/psx_dispatch_entry.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/fixture_program.h"
#include "tests/support/guest_fixture.h"

namespace {

constexpr uint32_t kGteFn = 0x80040000;
constexpr uint32_t kGteCaller = 0x80001000;
const uint32_t kFnText[] = {
    0x00000000,  // 80040000 nop
    0x4A00003C,  // 80040004 cop2 0x3C (no such GTE command)
    0x03E00008,  // 80040008 jr ra
    0x00000000,  // 8004000C nop
};

void fx_bad_gte(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_FN_FRESH(kGteFn)
    PSX_BLOCK(ctx, 0x80040000, 4);
    PSX_NOP(ctx);
    PSX_COP2(ctx, 0x80040004, 0x3C);
    PSX_JR(ctx, 31);
    PSX_NOP(ctx);
    PSX_BLOCK_END(ctx, ctx->r[31]);
    PSX_JUMP_OUT(ctx, ctx->r[31]);
}

class GteTranslated : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        psx_fixture::install_bios();
        psx_fixture::install_game_function(kGteFn, fx_bad_gte, kFnText, 4);
        ctx.r[29] = 0x801FFF00;
        ctx.r[31] = kGteCaller;
    }
    void TearDown() override { psx_fixture::uninstall(); }
};

TEST_F(GteTranslated, UnknownOpcodeNamesTheInstructionsAddress) {
    EXPECT_EXIT(psx_dispatch_call(&ctx, kGteFn, kGteCaller), ::testing::ExitedWithCode(1),
                "unknown command opcode 0x3C \\(command word 0x000003C\\) at pc 0x80040004");
}

}  // namespace
