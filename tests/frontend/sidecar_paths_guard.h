#pragma once
// The launcher's binding-file paths put back as they were when the owner
// ends: a test that sets them (directly, or through a launcher pass) leaves
// nothing behind for the tests after it in the same process.
#include <string>

#include "frontend/startup/sidecar_cache.h"

namespace psx_test {

class ScopedSidecarPaths {
public:
    ScopedSidecarPaths() = default;
    ScopedSidecarPaths(const ScopedSidecarPaths &) = delete;
    ScopedSidecarPaths &operator=(const ScopedSidecarPaths &) = delete;
    ~ScopedSidecarPaths() {
        g_oxu_keybinds_path = keybinds_;
        g_oxu_config_ini_path = config_ini_;
    }

private:
    std::string keybinds_ = g_oxu_keybinds_path;
    std::string config_ini_ = g_oxu_config_ini_path;
};

}  // namespace psx_test
