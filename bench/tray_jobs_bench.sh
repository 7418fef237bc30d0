#!/usr/bin/env bash
# The tray program's restore and daily-backup jobs against the engine alone and the usual
# tools, on loopback: (1) MIB MiB from one nginx as a restore (kind 12, started as the
# agent starts it), by bench_download_bench and by aria2c -x16 -s16 -k2M; (2) the same
# file as a daily backup (kind 11) to the fixture server, by bench_upload_bench and by curl
# as one multipart POST. Every copy is compared with the source. Prints wall seconds,
# MB/s, CPU s/GiB, peak RSS and the ratios; nothing is asserted.
#   bash bench/tray_jobs_bench.sh BUILD_DIR [MIB]   (a Release build)
# Environment: SESSIONS (15), DSLICE (2097152, download slice), USLICE (8388608, upload slice).
set -euo pipefail
build=$(readlink -f "${1:?usage: tray_jobs_bench.sh BUILD_DIR [MIB]}")
mib=${2:-1024}
SESSIONS=${SESSIONS:-15}
DSLICE=${DSLICE:-2097152}
USLICE=${USLICE:-8388608}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
calc() { python3 -c "print($1)"; }
ratio() { python3 -c "print('n/a' if $2 <= 0 else round($1/$2, 2))"; }  # a/b, n/a without b

# ---- desktop and tray ------------------------------------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$work/display")
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")

mkdir -p "$work/opt/ssl" "$work/agent" "$work/db" "$work/home" "$work/site" "$work/ngx/tmp" "$work/storage"
bash "$root/scripts/make-cert.sh" "$work/opt/ssl" >/dev/null
echo "{\"corvaneas_path\":\"$work/agent\",\"logPath\":\"$work\"}" > "$work/opt/corvaneas.conf"
echo "{\"downloadSliceSize\":$DSLICE,\"downloadSessionCount\":$SESSIONS,\"uploadSliceSize\":$USLICE,\
\"uploadSessionCount\":$SESSIONS,\"transferStatusDelay\":1000}" > "$work/agent/property.conf"
HOME=$work/home unshare --mount -- sh -c "mount --make-rprivate / && mount -t tmpfs tmpfs /opt && \
  mkdir /opt/corvane-agent && mount --bind '$work/opt' /opt/corvane-agent && \
  exec '$build/tray/corvanest.bin' '$work/agent' '$work/db' http://vek/ http://daily/ Bench 1 '' false id" \
  >"$work/tray.log" 2>&1 &
tray=$!
pids+=($tray)
for _ in $(seq 600); do [ -s "$work/agent/trayport" ] && break; sleep 0.05; done
port=$(( $(cat "$work/agent/trayport") + 1 ))
curl -s "http://127.0.0.1:$port/command" -F _action=setLoginId -F _loginId=bench >/dev/null
tray_pid=$(pgrep -P "$tray" corvanest.bin || echo "$tray")
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)
start_job() {  # kind id param
  curl -s "http://127.0.0.1:$port/trayTransferCommand" -F _action=transferStart -F "_transferType=$1" \
    -F "_transferId=$2" -F _retryTransfer=false -F _retryTransferCount=0 -F "_param=$3" >/dev/null
}

# ---- servers ---------------------------------------------------------------------------
ngxport=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
cat > "$work/ngx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; user root;
pid $work/ngx/nginx.pid; error_log $work/ngx/error.log;
events { worker_connections 256; }
http { access_log off; sendfile on; client_body_temp_path $work/ngx/tmp;
  server { listen 127.0.0.1:$ngxport; root $work/site; } }
CONF
nginx -c "$work/ngx/nginx.conf" &
pids+=($!)
echo '{}' > "$work/script.json"
"$build/tests/fixture_server" --storage "$work/storage" --port-file "$work/fport" --script "$work/script.json" >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/fport" ] && break; sleep 0.1; done
fport=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$work/fport")
upload_url="http://127.0.0.1:$fport/upload"

head -c $((mib * 1048576)) /dev/urandom > "$work/site/src.bin"
size=$((mib * 1048576))
gib=$(calc "$size/1073741824")
echo "== $mib MiB, $SESSIONS sessions, download slices $DSLICE, upload slices $USLICE; load: $(uptime | sed 's/.*load/load/')"

