#!/usr/bin/env bash
# The tray program's restore and daily-backup jobs against the engine alone and the usual
# tools, on loopback: (1) MIB MiB from one nginx as a restore (kind 12, started as the
# agent starts it), by bench_download_bench and by aria2c -x16 -s16 -k2M; (2) the same
# file as a daily backup (kind 11) to the fixture server, by bench_upload_bench and by curl
# as one multipart POST; (3) SMALL files of 64 KiB as a web-page download (kind 9, the
# page polling; a round trip to a stand-in agent per file) and by bench_download_bench;
# (4) SERIES such web-page downloads in a row against the same tray: each job's peak RSS,
# the tray's settled RSS after it and the growth over all of them; (5) a web-page upload
# (kind 8) of POLLFILES files of 4 KiB with "showTransferFileStatus": the page's poll
# latency while it runs and once it is paused. Every copy is compared with the source.
# Prints wall seconds, MB/s, CPU s/GiB, peak and settled RSS, latencies and the ratios;
# nothing is asserted.
#   bash bench/tray_jobs_bench.sh BUILD_DIR [MIB]   (a Release build)
# Environment: SESSIONS (15), DSLICE (2097152, download slice), USLICE (8388608, upload slice),
# PARTS ("restore backup small series poll"), SMALL (2000), SERIES (20), POLLFILES (10000),
# POLLS (300 a phase), POLL_RATE (16384, the poll part's upload cap in bytes/s a connection),
# REPEAT (1: restore, backup and small runs, tray and engine in turns; with more the medians
# are printed too). The fixture stores into a tmpfs, so that what the disk does for other
# programs is not timed. Run the script under taskset to keep it on given cores.
set -euo pipefail
build=$(readlink -f "${1:?usage: tray_jobs_bench.sh BUILD_DIR [MIB]}")
mib=${2:-1024}
SESSIONS=${SESSIONS:-15}
DSLICE=${DSLICE:-2097152}
USLICE=${USLICE:-8388608}
PARTS=${PARTS:-restore backup small series poll}
SERIES=${SERIES:-20}
SMALL=${SMALL:-2000}
POLLFILES=${POLLFILES:-10000}
POLLS=${POLLS:-300}
POLL_RATE=${POLL_RATE:-16384}
REPEAT=${REPEAT:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  mountpoint -q "$work/storage" && umount "$work/storage"
  rm -rf "$work"
}
trap cleanup EXIT
calc() { python3 -c "print($1)"; }
ratio() { python3 -c "print('n/a' if $2 <= 0 else round($1/$2, 2))"; }  # a/b, n/a without b
part() { [[ " $PARTS " == *" $1 "* ]]; }
median() { python3 -c "import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]) if len(sys.argv) > 1 else 0)" $1; }
# The loops that watch for a job's end run ahead of the job's own threads on the same
# cores, so that the end is seen when it comes (a subshell calls it first).
watcher() { renice -n -10 -p "$BASHPID" >/dev/null; }
# Each timed run starts with no dirty pages left behind by the one before it.
settle() { sync; }
# shellcheck source=bench/tray_bench_env.sh
. "$root/bench/tray_bench_env.sh"

# The stand-in agent (an nginx of its own below, as the agent is a process of its own):
# answers every post 200 with an empty body (the tray's result posts and its per-file
# "getDownloadTransferIds" question).
agentport=$(free_port)

# ---- desktop and tray ------------------------------------------------------------------
tray_bench_desktop

mkdir -p "$work/site" "$work/ngx/tmp" "$work/storage"
mount -t tmpfs -o size=$((mib * 2 + 64))m tmpfs "$work/storage"
tray_bench_inst "$work"
echo "{\"downloadSliceSize\":$DSLICE,\"downloadSessionCount\":$SESSIONS,\"uploadSliceSize\":$USLICE,\
\"uploadSessionCount\":$SESSIONS,\"transferStatusDelay\":1000}" > "$work/agent/property.conf"
tray_bench_start "$build" "$work" "$agentport"
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
hz=$(getconf CLK_TCK)
start_job() {  # kind id param (a long one goes through a file)
  printf '%s' "$3" > "$work/param.json"
  tray_curl "http://127.0.0.1:$port/trayTransferCommand" -F _action=transferStart -F "_transferType=$1" \
    -F "_transferId=$2" -F _retryTransfer=false -F _retryTransferCount=0 -F "_param=<$work/param.json" >/dev/null
}
page_poll() {  # action id: one state poll of a web-page job
  tray_curl "http://127.0.0.1:$port/trayTransferCommand" -F "_action=$1" -F "_transferId=$2"
}

