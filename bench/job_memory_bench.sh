#!/bin/bash
# What forgotten jobs leave in the idle agent: the agent's RSS idle, then after each of
# ROUNDS page uploads of FILES small files (to the loopback fixture server) and each of
# ROUNDS page downloads of as many (from a loopback nginx), every job polled until the
# agent forgot it (its state poll fails); the RSS is read IDLE_S seconds after each end.
# Also the agent's open descriptors and threads at the start and at the end. Given several
# builds, each build's agent runs the same rounds in turn, and the figures are side by side.
# Prints figures only; nothing is asserted.
#
#   bench/job_memory_bench.sh [build dir] [other build dir...]
#       (Release builds with tests on: agent/corvaneas.bin, tests/standin_tray,
#        tests/fixture_server)
# Environment: FILES (10000), FILE_BYTES (4096), ROUNDS (3), IDLE_S (3),
#   SERVER_CPU / CLIENT_CPU (taskset CPU lists for the servers and the agent; empty: not pinned),
#   KEEP_WORK (set: keep the work folder with the agents' logs).
#   Needs root (network and mount namespaces), nginx and curl.
set -euo pipefail

BUILDS=("${@:-build-rel}")
FILES=${FILES:-10000}
FILE_BYTES=${FILE_BYTES:-4096}
ROUNDS=${ROUNDS:-3}
IDLE_S=${IDLE_S:-3}
WORK=$(mktemp -d /tmp/jobmembench.XXXXXX)
PIDS=()
APID=
# shellcheck source=bench/agent_bench_env.sh
. "$(dirname "$0")/agent_bench_env.sh"
stop_agent() {
    bench_agent_stop
    sleep 0.5
}
trap bench_cleanup EXIT

bench_pins
bench_netns corvjobmem

mkdir -p "$WORK/files" "$WORK/storage" "$WORK/nginx/www" "$WORK/down"
mount -t tmpfs -o size=$((FILES * (FILE_BYTES + 4096) / 1048576 * 2 + 64))m tmpfs "$WORK/storage"
ORIGIN=https://page.bench.example
bench_page_inst "$WORK/inst" "$ORIGIN"

echo "== $ROUNDS page uploads and $ROUNDS page downloads of $FILES files of $FILE_BYTES bytes each;" \
     "RSS $IDLE_S s after each job was forgotten"
head -c "$FILE_BYTES" /dev/urandom > "$WORK/one.bin"
python3 - "$WORK" "$FILES" <<'PY'
import os, shutil, sys
work, files = sys.argv[1], int(sys.argv[2])
for i in range(files):
    name = "f%05d.bin" % i
    shutil.copyfile(os.path.join(work, "one.bin"), os.path.join(work, "files", name))
    os.link(os.path.join(work, "files", name), os.path.join(work, "nginx", "www", name))
PY
sync

bench_fixture "$(realpath "${BUILDS[0]}/tests/fixture_server")" '{}' "${SRV[@]}"

cat > "$WORK/nginx/nginx.conf" <<EOF
$([ "$(id -u)" = 0 ] && echo "user root;")
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:39080;
        root $WORK/nginx/www;
    }
}
EOF
bench_nginx "$WORK/nginx" "${SRV[@]}"

# The page requests' parameters (one file each, read by curl from the file).
params() {  # params KIND ID: the "_param" text of a page upload or download
    python3 - "$WORK" "$FILES" "$FILE_BYTES" "$FIXTURE_PORT" "$1" "$2" <<'PY'
import json, sys
work, files, size, port, kind, tid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
if kind == "upload":
    p = {"action": "upload", "transferID": tid, "transferServer": "http://127.0.0.1:%s/upload" % port,
         "files": [{"filePath": "%s/files/f%05d.bin" % (work, i), "fileSize": size} for i in range(files)]}
else:
    p = {"action": "download", "transferID": tid, "downloadPath": "%s/down/%s" % (work, tid),
         "files": [{"downloadUrl": "http://127.0.0.1:39080/f%05d.bin" % i, "printFileName": "f%05d.bin" % i,
                    "fileSize": size} for i in range(files)]}
print(json.dumps(p, separators=(",", ":")))
PY
}

start_agent() {
    cp "$(realpath "$1/tests/standin_tray")" "$WORK/inst/corvanest.bin"
    bench_agent_run "$WORK/inst" "$(realpath "$1/agent/corvaneas.bin")" "${CLI[@]}"
    for _ in $(seq 200); do [ -s "$WORK/inst/trayport" ] && break; sleep 0.05; done
    sleep 2
}
rss_mib() { awk '$1 == "VmRSS:" {printf "%.1f", $2 / 1024}' "/proc/$APID/status"; }
fds() { ls "/proc/$APID/fd" | wc -l; }
threads() { awk '$1 == "Threads:" {print $2}' "/proc/$APID/status"; }
page() {  # page ACTION PARAMFILE: the page's POST; prints the body, then the status on its own line
    "${IN[@]}" curl -s --cacert "$CRT" -H "Origin: $ORIGIN" -w '\n%{http_code}' -F "_action=$1" -F "_param=<$2" \
        https://127.0.0.1:38443/webpage
}
# run_job KIND ID: starts the job, polls it every 0.2 s until it is forgotten; prints the
# seconds it took and the last state seen.
run_job() {
    local kind=$1 id=$2 start last answer code
    params "$kind" "$id" > "$WORK/param.json"
    echo "{\"action\":\"${kind}State\",\"transferID\":\"$id\"}" > "$WORK/state.json"
    start=$(date +%s.%N)
    page "$kind" "$WORK/param.json" >/dev/null
    last=none
    for _ in $(seq 9000); do
        answer=$(page "${kind}State" "$WORK/state.json")
        code=${answer##*$'\n'}
        [ "$code" = 500 ] && break
        last=$(grep -o '"transferState":"[A-Za-z]*"' <<<"$answer" | head -1 | cut -d'"' -f4)
        sleep 0.2
    done
    rm -rf "$WORK/down/$id" "$WORK/storage"/*
    printf '%.1f s, last state %s' "$(python3 -c "import sys; print($(date +%s.%N) - $start)")" "$last"
}

declare -A RESULT
for b in "${BUILDS[@]}"; do
    start_agent "$b"
    idle=$(rss_mib)
    fd0=$(fds)
    th0=$(threads)
    line="idle $idle"
    echo "-- $b: idle RSS $idle MiB, $fd0 descriptors, $th0 threads"
    for kind in upload download; do
        for r in $(seq "$ROUNDS"); do
            took=$(run_job "$kind" "$kind-$r")
            sleep "$IDLE_S"
            rss=$(rss_mib)
            echo "   $kind $r ($took): RSS $rss MiB (+$(awk -v a="$rss" -v b="$idle" 'BEGIN {printf "%.1f", a - b}'))"
            line="$line, $kind$r $rss"
        done
    done
    echo "   at the end: $(fds) descriptors, $(threads) threads"
    RESULT[$b]=$line
    stop_agent
done
echo "== RSS in MiB (idle, then after each forgotten job)"
for b in "${BUILDS[@]}"; do printf '%-32s %s\n' "$b" "${RESULT[$b]}"; done
