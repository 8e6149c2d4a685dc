// Event control blocks: the kernel's table (address in the cell 0xA0000120,
// size in bytes in 0xA0000124) of 28-byte blocks: class, status, spec, mode,
// handler, then words the kernel keeps for itself.
#include "runtime/bios_hle/bios_hle_events.h"

#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/psx_contract.h"
#include "runtime/psx_dispatch_entry.h"

namespace {

constexpr uint32_t EVENT_TABLE_CELL = 0xA0000120;
constexpr uint32_t EVENT_SIZE_CELL = 0xA0000124;
constexpr uint32_t BLOCK_BYTES = 28;
constexpr uint32_t MAX_BLOCKS = 4096;  // larger sizes mean the table is not set up

constexpr uint32_t OFF_CLASS = 0, OFF_STATUS = 4, OFF_SPEC = 8, OFF_MODE = 12, OFF_HANDLER = 16;

constexpr uint32_t STATUS_FREE = 0;
constexpr uint32_t STATUS_DISABLED = 0x1000;
constexpr uint32_t STATUS_ENABLED = 0x2000;
constexpr uint32_t STATUS_READY = 0x4000;
constexpr uint32_t MODE_CALL = 0x1000;
constexpr uint32_t MODE_MARK_READY = 0x2000;

constexpr uint32_t EVENT_ID_TAG = 0xF1000000;  // event handles are this OR the block index
constexpr int32_t PHASE_NESTED_CALL = 3;

// Charges: what the kernel's own loops cost, per call and per block walked.
constexpr uint32_t DELIVER_BASE = 36, DELIVER_PER_BLOCK = 12;
constexpr uint32_t OPEN_BASE = 46, OPEN_FULL_BASE = 40, OPEN_PER_BLOCK = 6;
constexpr uint32_t CLOSE_COST = 36, TEST_COST = 40, SET_STATUS_COST = 40;

enum : uint32_t { DELIVER = 7, OPEN = 8, CLOSE = 9, TEST = 11, ENABLE = 12, DISABLE = 13 };

struct EventTable {
    uint32_t base;
    uint32_t blocks;
    uint32_t block(uint32_t i) const { return base + i * BLOCK_BYTES; }
};

// The size cell holds bytes: 448 / 28 gives 16 blocks, and a remainder is dropped. On false the
// caller declines the call before anything has been written.
bool event_table(const CPUState *ctx, EventTable &t) {
    t.base = ctx->read_word(EVENT_TABLE_CELL);
    t.blocks = ctx->read_word(EVENT_SIZE_CELL) / BLOCK_BYTES;
    return t.base != 0 && t.blocks >= 1 && t.blocks <= MAX_BLOCKS;
}

// Runs a guest handler inside the current call, with r31 set so that its return lands on the
// callback address. r31 and the phase must be put back afterwards, because the dispatcher returns
// from the answered call through r31. Other registers stay as the handler left them.
void run_handler(CPUState *ctx, uint32_t handler, uint32_t callback_return) {
    const uint32_t ra = ctx->r[31];
    const int32_t phase = g_exec_phase;
    ctx->r[31] = callback_return;
    g_exec_phase = PHASE_NESTED_CALL;
    psx_dispatch_call(ctx, handler, callback_return);
    ctx->r[31] = ra;
    g_exec_phase = phase;
}

void deliver(CPUState *ctx, const EventTable &t, uint32_t callback_return) {
    // Copied before the walk: a handler run for an earlier block may change r4 and r5, and later
    // blocks must still be matched against the original class and spec.
    const uint32_t cls = ctx->r[4], spec = ctx->r[5];
    for (uint32_t i = 0; i < t.blocks; i++) {
        const uint32_t b = t.block(i);
        // Status is read from guest memory as each block is reached, so a handler that enables or
        // closes a later block affects this same walk.
        if (ctx->read_word(b + OFF_STATUS) != STATUS_ENABLED) continue;
        if (ctx->read_word(b + OFF_CLASS) != cls || ctx->read_word(b + OFF_SPEC) != spec) continue;
        const uint32_t mode = ctx->read_word(b + OFF_MODE);
        const uint32_t handler = ctx->read_word(b + OFF_HANDLER);
        // A block marked ready no longer counts as enabled, so further deliveries pass it by until
        // TEST sets it back.
        if (mode == MODE_MARK_READY)
            ctx->write_word(b + OFF_STATUS, STATUS_READY);
        else if (mode == MODE_CALL && handler != 0 && callback_return != 0)
            run_handler(ctx, handler, callback_return);
    }
    ctx->r[2] = 0;
    // The walk has no early end, so the whole table is charged: 16 blocks cost 36 + 12 * 16 = 228
    // cycles.
    psx_advance_cycles(DELIVER_BASE + DELIVER_PER_BLOCK * t.blocks);
}

// Takes the lowest free block, whose index becomes part of the handle.
void open(CPUState *ctx, const EventTable &t) {
    for (uint32_t i = 0; i < t.blocks; i++) {
        const uint32_t b = t.block(i);
        if (ctx->read_word(b + OFF_STATUS) != STATUS_FREE) continue;
        ctx->write_word(b + OFF_CLASS, ctx->r[4]);
        ctx->write_word(b + OFF_SPEC, ctx->r[5]);
        ctx->write_word(b + OFF_MODE, ctx->r[6]);
        ctx->write_word(b + OFF_HANDLER, ctx->r[7]);
        // A new event starts disabled, so deliver skips it until the guest enables it.
        ctx->write_word(b + OFF_STATUS, STATUS_DISABLED);
        ctx->r[2] = EVENT_ID_TAG | i;
        // Charged by the number of taken blocks passed: a free block at index 3 costs 46 + 6 * 3 =
        // 64.
        psx_advance_cycles(OPEN_BASE + OPEN_PER_BLOCK * i);
        return;
    }
    // No block was free: the guest gets all ones instead of a handle, and the table is unchanged.
    ctx->r[2] = 0xFFFFFFFFu;
    psx_advance_cycles(OPEN_FULL_BASE + OPEN_PER_BLOCK * t.blocks);
}

// Calls on one event handle (block index in the low half of a0).
int on_handle(CPUState *ctx, const EventTable &t, uint32_t fn) {
    // The mask drops the tag: handle 0xF1000003 selects block 3.
    const uint32_t index = ctx->r[4] & 0xFFFF;
    if (index >= t.blocks) return 0;  // no such block: the kernel decides what a bad handle does
    const uint32_t b = t.block(index);
    switch (fn) {
        case CLOSE:
            ctx->write_word(b + OFF_STATUS, STATUS_FREE);
            ctx->r[2] = 1;
            psx_advance_cycles(CLOSE_COST);
            return 1;
        case TEST: {
            const bool ready = ctx->read_word(b + OFF_STATUS) == STATUS_READY;
            // A successful test uses up the ready mark and rearms the event, so two tests after
            // one delivery return 1 and then 0.
            if (ready) ctx->write_word(b + OFF_STATUS, STATUS_ENABLED);
            ctx->r[2] = ready ? 1 : 0;
            psx_advance_cycles(TEST_COST);
            return 1;
        }
        default:
            // Enabling a ready event also drops its ready mark. The result is 1 even when the
            // block is free and stays untouched.
            hle_set_event_status(ctx, b, fn == ENABLE ? STATUS_ENABLED : STATUS_DISABLED);
            ctx->r[2] = 1;
            psx_advance_cycles(SET_STATUS_COST);
            return 1;
    }
}

}  // namespace

// The free check keeps a closed handle from reviving its block; a nonzero status there would make
// open treat the block as taken.
void hle_set_event_status(CPUState *ctx, uint32_t block, uint32_t status) {
    if (ctx->read_word(block + OFF_STATUS) != STATUS_FREE) ctx->write_word(block + OFF_STATUS, status);
}

int hle_event_call(CPUState *ctx, uint32_t fn, uint32_t callback_return) {
    EventTable t;
    if (!event_table(ctx, t)) return 0;
    switch (fn) {
        case DELIVER: deliver(ctx, t, callback_return); return 1;
        case OPEN: open(ctx, t); return 1;
        case CLOSE:
        case TEST:
        case ENABLE:
        case DISABLE: return on_handle(ctx, t, fn);
        default: return 0;
    }
}
