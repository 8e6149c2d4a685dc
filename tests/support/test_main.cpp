// Test programs' entry: the core's service table is filled with the layers
// above it (their stand-ins), as a shipped program does at start-up.
#include <gtest/gtest.h>

#include "frontend/host_services.h"

int main(int argc, char **argv) {
    psx_host_services_install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
