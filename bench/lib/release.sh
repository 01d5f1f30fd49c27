# Shared by the install, update, delta and link benchmarks: a demo product release of large
# components served by a local nginx that caps every connection at 20 MiB/s, and silent installs
# from it.
# Source it after setting: build (the bench build), work (a scratch folder), here (the bench's
# folder).

installer="$build/src/orbinet-installer"
seven="$build/src/7z"
feed_tool="$build/tools/feed/orbinet-feed"
digest_tool="$build/tools/digest/orbinet-digest"
cap=$((20 << 20))  # nginx's 20m
mib=$((1 << 20))
for tool in "$installer" "$seven" "$feed_tool" "$digest_tool"; do
  [ -x "$tool" ] || { echo "$tool is missing; build the bench preset (./run build bench)" >&2; exit 1; }
done
mkdir -p "$work"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now() { date +%s.%N; }

# make_component DIR ROLE SIZE VERSION: an archive of five random files (as large as its content)
# at DIR/ROLE-VERSION.7z; SIZE in MiB, or in KiB with a k after it (600k).
make_component() {
  local dir=$1 role=$2 size=$3 version=$4 stage i bytes
  case $size in
    *k) bytes=$((${size%k} << 10)) ;;
    *) bytes=$((size * mib)) ;;
  esac
  stage=$(mktemp -d "$work/stage.XXXXXX")
  mkdir -p "$stage/$role"
  for i in 1 2 3 4 5; do
    head -c $((bytes / 5)) /dev/urandom > "$stage/$role/part-$i.bin"
  done
  (cd "$stage" && 7zz a -t7z -mx1 -bso0 -bsp0 "$dir/$role-$version.7z" "$role")
  rm -rf -- "$stage"
}

# make_release DIR VERSION ROLE:SIZE...: the demo product's application archive and the given
# components at version 1.0.0, with the feed; kept while its description does not change.
make_release() {
  local dir=$1 version=$2 stamp c role size args=() name
  shift 2
  stamp="$version $*"
  [ "$(cat "$dir/.bench-release" 2>/dev/null)" = "$stamp" ] && return 0
  echo "making the release in $dir" >&2
  "$here/../../tools/demo-server/make-release.sh" "$dir" "$digest_tool"
  rm -f "$dir"/engine-* "$dir"/resources-* "$dir"/node_modules-* "$dir/latest-mac.yml"
  for c in "$@"; do
    role=${c%%:*} size=${c##*:}
    make_component "$dir" "$role" "$size" 1.0.0
    args+=(--component "$role=$dir/$role-1.0.0.7z@1.0.0")
  done
  name=$(node "$here/../../page/scripts/product-value.mjs" name)
  "$feed_tool" make --version "$version" --installer "$dir/$name-1.0.0.7z" "${args[@]}" \
    -o "$dir/latest-mac.yml"
  echo "$stamp" > "$dir/.bench-release"
  sync -f "$dir"
}

# start_nginx ROOT PORT [DIRECTIVES]: serves ROOT, each response capped at 20 MiB/s; logs each
# request's end, duration, status, body bytes and range to $work/logs/access.log. Stopped on exit.
# DIRECTIVES go into its http block.
start_nginx() {
  local root=$1 directives=${3:-}
  port=$2
  ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "port $port is busy" >&2; exit 1; }
  mkdir -p "$work/logs" "$work/tmp"
  cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 256; }
http {
  log_format timed '\$msec \$request_time \$status \$body_bytes_sent "\$request" "\$http_range"';
  access_log $work/logs/access.log timed;
  sendfile on;
  $directives
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$port; root $root; limit_rate 20m; }
}
CONF
  nginx -p "$work" -c "$work/nginx.conf"
  trap 'nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true; bench_cleanup' EXIT
  sleep 0.3
  origin="http://127.0.0.1:$port"
}
bench_cleanup() { :; }

# silent_install N HOME FEED: one silent install; prints "seconds peak_kib" and keeps its lines
# (each with the time it was read) in $work/run-N.out and nginx's log lines in $work/run-N.access.
silent_install() {
  local n=$1 home=$2 feed=$3 status timing="$work/time.out"
  for _ in $(seq 30); do
    : > "$work/logs/access.log"
    nginx -p "$work" -c "$work/nginx.conf" -s reopen
    status=0
    now > "$work/run-$n.start"
    /usr/bin/time -f '%e %M' -o "$timing" \
      env -u XDG_DATA_HOME -u XDG_STATE_HOME -u FEED_URL -u TRACE_URL -u DISPLAY \
        -u WAYLAND_DISPLAY -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY \
        -u all_proxy -u ALL_PROXY HOME="$home" \
      "$installer" --silent --feed-url "$feed" --config-origin="$origin/cfg" \
        --report-origin="$origin/report" < /dev/null 2>&1 |
      while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done \
        > "$work/run-$n.out" || status=$?
    now > "$work/run-$n.end"
    # Only one installer runs at a time on a machine; wait for someone else's to end.
    grep -q 'another installer is already running' "$work/run-$n.out" || break
    sleep 2
  done
  cp "$work/logs/access.log" "$work/run-$n.access"
  # What the flushes before the commit cost this run, from the installer's log.
  grep -ho 'before the commit in [0-9]* ms' "$home"/.local/state/*/*.log | tail -n 1 |
    awk '{ printf "%.3f\n", $5 / 1000 }' >> "$work/flushes"
  if [ "$status" -ne 0 ] || ! grep -q 'is installed' "$work/run-$n.out"; then
    echo "install $n failed:" >&2
    cat "$work/run-$n.out" >&2
    exit 1
  fi
  tail -n 1 "$timing"
}

# Body bytes nginx sent in run N, without the feed's (and its signature's) answers.
bytes_sent() {
  awk '!/\.yml/ { s += $4 } END { print s + 0 }' "$work/run-$1.access"
}
