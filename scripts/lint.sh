#!/usr/bin/env bash
# Static analysis: cppcheck over all our C++ and clang-tidy over the tools, the stand-in registry and
# the fuzz targets. Exits non-zero on any finding. A finding that is wrong in one place is suppressed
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
# The Windows-only files (regremove/winmain.cpp, drivetype/winmain.cpp, platform/win32.cpp) need the
# Windows headers: the -Werror cross build checks them. The test code is
# left to cppcheck: GoogleTest's macros trip most of clang-tidy's cert checks.
set -euo pipefail
cd "$(dirname "$0")/.."

cppcheck --version
cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ --inline-suppr \
  --suppress=cstyleCast --suppress=useStlAlgorithm --suppress='unusedStructMember:drivetype/tests/*' \
  --error-exitcode=1 -q \
  regremove/*.cpp drivetype/*.cpp platform/*.cpp hive/*.cpp fuzz/*.cpp tests/*.cpp tests/wine/*.cpp tests/hive/*.cpp \
  drivetype/tests/*.cpp drivetype/tests/wine/*.cpp

clang-tidy --version | grep -i "llvm version"
checks='-*,bugprone-*,clang-analyzer-*,cert-*'
checks+=',-bugprone-easily-swappable-parameters,-cert-dcl50-cpp,-cert-err33-c'
clang-tidy -quiet --checks="$checks" --warnings-as-errors='*' \
  regremove/{cmdline,regaccess,delkey,console,native}.cpp drivetype/{buildargv,report,main_linux}.cpp \
  $(ls platform/*.cpp | grep -v win32.cpp) hive/*.cpp fuzz/*.cpp -- -std=c++17 -Wall -Wextra
echo "lint: clean"
