#!/bin/bash
# Transfer jobs of the real agent next to the engine alone and a standard tool:
#   up:   SIZE_MIB to the loopback fixture server through an agent upload job ("/command"
#         "upload"; it ends with the second of its reports, start and end, posted to an
#         HTTPS receiver), the engine
#         alone (bench_upload_bench) and curl (one multipart POST);
#   down: SIZE_MIB from nginx through an agent download job ("/command" "download", reports
#         to the HTTPS receiver), the engine alone (bench_download_bench) and aria2c.
# Job and engine use the same sessions and slice size. Each is run REPEAT times in turns;
# the median of wall seconds and of CPU seconds per GiB is printed (for a job the agent
# process's CPU, for the others the tool's own). Prints figures only; nothing is asserted.
#
#   bench/job_bench.sh [build dir]   (a Release build with tests on: agent/corvaneas.bin,
#                                     tests/standin_tray, tests/fixture_server, bench drivers)
# Environment: SIZE_MIB (1024), SESSIONS (15), SLICE (2097152), REPEAT (3),
#   SERVER_CPU / CLIENT_CPU (taskset CPU lists for the servers and for the agent and the
#   tools; empty: not pinned), KEEP_WORK (set: keep the work folder with the agent's logs).
#   Needs root (network and mount namespaces, the fixture's storage on a tmpfs), nginx, curl,
#   aria2c.
set -euo pipefail

BUILD=${1:-build-rel}
SIZE_MIB=${SIZE_MIB:-1024}
SESSIONS=${SESSIONS:-15}
SLICE=${SLICE:-2097152}
REPEAT=${REPEAT:-3}
SERVER_CPU=${SERVER_CPU:-}
CLIENT_CPU=${CLIENT_CPU:-}
AGENT=$(realpath "$BUILD/agent/corvaneas.bin")
STANDIN=$(realpath "$BUILD/tests/standin_tray")
FIXTURE=$(realpath "$BUILD/tests/fixture_server")
UP_DRIVER=$(realpath "$BUILD/bench/bench_upload_bench")
DOWN_DRIVER=$(realpath "$BUILD/bench/bench_download_bench")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d /tmp/jobbench.XXXXXX)
TICKS=$(getconf CLK_TCK)
PIDS=()
APID=
# shellcheck source=bench/agent_bench_env.sh
. "$ROOT/bench/agent_bench_env.sh"
trap bench_cleanup EXIT

bench_pins
bench_netns corvjob
calc() { python3 -c "print($1)"; }

mkdir -p "$WORK/inst" "$WORK/files" "$WORK/storage" "$WORK/nginx/www" "$WORK/down"
# The fixture stores into memory: what the disk does for other programs is not timed.
mount -t tmpfs -o size=$((SIZE_MIB * 2 + 64))m tmpfs "$WORK/storage"
sh "$ROOT/scripts/make-cert.sh" "$WORK/inst/ssl" >/dev/null
CRT=$WORK/inst/ssl/server.crt
KEY=$WORK/inst/ssl/server.key
# The script acts as a management page of this origin: /command serves only listed ones.
ORIGIN=https://manage.bench.example
echo "{\"corvaneas_path\": \"/opt/corvane-agent\", \"logPath\": \"/opt/corvane-agent/log\"," \
     "\"managementOrigins\": [\"$ORIGIN\"]}" > "$WORK/inst/corvaneas.conf"
echo '{"ssl_port": "38443"}' > "$WORK/inst/server.conf"
echo "{\"uploadSessionCount\": $SESSIONS, \"downloadSessionCount\": $SESSIONS, \"uploadSliceSize\": $SLICE," \
     "\"downloadSliceSize\": $SLICE}" > "$WORK/inst/property.conf"
cp "$STANDIN" "$WORK/inst/corvanest.bin"
echo '{"lifetime_ms": 36000000}' > "$WORK/inst/standin.json"
echo '{"rules": []}' > "$WORK/inst/standin-script.json"

echo "== files: ${SIZE_MIB} MiB of random bytes; $SESSIONS sessions, $SLICE-byte slices;" \
     "servers on CPU ${SERVER_CPU:-any}, agent and tools on CPU ${CLIENT_CPU:-any}"
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/files/up.bin"
cp "$WORK/files/up.bin" "$WORK/nginx/www/down.bin"
# Written back now, so that the first run does not compete with the write-back of these files.
sync
SIZE=$((SIZE_MIB * 1048576))

# The upload server.
bench_fixture "$FIXTURE" '{}' "${SRV[@]}"
UP_URL="http://127.0.0.1:$FIXTURE_PORT/upload"

