/*
 * A small guest program in two matching forms: MIPS words for RAM, and C++ functions that perform
 * the same instructions on the CPU state. The install functions place the words, register them as
 * the text image and hand the dispatch tables to the dispatcher. Control then passes through
 * ctx->pc: a function stores its target there and returns, and a resume row leads back into the
 * middle of the caller. The tables and images are static, so they outlive the calls that register
 * them.
 */
#include "tests/support/fixture_program.h"

#include <cstring>

#include "runtime/bus/memory_storage.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_dispatch_tables.h"
#include "tests/support/guest_fixture.h"

namespace psx_fixture {

// Each word must agree with the fx_ function for its address. The jal, for example, holds 0x4008
// in its target field; times 4 that is 0x10020, and with the top bits of the pc it gives
// 0x80010020, kAddOne.
const uint32_t kGameText[kTextWords] = {
    0x27BDFFF8,  // 80010000 addiu sp,sp,-8
    0xAFBF0004,  // 80010004 sw ra,4(sp)
    0x0C004008,  // 80010008 jal 80010020
    0x24040005,  // 8001000C addiu a0,zero,5
    0x8FBF0004,  // 80010010 lw ra,4(sp)
    0x27BD0008,  // 80010014 addiu sp,sp,8
    0x03E00008,  // 80010018 jr ra
    0x00000000,  // 8001001C nop
    0x03E00008,  // 80010020 jr ra
    0x24820001,  // 80010024 addiu v0,a0,1
    0x24030007,  // 80010028 addiu v1,zero,7
    0x24630001,  // 8001002C addiu v1,v1,1
    0x03E00008,  // 80010030 jr ra
    0x24630002,  // 80010034 addiu v1,v1,2
};

// A copy apart from ram, so guest writes over the code leave it unchanged.
static uint8_t s_text_image[kTextWords * 4];

// Runs in two visits. The first leaves with pc = kAddOne; the second, entered with pc =
// kMainResume, jumps to the label and returns to the original caller. In between, kAddOne turns a0
// = 5 into v0 = 6.
void fx_main(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_RESUME_AT(kMainResume, L_80010010)
    PSX_FN_FRESH(kMain)
    PSX_BLOCK(ctx, 0x80010000, 4);
    PSX_ADDIU(ctx, 29, 29, -8);
    PSX_SW(ctx, 31, 29, 4, 0x80010004);
    // Sets r31 to 0x80010008 + 8 = 0x80010010, which is kMainResume.
    PSX_JAL(ctx, 0x80010008);
    // The delay slot takes effect before control leaves, so the callee already sees a0 = 5.
    PSX_ADDIU(ctx, 4, 0, 5);
    PSX_BLOCK_END(ctx, kAddOne);
    PSX_JUMP_OUT(ctx, kAddOne);
L_80010010:
    PSX_BLOCK(ctx, 0x80010010, 4);
    // The call overwrote r31 with kMainResume; without this reload the jr would come back to this
    // label instead of the caller.
    PSX_LW(ctx, 31, 29, 4, 0x80010010);
    PSX_ADDIU(ctx, 29, 29, 8);
    PSX_JR(ctx, 31);
    PSX_NOP(ctx);
    PSX_BLOCK_END(ctx, ctx->r[31]);
    PSX_JUMP_OUT(ctx, ctx->r[31]);
}

// "jr ra" with "addiu rt,rs,imm" in its delay slot: a leaf that returns at once.
template <uint32_t Entry, int Rt, int Rs, int Imm>
void fx_leaf(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_FN_FRESH(Entry)
    PSX_BLOCK(ctx, Entry, 2);
    PSX_JR(ctx, 31);
    PSX_ADDIU(ctx, Rt, Rs, Imm);
    PSX_BLOCK_END(ctx, ctx->r[31]);
    PSX_JUMP_OUT(ctx, ctx->r[31]);
}

const PsxGuestFn fx_add_one = fx_leaf<kAddOne, 2, 4, 1>;
const PsxGuestFn fx_count_more = fx_leaf<kCountMore, 3, 3, 2>;

// Leaves v1 at 7 + 1 = 8. Both ways of running off the end lead to kCountMore, which makes it 10:
// a direct call when the native text may be used, else through pc. The entry macro has already
// zeroed pc, so the direct call starts from the top.
void fx_count_up(CPUState *ctx) {
    PSX_FN_ENTER(ctx)
    PSX_FN_FRESH(kCountUp)
    PSX_BLOCK(ctx, 0x80010028, 2);
    PSX_ADDIU(ctx, 3, 0, 7);
    PSX_ADDIU(ctx, 3, 3, 1);
    PSX_RUN_OFF_END(ctx, kCountMore, fx_count_more);
}

// The ranges join without gaps: 0x20 + 8 + 8 + 8 = 0x38 bytes, the 14 words of kGameText.
static const PsxCodeRange kRanges[] = {
    {kMain, 0x20},
    {kAddOne, 8},
    {kCountUp, 8},
    {kCountMore, 8},
};

// Both the entry and the resume row of kMain lead to fx_main, which picks the label from pc. The
// third value follows the order of kRanges, so those two rows share 0.
static const PsxGameDispatchRow kGameRows[] = {
    {kMain, 0, 0, 1, fx_main},        {kMainResume, kMainResume, 0, 1, fx_main}, {kAddOne, 0, 1, 1, fx_add_one},
    {kCountUp, 0, 2, 1, fx_count_up}, {kCountMore, 0, 3, 1, fx_count_more},
};

// The keys are physical addresses, while the template argument is the address the code runs at:
// the shell's key 0x1FC0A500 goes with 0x80030000.
static const PsxBiosDispatchRow kBiosRows[] = {
    {kKernelFn, 0, fx_leaf<0x80000540, 2, 0, 0x99>},
    {kRomReset, 0, fx_leaf<0xBFC00000, 2, 0, 0x42>},
    {kShellFn, 0, fx_leaf<0x80030000, 2, 0, 0x77>},
};

static const PsxBiosKernelBody kBodies[] = {{kKernelFn, kKernelFn, kKernelFnEnd}};

static const PsxBiosImage kImage = {
    kKernelLo,
    kKernelHi,
    kKernelRomOffset,
    0x30000,
    0,
    PSX_BIOS_SIZE,
    0x1234,
    "0000000000000000000000000000000000000000000000000000000000000000",
    "FIXTURE",
    0,
};

static void fixture_dispatch(CPUState *ctx, uint32_t address) { psx_dispatch_impl(ctx, address, 0); }
static void fixture_dispatch_call(CPUState *ctx, uint32_t address, uint32_t expected) {
    psx_dispatch_impl(ctx, address, expected);
}

const PsxBiosBackend kFixtureBackend = {&kImage, fixture_dispatch, fixture_dispatch_call, kBodies, 1};

void install_game() {
    std::memcpy(ram + kTextLo, kGameText, sizeof kGameText);
    std::memcpy(s_text_image, kGameText, sizeof kGameText);
    g_text_image_lo = kTextLo;
    g_overlay_region_floor = 0x98000;
    dirty_ram_register_text_image(kTextLo, s_text_image, sizeof s_text_image);
    psx_dispatch_set_game_table(kGameRows, sizeof kGameRows / sizeof kGameRows[0], kRanges,
                                sizeof kRanges / sizeof kRanges[0]);
}

void install_bios() {
    psx_dispatch_set_bios_table(kBiosRows, sizeof kBiosRows / sizeof kBiosRows[0]);
    psx_bios_register_backend(&kFixtureBackend);
    psx_bios_activate(&kFixtureBackend);
}

void load_kernel_copy() {
    // The function's code: "jr ra; addiu v0,zero,0x99", then nops.
    uint32_t words[(kKernelFnEnd - kKernelFn) / 4] = {0x03E00008, 0x24020099};
    // The ROM position is 0x1E4D4 + (0x540 - 0x500) = 0x1E514. Eight words are copied, the last
    // six being zero, which is nop.
    std::memcpy(bios_rom + kKernelRomOffset + (kKernelFn - kKernelLo), words, sizeof words);
    std::memcpy(ram + kKernelFn, words, sizeof words);
}

// Holds one function at a time, since a later call reuses the same static image, range and row.
// Code past 256 bytes (64 words) is cut off, and the range shrinks with it.
void install_game_function(uint32_t entry, PsxGuestFn fn, const uint32_t *words, uint32_t count) {
    static uint8_t image[256];
    static PsxCodeRange range;
    static PsxGameDispatchRow row;
    uint32_t bytes = count * 4 < sizeof image ? count * 4 : (uint32_t)sizeof image;
    // Drops the segment bits to get an offset into the 2 MB of RAM: 0x80010000 becomes 0x10000.
    uint32_t offset = entry & 0x1FFFFF;
    std::memcpy(image, words, bytes);
    std::memcpy(ram + offset, words, bytes);
    dirty_ram_register_text_image(offset, image, bytes);
    range = {entry, bytes};
    row = {entry, 0, 0, 1, fn};
    psx_dispatch_set_game_table(&row, 1, &range, 1);
}

void uninstall() {
    psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
    psx_dispatch_set_bios_table(nullptr, 0);
    text_ref_image = nullptr;
    text_ref_lo = text_ref_hi = 0;
    psx_bios_activate(psx_bios_bundled());
}

}  // namespace psx_fixture
