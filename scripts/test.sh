#!/usr/bin/env bash
# Every test: installs what is missing, builds both presets and runs their tests (the win32 preset's
# Wine tests in a 32-bit and in a 64-bit prefix). Exits non-zero on any failure; a missing Wine, 64-bit
# Wine loader or cross compiler is a failure, never a skip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in native win32; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" --no-tests=error
done
# The Linux release: a Release tree, its install, the Debian package installed and run, the man pages.
bash scripts/test-deb.sh
# The native unit tests again, under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize --no-tests=error
# Static analysis.
bash scripts/lint.sh
# The fuzz targets, each for a bounded time (FUZZ_SECONDS, default 60).
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
