#!/bin/bash
# File queries of the agent's /command against find(1) on one generated tree (FILES files
# in FOLDERS folders), warm cache, best of RUNS:
#   (a) fileSearch, a regular expression "^Report-[0-9]+\.txt$"   vs find -regextype posix-extended -regex
#   (b) fileSearch, wildcards "*.txt;*.doc"                         vs find \( -name '*.txt' -o -name '*.doc' \)
#   (c) fileSearch, empty pattern (every file with its size)        vs find -type f -printf '%p %s\n'
#   (d) fileCount                                                   vs find -type f -printf '%p %s\n'
# For the agent: wall time of the request, the daemon's CPU in it, its peak-RSS growth,
# the answer's bytes, and the slowest "version" answer asked every 10 ms meanwhile.
# Prints figures only; nothing is asserted. Needs root (network and mount namespaces).
#
#   bench/command_filesearch_bench.sh [build dir]   (a Release build with agent/corvaneas.bin)
# Environment: FILES (100000), FOLDERS (1000), RUNS (3).
set -euo pipefail

BUILD=${1:-build-rel}
FILES=${FILES:-100000}
FOLDERS=${FOLDERS:-1000}
RUNS=${RUNS:-3}
AGENT=$(realpath "$BUILD/agent/corvaneas.bin")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NS=corvcmdbench-$$
WORK=$(mktemp -d)
TICKS=$(getconf CLK_TCK)

