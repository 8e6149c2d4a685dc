// Mod value rules on arbitrary text: the input is split at newlines into up to
// three texts. parse_hex_bytes must round-trip what it accepts; compare_semver
// must be antisymmetric and reflexive, and a strict weak order among versions
// and among texts that are no versions (mixed triples compare by two different
// orders on purpose: a non-version compares as text).
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mods/packages/mod_files.h"
#include "mods/packages/mod_value_rules.h"

using namespace PSXTovrelV4;

namespace {

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

void check_hex(const std::string &text) {
    ModBytes bytes;
    if (!parse_hex_bytes(text, bytes)) return;
    ModBytes again;
    FUZZ_REQUIRE(parse_hex_bytes(hex_bytes(bytes), again));
    FUZZ_REQUIRE(again == bytes);
}

void check_order(const std::string &a, const std::string &b, const std::string &c) {
    FUZZ_REQUIRE(compare_semver(a, a) == 0);
    const int ab = sign(compare_semver(a, b));
    FUZZ_REQUIRE(ab == -sign(compare_semver(b, a)));
    const bool va = parse_semver(a).valid, vb = parse_semver(b).valid, vc = parse_semver(c).valid;
    if (va != vb || vb != vc) return;
    const int bc = sign(compare_semver(b, c));
    const int ac = sign(compare_semver(a, c));
    if (ab <= 0 && bc <= 0) FUZZ_REQUIRE(ac <= 0);
    if (ab == 0 && bc == 0) FUZZ_REQUIRE(ac == 0);
    if (ab < 0 && bc <= 0) FUZZ_REQUIRE(ac < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> parts(3);
    size_t at = 0;
    for (size_t i = 0; i < parts.size() && at <= input.size(); i++) {
        const size_t end = i + 1 < parts.size() ? input.find('\n', at) : std::string::npos;
        parts[i] = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? input.size() + 1 : end + 1;
    }
    for (const std::string &p : parts) check_hex(p);
    check_order(parts[0], parts[1], parts[2]);
    check_order(parts[2], parts[0], parts[1]);
    return 0;
}
