#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The site's tarball: the whole site, each file that compresses also as .gz
# (and .br where brotli is) with the same bytes inside, nothing of the
# builder's in it (owner, times), and the About page linked.
#   site_tarball_test.sh SOURCE_DIR SITE_DIR VERSION
set -euo pipefail
src=$1 site=$2 version=$3
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$("$src/packaging/site-tarball" "$site" "$version" "$work")
[ "$tarball" = "$work/zephrin-monthly-web_$version.tar.gz" ] || fail "written as $tarball"
mkdir "$work/x"
tar -xzf "$tarball" -C "$work/x"
root=$work/x/zephrin-monthly-web-$version
[ -d "$root" ] || fail "no zephrin-monthly-web-$version/ in the tarball"

brotli=$(command -v brotli || true)
count=0
while IFS= read -r -d '' f; do
  cmp -s "$site/$f" "$root/$f" || fail "$f differs"
  case "$f" in
    *.png) [ ! -e "$root/$f.gz" ] || fail "$f compressed" ;;
    *)
      gzip -dc "$root/$f.gz" | cmp -s - "$site/$f" || fail "$f.gz is not $f"
      [ -z "$brotli" ] || "$brotli" -dc "$root/$f.br" | cmp -s - "$site/$f" || fail "$f.br is not $f"
      ;;
  esac
  count=$((count + 1))
done < <(cd "$site" && find . -type f -print0)
[ "$count" -gt 10 ] || fail "only $count files in the site"
extra=$(cd "$root" && find . -type f ! -name '*.gz' ! -name '*.br' | wc -l)
[ "$extra" -eq "$count" ] || fail "$extra files in the tarball, $count in the site"

owners=$(tar -tvzf "$tarball" | awk '{print $2}' | sort -u)
[ "$owners" = "0/0" ] || fail "owners $owners"
grep -q 'href="about.html"' "$root/index.html" || fail "no About link on the page"
for notice in "GNU General Public License" CC-BY-SA-4.0 VileR "$version"; do
  grep -q -- "$notice" "$root/about.html" || fail "the About page lacks $notice"
done
[ -f "$root/LICENSE.txt" ] || fail "no LICENSE.txt"
echo "$count files, each beside its .gz${brotli:+ and .br}"
