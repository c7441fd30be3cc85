#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package on this machine: built from a Release configure of its
# own with only what the package holds (kept in the test's build folder, so a
# second run builds only what changed; JOBS jobs, the processors ctest counts
# for it), checked by lintian, installed with dpkg, a first session run in a
# terminal by session_test, and purged again, whatever happened.
#   package_test.sh [--build-only] SOURCE_DIR WORK_DIR SESSION_TEST JOBS
# With --build-only (the test build's own step, so that the test finds it
# done) only the Release tree is built and packed. Skips (exit code 77) where it cannot
# run: not root, no dpkg, or the package installed here already (it is left alone).
set -euo pipefail
build_only=false
if [ "${1:-}" = --build-only ]; then build_only=true; shift; fi
src=$1 work=$2 session=$3 jobs=$4
skip() {
  echo "SKIPPED: $*"
  $build_only && exit 0  # the build goes on; the test says why it skips
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb dpkg-shlibdeps file lintian cpack ninja; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' zephrin-monthly 2>/dev/null)" = installed ]; }
if installed || [ -e /usr/share/zephrin-monthly ]; then
  skip "zephrin-monthly is installed on this machine already: the test leaves it alone"
fi

build=$work/build
log=$work/build.log
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZM_TESTS=OFF -DZM_BENCH=OFF \
  -DZM_WEB=OFF -DZM_DEBIAN_LAYOUT=ON >"$log" 2>&1 || { tail -40 "$log"; exit 1; }
cmake --build "$build" -j "$jobs" >"$log" 2>&1 || { tail -40 "$log"; exit 1; }
# Packed again only when something the build makes is newer than the package
# (the test build's own step packs it; the configure rewrites only its own files).
deb=$(ls "$build"/zephrin-monthly_"$(cat "$build/version.txt")"_*.deb 2>/dev/null || true)
if [ -z "$deb" ] || [ -n "$(find "$build" -newer "$deb" -type f -not -path '*/CMakeFiles/*' -not -path '*/_CPack_Packages/*' \
                             -not -name '.ninja*' -not -name build.ninja -not -name compile_commands.json -print -quit)" ]; then
  rm -f "$build"/zephrin-monthly_*.deb
  (cd "$build" && cpack -G DEB) >"$log" 2>&1 || { cat "$log"; exit 1; }
  deb=$(ls "$build"/zephrin-monthly_"$(cat "$build/version.txt")"_*.deb)
fi
$build_only && exit 0

echo "lintian $deb"
# One run (it takes seconds): its tags shown, its exit status the verdict.
lint=0
report=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1) || lint=$?
grep -v 'running with root privileges' <<<"$report" || true
[ "$lint" -eq 0 ] || { echo "lintian reports errors"; exit 1; }

purge() {
  dpkg --purge zephrin-monthly >/dev/null 2>&1 || true
}
trap purge EXIT
trap 'exit 1' TERM INT HUP  # the purge runs on these too
dpkg -i "$deb" >"$log" 2>&1 || { cat "$log"; exit 1; }
ZM_INSTALLED_COMMAND=/usr/bin/zephrin-monthly "$session"
purge
if installed || [ -e /usr/share/zephrin-monthly ] || [ -e /usr/bin/zephrin-monthly ]; then
  echo "the package is still there after its purge"
  exit 1
fi