# nginx: the download source over HTTP and the HTTPS report receiver (installation certificate).
cat > "$WORK/nginx/nginx.conf" <<EOF
$([ "$(id -u)" = 0 ] && echo "user root;")
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
    log_format reports '\$request_uri \$request_length \$msec';
    access_log off;
    client_body_temp_path $WORK/nginx/body;
    client_max_body_size 64m;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:39080;
        root $WORK/nginx/www;
    }
    server {
        listen 127.0.0.1:39443 ssl;
        ssl_certificate $CRT;
        ssl_certificate_key $KEY;
        location / {
            access_log $WORK/nginx/reports.log reports;
            return 200 "true";
        }
    }
}
EOF
bench_nginx "$WORK/nginx" "${SRV[@]}"
DOWN_URL="http://127.0.0.1:39080/down.bin"
REPORTS="https://127.0.0.1:39443"

# The agent in the namespaces (it starts the stand-in tray).
bench_agent_run "$WORK/inst" "$AGENT" "${CLI[@]}"
sleep 1
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
reports() { grep -c "^/$1" "$WORK/nginx/reports.log" 2>/dev/null || true; }
# end_waiter ID: a background waiter, ready before the job starts, that writes to
# $WORK/end-time the time at which the second report of ID is logged. It reads the log
# every 2 ms and forks nothing, so it takes next to no CPU from the job it times.
end_waiter() {
    rm -f "$WORK/end-time" "$WORK/waiter-ready"
    python3 - "$WORK/nginx/reports.log" "/$1" "$WORK/end-time" "$WORK/waiter-ready" <<'PY' &
import sys, time
log, prefix, out, ready = sys.argv[1:5]
open(ready, "w").close()
deadline = time.time() + 720
while time.time() < deadline:
    try:
        with open(log) as f:
            seen = sum(1 for line in f if line.startswith(prefix))
    except FileNotFoundError:
        seen = 0
    if seen >= 2:
        now = time.time()
        with open(out, "w") as f:
            f.write("%.6f\n" % now)
        break
    time.sleep(0.002)
PY
    WAITER=$!
    for _ in $(seq 500); do [ -e "$WORK/waiter-ready" ] && break; sleep 0.01; done
}

command_post() {  # command_post ACTION PARAM
    "${IN[@]}" curl -s --cacert "$CRT" -H "Origin: $ORIGIN" -F "_action=$1" -F "_param=$2" https://127.0.0.1:38443/command
}

JOBS=0

tool() {  # tool NAME CHECK_FILE COMMAND...: SECS and CPU_GIB of the command under /usr/bin/time
    local name=$1 check=$2 user sys same=identical
    shift 2
    "${IN[@]}" "${CLI[@]}" /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$@" > "$WORK/tool.log" 2>&1 ||
        { echo "  $name failed:"; cat "$WORK/tool.log"; exit 1; }
    read -r SECS user sys < "$WORK/time"
    CPU_GIB=$(calc "round(($user + $sys) / ($SIZE / 1073741824), 2)")
    if [ -n "$check" ]; then cmp -s "$WORK/files/up.bin" "$check" || same=DIFFERENT; fi
    printf "  %-12s seconds=%-8s MBps=%-7s cpu_s_per_GiB=%-6s %s\n" "$name" "$SECS" \
        "$(calc "round($SIZE / 1048576 / max($SECS, 0.01), 1)")" "$CPU_GIB" "$same"
    [ "$same" = identical ] || exit 1
}

