#!/usr/bin/env bash
# Builds and tests the page with Debian 12's own Node.js and npm, as `apt-get install nodejs npm`
# gives them on a stock Debian 12, without installing them here: the packages this machine lacks
# are downloaded and unpacked into a temporary folder, and a copy of the page is built there.
#   scripts/check-debian-node.sh   (DEBIAN_NODE_VERSION=<version> picks another Debian build)
# Needs root, or user namespaces, for a private mount namespace; leaves nothing behind.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  # Debian's node loads parts of itself (acorn, undici, cjs-module-lexer) from fixed paths under
  # /usr/share/nodejs; lay the unpacked tree over /usr/share in this namespace only.
  work=$2
  mount -t overlay overlay -o "lowerdir=$work/root/usr/share:/usr/share" /usr/share
  export PATH=$work/root/usr/bin:$PATH
  export LD_LIBRARY_PATH=$work/root/usr/lib/x86_64-linux-gnu
  export npm_config_cache=$work/npm-cache npm_config_update_notifier=false
  cd "$work/src/page"
  passed=0 failed=0
  step() {
    local name=$1 log
    log="$work/$(tr ' ' - <<<"$name").log"
    shift
    if "$@" >"$log" 2>&1; then
      passed=$((passed + 1))
      printf 'ok      %s\n' "$name"
    else
      failed=$((failed + 1))
      printf 'FAILED  %s\n' "$name"
      tail -n 40 "$log" | sed 's/^/        /'
    fi
  }
  no_engine_warnings() { ! grep -A3 EBADENGINE "$work/npm-ci.log"; }
  selenium_loads() {
    node --input-type=module -e "
      import { Builder, Key } from 'selenium-webdriver';
      new Builder().usingServer('http://127.0.0.1:9').withCapabilities({ browserName: 'x' });
      if (!Key.ENTER) process.exit(1);"
  }
  echo "node $(node --version) from $(command -v node), npm $(npm --version) from $(command -v npm)"
  step 'node is 18' sh -c 'node --version | grep -q "^v18\."'
  step 'npm ci' npm ci --no-audit --no-fund
  step 'no engine warnings' no_engine_warnings
  step 'npm run build' npm run build
  step 'npm test' npm test
  step 'e2e tools load' selenium_loads
  sed -n 's/^/        /; /^ *page size/p' "$work/npm-run-build.log"
  sed 's/\x1b\[[0-9;]*m//g' "$work/npm-test.log" | sed -n 's/^/        /; /Tests  /p'
  echo "checks: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

cd "$(dirname "$0")/.."
repo=$(pwd)
work=$(mktemp -d /tmp/orbinet-debian-node.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/debs" "$work/root" "$work/src"

debian_version() {
  # The newest nodejs from Debian's own archive; NodeSource's builds carry "nodesource".
  apt-cache madison nodejs | awk -F'|' '$2 !~ /nodesource/ { gsub(/ /, "", $2); print $2; exit }'
}
version=${DEBIAN_NODE_VERSION:-$(debian_version)}
if [ -z "$version" ] && [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  version=$(debian_version)
fi
[ -n "$version" ] || { echo "no Debian nodejs in the apt lists (apt-get update?)" >&2; exit 1; }

# Exactly what `apt-get install nodejs npm` would bring onto this machine, read from a dry run
# (which also lists replacing NodeSource's nodejs, when that is installed), plus nodejs and its
# libnode themselves where Debian's are installed already.
libnode=$(apt-cache show "nodejs=$version" | sed -n 's/^Depends:.*\(libnode[0-9]*\) (= \([^)]*\)).*/\1=\2/p' | head -n 1)
mapfile -t packages < <(
  {
    apt-get install -s --allow-downgrades --no-install-recommends "nodejs=$version" npm 2>/dev/null |
      awk '/^Inst / { v = ($3 ~ /^\[/) ? $4 : $3; sub(/^\(/, "", v); print $2 "=" v }'
    echo "nodejs=$version"
    echo "$libnode"
  } | sed '/^$/d' | sort -u -t= -k1,1)
echo "Debian nodejs $version: downloading ${#packages[@]} packages this machine lacks"
[ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1 && chown _apt "$work/debs"
(cd "$work/debs" && apt-get download -qq "${packages[@]}")
for deb in "$work"/debs/*.deb; do dpkg -x "$deb" "$work/root"; done

# A fresh copy of the page (its tests read tests/data), without anything built or installed.
tar -C "$repo" --exclude=page/node_modules --exclude=page/dist --exclude=page/public \
  -cf - page tests/data | tar -C "$work/src" -xf -

isolate=(unshare --mount --propagation private)
[ "$(id -u)" -eq 0 ] || isolate=(unshare --user --map-root-user --mount --propagation private)
"${isolate[@]}" "$repo/scripts/check-debian-node.sh" --inside "$work"
