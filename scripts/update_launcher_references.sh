#!/usr/bin/env bash
# Rewrites the launcher's reference files after a deliberate change of what
# it draws or writes: the view and overlay screenshots (made under Xvfb by the same build)
# and the binding stores' reference files, in tests/launcher/golden/.
# Look at the new pictures before committing them.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PSX_BUILD_DIR:-build}"
PSX_TARGETS=test_launcher bash scripts/build.sh
PSX_UPDATE_GOLDEN=1 "$build/tests/launcher/test_launcher" \
  --gtest_filter='LauncherScreenshotTest.*:NetplayScreenshotTest.*:ModsScreenshotTest.*:RuntimeUiImguiWindowTest.*:RuntimeUiSoftwareTest.MenusMatchTheirReferences:ConsoleStoresTest.FilesAfterASessionMatchTheReferences'
git status --short tests/launcher/golden