# Times a tray job until the file at $2 has the source's size and no partial file is left
# in its folder; prints seconds, CPU s/GiB of the tray, its peak RSS.
tray_run() {  # label target kind id param
  local t0 c0 t1 c1 secs cpu
  c0=$(ticks "$tray_pid"); t0=$(date +%s.%N)
  start_job "$3" "$4" "$5"
  for _ in $(seq 36000); do
    if [ -f "$2" ] && [ "$(stat -c %s "$2")" = "$size" ] && ! ls "$(dirname "$2")" | grep -q '\.cvn'; then break; fi
    sleep 0.02
  done
  t1=$(date +%s.%N); c1=$(ticks "$tray_pid")
  secs=$(calc "round($t1-$t0, 2)"); cpu=$(calc "round(($c1-$c0)/$hz/$gib, 2)")
  cmp -s "$work/site/src.bin" "$2" && same=identical || same=DIFFERENT
  printf "  %-8s seconds=%-7s MBps=%-7s cpu_s_per_GiB=%-6s peak_rss_MiB=%-7s %s\n" "$1" "$secs" \
    "$(calc "round($mib/$secs, 1)")" "$cpu" "$(( $(hwm "$tray_pid") / 1024 ))" "$same"
  SECS=$secs; CPU=$cpu
}
timed() {  # label check-file command...
  local label=$1 out=$2; shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > "$work/run.log" 2>&1 || { echo "$label FAILED"; cat "$work/run.log"; exit 1; }
  read -r SECS user sys rss < "$work/time"
  CPU=$(calc "round(($user+$sys)/$gib, 2)")
  same=""
  [ -z "$out" ] || { cmp -s "$work/site/src.bin" "$out" && same=identical || same=DIFFERENT; }
  printf "  %-8s seconds=%-7s MBps=%-7s cpu_s_per_GiB=%-6s peak_rss_MiB=%-7s %s\n" "$label" "$SECS" \
    "$(calc "round($mib/max($SECS,0.01), 1)")" "$CPU" "$((rss / 1024))" "${same:-}"
}

echo "== restore (download)"
mkdir -p "$work/restored"
tray_run tray "$work/restored/src.bin" 12 bench "{\"rootpath\":\"$work/restored\",\"userId\":\"bench\",\"files\":[{\
\"printFileName\":\"src.bin\",\"fileSize\":$size,\"downloadUrl\":\"http://127.0.0.1:$ngxport/src.bin\"}]}"
TS=$SECS; TC=$CPU; rm -rf "$work/restored"
ES=0; EC=0
mkdir -p "$work/out"
if [ -x "$build/bench/bench_download_bench" ]; then
  timed engine "$work/out/src.bin" "$build/bench/bench_download_bench" "http://127.0.0.1:$ngxport/src.bin" "$work/out" \
    "$SESSIONS" "$DSLICE" 0
  ES=$SECS; EC=$CPU
else
  echo "  engine   (no bench_download_bench in $build)"
fi
rm -rf "$work/out"; mkdir -p "$work/out"
timed aria2 "$work/out/aria2" aria2c -q -x16 -s16 -k2M --allow-overwrite=true --auto-file-renaming=false \
  --summary-interval=0 -d "$work/out" -o aria2 "http://127.0.0.1:$ngxport/src.bin"
AS=$SECS; AC=$CPU; rm -rf "$work/out"
echo "  ratios: wall tray/engine=$(ratio "$TS" "$ES") tray/aria2=$(ratio "$TS" "$AS")" \
     "cpu tray/engine=$(ratio "$TC" "$EC") (target: wall tray/engine <= 1.05)"

echo "== daily backup (upload)"
day=$(date +%Y%m%d)
tray_run tray "$work/storage/B1/$day/src.bin" 11 backup-1 "{\"scheduleId\":\"B1\",\"userid\":\"bench\",\
\"transferServer\":\"$upload_url\",\"files\":[\"$work/site/src.bin\"]}"
TS=$SECS; TC=$CPU; rm -rf "$work/storage/B1"
EM=0
if [ -x "$build/bench/bench_upload_bench" ]; then
  line=$("$build/bench/bench_upload_bench" upload "$upload_url" "$work/site/src.bin" "$SESSIONS" "$USLICE" plain)
  echo "  engine   $line"
  EM=$(sed -n 's/.*MBps=\([0-9.]*\).*/\1/p' <<< "$line")
else
  echo "  engine   (no bench_upload_bench in $build)"
fi
rm -f "$work/storage"/*.bin
timed curl "" curl -s -o /dev/null -F _action=attachFile -F _transferId=curl -F _unique_filename=curlbench.cvn \
  -F _orig_filename=curl.bin -F _filesize="$size" -F _start_offset=0 -F _end_offset=$((size - 1)) \
  -F "_file=@$work/site/src.bin" "$upload_url"
CS=$SECS
echo "  ratios: MBps tray/engine=$(ratio "$mib/$TS" "$EM") tray/curl=$(ratio "$CS" "$TS")" \
     "(target: tray/engine >= 0.95)"
