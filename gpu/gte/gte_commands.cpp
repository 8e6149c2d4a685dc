// GTE command dispatch on the register words and the record-only entry set.
#include "gpu/gte/gte.h"
#include "gpu/gte/gte_ops.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/widescreen/ws_gpu_services.h"

namespace PSXTovrel::GTE {

namespace {

// Filled at compile time. Opcodes without an entry stay null, which is how gte_regs_execute
// recognises an unknown command.
struct CommandTable {
    CommandFn fn[64] = {};
    constexpr CommandTable() {
        fn[0x01] = rtps;
        fn[0x06] = nclip;
        fn[0x0C] = op;
        fn[0x10] = dpcs;
        fn[0x11] = intpl;
        fn[0x12] = mvmva;
        fn[0x13] = ncds;
        fn[0x14] = cdp;
        fn[0x16] = ncdt;
        fn[0x1B] = nccs;
        fn[0x1C] = cc;
        fn[0x1E] = ncs;
        fn[0x20] = nct;
        fn[0x28] = sqr;
        fn[0x29] = dpcl;
        fn[0x2A] = dpct;
        fn[0x2D] = avsz3;
        fn[0x2E] = avsz4;
        fn[0x30] = rtpt;
        fn[0x3D] = gpf;
        fn[0x3E] = gpl;
        fn[0x3F] = ncct;
    }
};
constexpr CommandTable kCommands;

}  // namespace

// The mask keeps the index within the 64 entries; the remaining command bits are left for the body
// to interpret.
CommandFn command_for(uint32_t cmd) { return kCommands.fn[cmd & 0x3F]; }

// FLAG is cleared once per command, so the three-vertex commands gather the flags of all their
// vertices. Bit 31 summarises the error bits and can only be worked out after the body. The body
// must not be null.
void run_command(GTEState &s, CommandFn body, uint32_t cmd) {
    s.FLAG = 0;
    body(s, cmd);
    if (s.FLAG & kFlagErrorMask) s.FLAG |= 0x80000000u;
}

}  // namespace PSXTovrel::GTE

using namespace PSXTovrel::GTE;

bool gte_regs_execute(uint32_t *data, uint32_t *ctrl, uint32_t command) {
    GTEState s;
    unpack(s, data, ctrl);
    const uint32_t opcode = command & 0x3F;
    // Replayed commands are kept out of the widescreen projection count. The argument is the
    // number of vertices: one for opcode 0x01, three for 0x30.
    if (!replay_sandbox_active()) {
        if (opcode == 0x01) psx_ws_note_gte_project(1);
        if (opcode == 0x30) psx_ws_note_gte_project(3);
    }
    CommandFn body = command_for(command);
    // Leaving before pack keeps the caller's register words untouched, as only the local record
    // was filled.
    if (!body) return false;
    run_command(s, body, command);
    pack(s, data, ctrl);
    return true;
}

// These call the body directly, so they skip the widescreen projection note and the conversion to
// and from register words.
#define GTE_RECORD_ENTRY(name) \
    void gte_##name(GTEState &s, uint32_t command) { run_command(s, name, command); }
GTE_RECORD_ENTRY(rtps)
GTE_RECORD_ENTRY(rtpt)
GTE_RECORD_ENTRY(nclip)
GTE_RECORD_ENTRY(avsz3)
GTE_RECORD_ENTRY(avsz4)
GTE_RECORD_ENTRY(nccs)
GTE_RECORD_ENTRY(ncct)
GTE_RECORD_ENTRY(ncds)
GTE_RECORD_ENTRY(ncdt)
GTE_RECORD_ENTRY(ncs)
GTE_RECORD_ENTRY(nct)
GTE_RECORD_ENTRY(dpcs)
GTE_RECORD_ENTRY(dpct)
GTE_RECORD_ENTRY(dpcl)
GTE_RECORD_ENTRY(intpl)
GTE_RECORD_ENTRY(cdp)
GTE_RECORD_ENTRY(cc)
GTE_RECORD_ENTRY(mvmva)
GTE_RECORD_ENTRY(op)
GTE_RECORD_ENTRY(sqr)
GTE_RECORD_ENTRY(gpf)
GTE_RECORD_ENTRY(gpl)
#undef GTE_RECORD_ENTRY

// Register moves on a record go through the same rules as on the CPU backing.
uint32_t gte_mfc2(const GTEState &s, uint32_t n) {
    uint32_t data[32], ctrl[32];
    pack(s, data, ctrl);
    return gte_regs_read_data(data, n);
}

uint32_t gte_cfc2(const GTEState &s, uint32_t n) {
    uint32_t data[32], ctrl[32];
    pack(s, data, ctrl);
    pack_ctrl(s, ctrl);
    return gte_regs_read_ctrl(ctrl, n);
}

// Converts the record to register words, applies the CPU-side write rule and rebuilds the record.
// Both banks are prepared because the write functions take both.
static void modify_record(GTEState &s, uint32_t n, uint32_t value, bool control) {
    uint32_t data[32], ctrl[32];
    pack(s, data, ctrl);
    pack_ctrl(s, ctrl);
    if (control)
        gte_regs_write_ctrl(data, ctrl, n, value);
    else
        gte_regs_write_data(data, ctrl, n, value);
    // Word 31 of the control bank is FLAG. It is read after the write, so a write to FLAG itself
    // is included, and put back after unpack has rebuilt the record.
    const uint32_t flag = ctrl[31];
    unpack(s, data, ctrl);
    s.FLAG = flag;  // the record keeps bit 31 as the CPU backing does
}

void gte_mtc2(GTEState &s, uint32_t n, uint32_t value) { modify_record(s, n, value, false); }
void gte_ctc2(GTEState &s, uint32_t n, uint32_t value) { modify_record(s, n, value, true); }
