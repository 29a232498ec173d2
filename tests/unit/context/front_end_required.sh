#!/usr/bin/env bash
# The program's build embeds the real front end or stops at configure time, naming the command that builds
# it; the unit-only build (no program) configures without it.
set -u
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
missing="$tmp/no-dist"

if out=$(cmake -S "$src" -B "$tmp/program" -G Ninja -DZZ_UI_DIST="$missing" -DZZ_UNIT_ONLY=OFF \
  -DZZ_BUILD_BENCH=OFF 2>&1); then
  echo "FAIL: the program's build configured without the front end"
  exit 1
fi
if ! grep -q "npm run build" <<<"$out"; then
  echo "FAIL: the configure error does not name the command that builds the front end:"
  echo "$out"
  exit 1
fi

if ! out=$(cmake -S "$src" -B "$tmp/unit" -G Ninja -DZZ_UI_DIST="$missing" -DZZ_UNIT_ONLY=ON 2>&1); then
  echo "FAIL: the unit-only build needs no front end, but its configure failed:"
  echo "$out"
  exit 1
fi
echo "ok"
