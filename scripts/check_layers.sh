#!/usr/bin/env bash
# Fails when a folder includes a header of a layer above it:
# - the console core (runtime/, gpu/, devices/, disc/, diagnostics/) includes
#   nothing of frontend/, state/, netplay/, overlay/, mods/, launcher/ (it
#   reaches them only through the service table in runtime/machine/psx_services.h);
# - config/ includes nothing of those layers either;
# - state/ includes nothing of frontend/ or launcher/ (it tells the front end
#   through state/state_front_hooks.h);
# - the shipped program, its tools and the guest code (BIOS, kernels, demo)
#   include nothing of tests/.
# Usage: check_layers.sh [source root]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
status=0
check() {  # <what> <layers above, as an alternation> <folders...>
    local what=$1 upper=$2
    shift 2
    local hits
    if hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($upper)/" \
            --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' --include='*.inc' --include='*.S' "$@"); then
        echo "$what include headers of the layers above them:" >&2
        echo "$hits" >&2
        status=1
    fi
}
check "core folders" 'frontend|state|netplay|overlay|mods|launcher' runtime gpu devices disc diagnostics
check "config/" 'frontend|state|netplay|overlay|mods|launcher' config
check "state/" 'frontend|launcher' state
check "shipped and tool folders" 'tests' runtime gpu devices disc diagnostics config state frontend netplay \
    overlay mods launcher platform generated tools bios demo
[ "$status" = 0 ] && echo "layers: core, config and state includes point down only; nothing shipped includes tests/"
exit "$status"
