// CPUState's layout is part of the generated-code contract and of the saved state.
#include <gtest/gtest.h>

#include <cstddef>

#include "runtime/cpu_state.h"

TEST(CpuState, SavedSectionIsTheFirst131Words) {
    EXPECT_EQ(offsetof(CPUState, r), 0u);
    // 32 registers of 4 bytes come first, so pc starts at 128.
    EXPECT_EQ(offsetof(CPUState, pc), 128u);
    EXPECT_EQ(offsetof(CPUState, hi), 132u);
    EXPECT_EQ(offsetof(CPUState, lo), 136u);
    EXPECT_EQ(offsetof(CPUState, cop0), 140u);
    EXPECT_EQ(offsetof(CPUState, gte_data), 268u);
    EXPECT_EQ(offsetof(CPUState, gte_ctrl), 396u);
    // 32 registers, pc, hi, lo, then 32 words each of cop0, gte_data and gte_ctrl: 131 * 4 = 524.
    EXPECT_EQ(PSX_CPU_SAVED_BYTES, 524u);
    // From here only relative order is checked, and read_word must not fall within the saved
    // bytes.
    EXPECT_GE(offsetof(CPUState, read_word), PSX_CPU_SAVED_BYTES);
    EXPECT_LT(offsetof(CPUState, read_word), offsetof(CPUState, muldiv_busy_until));
    EXPECT_LT(offsetof(CPUState, gte_busy_until), offsetof(CPUState, ld_count));
    EXPECT_LT(offsetof(CPUState, ld_pending), offsetof(CPUState, ld_latency));
}
