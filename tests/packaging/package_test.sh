#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package on this machine, in steps: `configure` makes a Release
# configure of its own with only what the package holds (kept in WORK_DIR,
# so a second run builds only what changed; the test build runs it);
# `build` (the test's fixture) configures it if that has not been done,
# builds it with JOBS jobs and packs it; `test` checks it with lintian,
# installs it with dpkg, runs a first session in a terminal by SESSION_TEST
# and purges it again, whatever happened.
#   package_test.sh configure SOURCE_DIR WORK_DIR
#   package_test.sh build SOURCE_DIR WORK_DIR JOBS
#   package_test.sh test WORK_DIR SESSION_TEST
# Skips (exit code 77; the other steps only say so) where it cannot run: not
# root, no dpkg, or the package installed here already (it is left alone).
set -euo pipefail
step=$1
case $step in configure | build | test) ;; *) echo "usage: package_test.sh configure|build|test ..." >&2; exit 2 ;; esac
skip() {
  echo "SKIPPED: $*"
  [ "$step" = test ] || exit 0  # the test says why it skips
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb dpkg-shlibdeps file lintian cpack ninja; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if [ "$step" = test ]; then
  # Test runs side by side on one machine install the same package: one at a
  # time (the other would find dpkg locked, or this run's package installed).
  exec 9>"${TMPDIR:-/tmp}/zephrin-monthly-package-test.lock"
  flock -w 600 9 || { echo "another run's package test held the machine for 10 minutes"; exit 1; }
fi
installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' zephrin-monthly 2>/dev/null)" = installed ]; }
if installed || [ -e /usr/share/zephrin-monthly ]; then
  skip "zephrin-monthly is installed on this machine already: the test leaves it alone"
fi

if [ "$step" != test ]; then
  src=$2 work=$3 jobs=${4:-}
  build=$work/build
  log=$work/build.log
  mkdir -p "$build"
  # Configured once; its build configures again when the sources' CMake files change.
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZM_TESTS=OFF -DZM_BENCH=OFF \
      -DZM_WEB=OFF -DZM_DEBIAN_LAYOUT=ON >"$log" 2>&1 || { tail -40 "$log"; exit 1; }
  fi
  [ "$step" = configure ] && exit 0
  cmake --build "$build" -j "$jobs" >"$log" 2>&1 || { tail -40 "$log"; exit 1; }
  # Packed again only when something the build makes is newer than the package
  # (the configure rewrites only its own files).
  deb=$(ls "$build"/zephrin-monthly_"$(cat "$build/version.txt")"_*.deb 2>/dev/null || true)
  if [ -z "$deb" ] || [ -n "$(find "$build" -newer "$deb" -type f -not -path '*/CMakeFiles/*' -not -path '*/_CPack_Packages/*' \
                               -not -name '.ninja*' -not -name build.ninja -not -name compile_commands.json -print -quit)" ]; then
    rm -f "$build"/zephrin-monthly_*.deb
    (cd "$build" && cpack -G DEB) >"$log" 2>&1 || { cat "$log"; exit 1; }
  fi
  exit 0
fi

work=$2 session=$3
build=$work/build
log=$work/install.log
deb=$(ls "$build"/zephrin-monthly_"$(cat "$build/version.txt")"_*.deb 2>/dev/null || true)
[ -n "$deb" ] || { echo "no package in $build: its build step (package_test.sh build) has not run"; exit 1; }

# lintian reads only the .deb: it runs (seconds) while the package is
# installed, used and purged; its tags are shown and its exit status is the
# verdict once the rest is done.
lint_report=$work/lintian.txt
lintian --fail-on error --tag-display-limit 0 "$deb" >"$lint_report" 2>&1 &
lint_pid=$!

ours=""  # the package on the machine is this run's to purge
purge() {
  [ -z "$lint_pid" ] || kill "$lint_pid" 2>/dev/null || true
  [ -z "$ours" ] || dpkg --purge zephrin-monthly >/dev/null 2>&1 || true
}
trap purge EXIT
trap 'exit 1' TERM INT HUP  # the purge runs on these too
# dpkg locked by another program: nothing was installed, nothing to purge.
if ! dpkg -i "$deb" >"$log" 2>&1; then
  grep -Eq 'lock was locked|unable to lock' "$log" || ours=1
  cat "$log"
  exit 1
fi
ours=1
ZM_INSTALLED_COMMAND=/usr/bin/zephrin-monthly "$session"
dpkg --purge zephrin-monthly >/dev/null 2>&1 || true
if installed || [ -e /usr/share/zephrin-monthly ] || [ -e /usr/bin/zephrin-monthly ]; then
  echo "the package is still there after its purge"
  exit 1
fi
lint=0
wait "$lint_pid" || lint=$?
lint_pid=""
echo "lintian $deb"
grep -v 'running with root privileges' "$lint_report" || true
[ "$lint" -eq 0 ] || { echo "lintian reports errors"; exit 1; }