# ---- servers ---------------------------------------------------------------------------
ngxport=$(free_port)
cat > "$work/ngx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; user root;
pid $work/ngx/nginx.pid; error_log $work/ngx/error.log;
events { worker_connections 256; }
http { access_log off; sendfile on; client_body_temp_path $work/ngx/tmp;
  server { listen 127.0.0.1:$ngxport; root $work/site; } }
CONF
nginx -c "$work/ngx/nginx.conf" &
pids+=($!)
tray_bench_standin_agent "$work/ngx-agent" "$agentport"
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
  local t0 c0 t1 c1 secs cpu wp
  settle
  # The watch runs before the job starts (a Python start on cores the job keeps busy takes
  # most of a second) and looks every 2 ms without forking, so that the end is seen when
  # it comes and the watch takes next to no CPU from the job; prints the time it saw the end.
  rm -f "$work/watch.ready"
  (watcher; exec python3 - "$2" "$size" "$work/watch.ready" > "$work/watch.end" <<'PY'
import os, sys, time
target, size, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3]
folder = os.path.dirname(target)
open(ready, "w").close()
deadline = time.time() + 720
while time.time() < deadline:
    try:
        if os.stat(target).st_size == size and not any(".cvn" in name for name in os.listdir(folder)):
            break
    except OSError:
        pass
    time.sleep(0.002)
print("%.6f" % time.time())
PY
) &
  wp=$!
  pids+=("$wp")  # the exit's clean-up ends a watch left running
  while [ ! -e "$work/watch.ready" ]; do sleep 0.01; done
  c0=$(ticks "$tray_pid"); t0=$(date +%s.%N)
  start_job "$3" "$4" "$5"
  wait "$wp"
  t1=$(cat "$work/watch.end")
  c1=$(ticks "$tray_pid")
  secs=$(calc "round($t1-$t0, 2)"); cpu=$(calc "round(($c1-$c0)/$hz/$gib, 2)")
  cmp -s "$work/site/src.bin" "$2" && same=identical || same=DIFFERENT
  printf "  %-8s seconds=%-7s MBps=%-7s cpu_s_per_GiB=%-6s peak_rss_MiB=%-7s %s\n" "$1" "$secs" \
    "$(calc "round($mib/$secs, 1)")" "$cpu" "$(( $(hwm "$tray_pid") / 1024 ))" "$same"
  SECS=$secs; CPU=$cpu
}
timed() {  # label check-file command...
  local label=$1 out=$2; shift 2
  settle
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > "$work/run.log" 2>&1 || { echo "$label FAILED"; cat "$work/run.log"; exit 1; }
  read -r SECS user sys rss < "$work/time"
  CPU=$(calc "round(($user+$sys)/$gib, 2)")
  same=""
  [ -z "$out" ] || { cmp -s "$work/site/src.bin" "$out" && same=identical || same=DIFFERENT; }
  printf "  %-8s seconds=%-7s MBps=%-7s cpu_s_per_GiB=%-6s peak_rss_MiB=%-7s %s\n" "$label" "$SECS" \
    "$(calc "round($mib/max($SECS,0.01), 1)")" "$CPU" "$((rss / 1024))" "${same:-}"
}

if part restore; then
echo "== restore (download)"
restore_tray() {
  mkdir -p "$work/restored"
  tray_run tray "$work/restored/src.bin" 12 "bench-$1" "{\"rootpath\":\"$work/restored\",\"userId\":\"bench\",\"files\":[{\
\"printFileName\":\"src.bin\",\"fileSize\":$size,\"downloadUrl\":\"http://127.0.0.1:$ngxport/src.bin\"}]}"
  rm -rf "$work/restored"
}
restore_engine() {  # label
  rm -rf "$work/out"; mkdir -p "$work/out"
  timed "$1" "$work/out/src.bin" "$build/bench/bench_download_bench" "http://127.0.0.1:$ngxport/src.bin" "$work/out" \
    "$SESSIONS" "$DSLICE" 0
  rm -rf "$work/out"
}
TSS=""; TCS=""; ESS=""; ECS=""
if [ -x "$build/bench/bench_download_bench" ]; then
  # The first run after the source was made meets memory in another state than the runs
  # after it (a virtual machine that hands freed memory back to its host faults it in
  # again): every timed run follows a written and deleted copy, and the order changes
  # from turn to turn.
  restore_engine warm-up
  for i in $(seq "$REPEAT"); do
    if (( i % 2 )); then
      restore_tray "$i"; TSS+="$SECS "; TCS+="$CPU "
      restore_engine engine; ESS+="$SECS "; ECS+="$CPU "
    else
      restore_engine engine; ESS+="$SECS "; ECS+="$CPU "
      restore_tray "$i"; TSS+="$SECS "; TCS+="$CPU "
    fi
  done
