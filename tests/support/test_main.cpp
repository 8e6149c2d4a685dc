// Test programs' entry: the core's service table is filled with the layers
// above it (their stand-ins), as a shipped program does at start-up, overlay
// compilation is off unless a test switches it on, the overlay capture store
// lives in a folder of this run's, and every test is checked for what it
// leaves changed in the process and for reads of unsettled device rows. The
// program runs in a temporary working folder of its own: what a run leaves in
// its working folder (run reports, freeze dumps, sidecar files) never lands in
// the build folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "frontend/startup/host_services.h"
#include "tests/support/leak_check.h"
#include "tests/support/row_read_check.h"

int main(int argc, char **argv) {
    // The programs the tests start (and the overlay worker a test runs) compile
    // no overlay code unless a test asks for it: the shard cache beside the
    // build's program is no test's to fill, and a compile run would load the
    // machine the tests share.
    setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 0);
    // Nor do they keep their captures beside the build's program (the demo
    // switches the overlay cache on): that store would grow with every test,
    // and a later run of the program would compile what the tests' runs
    // captured, the interpreted game's own code included. A test that wants
    // the store elsewhere sets its own.
    char captures[] = "/tmp/psxtest-captures-XXXXXX";
    const bool own_captures = !std::getenv("PSX_OVERLAY_CAPTURES") && mkdtemp(captures);
    if (own_captures) setenv("PSX_OVERLAY_CAPTURES", (std::string(captures) + "/overlay_captures.json").c_str(), 1);
    psx_host_services_install();
    ::testing::InitGoogleTest(&argc, argv);
    psx_test::install_leak_check();
    psx_test::install_row_read_check();
    std::string folder = (std::filesystem::temp_directory_path() / "psxtest-run-XXXXXX").string();
    const bool own_folder = mkdtemp(folder.data()) != nullptr;
    if (own_folder) std::filesystem::current_path(folder);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    if (own_captures) std::filesystem::remove_all(captures, ec);
    if (own_folder) {
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        if (result == 0)
            std::filesystem::remove_all(folder, ec);
        else
            std::fprintf(stderr, "what the tests left in their working folder: %s\n", folder.c_str());
    }
    return result;
}
