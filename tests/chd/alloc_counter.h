#pragma once
// Records the largest single allocation the test program makes between
// start and stop (the program's global operator new is replaced for this).
#include <cstddef>

namespace chd_test {

void alloc_count_start();
// Stops counting and returns the largest allocation seen since the start.
size_t alloc_count_stop();

}  // namespace chd_test