else
  echo "  engine   (no bench_download_bench in $build)"
  restore_tray 1; TSS="$SECS"; TCS="$CPU"; ESS=0; ECS=0
fi
TS=$(median "$TSS"); TC=$(median "$TCS"); ES=$(median "$ESS"); EC=$(median "$ECS")
mkdir -p "$work/out"
timed aria2 "$work/out/aria2" aria2c -q -x16 -s16 -k2M --allow-overwrite=true --auto-file-renaming=false \
  --summary-interval=0 -d "$work/out" -o aria2 "http://127.0.0.1:$ngxport/src.bin"
AS=$SECS; AC=$CPU; rm -rf "$work/out"
[ "$REPEAT" -le 1 ] || echo "  medians of $REPEAT: tray=$(calc "round($TS, 3)") s engine=$(calc "round($ES, 3)") s"
echo "  ratios: wall tray/engine=$(ratio "$TS" "$ES") tray/aria2=$(ratio "$TS" "$AS")" \
     "cpu tray/engine=$(ratio "$TC" "$EC") (target: wall tray/engine <= 1.05)"
fi

if part backup; then
echo "== daily backup (upload)"
day=$(date +%Y%m%d)
TSS=""; TCS=""; ESS=""; ECS=""
for i in $(seq "$REPEAT"); do
  tray_run tray "$work/storage/B$i/$day/src.bin" 11 "backup-$i" "{\"scheduleId\":\"B$i\",\"userid\":\"bench\",\
\"transferServer\":\"$upload_url\",\"files\":[\"$work/site/src.bin\"]}"
  TSS+="$SECS "; TCS+="$CPU "; rm -rf "$work/storage/B$i"
  # The engine's program timed as a whole, as the tray's job is from its start command.
  if [ -x "$build/bench/bench_upload_bench" ]; then
    timed engine "" "$build/bench/bench_upload_bench" upload "$upload_url" "$work/site/src.bin" "$SESSIONS" "$USLICE" plain
    cmp -s "$work/site/src.bin" "$work/storage/src.bin" || { echo "  engine result differs"; exit 1; }
    ESS+="$SECS "; ECS+="$CPU "
  else
    echo "  engine   (no bench_upload_bench in $build)"
  fi
  rm -f "$work/storage"/*.bin
done
TS=$(median "$TSS"); TC=$(median "$TCS"); ES=$(median "$ESS"); EC=$(median "$ECS")
[ "$REPEAT" -gt 1 ] && echo "  medians of $REPEAT: tray seconds=$TS cpu_s_per_GiB=$TC, engine seconds=$ES cpu_s_per_GiB=$EC"
timed curl "" curl -s -o /dev/null -F _action=attachFile -F _transferId=curl -F _unique_filename=curlbench.cvn \
  -F _orig_filename=curl.bin -F _filesize="$size" -F _start_offset=0 -F _end_offset=$((size - 1)) \
  -F "_file=@$work/site/src.bin" "$upload_url"
CS=$SECS
rm -f "$work/storage"/*.bin
echo "  ratios: MBps tray/engine=$(ratio "$ES" "$TS") cpu tray/engine=$(ratio "$TC" "$EC") tray/curl=$(ratio "$CS" "$TS")" \
     "(target: MBps tray/engine >= 0.95, cpu <= 1.10)"
fi

# SMALL files of 64 KiB on the nginx, the list of them as a web-page download's param
# (small.json) and as the engine's list (small.list).
small_setup() {
mkdir -p "$work/site/small" "$work/small"
python3 - "$work" "$SMALL" "$ngxport" <<'PY'
import json, os, sys
work, count, port = sys.argv[1], int(sys.argv[2]), sys.argv[3]
files, lines = [], []
for i in range(count):
    name = "f%05d.bin" % i
    with open(os.path.join(work, "site/small", name), "wb") as out:
        out.write(os.urandom(65536))
    url = "http://127.0.0.1:%s/small/%s" % (port, name)
    files.append({"downloadUrl": url, "printFileName": name, "fileSize": 65536})
    lines.append("%s 65536\n" % url)
json.dump({"downloadPath": work + "/small", "files": files}, open(work + "/small.json", "w"))
open(work + "/small.list", "w").write("".join(lines))
PY
small_mib=$(calc "$SMALL * 65536 / 1048576")
small_gib=$(calc "$SMALL * 65536 / 1073741824")
}
rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
if part small || part series; then small_setup; fi

if part small; then
echo "== $SMALL x 64 KiB, web-page download"
TSS=""; TCS=""; ESS=""; EIS=""; ECS=""
for i in $(seq "$REPEAT"); do
  settle
  c0=$(ticks "$tray_pid")
  read -r t0 t1 _ < <(watcher; CORVANE_LOCAL_SECRET=$secret exec python3 "$root/bench/tray_page.py" "$port" 9 "small-$i" "$work/small.json" 0.02 240)
  c1=$(ticks "$tray_pid")
  TS=$(calc "round($t1-$t0, 3)"); TC=$(calc "round(($c1-$c0)/$hz/$small_gib, 2)")
  diff -rq "$work/site/small" "$work/small" >/dev/null && same=identical || same=DIFFERENT
  printf "  %-8s seconds=%-7s MBps=%-7s cpu_s_per_GiB=%-6s peak_rss_MiB=%-5s rss_after_MiB=%-5s %s\n" tray "$TS" \
    "$(calc "round($small_mib/$TS, 1)")" "$TC" "$(( $(hwm "$tray_pid") / 1024 ))" "$(( $(rss "$tray_pid") / 1024 ))" "$same"
  TSS+="$TS "; TCS+="$TC "
  rm -rf "$work/small"; mkdir -p "$work/small"
  if [ -x "$build/bench/bench_download_bench" ]; then
    # The whole program, as the tray's span holds its reading of the list and its job set-up.
    gib=$small_gib mib=$small_mib timed engine "" "$build/bench/bench_download_bench" "@$work/small.list" \
      "$work/small" "$SESSIONS" "$DSLICE" 0
    diff -rq "$work/site/small" "$work/small" >/dev/null || { echo "  engine result differs"; exit 1; }
    inner=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' "$work/run.log")
    echo "           (engine's own timer, its job alone: seconds=$inner)"
    ESS+="$SECS "; EIS+="$inner "; ECS+="$CPU "
  else
    echo "  engine   (no bench_download_bench in $build)"
  fi
  rm -rf "$work/small"; mkdir -p "$work/small"
done
TS=$(median "$TSS"); ES=$(median "$ESS"); EI=$(median "$EIS")
[ "$REPEAT" -gt 1 ] && echo "  medians of $REPEAT: tray seconds=$TS cpu_s_per_GiB=$(median "$TCS"), engine seconds=$ES" \
  "(own timer $EI) cpu_s_per_GiB=$(median "$ECS")"
echo "  ratios: wall tray/engine=$(ratio "$TS" "$ES") (target: <= 1.50; against the engine's own timer: $(ratio "$TS" "$EI"))"
fi

if part series; then
echo "== $SERIES web-page downloads of $SMALL x 64 KiB in a row, one tray"
# The tray's RSS once the job has ended and the tray is idle: read every half second
# until four readings in a row lie within 256 KiB of each other (at most 60 s).
settled_rss() {
  python3 - "$1" <<'PY'
import sys, time
path = "/proc/%s/status" % sys.argv[1]
def rss():
    for line in open(path):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
seen, deadline = [], time.time() + 60
while time.time() < deadline:
    seen = (seen + [rss()])[-4:]
    if len(seen) == 4 and max(seen) - min(seen) <= 256:
        break
    time.sleep(0.5)
print(seen[-1])
PY
}
# Lazily freed pages (MADV_FREE, as the download engine parks its idle receive blocks after a
# large download) count in the RSS until the kernel takes them back under pressure.
lazy() { awk '/^LazyFree:/ {print $2}' "/proc/$1/smaps_rollup"; }
first=$(settled_rss "$tray_pid"); lazy0=$(lazy "$tray_pid")
echo "  before   settled_rss_MiB=$(calc "round($first/1024, 1)") lazyfree_MiB=$(calc "round($lazy0/1024, 1)")"
last=$first
for i in $(seq "$SERIES"); do
  rm -rf "$work/small"; mkdir -p "$work/small"
  settle
  # The peak of this job alone: writing 5 to clear_refs sets VmHWM back to the RSS.
  echo 5 > "/proc/$tray_pid/clear_refs"
  read -r t0 t1 _ < <(watcher; CORVANE_LOCAL_SECRET=$secret exec python3 "$root/bench/tray_page.py" "$port" 9 "series-$i" "$work/small.json" 0.02 240)
  peak=$(hwm "$tray_pid")
  diff -rq "$work/site/small" "$work/small" >/dev/null && same=identical || same=DIFFERENT
  now=$(settled_rss "$tray_pid"); lazyn=$(lazy "$tray_pid")
  printf "  job %-4s seconds=%-7s peak_rss_MiB=%-7s settled_rss_MiB=%-7s step_MiB=%-6s lazyfree_MiB=%-6s %s\n" "$i" \
    "$(calc "round($t1-$t0, 2)")" "$(calc "round($peak/1024, 1)")" "$(calc "round($now/1024, 1)")" \
    "$(calc "round(($now-$last)/1024, 1)")" "$(calc "round($lazyn/1024, 1)")" "$same"
  last=$now
done
echo "  growth over $SERIES jobs: $(calc "round(($last-$first)/1024, 1)") MiB, less the lazily freed pages:" \
  "$(calc "round(($last-$lazyn-$first+$lazy0)/1024, 1)") MiB (settled after the last minus before the first; target: < 16)"
fi
rm -rf "$work/small" "$work/site/small"

if part poll; then
echo "== web-page upload of $POLLFILES x 4 KiB, \"showTransferFileStatus\" polls (upload cap $POLL_RATE B/s a connection)"
mkdir -p "$work/many" "$work/pstorage"
python3 - "$work" "$POLLFILES" "http://127.0.0.1:$fport/upload" <<'PY'
import json, os, sys
work, count, url = sys.argv[1], int(sys.argv[2]), sys.argv[3]
files = []
for i in range(count):
    path = os.path.join(work, "many", "p%05d.bin" % i)
    with open(path, "wb") as out:
        out.write(os.urandom(4096))
    files.append({"filePath": path, "rowID": "r%d" % i})
json.dump({"transferServer": url, "savepath": "poll", "showTransferFileStatus": True, "files": files},
          open(work + "/poll.json", "w"))
PY
echo "{\"upload_rate\": $POLL_RATE}" > "$work/pscript.json"
"$build/tests/fixture_server" --storage "$work/pstorage" --port-file "$work/pport" --script "$work/pscript.json" >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/pport" ] && break; sleep 0.1; done
pport=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$work/pport")
sed -i "s#http://127.0.0.1:$fport/upload#http://127.0.0.1:$pport/upload#" "$work/poll.json"
start_job 8 poll-1 "$(cat "$work/poll.json")"
# Polls in a row, each timed by curl; stops early when the job leaves the state.
poll_phase() {  # state-number out-file
  : > "$2"
  for _ in $(seq "$POLLS"); do
    tray_curl -o "$work/poll.body" -w '%{time_total}\n' "http://127.0.0.1:$port/trayTransferCommand" \
      -F _action=uploadState -F _transferId=poll-1 >> "$2"
    grep -q "\"webpageTransferState\":$1" "$work/poll.body" || break
  done
}
for _ in $(seq 600); do page_poll uploadState poll-1 | grep -q '"webpageTransferState":1' && break; sleep 0.05; done
poll_phase 1 "$work/running.t"
entries=$(grep -o '"rowID' "$work/poll.body" | wc -l || true)
bytes=$(stat -c %s "$work/poll.body")
tray_curl "http://127.0.0.1:$port/trayTransferCommand" -F _action=transferPause -F _transferType=8 -F _transferId=poll-1 >/dev/null
for _ in $(seq 600); do page_poll uploadState poll-1 | grep -q '"webpageTransferState":4' && break; sleep 0.05; done
poll_phase 4 "$work/idle.t"
tray_curl "http://127.0.0.1:$port/trayTransferCommand" -F _action=transferCancel -F _transferType=8 -F _transferId=poll-1 >/dev/null
latency() {  # label times-file
  python3 - "$1" "$2" <<'PY'
import sys
t = sorted(float(x) * 1000 for x in open(sys.argv[2]) if x.strip())
pick = lambda q: t[min(len(t) - 1, int(q * len(t)))] if t else 0
print("  %-8s polls=%-4d p50_ms=%-7.2f p99_ms=%-7.2f max_ms=%.2f" % (sys.argv[1], len(t), pick(0.5), pick(0.99), t[-1] if t else 0))
PY
}
latency running "$work/running.t"
latency paused "$work/idle.t"
echo "  (running poll: $bytes bytes, $entries \"rowID\" entries in its last answer)"
rm -rf "$work/many" "$work/pstorage"
fi
