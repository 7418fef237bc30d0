#!/bin/bash
# Burst of new files in a folder the running agent monitors (a real-time schedule from the
# dispatch fixture), uploaded to the fixture transfer server; beside it the same burst seen
# by inotifywait alone, and by inotifywait feeding one curl upload per file. Prints figures:
# seconds from the burst to the last hand-over and the last upload, peak RSS growth, CPU,
# event-queue overflows, and whether every file arrived exactly once with its bytes.
#
#   bench/folder_burst_bench.sh [build dir]   (corvaneas.bin, fixture_server, dispatch_fixture)
# Environment: FILES (10000), SIZE (1024 bytes), LIMIT (1800 s to wait for the uploads).
# Needs root (network and mount namespaces) and inotifywait (inotify-tools).
set -euo pipefail

BUILD=${1:-build-rel}
FILES=${FILES:-10000}
SIZE=${SIZE:-1024}
LIMIT=${LIMIT:-1800}
AGENT=$(realpath "$BUILD/agent/corvaneas.bin")
TRANSFER=$(realpath "$BUILD/tests/fixture_server")
DISPATCH=$(realpath "$BUILD/tests/dispatch_fixture")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NS=corvburst-$$
WORK=$(mktemp -d)
PIDS=()
TICKS=$(getconf CLK_TCK)

cleanup() {
    if [ -f "$WORK/inst/corvaneas.pid" ]; then kill "$(cat "$WORK/inst/corvaneas.pid")" 2>/dev/null || true; fi
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in $(ip netns pids "$NS" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$NS" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

now() { date +%s.%N; }
# make_files DIR PREFIX: FILES files of SIZE random bytes, written as fast as possible.
make_files() {
    python3 - "$1" "$2" "$FILES" "$SIZE" <<'EOF'
import os, sys
folder, prefix, count, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for i in range(count):
    with open(os.path.join(folder, "%s%05d.bin" % (prefix, i)), "wb") as f:
        f.write(os.urandom(size))
EOF
}

ip netns add "$NS"
ip -n "$NS" link set lo up
ip -n "$NS" link add corv0 address 02:C0:4A:00:00:02 type dummy 2>/dev/null ||
    { ip -n "$NS" link add corv0 address 02:C0:4A:00:00:02 type veth peer name corv0p; ip -n "$NS" link set corv0p up; }
ip -n "$NS" addr add 10.78.0.2/24 dev corv0
ip -n "$NS" link set corv0 up

mkdir -p "$WORK/inst" "$WORK/storage" "$WORK/watched" "$WORK/plain" "$WORK/curl"
sh "$ROOT/scripts/make-cert.sh" "$WORK/inst/ssl" >/dev/null
echo '{"corvaneas_path": "/opt/corvane-agent", "logPath": "/opt/corvane-agent/log"}' > "$WORK/inst/corvaneas.conf"

ip netns exec "$NS" "$TRANSFER" --storage "$WORK/storage" --port-file "$WORK/tport" --log "$WORK/transfer.log" \
    >/dev/null &
PIDS+=($!)
for _ in $(seq 200); do [ -s "$WORK/tport" ] && break; sleep 0.05; done
TPORT=$(sed -E 's/.*"http":([0-9]+).*/\1/' "$WORK/tport")
UPLOAD="http://127.0.0.1:$TPORT/upload"

cat > "$WORK/dscript.json" <<EOF
{"rules": [{"path": "/private/get_schedule_info/", "json": {"items": [
  {"schedule-id": "burst", "rule-mode": "realtime", "target-url": "$UPLOAD", "send-addr": "$WORK/watched"}]}}]}
EOF
ip netns exec "$NS" "$DISPATCH" --address 127.0.0.2 --port-file "$WORK/dport" --log "$WORK/dispatch.log" \
    --script "$WORK/dscript.json" &
PIDS+=($!)
for _ in $(seq 200); do [ -s "$WORK/dport" ] && break; sleep 0.05; done
DPORT=$(sed 's/[^0-9]//g' "$WORK/dport")
printf '{"host": "http://127.0.0.2:%s", "uniqueId": "bench-device", "syncCommandUrl": "http://127.0.0.2:%s/poll", "syncCommandDelay": 60000}' \
    "$DPORT" "$DPORT" > "$WORK/inst/host.conf"

completed() { grep -c '"action":"attachFileCompleted"' "$WORK/transfer.log" 2>/dev/null || true; }

ip netns exec "$NS" unshare --mount sh -c "mount --make-rprivate /
    [ -d /opt/corvane-agent ] || { mount -t tmpfs tmpfs /opt; mkdir /opt/corvane-agent; }
    mount --bind '$WORK/inst' /opt/corvane-agent
    exec '$AGENT' start" >/dev/null
for _ in $(seq 400); do [ -s "$WORK/inst/corvaneas.pid" ] && break; sleep 0.05; done
PID=$(cat "$WORK/inst/corvaneas.pid")
# the whole-folder upload of the (empty) folder comes first
for _ in $(seq 600); do [ "$(completed)" -ge 1 ] && break; sleep 0.1; done
BASE=$(completed)
sleep 1
RSS0=$(awk '/^VmRSS/ {print $2}' "/proc/$PID/status")
CPU0=$(awk '{print $14 + $15}' "/proc/$PID/stat")

echo "== $FILES files of $SIZE bytes in a burst, agent (build: $BUILD)"
T0=$(now)
make_files "$WORK/watched" "f"
T_MADE=$(now)
DEADLINE=$(( $(date +%s) + LIMIT ))
while [ "$(completed)" -lt $((BASE + FILES)) ] && [ "$(date +%s)" -lt "$DEADLINE" ]; do sleep 0.2; done
T_UP=$(now)
sleep 2
CPU1=$(awk '{print $14 + $15}' "/proc/$PID/stat")
HWM=$(awk '/^VmHWM/ {print $2}' "/proc/$PID/status")

python3 - "$WORK" "$FILES" "$T0" "$T_MADE" "$T_UP" "$RSS0" "$HWM" "$CPU0" "$CPU1" "$TICKS" <<'EOF'
import datetime, glob, hashlib, json, os, sys
work, files, t0, tmade, tup = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
rss0, hwm, cpu0, cpu1, ticks = int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8]), int(sys.argv[9]), int(sys.argv[10])
counts = {}
for line in open(os.path.join(work, "transfer.log"), errors="replace"):
    try:
        r = json.loads(line)
    except ValueError:
        continue
    if r.get("action") == "attachFileCompleted":
        name = r.get("fields", {}).get("_orig_filename", "")
        if name.startswith("f"):
            counts[name] = counts.get(name, 0) + 1
