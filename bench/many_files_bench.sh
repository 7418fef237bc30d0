#!/bin/bash
# Page jobs of many small files through the agent, against the loopback fixture server: a
# page upload of a folder of N files of 1 KiB ("/webpage" "upload") and a page download of
# N entries of 1 KiB ("/webpage" "download"), for N in COUNTS, each job polled by its state
# action until it is complete. For each build given, in one run: the agent's peak resident
# memory over its resident memory at start, per file, and the wall time per file; and
# whether every file arrived. Prints figures only; nothing is asserted.
#
#   bench/many_files_bench.sh BUILD [BUILD...]   (Release builds with tests on:
#                                                 agent/corvaneas.bin, tests/standin_tray,
#                                                 tests/fixture_server)
# Environment: COUNTS ("10000 50000"), PARTS ("up down"), POLL (seconds between state polls, 2),
#   KEEP_WORK (set: keep the work folder). Needs root (network and mount namespaces) and curl.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 BUILD [BUILD...]"; exit 2; }
BUILDS=("$@")
COUNTS=${COUNTS:-"10000 50000"}
POLL=${POLL:-2}
PARTS=${PARTS:-"up down"}
WORK=$(mktemp -d /tmp/manyfiles.XXXXXX)
PIDS=()
APID=
# shellcheck source=bench/agent_bench_env.sh
. "$(dirname "$0")/agent_bench_env.sh"
trap bench_cleanup EXIT

bench_netns corvmany
calc() { python3 -c "print($1)"; }

mkdir -p "$WORK/storage" "$WORK/down"
# The script acts as a page of this origin: /webpage serves only listed ones.
ORIGIN=https://page.bench.example
bench_page_inst "$WORK/inst" "$ORIGIN"

start_fixture() { bench_fixture "$1/tests/fixture_server" '{}'; }  # start_fixture BUILD
stop_fixture() { kill "$FIXTURE_PID" 2>/dev/null || true; wait "$FIXTURE_PID" 2>/dev/null || true; }

start_agent() {  # start_agent BUILD
    cp "$1/tests/standin_tray" "$WORK/inst/corvanest.bin"
    bench_agent_run "$WORK/inst" "$1/agent/corvaneas.bin"
    for _ in $(seq 200); do [ -s "$WORK/inst/trayport" ] && break; sleep 0.05; done
    : > "$WORK/empty"
    for _ in $(seq 200); do
        page version "$WORK/empty" | grep -q value && break
        sleep 0.05
    done
    sleep 1
}
stop_agent() {
    bench_agent_stop
    sleep 0.5
}
kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

page() {  # page ACTION PARAM_FILE
    "${IN[@]}" curl -s --max-time 600 --cacert "$CRT" -H "Origin: $ORIGIN" -F "_action=$1" -F "_param=<$2" \
        https://127.0.0.1:38443/webpage
}

# wait_complete STATE_ACTION ID: polls until the job's state is Complete (or an end state).
# The answer lists every file; only its state is looked at.
wait_complete() {
    echo "{\"action\":\"$1\",\"transferID\":\"$2\"}" > "$WORK/state.out.json"
    local state known=0 missed=0
    for _ in $(seq $((7200 / POLL))); do
        page "$1" "$WORK/state.out.json" > "$WORK/state.out" 2>/dev/null || true
        state=$(grep -o '"transferState":"[A-Za-z]*"' "$WORK/state.out" | tail -1 | cut -d'"' -f4)
        case "$state" in
        Complete) return 0 ;;
        Error | Cancel) echo "  job $2 ended: $state"; return 1 ;;
        "")
            # A poll that failed is asked again; a job that stays unknown is gone.
            if [ "$known" = 1 ]; then
                missed=$((missed + 1))
                [ "$missed" -ge 5 ] && { echo "  job $2 is gone ($(wc -c < "$WORK/state.out") bytes answered)"; return 1; }
            fi ;;
        *) known=1; missed=0 ;;
        esac
        sleep "$POLL"
    done
    echo "  job $2 did not end"; return 1
}

