#!/usr/bin/env bash
# docs/PRODUCT.md followed by a team from an empty folder, so the docs cannot drift from the code:
# a product folder written from the fixture's files, orbinet-feed built alone, a signing key,
# the product's installer built with the release preset (no tests; each developer option
# refused), component archives in the documented layout, a signed feed made and checked,
# published on a loopback server, a silent install, the menu entry, and the uninstall action
# after the downloaded installer is gone.
# Usage: tests/product/follow-docs.sh DEMO_SERVER   (the demo server of any build, for serving)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
server_program=$(realpath "${1:?usage: tests/product/follow-docs.sh DEMO_SERVER}")
fixture=$root/tests/data/product-acme
port=8931

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
fail() { echo "FAILED: $*" >&2; exit 1; }
seconds() { date +%s; }

work=$(mktemp -d)
server=''
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT

log "1. the product folder, from the documents the docs describe"
folder=$work/acme-notes
mkdir -p "$folder"
cp -r "$fixture/app-resource.json" "$fixture/icon.svg" "$fixture/swiper" "$fixture/lang" \
  "$fixture/servers.json" "$folder/"
# The fixture's feed address, pointed at the loopback server this script starts.
sed "s|http://127.0.0.1:9/notes/|http://127.0.0.1:$port/|g" "$fixture/app-info.json" \
  > "$folder/app-info.json"
printf 'Acme Notes is licensed to its users under the Acme terms.\n' > "$folder/LICENSE"

build=$work/build
log "5. orbinet-feed alone, to make the signing key first"
start=$(seconds)
# As the docs say, the release preset, only in a folder of this script's own.
cmake --preset release -B "$build" -DORBINET_PRODUCT_DIR="$folder" > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configure"; }
if grep -q "CMake Warning" "$work/configure.log"; then
  cat "$work/configure.log"
  fail "a product folder written as the docs say gives configure warnings"
fi
cmake --build "$build" --target orbinet-feed > "$work/feed-build.log" 2>&1 ||
  { tail -n 40 "$work/feed-build.log"; fail "building orbinet-feed alone"; }
feed_tool=$build/tools/feed/orbinet-feed
log "orbinet-feed built alone in $(( $(seconds) - start )) s"

log "8. keygen: the private key outside the folder, the public key into it"
mkdir -p "$work/secrets"
"$feed_tool" keygen "$work/secrets/acme-feed.key" > "$folder/feed-public-key"

log "5. the installer, its window module and orbinet-feed with the key built in"
start=$(seconds)
cmake --build "$build" --target orbinet-installer orbinet_window orbinet-feed \
  > "$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; fail "building the installer"; }
log "the product's installer built in $(( $(seconds) - start )) s"
installer=$build/src/orbinet-installer
"$installer" --version | grep -qx "Acme Notes Installer 2.4.0" || fail "--version"
grep -q 'kDeveloperOptions = false' "$build/product/build_settings.cpp" ||
  fail "a product's release build keeps the developer options"
# Each developer option is refused, not ignored: an installer for users takes no other servers,
# limits or WebDriver session.
mkdir -p "$work/options-home"
for option in --config-origin=http://127.0.0.1:9 --report-origin=http://127.0.0.1:9 \
              --timeout-ms=1000 --quit-delay-ms=0 --automation; do
  status=0
  env -u DISPLAY HOME="$work/options-home" "$installer" --silent "$option" \
    > "$work/option.out" 2>&1 < /dev/null || status=$?
  name=${option%%=*}
  [ "$status" -eq 2 ] || fail "$option: exit status $status, not 2: $(cat "$work/option.out")"
  grep -qF -- "$name is an option for tests, which this installer does not take" "$work/option.out" ||
    fail "$option: $(cat "$work/option.out")"
done
[ -z "$(ls -A "$work/options-home")" ] || fail "a refused option left files in its HOME"