last_hand = None
overflows = 0
for path in glob.glob(os.path.join(work, "inst", "log", "**"), recursive=True):
    if not os.path.isfile(path):
        continue
    for line in open(path, errors="replace"):
        if " - handed over" in line and "/watched/f" in line:
            stamp = line.split("\t", 1)[0].strip()
            try:
                t = datetime.datetime.strptime(stamp, "%Y-%b-%d %H:%M:%S.%f").timestamp()
            except ValueError:
                continue
            last_hand = t if last_hand is None or t > last_hand else last_hand
        if "event queue overflow" in line:
            overflows += 1
bad = 0
for i in range(files):
    name = "f%05d.bin" % i
    src = os.path.join(work, "watched", name)
    dst = os.path.join(work, "storage", name)
    try:
        if hashlib.sha256(open(src, "rb").read()).digest() != hashlib.sha256(open(dst, "rb").read()).digest():
            bad += 1
    except OSError:
        bad += 1
missing = sum(1 for i in range(files) if ("f%05d.bin" % i) not in counts)
dupes = sum(1 for c in counts.values() if c > 1)
print("burst written in          %8.2f s" % (tmade - t0))
print("last hand-over after      %8s s" % ("%.2f" % (last_hand - t0) if last_hand else "n/a"))
print("last upload after         %8.2f s" % (tup - t0))
print("uploads: %d names, %d missing, %d uploaded more than once, %d with other bytes" % (len(counts), missing, dupes, bad))
print("RSS growth (peak)         %8.1f MiB" % ((hwm - rss0) / 1024.0))
print("agent CPU                 %8.2f s" % ((cpu1 - cpu0) / float(ticks)))
print("event-queue overflows     %8d" % overflows)
EOF

echo "== the same burst, inotifywait alone"
ip netns exec "$NS" inotifywait -q -m -r -e close_write,moved_to --format '%f' "$WORK/plain" > "$WORK/plain.out" 2>/dev/null &
PIDS+=($!)
sleep 0.5
T0=$(now)
make_files "$WORK/plain" "p"
while [ "$(wc -l < "$WORK/plain.out")" -lt "$FILES" ]; do sleep 0.05; done
T1=$(now)
awk -v a="$T0" -v b="$T1" 'BEGIN {printf "all %s reported after     %8.2f s\n", "'"$FILES"'", b - a}'

echo "== the same burst, inotifywait feeding one curl upload per file"
ip netns exec "$NS" bash -c "inotifywait -q -m -r -e close_write,moved_to --format '%f' '$WORK/curl' 2>/dev/null |
    while read -r f; do curl -s -o /dev/null -F _action=attachFile -F \"_file=@$WORK/curl/\$f\" '$UPLOAD'; echo x; done" \
    > "$WORK/curl.out" &
PIDS+=($!)
sleep 0.5
T0=$(now)
make_files "$WORK/curl" "c"
DEADLINE=$(( $(date +%s) + LIMIT ))
while [ "$(wc -l < "$WORK/curl.out")" -lt "$FILES" ] && [ "$(date +%s)" -lt "$DEADLINE" ]; do sleep 0.1; done
T1=$(now)
awk -v a="$T0" -v b="$T1" -v n="$(wc -l < "$WORK/curl.out")" 'BEGIN {printf "%d uploads done after       %8.2f s\n", n, b - a}'
