#!/usr/bin/env bash
# Requests per second of the HTTP kit against nginx (one worker), both answering a 1100-byte
# body over keep-alive connections on 127.0.0.1, measured by wrk in the same run.
# Usage: bench/http-kit/run.sh [BUILD_DIR]   (default build/release; build it first)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
server="$build/bench/http_kit_bench_server"
[ -x "$server" ] || { echo "build $server first" >&2; exit 1; }

# A private network namespace keeps the two ports away from anything else on the machine.
if [ -z "${HTTP_KIT_BENCH_INSIDE:-}" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env HTTP_KIT_BENCH_INSIDE=1 sh -c 'ip link set lo up && exec "$@"' sh "$0" "$@"
fi

kit_port=18081
nginx_port=18082
duration=${HTTP_KIT_BENCH_SECONDS:-5}
connections=${HTTP_KIT_BENCH_CONNECTIONS:-50}
work=$(mktemp -d)
chmod 755 "$work"  # the nginx worker runs as an unprivileged user
kit_pid=""
nginx_started=""
cleanup() {
  [ -n "$kit_pid" ] && kill "$kit_pid" 2>/dev/null || true
  [ -n "$nginx_started" ] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/html" "$work/logs"
head -c 1100 /dev/zero | tr '\0' x >"$work/html/index.html"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  # nginx at its fastest for a small file: no sendfile, descriptor kept open.
  sendfile off;
  open_file_cache max=16;
  tcp_nodelay on;
  keepalive_requests 1000000;
  types { text/html html; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/html;
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
nginx_started=1

# The kit's server runs until its standard input ends.
mkfifo "$work/kit-stdin"
"$server" "$kit_port" <"$work/kit-stdin" &
kit_pid=$!
exec 3>"$work/kit-stdin"

wait_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2
  exit 1
}
wait_port "$kit_port"
wait_port "$nginx_port"

rps() {
  wrk -t2 -c"$connections" -d"${duration}s" "$1" | awk '/^Requests\/sec/ {print $2}'
}
check_size() {
  local size
  size=$(curl -s "$1" | wc -c)
  [ "$size" -eq 1100 ] || { echo "$1 answers $size bytes, not 1100" >&2; exit 1; }
}
check_size "http://127.0.0.1:$kit_port/"
check_size "http://127.0.0.1:$kit_port/content"
check_size "http://127.0.0.1:$nginx_port/index.html"

# Rounds alternate between the servers so a busy machine weighs on both alike; each server's
# best round counts.
rounds=${HTTP_KIT_BENCH_ROUNDS:-3}
best() { printf '%s\n' "$@" | sort -g | tail -1; }
nginx_all=() kit_static_all=() kit_content_all=()
for _ in $(seq "$rounds"); do
  nginx_all+=("$(rps "http://127.0.0.1:$nginx_port/index.html")")
  kit_static_all+=("$(rps "http://127.0.0.1:$kit_port/")")
  kit_content_all+=("$(rps "http://127.0.0.1:$kit_port/content")")
done
nginx_rps=$(best "${nginx_all[@]}")
kit_static_rps=$(best "${kit_static_all[@]}")
kit_content_rps=$(best "${kit_content_all[@]}")

echo "wrk -t2 -c$connections -d${duration}s, best of $rounds alternating rounds;" \
  "1100-byte body, keep-alive, one server thread each"
printf '%-30s %12s req/s   rounds: %s\n' "nginx (worker_processes 1)" "$nginx_rps" \
  "${nginx_all[*]}"
printf '%-30s %12s req/s   ratio to nginx %.2f   rounds: %s\n' "kit, stored bytes" \
  "$kit_static_rps" "$(echo "$kit_static_rps / $nginx_rps" | bc -l)" "${kit_static_all[*]}"
printf '%-30s %12s req/s   ratio to nginx %.2f   rounds: %s\n' "kit, copied content" \
  "$kit_content_rps" "$(echo "$kit_content_rps / $nginx_rps" | bc -l)" "${kit_content_all[*]}"
exec 3>&-
wait "$kit_pid" 2>/dev/null || true
kit_pid=""
