#!/usr/bin/env bash
# make-release.sh [--fail] [--asar-mib N] OUT_DIR DIGEST_TOOL
# Builds a small demo release of the product into OUT_DIR (recreated on every run): three
# component archives, the application archive and the feed latest-mac.yml that lists them.
# DIGEST_TOOL is orbinet-digest, so the feed's digests are computed exactly as the installer
# checks them. Needs 7zz (Debian package 7zip) and node (to read the product configuration).
#   --fail         the feed publishes a wrong digest for the engine, so every install fails
#   --asar-mib N   the size of the node_modules payload (default 4), for a longer download
set -euo pipefail

usage() { echo "usage: $0 [--fail] [--asar-mib N] OUT_DIR DIGEST_TOOL" >&2; exit 2; }
fail=0
asar_mib=4
while [ $# -gt 0 ]; do
  case $1 in
    --fail) fail=1; shift ;;
    --asar-mib)
      [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]{0,3}$ ]] || usage
      asar_mib=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
out=$1
digest_tool=$2
here=$(cd "$(dirname "$0")" && pwd)
version=1.0.0
marker=.orbinet-demo-release

[ -x "$digest_tool" ] || { echo "$0: $digest_tool is not executable" >&2; exit 2; }
command -v 7zz >/dev/null || { echo "$0: 7zz not found (Debian package 7zip)" >&2; exit 2; }

# The bundle must carry the product's display name: the installer places "<name>.app".
name=$(node "$here/../../page/scripts/product-value.mjs" name) || exit 2

# OUT_DIR is deleted wholesale, so only ever delete a directory this script made.
if [ -e "$out" ]; then
  if [ ! -d "$out" ] || { [ -n "$(ls -A "$out")" ] && [ ! -e "$out/$marker" ]; }; then
    echo "$0: $out exists and is not a demo release; not replacing it" >&2
    exit 2
  fi
  rm -rf -- "$out"
fi
mkdir -p -- "$out"
: > "$out/$marker"
out=$(cd "$out" && pwd)

stage=$(mktemp -d)
trap 'rm -rf -- "$stage"' EXIT

# Fixed times and modes make every run produce the same archives and digests.
normalise() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f ! -name AppRun -exec chmod 644 {} +
  find "$1" -exec touch -h -d '2024-01-01 00:00:00 UTC' {} +
}

archive() { # archive TYPE ARCHIVE ENTRY: packs ENTRY (relative to the stage) into ARCHIVE
  (cd "$stage" && 7zz a -t"$1" -bso0 -bsp0 "$2" "$3")
}

# engine: a 7z archive whose top-level directory unpacks as <component dir>/engine/.
mkdir -p "$stage/engine/bin"
printf 'Orbinet Demo engine %s\n' "$version" > "$stage/engine/VERSION"
printf '[engine]\nthreads = 2\nlog_level = info\n' > "$stage/engine/engine.conf"
printf 'This stands in for the engine binaries of a real release.\n' > "$stage/engine/bin/README.txt"
normalise "$stage/engine"
archive 7z "$out/engine-$version.7z" engine

# resources: a zip archive, the other format the installer accepts.
mkdir -p "$stage/resources/locales"
printf '{"title": "Orbinet Demo"}\n' > "$stage/resources/locales/en.json"
printf '{"title": "Orbinet Démo"}\n' > "$stage/resources/locales/fr.json"
printf 'Demo resources %s\n' "$version" > "$stage/resources/README.txt"
normalise "$stage/resources"
archive zip "$out/resources-$version.zip" resources

# node_modules: the archive yields node_modules.asar_tmp, which the installer renames to
# node_modules.asar. Stored uncompressed at a few MiB so the download shows some progress.
mkdir -p "$stage/node_modules"
# yes ends on SIGPIPE once head has enough, which pipefail would count as a failure.
(set +o pipefail; yes 'orbinet demo asar payload line' | head -c $((asar_mib << 20))) \
  > "$stage/node_modules/node_modules.asar_tmp"
normalise "$stage/node_modules"
(cd "$stage/node_modules" && 7zz a -t7z -mx0 -bso0 -bsp0 "$out/node_modules-$version.7z" \
  node_modules.asar_tmp)

# The application archive holds "<name>.app" at its top level. On Linux the installer opens it by
# running its executable AppRun.
bundle="$stage/app/$name.app"
mkdir -p "$bundle/Contents"
# An opened application has no terminal, so the greeting goes to a file in its home.
cat > "$bundle/AppRun" <<EOF
#!/bin/sh
echo "$name $version is running" > "\$HOME/$name is running.txt"
exit 0
EOF
chmod 755 "$bundle/AppRun"
cat > "$bundle/Contents/Info.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleName</key><string>$name</string>
  <key>CFBundleShortVersionString</key><string>$version</string>
  <key>CFBundleExecutable</key><string>AppRun</string>
</dict>
</plist>
EOF
normalise "$stage/app"
installer="$name-$version.7z"
(cd "$stage/app" && 7zz a -t7z -bso0 -bsp0 "$out/$installer" "$name.app")

# Feed addresses are relative to the feed and percent-escaped (a space becomes %20).
url_escape() {
  local LC_ALL=C text=$1 out='' c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      [A-Za-z0-9._~-]) out+=$c ;;
      *) out+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  printf '%s' "$out"
}
size_of() { stat -c %s "$out/$1"; }
digest_of() { "$digest_tool" "$1" "$out/$2"; }
# The digest of a file of the same size with other bytes: wrong, and well formed.
wrong_digest_of() {
  head -c "$(size_of "$2")" /dev/zero > "$stage/zeros"
  "$digest_tool" "$1" "$stage/zeros"
}

component() { # component ROLE FILE DIGEST_KIND
  local digest
  if [ "$fail" = 1 ] && [ "$1" = engine ]; then
    digest=$(wrong_digest_of "$3" "$2")
  else
    digest=$(digest_of "$3" "$2")
  fi
  cat <<EOF
  - role: $1
    version: '$version'
    url: '$(url_escape "$2")'
    md5: '$digest'
    size: $(size_of "$2")
EOF
}

{
  echo "version: '$version'"
  echo "files:"
  echo "  - url: '$(url_escape "$installer")'"
  echo "    sha512: '$(digest_of sha512 "$installer")'"
  echo "    size: $(size_of "$installer")"
  echo "componments:"
  component engine "engine-$version.7z" md5
  component resources "resources-$version.zip" md5
  component node_modules "node_modules-$version.7z" sha512
} > "$out/latest-mac.yml.tmp"
mv "$out/latest-mac.yml.tmp" "$out/latest-mac.yml"

# The demo product's tracking pages: the installer loads one, unseen, at each stage.
mkdir -p "$out/trace"
for stage in download install success error; do
  printf '<!doctype html><meta charset="utf-8"><title>%s</title><p>%s: %s</p>\n' \
    "$name tracking" "$name" "$stage" > "$out/trace/$stage.html"
done