# run_job ACTION ID COUNT FOLDER BUILD: posts the page job ACTION of $WORK/param.json, waits
# until it is complete and prints its line: the agent's peak over its memory at the start
# and the time, a file, and the 1-KiB files that arrived in FOLDER.
run_job() {
    local start_rss t0 t1 peak arrived ok=yes
    start_rss=$(kib "$APID" VmRSS)
    t0=$(date +%s.%N)
    page "$1" "$WORK/param.json" >/dev/null
    wait_complete "$1State" "$2" || ok=no
    t1=$(date +%s.%N)
    peak=$(kib "$APID" VmHWM)
    arrived=$(find "$4" -type f -size 1k 2>/dev/null | wc -l)
    printf "  %-8s %-8s %6d files: peak over start %7.0f B/file  time %6.3f ms/file  arrived %d%s  (%s)\n" \
        "$JOB" "$1" "$3" "$(calc "($peak - $start_rss) * 1024 / $3")" "$(calc "($t1 - $t0) * 1000 / $3")" \
        "$arrived" "$([ "$ok" = yes ] || echo ' NOT COMPLETE')" "$5"
}

# The sources: a folder of COUNT files for the upload, COUNT files in the fixture's storage
# for the download (made once for the largest count).
MAX=0
for n in $COUNTS; do [ "$n" -gt "$MAX" ] && MAX=$n; done
python3 - "$WORK" "$MAX" $COUNTS <<'PY'
import os, sys
work, top, counts = sys.argv[1], int(sys.argv[2]), [int(c) for c in sys.argv[3:]]
block = bytes(range(256)) * 4
for n in counts:
    folder = os.path.join(work, "up-%d" % n, "folder-of-files")
    os.makedirs(folder)
    for i in range(n):
        with open(os.path.join(folder, "file-%06d.bin" % i), "wb") as f:
            f.write(block)
src = os.path.join(work, "served")
os.makedirs(src)
for i in range(top):
    with open(os.path.join(src, "file-%06d.bin" % i), "wb") as f:
        f.write(block)
PY

echo "== page jobs of 1-KiB files against the fixture server; counts: $COUNTS"
JOB=0
for n in $COUNTS; do
    for build in "${BUILDS[@]}"; do
        build=$(realpath "$build")
        # Upload of the folder.
        if [[ " $PARTS " == *" up "* ]]; then
        rm -rf "$WORK/storage" && mkdir -p "$WORK/storage"
        start_fixture "$build"
        start_agent "$build"
        JOB=$((JOB + 1)); id=up$JOB
        printf '{"action":"upload","transferID":"%s","domain":"page.bench.example","transferServer":"http://127.0.0.1:%s/upload","files":[{"filePath":"%s"}]}' \
            "$id" "$FIXTURE_PORT" "$WORK/up-$n/folder-of-files" > "$WORK/param.json"
        run_job upload "$id" "$n" "$WORK/storage" "$build"
        stop_agent
        stop_fixture
        fi

        # Download of N entries from the fixture's storage.
        [[ " $PARTS " == *" down "* ]] || continue
        rm -rf "$WORK/storage" "$WORK/down" && mkdir -p "$WORK/down"
        cp -r "$WORK/served" "$WORK/storage"
        start_fixture "$build"
        start_agent "$build"
        JOB=$((JOB + 1)); id=down$JOB
        python3 - "$WORK/param.json" "$id" "$FIXTURE_PORT" "$WORK/down" "$n" <<'PY'
import json, sys
out, tid, port, target, n = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
files = [{"downloadUrl": "http://127.0.0.1:%s/file-%06d.bin" % (port, i), "printFileName": "file-%06d.bin" % i,
          "fileSize": 1024} for i in range(n)]
json.dump({"action": "download", "transferID": tid, "domain": "page.bench.example", "downloadPath": target,
           "files": files}, open(out, "w"))
PY
        run_job download "$id" "$n" "$WORK/down" "$build"
        stop_agent
        stop_fixture
    done
done
