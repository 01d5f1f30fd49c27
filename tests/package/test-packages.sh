#!/usr/bin/env bash
# test-packages.sh DEB TGZ BUILD_DIR
# Installs the .deb on this machine with dpkg, runs the installed installer (--version, each
# developer option refused, the window mode without a display, which must get as far as its
# window module, then a silent install of the demo release from BUILD_DIR's demo server into a
# scratch HOME), removes the package with dpkg -r and checks that none of its files is left;
# then lints the .deb.
# The installer unpacked from the .tar.gz installs the same release from wherever it lies.
# Leaves the machine as it found it, also when a step fails.
set -euo pipefail

if [ $# -ne 3 ] || [ ! -f "$1" ] || [ ! -f "$2" ] || [ ! -d "$3" ]; then
  echo "usage: $0 DEB TGZ BUILD_DIR" >&2
  exit 2
fi
deb=$(realpath "$1")
tgz=$(realpath "$2")
build=$(realpath "$3")
root=$(cd "$(dirname "$0")/../.." && pwd)

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
fail() { echo "FAILED: $*" >&2; exit 1; }
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
status_of() { dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true; }
remove_package() {
  if [ -n "$(status_of)" ] && [ "$(status_of)" != not-installed ]; then
    as_root dpkg --purge "$package" >/dev/null
  fi
}

work=$(mktemp -d)
server=
cleanup() {
  # Every step is tried, whatever the one before it returned.
  set +e
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  remove_package
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The demo release, served on a port of the system's choosing.
name=$(node "$root/page/scripts/product-value.mjs" name)
app_id=$(node "$root/page/scripts/product-value.mjs" appId)
"$root/tools/demo-server/make-release.sh" "$work/release" "$build/tools/digest/orbinet-digest"
"$build/tools/demo-server/orbinet-demo-server" "$work/release" > "$work/server.url" \
  2> "$work/server.log" &
server=$!
for _ in $(seq 100); do [ -s "$work/server.url" ] && break; sleep 0.1; done
url=$(head -n 1 "$work/server.url")
[ -n "$url" ] || fail "the demo server did not start: $(cat "$work/server.log")"

# silent_install INSTALLER HOME: installs the demo release with INSTALLER into the new HOME and
# checks what it placed there. The package has no developer options: the servers are the demo
# product's own, on this machine.
silent_install() {
  local installer=$1 home=$2 status=0 path
  mkdir -p "$home"
  timeout 300 \
    env -u XDG_DATA_HOME -u XDG_STATE_HOME -u FEED_URL -u TRACE_URL HOME="$home" \
    "$installer" --silent --feed-url "${url}latest-mac.yml" < /dev/null || status=$?
  [ "$status" -eq 0 ] || fail "the silent install exited with $status"
  for path in "Applications/$name.app/AppRun" "Applications/$name.app/Contents/Info.plist" \
              ".local/share/$name/componments.json" ".local/share/$name/$app_id/engine/VERSION" \
              ".local/share/$name/$app_id/resources/README.txt"; do
    [ -f "$home/$path" ] || fail "the install did not place ~/$path"
  done
  grep -q '"role"' "$home/.local/share/$name/componments.json" ||
    fail "componments.json lists no component"
  local greeting="$home/$name is running.txt"
  for _ in $(seq 50); do [ -s "$greeting" ] && break; sleep 0.1; done
  [ -s "$greeting" ] || fail "the installed application was not opened"
  cat "$greeting"
}

# no_developer_options INSTALLER HOME: each option for tests is refused with exit status 2, and
# nothing is written.
no_developer_options() {
  local installer=$1 home=$2 option status out
  mkdir -p "$home"
  for option in --config-origin=http://127.0.0.1:9 --report-origin=http://127.0.0.1:9 \
                --timeout-ms=1000 --quit-delay-ms=0 --automation; do
    status=0
    out=$(env -u DISPLAY HOME="$home" "$installer" --silent "$option" 2>&1 < /dev/null) ||
      status=$?
    [ "$status" -eq 2 ] && [[ $out == *"${option%%=*} is an option for tests, which this installer does not take"* ]] ||
      fail "the packaged installer took $option (status $status): $out"
  done
  [ -z "$(ls -A "$home")" ] || fail "a refused option left files in $home"
}

# window_reaches_display INSTALLER HOME: the window mode finds its module where the package put
# it (beside the installer) and stops only for want of a display.
window_reaches_display() {
  local installer=$1 home=$2 status=0 out
  mkdir -p "$home"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_STATE_HOME HOME="$home" "$installer" 2>&1 \
    < /dev/null) || status=$?
  [ "$status" -eq 1 ] && [[ $out == *"cannot start: no display to open a window on"* ]] ||
    fail "the window mode of $installer did not reach its display (status $status): $out"
}

# A run that died before its clean-up left the package behind.
if [ -n "$(status_of)" ] && [ "$(status_of)" != not-installed ]; then
  log "removing $package left installed by an earlier run"
  remove_package
fi

# Regular files and links the package ships: dpkg-deb prints them as ./path.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^[^.]*\.\//, "/"); sub(/ -> .*$/, ""); print }' \
  | sort > "$work/shipped"
[ -s "$work/shipped" ] || fail "$deb ships no files"

log "dpkg -i $(basename "$deb")"
as_root dpkg -i "$deb"
[ "$(status_of)" = installed ] || fail "$package is not installed after dpkg -i"
dpkg -L "$package" | sort > "$work/listed"
while read -r path; do
  grep -qxF "$path" "$work/listed" || fail "dpkg -L does not list $path"
  [ -e "$path" ] || [ -L "$path" ] || fail "$path is missing after dpkg -i"
done < "$work/shipped"

# The installer users run carries the product's name, like the package.
installer=$(grep "/$package\$" "$work/shipped" | head -n 1)
[ -n "$installer" ] && [ -x "$installer" ] || fail "the package has no executable $package"
app_dir=$(dirname "$installer")
[ -x "$app_dir/7z" ] || fail "$app_dir/7z does not lead to an executable 7-Zip"
[ -f "$app_dir/orbinet-window.so" ] || fail "the window module is not beside the installer"
[ -x "$app_dir/orbinet-installer-engine" ] || fail "the installer's engine is not beside its launcher"
[ -x "$app_dir/orbinet-proxy-helper" ] || fail "the proxy helper is not beside the installer"
# The window needs WebKitGTK, the installer itself no window library at all.
[[ $(dpkg-deb -f "$deb" Depends) == *libwebkit2gtk-4.1* ]] || fail "the .deb does not depend on WebKitGTK"
if readelf -d "$installer" "$app_dir/orbinet-installer-engine" |
  grep -E 'NEEDED.*(gtk|gdk|webkit|javascriptcore|soup)'; then
  fail "the installer itself needs a window library"
fi
desktop=$(grep '^/usr/share/applications/.*\.desktop$' "$work/shipped" | head -n 1)
[ -n "$desktop" ] || fail "the package has no menu entry"
grep -qxF "Exec=\"$installer\"" "$desktop" || fail "$desktop does not start $installer"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi

log "$installer --version"
out=$("$installer" --version)
printf '%s\n' "$out"
[[ $out == *" $version" ]] || fail "--version printed '$out', expected the version $version"

log "the installed installer refuses the developer options"
no_developer_options "$installer" "$work/home-options"

log "the installed installer's window mode, without a display"
window_reaches_display "$installer" "$work/home-window"

log "a silent install of the demo release with the installed installer"
silent_install "$installer" "$work/home-deb"

log "dpkg -r $package"
as_root dpkg -r "$package"
case "$(status_of)" in
  "" | not-installed) ;;
  *) fail "$package is '$(status_of)' after dpkg -r" ;;
esac
if dpkg -L "$package" > /dev/null 2>&1; then fail "dpkg -L still lists files of $package"; fi
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then fail "$path is left after dpkg -r"; fi
done < "$work/shipped"
[ ! -e "$app_dir" ] || fail "$app_dir is left after dpkg -r"
[ ! -e "/usr/share/doc/$package" ] || fail "/usr/share/doc/$package is left after dpkg -r"

log "lintian $(basename "$deb")"
lintian --fail-on error,warning --display-info "$deb"

log "the installer unpacked from $(basename "$tgz")"
mkdir -p "$work/unpacked"
tar -xzf "$tgz" -C "$work/unpacked"
top=("$work/unpacked"/*)
[ ${#top[@]} -eq 1 ] && [ -d "${top[0]}" ] || fail "$tgz does not unpack into one folder"
for file in "$package" orbinet-installer-engine orbinet-proxy-helper orbinet-window.so 7z README.txt; do
  [ -f "${top[0]}/$file" ] && [ ! -L "${top[0]}/$file" ] || fail "$tgz has no file $file"
done
window_reaches_display "${top[0]}/$package" "$work/home-tgz-window"
silent_install "${top[0]}/$package" "$work/home-tgz"
log "the packages install, work and leave nothing behind"
