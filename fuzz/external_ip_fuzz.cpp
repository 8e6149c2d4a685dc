// The address service's reply (a whole HTTP response): an address is taken
// only from a reply that has one, it fits the buffer the caller gave with
// its terminator, and it is dotted IPv4 text. The first byte picks the
// buffer's size.
#include <cstring>
#include <string>
#include <vector>

#include "frontend/lan_lobby/lan_lobby_address.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t buffer_size = data[0] % 40;
    const std::string reply(reinterpret_cast<const char *>(data + 1), size - 1);
    // One guard byte past the buffer shows a write beyond it.
    std::vector<char> buffer(buffer_size + 1, '\x5a');
    const int found = qe_np_external_ip_from_reply(reply, buffer.data(), buffer_size);
    FUZZ_REQUIRE(buffer[buffer_size] == '\x5a');
    if (!found || buffer_size == 0) return 0;
    const size_t length = strnlen(buffer.data(), buffer_size);
    FUZZ_REQUIRE(length < buffer_size);
    FUZZ_REQUIRE(std::strspn(buffer.data(), "0123456789.") == length);
    return 0;
}
