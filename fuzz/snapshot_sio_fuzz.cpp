// SIO records: a pad poll under way; after an accepted record pad and card
// transactions run on the port.
#include "fuzz/fuzz_snapshot.h"

namespace {
constexpr uint32_t kData = 0x1F801040u, kStat = 0x1F801044u, kCtrl = 0x1F80104Au;

void send(uint8_t byte) {
    sio_write(kData, byte);
    for (int i = 0; i < 8; i++) sio_tick(200);
    sio_read(kStat);
    sio_read(kData);
    sio_write(kCtrl, 0x1013 | (sio_peek_ctrl() & 0x2000));  // acknowledge
}

void select(int port) { sio_write(kCtrl, 0x1003 | (port ? 0x2000 : 0)); }

void prepare() {
    sio_connect_pad(0);
    select(0);
    send(0x01);
    send(0x42);
}

void use() {
    for (int i = 0; i < 3; i++) send(0x00);
    sio_write(kCtrl, 0);
    select(0);
    for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}) send(b);  // card read
    sio_write(kCtrl, 0);
    select(0);
    for (uint8_t b : {0x01, 0x43, 0x00, 0x01, 0x00}) send(b);  // enter configuration
    sio_write(kCtrl, 0);
    sio_advance(kFuzzFrameCycles);
    sio_cycles_to_irq(0x80);
}
}  // namespace

PSX_FUZZ_SNAPSHOT_TARGET(sio, prepare, use)
