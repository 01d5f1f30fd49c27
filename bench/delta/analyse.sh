# What one update asked of nginx, from its access log (bench/lib/release.sh's format: end,
# duration, status, body bytes, request, range). The update's requests are those for the files of
# the second release (under /v2/) but its feed; the path is taken without its query.

# update_requests LOG: "end duration bytes path" of each of them.
update_requests() {
  awk '{ path = $6; sub(/\?.*/, "", path) }
    path ~ /^\/v2\// && path !~ /\.yml$/ { print $1, $2, $4, path }' "$1"
}

# fetched_bytes LOG: their body bytes.
fetched_bytes() {
  update_requests "$1" | awk '{ s += $3 } END { print s + 0 }'
}

# wire_seconds LOG: how long one of them at least was on the wire (the union of their spans).
wire_seconds() {
  update_requests "$1" | awk '{ printf "%.3f %.3f\n", $1 - $2, $1 }' | sort -g | awk '
    NR == 1 { start = $1; end = $2; next }
    $1 > end { total += end - start; start = $1; end = $2; next }
    $2 > end { end = $2 }
    END { if (NR > 0) total += end - start; printf "%.3f\n", total }'
}

# figures LOG: "fetched ranges ranged index archives wire": all their bytes, the requests for
# ranges of a pack and their bytes, the index's bytes, the archives' bytes, wire_seconds.
figures() {
  update_requests "$1" | awk '
    { fetched += $3 }
    $4 ~ /\.chunks$/ { ranges++; ranged += $3 }
    $4 ~ /\.chunks\.json$/ { index_bytes += $3 }
    $4 ~ /\.7z$/ { archives += $3 }
    END { printf "%d %d %d %d %d ", fetched, ranges, ranged, index_bytes, archives }'
  wire_seconds "$1"
}

# events RUN: when the steps of $work/run-RUN happened, in seconds from its start, in order: the
# feed's answer, the index's, the pack ranges' first request and last byte, an archive's last
# byte (nginx's log), and the installer's own lines as they were read.
events() {
  local start
  start=$(cat "$work/run-$1.start")
  {
    awk '{ path = $6; sub(/\?.*/, "", path) }
      $5 == "\"GET" && path ~ /^\/v2\/.*\.yml$/ { print $1, "the feed answered" }' \
      "$work/run-$1.access"
    update_requests "$work/run-$1.access" | awk '
      $4 ~ /\.chunks\.json$/ && $1 > index_end { index_end = $1 }
      $4 ~ /\.chunks$/ {
        if (first == "" || $1 - $2 < first) first = $1 - $2
        if ($1 > last) last = $1
      }
      $4 ~ /\.7z$/ && $1 > archive { archive = $1 }
      END {
        if (index_end) printf "%.3f the last index arrived\n", index_end
        if (first != "") {
          printf "%.3f the first pack range asked\n%.3f the last pack range arrived\n", first, last
        }
        if (archive) printf "%.3f the last archive arrived\n", archive
      }'
    awk '!/Downloading/ && !/ [1-9][0-9]?%$/ { print }' "$work/run-$1.out"
    echo "$(cat "$work/run-$1.end") the installer ended"
  } | awk -v s="$start" '{ t = $1; $1 = ""; printf "%8.3f %s\n", t - s, substr($0, 2) }' | sort -g
}
