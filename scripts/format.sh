#!/usr/bin/env bash
# Applies the house layout (.clang-format) to every tracked C and C++ source;
# with --check, only lists the files whose layout differs and fails if any do.
# Translated guest code (generated/) has formatting turned off.
set -euo pipefail
cd "$(dirname "$0")/.."
list() { git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | grep -zv '^generated/'; }
if [ "${1:-}" = --check ]; then
    # One clang-format per batch of files (a process per file costs five times
    # the time): each differing file shows in its batch's report as
    # "FILE:LINE:COL: error: code should be clang-formatted".
    report=$(list | xargs -0 -n 128 -P "$(nproc)" clang-format --dry-run -Werror 2>&1 || true)
    bad=$(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/  \1/p' | sort -u)
    if [ -n "$bad" ]; then
        printf 'format: these files differ from .clang-format (bash scripts/format.sh applies it):\n%s\n' "$bad" >&2
        exit 1
    fi
    if printf '%s\n' "$report" | grep -q .; then
        printf 'format: clang-format failed:\n%s\n' "$report" >&2
        exit 1
    fi
    echo "format: every C and C++ source follows .clang-format"
else
    list | xargs -0 -n 64 -P "$(nproc)" clang-format -i
fi
