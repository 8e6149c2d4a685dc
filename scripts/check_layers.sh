#!/usr/bin/env bash
# Fails when the console core (runtime/, gpu/, devices/, disc/, diagnostics/)
# includes a header of a layer above it (frontend/, state/, netplay/, overlay/,
# mods/, launcher/). The core reaches those layers only through the service
# table in runtime/psx_services.h.
# Usage: check_layers.sh [source root]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
core=(runtime gpu devices disc diagnostics)
upper='frontend|state|netplay|overlay|mods|launcher'
if hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($upper)/" \
        --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' --include='*.inc' "${core[@]}"); then
    echo "core folders include headers of the layers above them:" >&2
    echo "$hits" >&2
    exit 1
fi
echo "layers: core includes point down only"
