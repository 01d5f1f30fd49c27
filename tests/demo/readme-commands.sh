#!/usr/bin/env bash
# The README's first command as a new user runs it, in both of its forms: `./run demo silent`
# installs and opens the demo product; `./run demo --fail silent` fails on the wrong digest and
# the demo server stores the error report. Each run's output and what it leaves are checked.
# Run from the repository's top folder (.ci/run does, after ./run test).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
has() { grep -qF -- "$2" "$1"; }

name=$(ORBINET_PRODUCT_DIR="$root/page/config" node page/scripts/product-value.mjs name)
home=$root/build/demo/home
bundle="$home/Applications/$name.app"
data="$home/.local/share/$name"

echo "==> ./run demo silent"
status=0
./run demo silent > "$out/demo.out" 2>&1 || status=$?
tail -n 15 "$out/demo.out"
check "./run demo silent exits with status 0 (it was $status)" test "$status" -eq 0
check "it says where the demo is installed" has "$out/demo.out" "$name is installed in $bundle"
check "every stage ends: the application is placed" has "$out/demo.out" "Placing the application: done"
check "the bundle is placed" test -x "$bundle/AppRun"
check "the manifest is written" test -s "$data/componments.json"
check "the menu entry is written" test -s "$home/.local/share/applications/$(ORBINET_PRODUCT_DIR="$root/page/config" node page/scripts/product-value.mjs appId).desktop"
check "the demo app was opened (it printed that it runs)" has "$out/demo.out" "$name 1.0.0 is running"
check "the download cache is emptied" test -z "$(ls -A "$data/installer-cache" 2>/dev/null)"

echo "==> ./run demo --fail silent"
status=0
./run demo --fail silent > "$out/fail.out" 2>&1 || status=$?
tail -n 8 "$out/fail.out"
check "./run demo --fail silent exits with status 0 (it was $status)" test "$status" -eq 0
check "the install failed on the wrong digest" has "$out/fail.out" "install failed: Download failed"
check "the failure names the log" has "$out/fail.out" "The installer's log is $home/.local/state/"
check "nothing was placed" test ! -e "$bundle"
reports=$(find "$root/build/demo/release/reports" -name '*.log.gz' 2>/dev/null)
check "the demo server stored one error report" test "$(printf '%s' "$reports" | grep -c .)" -eq 1
check "the report holds the install's log" \
  sh -c 'gzip -dc "$1" | grep -qF "Download failed"' sh "${reports%%$'\n'*}"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) of the README's demo commands failed" >&2
  exit 1
fi
echo "the README's demo commands: every check passed in $SECONDS s"
