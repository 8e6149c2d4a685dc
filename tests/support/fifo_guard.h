#pragma once
// Readers handed a FIFO must refuse it at once. `returns_without_blocking`
// runs `read` on the calling thread; should it block on the FIFO, a watchdog
// opens the FIFO's other end after two seconds so the test ends (and fails).
#include <functional>
#include <string>

namespace psx_test {

// Makes a FIFO at `path` (mode 0600); false when that fails.
bool make_fifo(const std::string &path);

bool returns_without_blocking(const std::string &fifo, const std::function<void()> &read);

}  // namespace psx_test
