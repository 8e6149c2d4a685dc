#!/usr/bin/env bash
# Fails when a folder includes a header of a layer above it:
# - the console core (runtime/, gpu/, devices/, disc/, diagnostics/) includes
#   nothing of frontend/, state/, netplay/, overlay/, mods/, launcher/ (it
#   reaches them only through the service table in runtime/machine/psx_services.h);
# - config/ includes nothing of those layers either;
# - state/ includes nothing of frontend/ or launcher/ (it tells the front end
#   through state/state_front_hooks.h); netplay/ and overlay/ include nothing
#   of frontend/ or launcher/ either (netplay asks the front end through
#   netplay/session/psx_netplay_front_hooks.h);
# - of diagnostics/, the console core (runtime/, gpu/, devices/, disc/)
#   includes diagnostics/debug_hooks.h alone, and that header includes only
#   the standard library, so no include loop runs through the two;
# - the generated-code contract runtime/psx_contract.h, with every header it
#   pulls in, includes only runtime/ headers and the standard library;
# - no include loop among the product's units (a header and the source of its
#   stem) spans more than 10 units (scripts/include_cycles.py names the units
#   of any that does);
# - the shipped program, its tools and the guest code (BIOS, kernels, demo)
#   include nothing of tests/.
# Usage: check_layers.sh [source root]
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
root=${1:-$scripts/..}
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
check "netplay/ and overlay/" 'frontend|launcher' netplay overlay

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*'
# The C and C++ standard library headers (C++ ones have no extension).
std_header='<([a-z_]+|(assert|ctype|errno|float|inttypes|limits|math|setjmp|signal|stdarg|stdbool|stddef|stdint|stdio|stdlib|string|time|wchar)\.h)>'
if hits=$(grep -rnE "${include_re}\"diagnostics/" runtime gpu devices disc | grep -v '"diagnostics/debug_hooks.h"'); then
    echo "core folders include diagnostics headers other than diagnostics/debug_hooks.h:" >&2
    echo "$hits" >&2
    status=1
fi
if hits=$(grep -E "$include_re" diagnostics/debug_hooks.h | grep -vE "${include_re}${std_header}"); then
    echo "diagnostics/debug_hooks.h includes more than the standard library:" >&2
    echo "$hits" >&2
    status=1
fi
# The contract and every header it reaches: runtime/ headers and the standard library.
todo=(runtime/psx_contract.h)
seen=" "
while [ "${#todo[@]}" -gt 0 ]; do
    header=${todo[0]}
    todo=("${todo[@]:1}")
    case "$seen" in *" $header "*) continue ;; esac
    seen="$seen$header "
    while IFS= read -r line; do
        if [[ $line =~ \"(runtime/[^\"]+)\" ]]; then
            todo+=("${BASH_REMATCH[1]}")
        elif ! [[ $line =~ ${std_header} ]]; then
            echo "runtime/psx_contract.h reaches an include outside runtime/ and the standard library: $header: $line" >&2
            status=1
        fi
    done < <(grep -E "$include_re" "$header")
done
/usr/bin/python3 "$scripts/include_cycles.py" --root . --limit 10 >/dev/null || status=1
check "shipped and tool folders" 'tests' runtime gpu devices disc diagnostics config state frontend netplay \
    overlay mods launcher platform generated tools bios demo
[ "$status" = 0 ] && echo "layers: includes point down only, the core sees diagnostics through its hooks header," \
    "the generated-code contract stays in runtime/, no include loop spans more than 10 units," \
    "nothing shipped includes tests/"
exit "$status"
