// Test programs' entry: the core's service table is filled with the layers
// above it (their stand-ins), as a shipped program does at start-up, and every
// test is checked for what it leaves changed in the process and for reads of
// unsettled device rows.
#include <gtest/gtest.h>

#include "frontend/startup/host_services.h"
#include "tests/support/leak_check.h"
#include "tests/support/row_read_check.h"

int main(int argc, char **argv) {
    psx_host_services_install();
    ::testing::InitGoogleTest(&argc, argv);
    psx_test::install_leak_check();
    psx_test::install_row_read_check();
    return RUN_ALL_TESTS();
}
