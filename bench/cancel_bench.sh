#!/bin/bash
# Cancel latency: rate-capped downloads from and uploads to the loopback fixture server,
# each cancelled DELAY_MS after every session has a slice in flight. The fixture sends
# SERVER_RATE bytes/s per download request, far above the job's cap, as a fast server
# does: libcurl reads ahead and then holds the request back. Prints the time from the
# cancel to the job's end callback and to the end of its thread, per run and as median
# and maximum. Prints figures only; nothing is asserted.
#
#   bench/cancel_bench.sh [build dir]   (a Release build: bench_cancel_bench, fixture_server)
# Environment: SIZE_MIB (24), RUNS (5), SESSIONS (2), SLICE (8388608), RATE (64 KiB/s
# for the whole job), DELAY_MS (3000), SERVER_RATE (1048576), SERVER_CPU and CLIENT_CPU
# (taskset CPU lists for the fixture and for the driver; empty: not pinned).
set -euo pipefail

BUILD=${1:-build-bench}
SIZE_MIB=${SIZE_MIB:-24}
RUNS=${RUNS:-5}
SESSIONS=${SESSIONS:-2}
SLICE=${SLICE:-8388608}
RATE=${RATE:-64}
DELAY_MS=${DELAY_MS:-3000}
SERVER_RATE=${SERVER_RATE:-1048576}
DRIVER=$(readlink -f "$BUILD/bench/bench_cancel_bench")
FIXTURE=$(readlink -f "$BUILD/tests/fixture_server")
[ -x "$DRIVER" ] || { echo "no driver at $DRIVER" >&2; exit 2; }
[ -x "$FIXTURE" ] || { echo "no fixture at $FIXTURE" >&2; exit 2; }
WORK=$(mktemp -d)
FIXTURE_PID=
SRV=(); [ -n "${SERVER_CPU:-}" ] && SRV=(taskset -c "$SERVER_CPU")
CLI=(); [ -n "${CLIENT_CPU:-}" ] && CLI=(taskset -c "$CLIENT_CPU")
cleanup() {
    if [ -n "$FIXTURE_PID" ]; then
        kill "$FIXTURE_PID" 2>/dev/null || true
        wait "$FIXTURE_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/storage" "$WORK/out"
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/storage/src.bin"
cp "$WORK/storage/src.bin" "$WORK/up.bin"
SIZE=$(stat -c %s "$WORK/up.bin")
echo "{\"download_rate\": $SERVER_RATE}" > "$WORK/script.json"
"${SRV[@]}" "$FIXTURE" --storage "$WORK/storage" --port-file "$WORK/port" --script "$WORK/script.json" > /dev/null &
FIXTURE_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$WORK/port")
BASE="http://127.0.0.1:$PORT"

echo "== ${SIZE_MIB} MiB file, $SESSIONS sessions, $SLICE-byte slices, job capped at $RATE KiB/s," \
     "server $SERVER_RATE bytes/s per download, cancel $DELAY_MS ms into the slices, $RUNS runs each" \
     "(load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores)"
"${CLI[@]}" "$DRIVER" download "$BASE/src.bin" "$SIZE" "$WORK/out" "$RUNS" "$SESSIONS" "$SLICE" "$RATE" "$DELAY_MS"
"${CLI[@]}" "$DRIVER" upload "$BASE/upload" "$WORK/up.bin" "$RUNS" "$SESSIONS" "$SLICE" "$RATE" "$DELAY_MS"