cleanup() {
    if [ -f "$WORK/inst/corvaneas.pid" ]; then kill "$(cat "$WORK/inst/corvaneas.pid")" 2>/dev/null || true; fi
    for p in $(ip netns pids "$NS" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$NS" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

T=$WORK/tree
echo "== tree: $FILES files in $FOLDERS folders"
python3 - "$T" "$FILES" "$FOLDERS" <<'EOF'
import os, sys
root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
kinds = [".txt", ".doc", ".pdf", ".bin", ".jpg"]
for d in range(folders):
    os.makedirs(os.path.join(root, "group%02d" % (d % 20), "folder%04d" % d), exist_ok=True)
for i in range(files):
    d = i % folders
    name = ("Report-%d" if i % 37 == 0 else "file%d") % i + kinds[i % len(kinds)]
    with open(os.path.join(root, "group%02d" % (d % 20), "folder%04d" % d, name), "wb") as f:
        f.write(b"x" * (i % 100))
EOF

ip netns add "$NS"
ip -n "$NS" link set lo up
mkdir -p "$WORK/inst"
sh "$ROOT/scripts/make-cert.sh" "$WORK/inst/ssl" >/dev/null
# The script acts as a management page of this origin: /command serves only listed ones.
ORIGIN=https://manage.bench.example
echo "{\"corvaneas_path\": \"/opt/corvane-agent\", \"logPath\": \"/opt/corvane-agent/log\"," \
     "\"managementOrigins\": [\"$ORIGIN\"]}" > "$WORK/inst/corvaneas.conf"
echo '{"uniqueId": "bench-device"}' > "$WORK/inst/host.conf"
ip netns exec "$NS" unshare --mount sh -c "mount --make-rprivate /
    [ -d /opt/corvane-agent ] || { mount -t tmpfs tmpfs /opt; mkdir /opt/corvane-agent; }
    mount --bind '$WORK/inst' /opt/corvane-agent
    exec '$AGENT' start" >/dev/null
for _ in $(seq 200); do [ -s "$WORK/inst/corvaneas.pid" ] && break; sleep 0.05; done
PID=$(cat "$WORK/inst/corvaneas.pid")
for _ in $(seq 200); do
    ip netns exec "$NS" curl -s -o /dev/null http://127.0.0.1:38080/info && break
    sleep 0.05
done

in_ns() { ip netns exec "$NS" "$@"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
hwm_kib() { awk '/VmHWM/ {print $2}' "/proc/$PID/status"; }
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$PID/status"; }
reset_hwm() { echo 5 > "/proc/$PID/clear_refs"; }

# Asks "version" every 10 ms until the stop file appears; prints the slowest answer (ms).
version_probe() {
    local worst=0 t
    while [ ! -e "$WORK/stop" ]; do
        t=$(in_ns curl -s -o /dev/null -w '%{time_total}' -H "Origin: $ORIGIN" -F _action=version \
            http://127.0.0.1:38080/command)
        worst=$(awk -v a="$worst" -v b="$t" 'BEGIN {print (b * 1000 > a ? b * 1000 : a)}')
        sleep 0.01
    done
    echo "$worst"
}

# agent NAME ACTION PARAM: best of RUNS; sets A_WALL A_CPU A_RSS A_BYTES A_VERSION.
agent() {
    local name=$1 action=$2 param=$3 best=
    for _ in $(seq "$RUNS"); do
        rm -f "$WORK/stop"
        reset_hwm
        local rss0 cpu0 cpu1 wall bytes hwm
        rss0=$(rss_kib)
        version_probe > "$WORK/version" &
        local probe=$!
        cpu0=$(cpu_ticks)
        wall=$(in_ns curl -s -o "$WORK/answer" -w '%{time_total}' -H "Origin: $ORIGIN" --form-string "_action=$action" --form-string "_param=$param" \
            http://127.0.0.1:38080/command)
        cpu1=$(cpu_ticks)
        touch "$WORK/stop"
        wait "$probe"
        hwm=$(hwm_kib)
        bytes=$(stat -c %s "$WORK/answer")
        if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN {exit !(a < b)}'; then
            best=$wall
            A_WALL=$wall
            A_CPU=$(awk -v t=$((cpu1 - cpu0)) -v hz="$TICKS" 'BEGIN {printf "%.3f", t / hz}')
            A_RSS=$(awk -v a="$hwm" -v b="$rss0" 'BEGIN {printf "%.1f", (a - b) / 1024}')
            A_BYTES=$bytes
            A_VERSION=$(cat "$WORK/version")
        fi
    done
    printf '%-34s wall %7.3f s  CPU %7.3f s  RSS +%7.1f MiB  answer %9d B  version max %6.1f ms\n' \
        "agent $name" "$A_WALL" "$A_CPU" "$A_RSS" "$A_BYTES" "$A_VERSION"
}

# find_run NAME ARGS...: best of RUNS; sets F_WALL.
find_run() {
    local name=$1 best=
    shift
    for _ in $(seq "$RUNS"); do
        /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" > "$WORK/find.out"
        read -r wall user sys rss < "$WORK/time"
        if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN {exit !(a < b)}'; then
            best=$wall
            F_WALL=$wall
            F_CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.3f", u + s}')
            F_RSS=$(awk -v r="$rss" 'BEGIN {printf "%.1f", r / 1024}')
            F_BYTES=$(stat -c %s "$WORK/find.out")
            F_LINES=$(wc -l < "$WORK/find.out")
        fi
    done
    printf '%-34s wall %7.3f s  CPU %7.3f s  RSS  %7.1f MiB  output %9d B  (%d lines)\n' \
        "$name" "$F_WALL" "$F_CPU" "$F_RSS" "$F_BYTES" "$F_LINES"
}

ratio() { awk -v a="$A_WALL" -v f="$F_WALL" -v n="$1" 'BEGIN {printf "  ratio agent/find wall %.2f (target <= %s)\n", a / f, n}'; }

# Warm the cache.
find "$T" -type f -printf '%p %s\n' > /dev/null

echo "== (a) regular expression"
agent "fileSearch regex" fileSearch "{\"uuid\":\"a\",\"action\":\"fileSearch\",\"pattern\":\"^Report-[0-9]+\\\\.txt\$\",\"path\":\"$T\"}"
echo "  elements $(grep -o '"name"' "$WORK/answer" | wc -l)"
find_run "find -regex" find "$T" -regextype posix-extended -regex '.*/Report-[0-9]+\.txt'
ratio 2

echo "== (b) wildcards"
agent "fileSearch *.txt;*.doc" fileSearch "{\"uuid\":\"b\",\"action\":\"fileSearch\",\"pattern\":\"*.txt;*.doc\",\"path\":\"$T\"}"
echo "  elements $(grep -o '"name"' "$WORK/answer" | wc -l)"
find_run "find -name *.txt -o -name *.doc" find "$T" -type f \( -name '*.txt' -o -name '*.doc' \) -printf '%p %s\n'
ratio 2

echo "== (c) every file with its size"
agent "fileSearch (empty pattern)" fileSearch "{\"uuid\":\"c\",\"action\":\"fileSearch\",\"pattern\":\"\",\"path\":\"$T\"}"
echo "  elements $(grep -o '"name"' "$WORK/answer" | wc -l)"
find_run "find -type f -printf" find "$T" -type f -printf '%p %s\n'
ratio 2

echo "== (d) file count"
agent "fileCount" fileCount "{\"action\":\"fileCount\",\"path\":\"$T\"}"
echo "  count $(cat "$WORK/answer")"
find_run "find -type f -printf" find "$T" -type f -printf '%p %s\n'
ratio 1.5
