#pragma once
// Readers of device state outside a register access settle the device rows
// first (psx_devices_settle): in the test programs every such read is checked,
// and a test that read a row standing behind another fails.
#include <gtest/gtest.h>

namespace psx_test {

// Installed once by the test programs' main.
void install_row_read_check();

}  // namespace psx_test
