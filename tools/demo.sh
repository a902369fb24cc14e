#!/usr/bin/env bash
# The launcher's main job, end to end on this machine: a small sample installation is published to a local
# CDN served by nginx on 127.0.0.1:8443 (HTTPS with a CA made here), and zantho.exe, alone in a fresh
# installation directory, brings it up to date and starts the (stand-in) client.
# ZANTHO_JOBS sets the build's parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/plain"
jobs=${ZANTHO_JOBS:-$(nproc)}
# Only the programs the demo runs: the launcher, the publisher and the stand-ins of the client's programs.
targets=(zantho_exe zantho_publish standin_zanthoui standin_zantho_client_service standin_quillon)

phase() { printf '[%4ds] %s\n' "$SECONDS" "$*"; }

work=$(mktemp -d /tmp/zantho-demo.XXXXXX)
chmod 755 "$work"
image="$work/image" cdn="$work/cdn" install="$work/install" certs="$work/certs"
mkdir -p "$image/bin" "$image/data" "$cdn" "$install" "$certs" "$work/nginx/logs"

nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s quit 2>/dev/null || true
  fi
}
trap cleanup EXIT

# A step's own output goes to a file; on failure its end is shown.
quietly() {
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "failed: $* (whole output in $log)"
    exit 1
  fi
}

phase "installing the Debian packages that are missing (tools/install-packages.sh)"
quietly "$work/install-packages.log" "$root/tools/install-packages.sh"

phase "building ${targets[*]} in $build with $jobs jobs (a first build takes minutes)"
quietly "$work/build.log" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
quietly "$work/build.log" cmake --build "$build" -j"$jobs" --target "${targets[@]}"

phase "making the sample installation image in $image"
cp "$build/zantho.exe" "$image/"
cp "$build/standins/zanthoui.exe" "$build/standins/ZanthoClientService.exe" "$image/"
cp "$build/standins/bin/quillon.dll" "$image/bin/"
echo "zantho games sample data" >"$image/data/readme.txt"
head -c 4000000 /dev/urandom >"$image/data/assets.bin"

phase "making a local CA and a server certificate for 127.0.0.1 in $certs"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=zantho demo CA" \
  -keyout "$certs/ca.key" -out "$certs/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$certs/server.key" -out "$certs/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$certs/san.ext"
openssl x509 -req -in "$certs/server.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial \
  -days 2 -extfile "$certs/san.ext" -out "$certs/server.pem" 2>/dev/null

phase "publishing the image to the CDN tree $cdn"
quietly "$work/publish.log" "$build/tools/zantho_publish" --image "$image" --out "$cdn" --cdndomain 127.0.0.1:8443 \
  --package "programs.zip=zantho.exe,zanthoui.exe,ZanthoClientService.exe,bin" --package "data.zip=*"

cat >"$work/nginx/nginx.conf" <<CONF
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:8443 ssl;
    ssl_certificate $certs/server.pem;
    ssl_certificate_key $certs/server.key;
    root $cdn;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
nginx_pid=$(cat "$work/nginx/nginx.pid")
phase "nginx serves the index and the CDN at https://127.0.0.1:8443/ (pid $nginx_pid)"

cp "$build/zantho.exe" "$install/"
run=(./zantho.exe)
[ -n "${DISPLAY:-}" ] || run=(xvfb-run -a ./zantho.exe)
phase "running ${run[*]} in $install, which holds nothing else"
set +e
(cd "$install" && ZANTHO_PLATFORM_DIR="$work/platform" CURL_CA_BUNDLE="$certs/ca.pem" "${run[@]}" \
  >"$work/stdout.txt" 2>"$work/stderr.txt")
code=$?
set -e
phase "zantho.exe ended with exit code $code"

echo
echo "== the CDN tree (tools/zantho_publish)"
(cd "$cdn" && find . -type f -printf '%P\n' | sort)
echo "== the launcher's log ($install/logs/update)"
cat "$install/logs/update" 2>/dev/null || echo "(no log)"

echo "== the installed files, compared with the image"
installed=0 differing=0
while IFS= read -r file; do
  if cmp -s "$image/$file" "$install/$file"; then
    echo "same as the image  $file"
    installed=$((installed + 1))
  else
    [ -e "$install/$file" ] && echo "NOT as the image   $file" || echo "missing            $file"
    differing=$((differing + 1))
  fi
done < <(cd "$image" && find . -type f -printf '%P\n' | sort)
echo "== what the run keeps beside them (the downloaded packages; zantho.old.exe, the launcher that ran)"
(cd "$install" && find packages -type f 2>/dev/null | sort; [ -f zantho.old.exe ] && echo zantho.old.exe) || true

echo "== what the stand-in client programs recorded"
recorded() { [ -f "$install/$1" ] && { echo "-- $1 ($2)"; cat "$install/$1"; }; }
recorded zanthoui.calls "the client UI: its working directory and arguments" || echo "-- the client UI was not started"
recorded quillon.calls "the client runtime: each call of its entry" || echo "-- QuillonEntry was not called"
recorded service_log.txt "the client service program: install, start and state" || echo "-- the service program did not run"

echo "== the requests nginx answered, by status"
awk '{ print $9 }' "$work/nginx/logs/access.log" | sort | uniq -c
ranged=$(awk '$9 == 206' "$work/nginx/logs/access.log" | wc -l)

echo
shown=0
if [ "$code" -eq 0 ] && [ "$differing" -eq 0 ] && grep -q "UPDATE RES:0" "$install/logs/update" 2>/dev/null &&
   grep -q "^install|" "$install/service_log.txt" 2>/dev/null &&
   grep -q "^start|Zantho Client Service|" "$install/service_log.txt" 2>/dev/null &&
   [ -f "$install/zanthoui.calls" ] && grep -q QuillonEntry "$install/quillon.calls" 2>/dev/null; then
  echo "The run showed: from a directory holding only zantho.exe, the launcher asked the index, checked the two"
  echo "metadata files, downloaded the packages over HTTPS ($ranged ranged requests answered 206), installed all"
  echo "$installed files of the image byte for byte, reinstalled and restarted the client service, started the"
  echo "client UI and handed over to the client runtime, and ended with exit code 0."
  shown=1
else
  echo "The run did not bring the installation up to date and start the client: exit code $code, $differing"
  echo "file(s) not as the image; see the log and the records above, and $work/stdout.txt and stderr.txt."
fi
echo "(work directory: $work)"
[ -f "$install/service_log.txt" ] && echo "(the stand-in client service that the run started ends by itself within 2 minutes)"
[ "$shown" -eq 1 ]
