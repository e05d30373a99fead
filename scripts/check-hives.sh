#!/usr/bin/env bash
# The Linux regremove against hive files written by Windows: log recovery compared with Windows' own,
# removals judged by libregf and hivex, refusals that leave the files as they were. The sample hives
# stay outside the project; this works on copies of them in a temporary folder.
#
#   scripts/check-hives.sh [YARP_DIR] [HIVE...]   (YARP_DIR default: ../shared/hives/yarp beside the project)
#
# Builds regremove and hiverecover in its own Release build folder (CHECK_HIVES_BUILD, default
# build/check-hives; CHECK_HIVES_JOBS parallel jobs, default 1), prints a line per hive and
# "N passed, M failed", and exits non-zero when anything failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
yarp=${1:-$root/../shared/hives/yarp}
[ $# -gt 0 ] && shift
[ -d "$yarp" ] || { echo "check-hives: no sample hives at $yarp" >&2; exit 1; }
yarp=$(cd "$yarp" && pwd)
build=${CHECK_HIVES_BUILD:-$root/build/check-hives}
case $build in /*) ;; *) build=$root/$build ;; esac

# The judges: libregf through the system Python (a pyenv python3 on PATH may lack it), and hivex;
# installed as scripts/install-deps.sh installs the rest, when run as root.
python=/usr/bin/python3
if ! "$python" -c 'import pyregf' 2>/dev/null || ! command -v hivexregedit >/dev/null; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      python3-libregf libwin-hivex-perl >/dev/null || true
  fi
fi
"$python" -c 'import pyregf' 2>/dev/null ||
  { echo "check-hives: $python can't import pyregf (python3-libregf)" >&2; exit 1; }
command -v hivexregedit >/dev/null || { echo "check-hives: hivexregedit is missing (libwin-hivex-perl)" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target regremove hiverecover -j"${CHECK_HIVES_JOBS:-1}" >/dev/null

exec "$python" "$root/scripts/check_hives.py" --yarp "$yarp" --regremove "$build/regremove" \
  --hiverecover "$build/tests/hive/hiverecover" "$@"
