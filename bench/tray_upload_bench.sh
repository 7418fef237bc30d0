#!/usr/bin/env bash
# The tray's /upload receiver against nginx's PUT: the same file in 2 MiB slices over
# 10 parallel connections (curl as the sender). Prints MB/s, CPU s/GiB, memory, ratios.
#   bash bench/tray_upload_bench.sh BUILD_DIR [MIB]
set -euo pipefail
build=${1:?usage: tray_upload_bench.sh BUILD_DIR [MIB]}
mib=${2:-1024}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/tray_bench_env.sh
. "$root/bench/tray_bench_env.sh"
tray_bench_desktop

mkdir -p "$work/recv" "$work/put" "$work/chunks" "$work/ngx/tmp"
tray_bench_inst "$work"
echo "{\"dest_path\":\"$work/recv\"}" > "$work/agent/server.conf"
tray_bench_start "$build" "$work" 1

ngxport=$(free_port)
cat > "$work/ngx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; user root;
pid $work/ngx/nginx.pid; error_log $work/ngx/error.log;
events { worker_connections 256; }
http { access_log off; client_body_temp_path $work/ngx/tmp; client_max_body_size 0;
  server { listen 127.0.0.1:$ngxport; root $work/put; location / { dav_methods PUT; } } }
CONF
nginx -c "$work/ngx/nginx.conf" &
ngx=$!
pids+=($ngx)
sleep 0.5

head -c $((mib * 1048576)) /dev/urandom > "$work/source"
split -b 2097152 -d -a 5 "$work/source" "$work/chunks/c"
size=$((mib * 1048576))
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)

send_tray() {
  local chunk=$1 n start end
  n=$((10#${chunk##*/c}))
  start=$((n * 2097152)); end=$((start + $(stat -c %s "$chunk") - 1))
  curl -s -o /dev/null "http://127.0.0.1:$port/upload" -F _action=attachFile -F _receiverId=bench \
    -F "_serverpath=$work/recv/out" -F _start_offset=$start -F _end_offset=$end -F _filesize=$size \
    -F "_file=@$chunk;type=application/octet-stream"
}
send_nginx() { curl -s -o /dev/null -T "$1" "http://127.0.0.1:$ngxport/${1##*/}"; }
export -f send_tray send_nginx
export port ngxport work size

run() {
  local label=$1 fn=$2 pid=$3 t0 t1 c0 c1 r0 r1
  sync; r0=$(hwm "$pid"); c0=$(ticks "$pid"); t0=$(date +%s.%N)
  ls "$work"/chunks/c* | xargs -P 10 -n 1 bash -c "$fn \"\$0\""
  t1=$(date +%s.%N); c1=$(ticks "$pid"); r1=$(hwm "$pid")
  awk -v l="$label" -v t="$(echo "$t1 - $t0" | bc)" -v c=$((c1 - c0)) -v hz="$hz" -v m="$mib" -v a="$r0" -v b="$r1" \
    'BEGIN { printf "%-6s %8.1f MB/s  %6.2f CPU s/GiB  peak RSS %d -> %d KiB (+%d)\n", l, m * 1.048576 / t, c / hz / (m / 1024), a, b, b - a; print t > "/dev/stderr" }'
}
tray_line=$(run tray send_tray "$tray_pid" 2>"$work/tray.t")
echo "$tray_line"
cmp -s "$work/source" "$work/recv/out" && echo "tray: received file identical" || echo "tray: received file DIFFERS"
ngx_line=$(run nginx send_nginx "$ngx" 2>"$work/ngx.t")
echo "$ngx_line"
awk -v a="$(cat "$work/tray.t")" -v b="$(cat "$work/ngx.t")" 'BEGIN { printf "tray/nginx throughput ratio %.2f\n", b / a }'
