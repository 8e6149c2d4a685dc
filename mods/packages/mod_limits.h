#pragma once
// The stated limits of a package and of a plan: generous for any real mod,
// and small enough that a broken or hostile package cannot take the program's
// memory or minutes of its time. A package is held to them where its manifest
// is read (at install and at every scan, so a folder dropped in by hand too),
// and a plan again where it is resolved. Each refusal names its limit.
#include <cstddef>
#include <cstdint>
#include <string>

namespace PSXTovrelV4 {

constexpr size_t MOD_MAX_PATCHES = 65536;               // [[patch]] tables of one package
constexpr size_t MOD_MAX_OVERLAYS = 4096;               // [[overlay]] tables of one package
constexpr uint64_t MOD_MAX_PAYLOAD_BYTES = 1ull << 30;  // overlay bytes of one package, and of one plan

// "<count> patches; the limit is 65536 a package" and the like.
inline std::string mod_count_limit_text(size_t count, const char *what, size_t limit) {
    return std::to_string(count) + " " + what + "; the limit is " + std::to_string(limit) + " a package";
}
// "overlays of <bytes> bytes; the limit is 1 GiB a <scope>".
inline std::string mod_payload_limit_text(uint64_t bytes, const char *scope) {
    return "overlays of " + std::to_string(bytes) + " bytes; the limit is " +
           std::to_string(MOD_MAX_PAYLOAD_BYTES >> 30) + " GiB a " + scope;
}

}  // namespace PSXTovrelV4
