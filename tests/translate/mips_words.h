#pragma once
// Instruction words the translator tests build their guest code from.
#include <cstdint>

namespace translate_test {

constexpr uint32_t kNop = 0;            // nop
constexpr uint32_t kJrRa = 0x03E00008;  // jr $ra

}  // namespace translate_test
