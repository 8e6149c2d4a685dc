#!/usr/bin/env bash
# Fails when a shipped source reads the environment other than through the
# switchboard (platform/env/): every switch has its row there, and other
# variables (HOME, PATH ...) go through psx_env_host. Tests, benchmarks, fuzz
# targets and tools may read their own.
# Usage: check_env_reads.sh [source root]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
folders=(platform runtime gpu devices disc diagnostics config frontend state netplay overlay mods launcher)
if hits=$(grep -rnE '(^|[^A-Za-z0-9_])(std::)?(secure_getenv|getenv|SDL_getenv)[[:space:]]*\(' \
        --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' --include='*.inc' \
        "${folders[@]}" | grep -v '^platform/env/'); then
    echo "environment read outside platform/env (use psx_env_* and a row of its own):" >&2
    echo "$hits" >&2
    exit 1
fi
