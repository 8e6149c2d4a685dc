#pragma once
// Drives the SIO port like the guest does: select a slot, send bytes, let
// the cycle service run each byte's shift and acknowledge.
#include <cstdint>
#include <vector>

#include "devices/sio/sio.h"
#include "diagnostics/traces/fntrace.h"
#include "runtime/cycles/psx_clock.h"
#include "tests/support/diag_rings.h"

namespace sio_test {

constexpr uint32_t DATA = 0x1F801040, STAT = 0x1F801044, CTRL = 0x1F80104A;

struct Answer {
    uint8_t reply;
    bool ack;
    bool operator==(const Answer &o) const { return reply == o.reply && ack == o.ack; }
};

inline void sio_reset() {
    sio_init();
    i_stat = 0;
    i_mask = 0;
    psx_cycle_count = 1000;
    fntrace_reset();
    psx_test::diag_rings_reset();
}

// Runs the cycle service until nothing is pending (events exactly on time).
inline void run_events() {
    for (int guard = 0; guard < 64; guard++) {
        uint32_t e = sio_cycles_to_irq(0xFFFFFFFFu);
        if (e == 0xFFFFFFFFu) return;
        psx_cycle_count += e;
        sio_advance(e);
    }
}

inline size_t irq7_count() {
    size_t n = 0;
    for (const psx_test::DeviceNote &d : psx_test::device_notes()) n += d.source == 7;
    return n;
}

inline void select(int slot) { sio_write(CTRL, (uint16_t)(0x1003 | (slot ? 0x2000 : 0))); }
inline void deselect() { sio_write(CTRL, 0); }

// One byte: its reply and whether the device acknowledged it.
inline Answer sio_send(uint8_t byte, int slot = 0) {
    sio_write(DATA, byte);
    run_events();
    bool ack = (sio_read(STAT) & 0x80) != 0;
    uint8_t reply = (uint8_t)sio_read(DATA);
    sio_write(CTRL, (uint16_t)(0x1013 | (slot ? 0x2000 : 0)));  // acknowledge
    i_stat &= ~0x80u;
    return {reply, ack};
}

inline std::vector<Answer> transaction(const std::vector<uint8_t> &bytes, int slot = 0) {
    select(slot);
    std::vector<Answer> out;
    for (uint8_t b : bytes) out.push_back(sio_send(b, slot));
    deselect();
    return out;
}

inline std::vector<uint8_t> replies(const std::vector<Answer> &a) {
    std::vector<uint8_t> r;
    for (const Answer &x : a) r.push_back(x.reply);
    return r;
}

inline int acks(const std::vector<Answer> &a) {
    int n = 0;
    for (const Answer &x : a) n += x.ack;
    return n;
}

}  // namespace sio_test
