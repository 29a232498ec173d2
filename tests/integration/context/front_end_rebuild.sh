#!/usr/bin/env bash
# Configures a copy of the checkout without the front end's packages (it must stop), then with them builds the
# embedded front end and checks what a second build does:
#   nothing changed            -> no step runs;
#   a ui/src file touched      -> the front end is built again, the embedded source is left as it was (so
#                                 nothing that embeds it is compiled or linked again);
#   a ui/src file changed      -> the front end is built again and the new output is embedded;
#   a browser test file changed -> nothing runs (ui/e2e is not read by the front end's build);
#   the lock file, package and configuration files, the page, ui/src, the installed packages and the origins are
#   inputs of the front end's step.
# front_end_rebuild.sh <checkout>
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
copy=$tmp/checkout
mkdir "$copy"
tar -C "$src" --exclude=./.git --exclude='./build*' --exclude=./ui/node_modules --exclude=./ui/dist \
  --exclude=./ui/test-results --exclude=./ui/e2e/screenshots -cf - . | tar -C "$copy" -xf -
fail() {
  echo "FAIL: $*"
  exit 1
}

# Without the installed packages the configuration stops and says how to install them.
if cmake -S "$copy" -B "$tmp/no-packages" -G Ninja -DZZ_BUILD_BENCH=OFF >"$tmp/out" 2>&1; then
  fail "the copy configured without the front end's packages"
fi
grep -q "scripts/setup" "$tmp/out" || { cat "$tmp/out"; fail "the configure error does not name scripts/setup"; }

# The installed packages are shared, not copied (read only by the build).
ln -s "$src/ui/node_modules" "$copy/ui/node_modules"
build() {
  cmake --build "$tmp/build" --target zz_context_embedded >"$tmp/out" 2>&1 || {
    cat "$tmp/out"
    fail "the build failed"
  }
}
ran() { grep -q "$1" "$tmp/out"; }
embedded=$tmp/build/src/context/embedded_web_assets.cpp
library=$tmp/build/src/context/libzz_context_embedded.a

cmake -S "$copy" -B "$tmp/build" -G Ninja -DZZ_BUILD_BENCH=OFF >"$tmp/out" 2>&1 || {
  cat "$tmp/out"
  fail "the copy did not configure"
}
build
ran "Building the front end" || fail "the first build did not build the front end"
[ -f "$copy/ui/dist/index.html" ] || fail "no ui/dist/index.html after the first build"

build
ran "no work to do" || { cat "$tmp/out"; fail "a build with nothing changed ran steps"; }

before_source=$(stat -c %Y.%y "$embedded")
before_library=$(stat -c %y "$library")
sleep 1
touch "$copy/ui/src/main.tsx"
build
ran "Building the front end" || fail "a touched ui/src file did not rebuild the front end"
[ "$(stat -c %Y.%y "$embedded")" = "$before_source" ] || fail "the same front end rewrote the embedded source"
[ "$(stat -c %y "$library")" = "$before_library" ] || fail "the same front end rebuilt the embedded library"
build
ran "no work to do" || { cat "$tmp/out"; fail "the build after a touched file ran steps again"; }

marker="front-end-rebuild-$$-$RANDOM"
echo "document.documentElement.dataset.buildMarker = '$marker';" >>"$copy/ui/src/main.tsx"
build
ran "Building the front end" || fail "a changed ui/src file did not rebuild the front end"
ran "Embedding the front end" || fail "the changed front end was not embedded"
script=$(grep -l "$marker" "$copy"/ui/dist/assets/*.js) || fail "the rebuilt front end lacks the change"
# The embedded table lists dist's files by name, and vite names a script by its content's hash.
grep -q "^// /assets/$(basename "$script") (" "$embedded" || fail "the embedded source is not the rebuilt front end"
[ "$(stat -c %y "$library")" != "$before_library" ] || fail "the embedded library was not rebuilt"

echo "// a browser test's edit" >>"$copy/ui/e2e/harness.mjs"
build
ran "no work to do" || { cat "$tmp/out"; fail "a changed browser test rebuilt the front end"; }

# The other inputs, asked of the build graph (a dry run cannot tell: it stops at the globs' re-check).
ninja -C "$tmp/build" -t inputs "$copy/ui/dist/index.html" >"$tmp/inputs"
for input in ui/package-lock.json ui/package.json ui/vite.config.ts ui/tsconfig.json ui/index.html \
  "$(cd "$copy" && find ui/src/pages -type f | head -n 1)" ui/node_modules/.package-lock.json cmake/ZzOrigins.cmake; do
  grep -qx "$copy/$input" "$tmp/inputs" || fail "$input is not an input of the front end's build"
done
if grep -q -e "/ui/e2e/" -e "/ui/dist/" "$tmp/inputs"; then
  fail "the browser tests or the output are inputs of the front end's build"
fi
echo "ok"
