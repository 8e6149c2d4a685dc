#pragma once
// Compiled overlay shards: guest code the game loads into RAM at run time,
// given as the bytes of a captured RAM window, its runs of executed code and
// the addresses where calls entered it, becomes one C file of
// func_XXXXXXXX functions that follow the generated-code contract and reach
// the runtime only through the overlay callback table
// (overlay/overlay_shard_contract.h).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace psx_translate {

struct OverlayRequest {
    uint32_t load_address = 0;  // guest address of bytes[0] (any segment)
    std::vector<uint8_t> bytes;
    // (address, length) runs of code to translate; empty: the whole window.
    std::vector<std::pair<uint32_t, uint32_t>> code;
    std::vector<uint32_t> entries;    // where calls entered the code
    std::optional<uint64_t> pair_id;  // exported as overlay_pair_id when set
};

struct OverlayFunction {
    uint32_t entry = 0;  // KSEG0
    uint32_t end = 0;    // exclusive
};

struct OverlaySkipped {
    uint32_t entry = 0;
    std::string why;
};

struct OverlayTranslation {
    std::string c_source;
    std::vector<OverlayFunction> functions;  // ascending by entry
    std::vector<OverlaySkipped> skipped;
};

// False with one message naming the address when the code cannot be
// translated at all. A function holding an instruction that needs a service
// the callback table does not offer (BREAK, ADD, ADDI, SUB) is left out and
// listed in `skipped`, never translated differently.
bool psx_translate_overlay(const OverlayRequest &request, OverlayTranslation &out, std::string &error);

}  // namespace psx_translate
