#!/usr/bin/env bash
# Static analysis: cppcheck over all our C++ and clang-tidy over the tools, the stand-ins, the hive code
# and the fuzz targets. Exits non-zero on any finding. A finding that is wrong in one place is suppressed
# there, with the reason, in the code; the checks switched off for all the code, and why:
#   cppcheck cstyleCast, useStlAlgorithm: the tools are plain procedural code over a C interface
#     (handles, byte buffers) and loop by hand; the tests and the stand-in follow the same style.
#   cppcheck unusedStructMember in drivetype/tests: the case tables are read through GoogleTest's
#     parameters, which cppcheck does not follow.
#   clang-tidy bugprone-easily-swappable-parameters: the parameter lists are the platform's calls and
#     the program's own interfaces, fixed as they are.
#   clang-tidy cert-dcl50-cpp: trace() is printf-style on purpose, and -Wformat checks its callers.
#   clang-tidy cert-err33-c: the tools print with printf and ignore its result; a lost message cannot
#     be reported anywhere else.
# The files are those the builds compile, read from the compile_commands.json of the native, win32 and
# fuzz presets (configured here, so that a tree configured before files moved is read as it is now;
# nothing is built). clang-tidy takes the product files of the
# host builds, and those of the Windows build that also compile without the Windows headers; the rest
# (the Windows start-up and calls) the -Werror cross build checks. The test code is left to cppcheck:
# GoogleTest's macros trip most of clang-tidy's cert checks.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in native win32 fuzz; do
  cmake --preset "$preset" >/dev/null
done
src=$(pwd)
sources() { jq -r '.[].file' "$@" | sed -n "s|^$src/||p" | grep -v '^build/' | sort -u; }
mapfile -t files < <(sources build/{native,win32,fuzz}/compile_commands.json)
mapfile -t host < <(sources build/{native,fuzz}/compile_commands.json)
[ "${#files[@]}" -gt 0 ] || { echo "lint: no files in compile_commands.json" >&2; exit 2; }
product=()
for f in "${files[@]}"; do
  case "$f" in tests/* | */tests/*) continue ;; esac
  if printf '%s\n' "${host[@]}" | grep -qxF "$f" || c++ -std=c++17 -fsyntax-only "$f" 2>/dev/null; then
    product+=("$f")
  fi
done
echo "lint: ${#files[@]} files, ${#product[@]} of them for clang-tidy"

cppcheck --version
cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ --inline-suppr \
  --suppress=cstyleCast --suppress=useStlAlgorithm --suppress='unusedStructMember:drivetype/tests/*' \
  --error-exitcode=1 -q "${files[@]}"

clang-tidy --version | grep -i "llvm version"
checks='-*,bugprone-*,clang-analyzer-*,cert-*'
checks+=',-bugprone-easily-swappable-parameters,-cert-dcl50-cpp,-cert-err33-c'
# The project's version comes from CMake, as a definition of the build.
clang-tidy -quiet --checks="$checks" --warnings-as-errors='*' "${product[@]}" -- -std=c++17 -Wall -Wextra \
  -DREGTOOLS_VERSION='"0"'

echo "lint: clean"