log "6. the release: archives in the documented layout, a signed feed"
release=$work/release
mkdir -p "$release" "$work/stage/engine/bin" "$work/stage/Acme Notes.app"
printf 'engine\n' > "$work/stage/engine/bin/notes-engine"
printf '#!/bin/sh\nexit 0\n' > "$work/stage/Acme Notes.app/AppRun"
chmod +x "$work/stage/Acme Notes.app/AppRun"
(cd "$work/stage" && 7zz a -bso0 -bsp0 "$release/engine-2.4.0.7z" engine &&
  7zz a -bso0 -bsp0 "$release/Acme Notes-2.4.0.7z" "Acme Notes.app")
# A loose file is refused, as the docs say.
printf 'read me\n' > "$work/stage/README.txt"
(cd "$work/stage" && 7zz a -bso0 -bsp0 "$work/loose.7z" engine README.txt)
if "$feed_tool" make --version 2.4.0 --installer "$release/Acme Notes-2.4.0.7z" \
    --component "engine=$work/loose.7z" -o "$work/refused.yml" 2> "$work/refused.err"; then
  fail "make took a component archive with a loose file"
fi
grep -q 'holds "README.txt" at its top level' "$work/refused.err" || fail "$(cat "$work/refused.err")"
"$feed_tool" make --version 2.4.0 --installer "$release/Acme Notes-2.4.0.7z" \
  --component "engine=$release/engine-2.4.0.7z@2.4.0" --expires 90 \
  --sign "$work/secrets/acme-feed.key" -o "$release/latest-mac.yml"

log "6. published on 127.0.0.1:$port and checked with the product's own keys"
"$server_program" "$release" --port "$port" > "$work/server.out" 2> "$work/server.log" &
server=$!
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.1; done
[ -s "$work/server.out" ] || fail "the server did not start: $(cat "$work/server.log")"
"$feed_tool" check --timeout 5 "http://127.0.0.1:$port/latest-mac.yml" > "$work/check.out" ||
  { cat "$work/check.out"; fail "check"; }
grep -q "the keys built into Acme Notes" "$work/check.out" || fail "check did not use the built-in key"

log "a silent install, with the downloaded installer somewhere the user may delete it"
home=$work/home
mkdir -p "$home" "$work/Downloads"
cp "$installer" "$build/src/orbinet-installer-engine" "$build/src/orbinet-proxy-helper" \
  "$build/src/orbinet-window.so" \
  "$build/src/7z" "$work/Downloads/"
run_env=(env -u XDG_DATA_HOME -u XDG_STATE_HOME -u FEED_URL -u DISPLAY HOME="$home")
"${run_env[@]}" "$work/Downloads/orbinet-installer" --silent > "$work/install.out" 2>&1 ||
  { cat "$work/install.out"; fail "the silent install"; }
[ -x "$home/Applications/Acme Notes.app/AppRun" ] || fail "no bundle"
[ -f "$home/.local/share/Acme Notes/com.acme.notes/engine/bin/notes-engine" ] || fail "no engine"
entry=$home/.local/share/applications/com.acme.notes.desktop
desktop-file-validate "$entry" || fail "the menu entry does not validate"

log "the menu entry's uninstall action, the download deleted"
rm -rf -- "$work/Downloads"
action=$(sed -n '/^\[Desktop Action uninstall\]/,$ s/^Exec="\(.*\)" --uninstall$/\1/p' "$entry")
[ -x "$action" ] || fail "the uninstall action runs nothing: $action"
"${run_env[@]}" "$action" --uninstall > "$work/uninstall.out" 2>&1 ||
  { cat "$work/uninstall.out"; fail "--uninstall"; }
# The desktop's settings cache, which reading the proxy settings makes, is not the product's.
left=$(cd "$home" && find . -type f -not -path './.cache/dconf/*' | sort | tr '\n' ' ')
expected="./.local/share/Acme Notes/installer-versions.json ./.local/state/com.acme.notes.installer/Acme Notes Installer.log "
[ "$left" = "$expected" ] || fail "after --uninstall HOME holds: $left"
log "docs/PRODUCT.md holds from an empty folder to an uninstalled product"
