// STUN answers (RFC 5389 Binding responses) as the external-endpoint
// discovery reads them: any bytes, checked against a transaction id that the
// first input byte says is the packet's own (so the attribute walk is reached)
// or another. The parser never reads past the packet, and what it accepts is
// a usable IPv4 endpoint.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "netplay/transport/vlox_stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool own = data[0] & 1;
    const uint8_t *packet = data + 1;
    const size_t length = size - 1;
    uint8_t txn[12] = {0x54, 0x58, 0x4E, 0x1D, 1, 2, 3, 4, 5, 6, 7, 8};
    if (own && length >= 20) std::memcpy(txn, packet + 8, sizeof txn);
    uint32_t address = 0;
    uint16_t port = 0;
    const int rc = vlox_stun_parse_binding_response_ex(packet, length, txn, &address, &port);
    FUZZ_REQUIRE(rc == 0 || rc == 1 || rc == -1);
    if (rc == 0) {
        const uint32_t first = address >> 24;
        FUZZ_REQUIRE(first >= 1 && first <= 223 && port != 0);
        FUZZ_REQUIRE(length >= 20 && (length - 20) % 4 == 0);
    }
    uint32_t again = 0;
    FUZZ_REQUIRE(vlox_stun_parse_binding_response(packet, length, txn, &again) == rc);
    if (rc == 0) FUZZ_REQUIRE(again == address);
    return 0;
}
