#!/usr/bin/env bash
# Requests per second of the web server's routes against nginx (one worker) serving files of the
# same sizes, measured by wrk in one run over keep-alive connections on 127.0.0.1:
#   "/style.css"          stored bytes, sent without a copy
#   "/ampora_state.json"  the battery record, built per request
#   "/"                   the device page with 64 listed devices, built per request
# Usage: bench/web/run.sh [BUILD_DIR]   (default build/release; build it first)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
server="$build/bench/web_bench_server"
[ -x "$server" ] || { echo "build $server first" >&2; exit 1; }

# A private network namespace keeps port 5812 away from anything else on the machine.
if [ -z "${WEB_BENCH_INSIDE:-}" ] && unshare -n true 2>/dev/null; then
  exec unshare -n env WEB_BENCH_INSIDE=1 sh -c 'ip link set lo up && exec "$@"' sh "$0" "$@"
fi

web_port=5812
nginx_port=18083
duration=${WEB_BENCH_SECONDS:-5}
connections=${WEB_BENCH_CONNECTIONS:-50}
rounds=${WEB_BENCH_ROUNDS:-3}
work=$(mktemp -d)
chmod 755 "$work"  # the nginx worker runs as an unprivileged user
server_pid=""
nginx_started=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$nginx_started" ] && nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/server-stdin"
"$server" <"$work/server-stdin" &
server_pid=$!
exec 3>"$work/server-stdin"

wait_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/$2" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2
  exit 1
}
wait_port "$web_port" style.css

# nginx serves files of exactly the sizes our routes answer with.
mkdir -p "$work/html" "$work/logs"
curl -s "http://127.0.0.1:$web_port/style.css" >"$work/html/style.css"
curl -s "http://127.0.0.1:$web_port/ampora_state.json" >"$work/html/ampora_state.json"
curl -s "http://127.0.0.1:$web_port/" >"$work/html/devices.html"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile off;
  open_file_cache max=16;
  tcp_nodelay on;
  keepalive_requests 1000000;
  types { text/css css; text/html html; text/json json; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/html;
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" 3>&-  # keeps no end of the server's input open
nginx_started=1
wait_port "$nginx_port" style.css

rps() {
  wrk -t2 -c"$connections" -d"${duration}s" "$1" | awk '/^Requests\/sec/ {print $2}'
}
best() { printf '%s\n' "$@" | sort -g | tail -1; }

echo "wrk -t2 -c$connections -d${duration}s, best of $rounds alternating rounds;" \
  "keep-alive, one server thread each"
for route in style.css ampora_state.json devices; do
  ours_path=$route nginx_path=$route
  [ "$route" = devices ] && ours_path="" nginx_path=devices.html
  size=$(wc -c <"$work/html/$nginx_path")
  nginx_all=() ours_all=()
  for _ in $(seq "$rounds"); do
    nginx_all+=("$(rps "http://127.0.0.1:$nginx_port/$nginx_path")")
    ours_all+=("$(rps "http://127.0.0.1:$web_port/$ours_path")")
  done
  nginx_rps=$(best "${nginx_all[@]}")
  ours_rps=$(best "${ours_all[@]}")
  printf '/%-20s %6s bytes   nginx %10s req/s   ours %10s req/s   ratio %.2f\n' \
    "$ours_path" "$size" "$nginx_rps" "$ours_rps" "$(echo "$ours_rps / $nginx_rps" | bc -l)"
done
exec 3>&-
wait "$server_pid" 2>/dev/null || true
server_pid=""
