#!/usr/bin/env bash
# Times the start-up check of an intact installation (CHECK_INSTALLED_FILES of `zantho.exe -b`, from its log) against
# a plain reader of the same files (size, then every byte in 1 MiB reads, nothing computed) on 1 and 8 threads, warm
# and after dropping the cache.
# Usage: bench/startup_check_bench.sh [LAUNCHER [LAUNCHER2]] (default build/plain/zantho.exe; ZANTHO_BENCH_WINE=1: Windows
# builds under Wine, default build/windows/zantho.exe); ZANTHO_BENCH_GB (3.7), ZANTHO_BENCH_FILES (2400),
# ZANTHO_BENCH_ROUNDS (3); ZANTHO_BENCH_DIR keeps the published installation there for the next run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZANTHO_BUILD:-$root/build/plain}
wine=${ZANTHO_BENCH_WINE:-0}
[ "$wine" = 1 ] || wine=0
gigabytes=${ZANTHO_BENCH_GB:-3.7}
file_count=${ZANTHO_BENCH_FILES:-2400}
rounds=${ZANTHO_BENCH_ROUNDS:-3}
bytes=$(awk -v g="$gigabytes" 'BEGIN { printf "%.0f", g * 1e9 }')

launchers=()
for exe in "$@"; do launchers+=("$(realpath "$exe")"); done
if [ ${#launchers[@]} -eq 0 ]; then
  if [ "$wine" = 1 ]; then launchers=("$root/build/windows/zantho.exe"); else launchers=("$build/zantho.exe"); fi
fi
[ ${#launchers[@]} -le 2 ] || { echo "at most two launchers" >&2; exit 2; }

targets=(startup_check_bench zantho_publish)
# Only the default Linux launcher is built here; a named one is timed as it stands.
[ $# -eq 0 ] && [ "$wine" = 0 ] && targets+=(zantho_exe)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target "${targets[@]}" >/dev/null
for exe in "${launchers[@]}"; do [ -f "$exe" ] || { echo "no launcher at $exe" >&2; exit 2; }; done
bin=$build/bench/startup_check_bench

# In the build tree by default, so on the checkout's disk rather than a memory file system.
place=$(realpath -m "${ZANTHO_BENCH_DIR:-$root/build}")
mkdir -p "$place"
stamp="$bytes bytes, $file_count files"
reuse=0
if [ -n "${ZANTHO_BENCH_DIR:-}" ] && [ "$(cat "$place/stamp" 2>/dev/null)" = "$stamp" ] &&
  [ -f "$place/cdn/api/clients.json" ]; then
  reuse=1
fi
if [ "$reuse" = 0 ]; then
  # The image and, until they are removed, the publisher's zips of it.
  need=$((bytes * 2 + 1000000000))
  avail=$(df --output=avail -B1 "$place" | tail -n 1)
  if [ "$avail" -lt "$need" ]; then
    echo "Sorry: this run needs about $((need / 1000000000)) GB free in $place, and $((avail / 1000000000)) GB are;" \
      "set ZANTHO_BENCH_GB lower or ZANTHO_BENCH_DIR elsewhere." >&2
    exit 1
  fi
fi
work=$place
[ -n "${ZANTHO_BENCH_DIR:-}" ] || work=$(mktemp -d "$place/startup-check-bench.XXXXXX")
chmod 755 "$work"
install=$work/install cdn=$work/cdn run=$work/run

wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
runner=()
stop_pid() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
}
cleanup() {
  [ -s "$run/nginx/nginx.pid" ] && stop_pid "$(cat "$run/nginx/nginx.pid")"
  if [ "$wine" = 1 ] && [ -d "${WINEPREFIX:-}" ]; then
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    # The server's socket directory, named by the prefix's device and inode, outlives it.
    local socket_dir
    socket_dir=$(printf 'server-%s-%x' "$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
    for dir in "${TMPDIR:-/tmp}"/wine-*/"$socket_dir"; do
      [ -d "$dir" ] && rm -rf "$dir" && rmdir "$(dirname "$dir")" 2>/dev/null
    done
    rm -rf "$WINEPREFIX"
  fi
  if [ -n "${ZANTHO_BENCH_DIR:-}" ]; then rm -rf "$run"; else rm -rf "$work"; fi
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

if [ "$reuse" = 0 ]; then
  rm -rf "$install" "$cdn" "$work/stamp"
  t0=$(now)
  "$bin" image "$install" "$bytes" "$file_count" >/dev/null
  t1=$(now)
  "$build/tools/zantho_publish" --image "$install" --out "$cdn" --package paks.zip=paks \
    --package levels.zip=levels --package assets.zip=assets >/dev/null
  # An intact installation never asks for a package: without them a run that wrongly goes on to SYNC_ZIP fails
  # at once instead of downloading gigabytes, and the disk holds the image alone.
  rm -f "$cdn"/*.zip
  echo "$stamp" >"$work/stamp"
  echo "image written in $(elapsed "$t0" "$t1") s, published in $(elapsed "$t1" "$(now)") s"
fi
list=$install/packages/quembra_client_win32_installed.json
cdn_list=$(ls "$cdn"/quembra_client_win32_installed.json.*)
listed=$(jq '[.files[] | select(.[1] != -1)] | length' "$cdn_list")
listed_bytes=$(jq '[.files[] | select(.[1] != -1) | .[1]] | add' "$cdn_list")

rm -rf "$run"
mkdir -p "$run/nginx/logs" "$run/platform"
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  cat >"$run/nginx/nginx.conf" <<CONF
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
worker_processes 1;
pid $run/nginx/nginx.pid;
error_log $run/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log $run/nginx/logs/access.log;
  client_body_temp_path $run/nginx/body;
  proxy_temp_path $run/nginx/proxy;
  fastcgi_temp_path $run/nginx/fastcgi;
  uwsgi_temp_path $run/nginx/uwsgi;
  scgi_temp_path $run/nginx/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$candidate;
    root $cdn;
  }
}
CONF
  if nginx -p "$run/nginx" -c "$run/nginx/nginx.conf" 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "nginx did not start" >&2; exit 1; }
access_log=$run/nginx/logs/access.log
# Plain HTTP: Schannel under Wine would need localhost and a CA file, and TLS is no part of the check.
printf '{"zantho":{"indexserver":"127.0.0.1:%s","server_protocol":"http","cdn_protocol":"http","cdn_domain":"127.0.0.1:%s"}}' \
  "$port" "$port" >"$install/config.json"

if [ "$wine" = 1 ]; then
  WINEPREFIX=$(mktemp -d /tmp/zantho-bench-wine.XXXXXX)
  # No Mono or Gecko: the launcher needs neither, and asking for them would hold up the prefix's start.
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  runner=("$(command -v wine64 || echo /usr/lib/wine/wine64)")
  # One server for the whole bench, booted once, so no run's start waits for a prefix.
  "$wineserver" -p
  "${runner[@]}" wineboot -u >/dev/null 2>&1
fi

drop_cache() { sync; echo 3 >/proc/sys/vm/drop_caches; }
cold=1
[ -w /proc/sys/vm/drop_caches ] || { cold=0; echo "(not root: the page cache cannot be dropped; warm runs only)"; }

# Seconds between the log lines "begin CHECK_INSTALLED_FILES" and "end CHECK_INSTALLED_FILES(completed)"; the
# pattern's time has milliseconds.
check_span() {
  awk '
    function seconds(line) { split(substr(line, 13, 12), t, ":"); return t[1] * 3600 + t[2] * 60 + t[3] }
    { sub(/\r$/, "") }
    / begin CHECK_INSTALLED_FILES$/ { a = seconds($0) }
    / end CHECK_INSTALLED_FILES\(completed\)$/ { b = seconds($0) }
    END { if (a == "" || b == "") exit 1; if (b < a) b += 86400; printf "%.3f\n", b - a }' "$1"
}

# One -b run of the launcher in the installation; fails unless it ended as an intact installation's run does.
# With $2 set, the run may fetch what it needs (the first run stores the two metadata files in packages/).
run_launcher() {
  local exe=$1 code=0
  cp "$exe" "$install/zantho.exe"
  rm -rf "$install/logs"
  : >"$access_log"
  [ "${cache:-warm}" = cold ] && drop_cache
  (cd "$install" && ZANTHO_PLATFORM_DIR="$run/platform" timeout 900 "${runner[@]}" ./zantho.exe -b \
    >"$run/stdout.txt" 2>"$run/stderr.txt") || code=$?
  local log=$install/logs/update
  if [ "$code" != 0 ] || ! grep -q "end CHECK_INSTALLED_FILES(completed)" "$log" 2>/dev/null; then
    echo "$exe -b did not find the installation intact (exit $code); its log:" >&2
    cat "$log" >&2 || true
    exit 1
  fi
  if [ -z "${2:-}" ] && grep -Ev ' "(HEAD|GET) /api/' "$access_log" | grep -q .; then
    echo "$exe -b fetched more than the index reply:" >&2
    cat "$access_log" >&2
    exit 1
  fi
  check_span "$log"
}
run_reader() { [ "$cache" = cold ] && drop_cache; "$bin" read "$install" "$1"; }

cache=warm
run_launcher "${launchers[0]}" fetch >/dev/null
cmp -s "$list" "$cdn_list" || { echo "packages/ does not hold the published list" >&2; exit 1; }

declare -A times
names=()
for ((l = 0; l < ${#launchers[@]}; l++)); do names+=("ours$l"); done
names+=(reader1 reader8)
measure() {
  case $1 in
    ours*) run_launcher "${launchers[${1#ours}]}" ;;
    reader*) run_reader "${1#reader}" ;;
  esac
}
caches=(warm)
[ "$cold" = 1 ] && caches+=(cold)
load_before=$(uptime | sed 's/.*load average: //')
started=$(now)
for ((round = 0; round < rounds; round++)); do
  for cache in "${caches[@]}"; do
    # Everything in the cache before the first warm run; later ones follow a run that read it all.
    [ "$cache" = warm ] && "$bin" read "$install" 8 >/dev/null
    # The order turns from round to round, so no side always follows the same one.
    for ((i = 0; i < ${#names[@]}; i++)); do
      name=${names[(round + i) % ${#names[@]}]}
      times[$cache:$name]+="$(measure "$name") "
    done
  done
done
took=$(elapsed "$started" "$(now)")

# A list of runs is one word of times separated by blanks.
# shellcheck disable=SC2086
median() { printf '%s\n' $1 | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# shellcheck disable=SC2086
least() { printf '%s\n' $1 | sort -g | head -n 1; }
# "ours", numbered when two launchers are timed.
ours_name() { if [ ${#launchers[@]} -gt 1 ]; then echo "ours ($(($1 + 1)))"; else echo ours; fi; }
label() {
  case $1 in
    ours*) echo "$(ours_name "${1#ours}"): ${launchers[${1#ours}]}" ;;
    reader1) echo "reader, 1 thread" ;;
    reader8) echo "reader, 8 threads" ;;
  esac
}
echo "startup check: $listed files, $listed_bytes bytes; $rounds rounds"
[ "$wine" = 1 ] && echo "(the launchers are Windows builds under Wine; the reader is the Linux program, reading natively)"
echo "load average before: $load_before; after: $(uptime | sed 's/.*load average: //'); timed rounds took $took s"
for cache in "${caches[@]}"; do
  echo "== $cache page cache (seconds)"
  for name in "${names[@]}"; do
    runs=${times[$cache:$name]}
    # shellcheck disable=SC2086
    printf '  %-64s median %7.3f  min %7.3f  (%s)\n' "$(label "$name")" "$(median "$runs")" "$(least "$runs")" \
      "$(printf '%.3f ' $runs | sed 's/ $//')"
  done
  for ((l = 0; l < ${#launchers[@]}; l++)); do
    ours=${times[$cache:ours$l]}
    for ref in reader8 reader1; do
      threads=${ref#reader}
      what="$(ours_name "$l") as a share of $threads thread$( [ "$threads" = 1 ] || echo s) (t_${threads}thread$( [ "$threads" = 1 ] || echo s)/t_ours):"
      printf '  %-64s median %7.2f  min %7.2f\n' "$what" \
        "$(awk -v r="$(median "${times[$cache:$ref]}")" -v o="$(median "$ours")" 'BEGIN { print r / o }')" \
        "$(awk -v r="$(least "${times[$cache:$ref]}")" -v o="$(least "$ours")" 'BEGIN { print r / o }')"
    done
  done
done
