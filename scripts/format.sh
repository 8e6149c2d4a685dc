#!/usr/bin/env bash
# Applies the house layout (.clang-format) to every tracked C and C++ source;
# with --check, only lists the files whose layout differs and fails if any do.
# Translated guest code (generated/) has formatting turned off.
set -euo pipefail
cd "$(dirname "$0")/.."
list() { git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | grep -zv '^generated/'; }
if [ "${1:-}" = --check ]; then
    bad=$(list | xargs -0 -n 32 -P "$(nproc)" sh -c \
        'for f; do clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "  $f"; done' sh)
    if [ -n "$bad" ]; then
        printf 'format: these files differ from .clang-format (bash scripts/format.sh applies it):\n%s\n' "$bad" >&2
        exit 1
    fi
    echo "format: every C and C++ source follows .clang-format"
else
    list | xargs -0 -n 64 -P "$(nproc)" clang-format -i
fi
