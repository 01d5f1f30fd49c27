#!/bin/sh
# Fails when a source file includes a header its module may not, as docs/ARCHITECTURE.md says:
# the system's headers in platform/ only (and in core/log.cpp, below platform), curl in net/
# only, GTK, WebKit and GLib only in the window module's files of shell/ (GIO also in the
# proxy helper, a program of its own). Usage: check.sh SOURCE_DIR (the repository's src/).
set -eu
src=${1:?usage: check.sh SOURCE_DIR}
cd "$src"

os='unistd\.h|fcntl\.h|sys/|dirent\.h|spawn\.h|signal\.h|poll\.h|termios\.h|pwd\.h|dlfcn\.h|iconv\.h|linux/|mach-o/|CoreFoundation/|SystemConfiguration/'
curl='curl/'
window='gtk/|gdk/|webkit|JavaScriptCore/|libsoup'
glib='glib|gio/'

# check RULE PATTERN ALLOWED...: every include of PATTERN outside the ALLOWED places (folders
# end with /) is named with the rule.
check() {
  rule=$1
  pattern=$2
  shift 2
  found=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($pattern)" \
    --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.mm' . | sed 's|^\./||') || true
  [ -n "$found" ] || return 0
  printf '%s\n' "$found" | while IFS= read -r line; do
    file=${line%%:*}
    allowed=no
    for place in "$@"; do
      case $place in
        */) case $file in "$place"*) allowed=yes ;; esac ;;
        *) [ "$file" = "$place" ] && allowed=yes ;;
      esac
    done
    if [ $allowed = no ]; then
      header=$(printf '%s\n' "$line" | sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*(<[^>]*>).*/\1/')
      lineno=$(printf '%s\n' "$line" | cut -d: -f2)
      echo "src/$file:$lineno: includes $header: $rule"
    fi
  done
}

report=$(
  check "a system header, allowed only in src/platform/ and src/core/log.cpp" "$os" \
    platform/ core/log.cpp
  check "curl, allowed only in src/net/" "$curl" net/
  check "GTK or WebKit, allowed only in the window module (src/shell/webkit_shell.*, webkit_parts.*)" \
    "$window" shell/webkit_shell.cpp shell/webkit_shell.h shell/webkit_parts.cpp shell/webkit_parts.h
  check "GLib, allowed only in the window module and the proxy helper (src/platform/proxy_helper_linux.cpp)" \
    "$glib" shell/webkit_shell.cpp shell/webkit_shell.h shell/webkit_parts.cpp shell/webkit_parts.h platform/proxy_helper_linux.cpp
)
if [ -n "$report" ]; then
  printf '%s\n' "$report" >&2
  echo "$(printf '%s\n' "$report" | wc -l) include(s) cross a module's boundary (docs/ARCHITECTURE.md, Rules)" >&2
  exit 1
fi
echo "every include keeps to its module's boundary"