stored() { ls -S "$WORK/storage"/* 2>/dev/null | head -1; }

declare -A S C
record() { S[$1]+="$SECS "; C[$1]+="$CPU_GIB "; }
median() { python3 -c "import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))" $1; }

echo "== up: ${SIZE_MIB} MiB to the fixture (REPEAT=$REPEAT, in turns)"
for i in $(seq "$REPEAT"); do
    JOBS=$((JOBS + 1)); id=up$JOBS
    rm -rf "$WORK/storage"/*
    end_waiter "$id-end"
    before=$(cpu_ticks "$APID"); t0=$(date +%s.%N)
    answer=$(command_post upload "{\"action\":\"upload\",\"transferID\":\"$id\",\"transferServer\":\"$UP_URL\",\"callbackURL\":\"$REPORTS/$id-end\",\"files\":[\"$WORK/files/up.bin\"]}")
    wait "$WAITER" || true
    t1=$(cat "$WORK/end-time" 2>/dev/null || date +%s.%N); after=$(cpu_ticks "$APID")
    [ "$(reports "$id-end")" -ge 2 ] || { echo "  job $id did not end (answer: $answer)"; exit 1; }
    SECS=$(calc "round($t1 - $t0, 3)")
    CPU_GIB=$(calc "round(($after - $before) / $TICKS / ($SIZE / 1073741824), 2)")
    same=identical; cmp -s "$WORK/files/up.bin" "$(stored)" || same=DIFFERENT
    printf "  %-12s seconds=%-8s MBps=%-7s cpu_s_per_GiB=%-6s %s\n" "job" "$SECS" \
        "$(calc "round($SIZE / 1048576 / $SECS, 1)")" "$CPU_GIB" "$same"
    [ "$same" = identical ] || { echo "  job $id: result differs from the source"; exit 1; }
    record job-up
    rm -rf "$WORK/storage"/*
    tool engine "" "$UP_DRIVER" upload "$UP_URL" "$WORK/files/up.bin" "$SESSIONS" "$SLICE" plain
    cmp -s "$WORK/files/up.bin" "$(stored)" || { echo "  engine result differs"; exit 1; }
    record engine-up
    rm -rf "$WORK/storage"/*
    tool curl "" curl -s -o /dev/null -F _action=attachFile -F _transferId=curl -F _unique_filename=curlbench.cvn \
        -F _orig_filename=curl.bin -F _filesize="$SIZE" -F _start_offset=0 -F _end_offset=$((SIZE - 1)) \
        -F "_file=@$WORK/files/up.bin" "$UP_URL"
    record curl-up
done
rm -rf "$WORK/storage"/*

echo "== down: ${SIZE_MIB} MiB from nginx (REPEAT=$REPEAT, in turns)"
for i in $(seq "$REPEAT"); do
    JOBS=$((JOBS + 1)); id=down$JOBS
    rm -rf "$WORK/down"/*
    end_waiter "$id-end"
    before=$(cpu_ticks "$APID"); t0=$(date +%s.%N)
    answer=$(command_post download "{\"action\":\"download\",\"transferID\":\"$id\",\"rootpath\":\"$WORK/down\",\"callbackURL\":\"$REPORTS/$id-end\",\"files\":[{\"downloadUrl\":\"$DOWN_URL\",\"printFileName\":\"down.bin\",\"fileSize\":$SIZE}]}")
    wait "$WAITER" || true
    t1=$(cat "$WORK/end-time" 2>/dev/null || date +%s.%N); after=$(cpu_ticks "$APID")
    [ "$(reports "$id-end")" -ge 2 ] || { echo "  job $id did not end (answer: $answer)"; exit 1; }
    SECS=$(calc "round($t1 - $t0, 3)")
    CPU_GIB=$(calc "round(($after - $before) / $TICKS / ($SIZE / 1073741824), 2)")
    same=identical; cmp -s "$WORK/files/up.bin" "$WORK/down/down.bin" || same=DIFFERENT
    printf "  %-12s seconds=%-8s MBps=%-7s cpu_s_per_GiB=%-6s %s\n" "job" "$SECS" \
        "$(calc "round($SIZE / 1048576 / $SECS, 1)")" "$CPU_GIB" "$same"
    [ "$same" = identical ] || { echo "  job $id: result differs from the source"; exit 1; }
    record job-down
    rm -rf "$WORK/down"/*
    tool engine "$WORK/down/down.bin" "$DOWN_DRIVER" "$DOWN_URL" "$WORK/down" "$SESSIONS" "$SLICE"
    record engine-down
    rm -rf "$WORK/down"/*
    tool aria2c "$WORK/down/aria2" aria2c -q -x16 -s16 -k2M --allow-overwrite=true --auto-file-renaming=false \
        --summary-interval=0 -d "$WORK/down" -o aria2 "$DOWN_URL"
    record aria2c-down
    rm -rf "$WORK/down"/*
done

echo "== medians of $REPEAT (load $(cut -d' ' -f1-3 /proc/loadavg))"
for k in job-up engine-up curl-up job-down engine-down aria2c-down; do
    printf "  %-12s seconds=%-8s cpu_s_per_GiB=%s\n" "$k" "$(median "${S[$k]}")" "$(median "${C[$k]}")"
done
ratio() { calc "round($(median "${S[$1]}") / $(median "${S[$2]}"), 3)"; }
cratio() { calc "round($(median "${C[$1]}") / max($(median "${C[$2]}"), 0.01), 3)"; }
echo "  up:   job/engine wall $(ratio job-up engine-up) (target <= 1.05), CPU/GiB $(cratio job-up engine-up) (target <= 1.05); job/curl wall $(ratio job-up curl-up)"
echo "  down: job/engine wall $(ratio job-down engine-down) (target <= 1.05), CPU/GiB $(cratio job-down engine-down) (target <= 1.05); job/aria2c wall $(ratio job-down aria2c-down) (target <= 1)"
