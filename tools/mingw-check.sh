#!/usr/bin/env bash
# Compiles the Windows-only plain C++ files (only <windows.h>, no Qt) with the MinGW cross
# compiler, so that Windows code is checked on Linux too.
#   tools/mingw-check.sh            check every Windows-only file of the app, and the plain files
#                                   with a Windows branch (the counter queue's synced file calls)
#   tools/mingw-check.sh FILE...    check these files
# MINGW_CXX names the compiler (default x86_64-w64-mingw32-g++). Exits non-zero when a file fails.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CXX="${MINGW_CXX:-x86_64-w64-mingw32-g++}"

if ! command -v "$CXX" >/dev/null 2>&1; then
    echo "mingw-check: compiler $CXX not found (Debian package g++-mingw-w64-x86-64)" >&2
    exit 2
fi

files=("$@")
if ((${#files[@]} == 0)); then
    shopt -s nullglob
    files=("$ROOT"/app/windows/*.cpp "$ROOT"/app/counting/durable_file.cpp)
    shopt -u nullglob
fi
if ((${#files[@]} == 0)); then
    echo "mingw-check: no Windows-only files to check"
    exit 0
fi

# Qt builds on Windows define UNICODE, so the plain files are checked the same way.
flags=(-std=c++20 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -I "$ROOT/app" -c -o /dev/null)
failed=0
for file in "${files[@]}"; do
    if "$CXX" "${flags[@]}" "$file"; then
        echo "ok      ${file#"$ROOT"/}"
    else
        echo "FAILED  ${file#"$ROOT"/}"
        failed=$((failed + 1))
    fi
done
echo "mingw-check: ${#files[@]} file(s) checked with $CXX, $failed failed"
((failed == 0))
