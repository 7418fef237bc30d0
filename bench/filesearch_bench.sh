#!/bin/bash
# File-search benchmark: the tray's /fileHandle over its HTTP port against find(1) on
# one tree (FILES files in FOLDERS folders plus some empty folders), warm cache:
#   (a) fileSearch "*.txt;*.doc" (wildcards)    vs find -name '*.txt' -o -name '*.doc'
#       (and vs the same find printing sizes, which examines each match as the tray must)
#   (b) fileSearch "report", case-insensitive    vs find -iname '*report*'
#   (c) searchFileInfo of the tree               vs find -printf '%p %s\n'
# Prints wall and CPU seconds, peak RSS, entry counts and the tray/find wall ratios.
# Nothing is asserted. Runs as root (a private mount namespace for the installation
# folder) and needs Xvfb.
#
#   bench/filesearch_bench.sh [build dir]   (a Release build with tray/corvanest.bin)
# Environment: FILES (100000), FOLDERS (1000), EMPTY (100), RUNS (3, the best is shown).
set -euo pipefail

BUILD=${1:-build-rel}
FILES=${FILES:-100000}
FOLDERS=${FOLDERS:-1000}
EMPTY=${EMPTY:-100}
RUNS=${RUNS:-3}
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
TRAY=$(cd "$BUILD" && pwd)/tray/corvanest.bin
WORK=$(mktemp -d)
XVFB_PID=
TRAY_PID=
cleanup() {
    [ -n "$TRAY_PID" ] && kill "$TRAY_PID" 2>/dev/null && wait "$TRAY_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

T=$WORK/tree
echo "== tree: $FILES files in $FOLDERS folders, $EMPTY empty folders"
python3 - "$T" "$FILES" "$FOLDERS" "$EMPTY" <<'EOF'
import os, sys
root, files, folders, empty = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
kinds = [".txt", ".doc", ".pdf", ".bin", ".jpg"]
for d in range(folders):
    os.makedirs(os.path.join(root, "group%02d" % (d % 20), "folder%04d" % d), exist_ok=True)
for i in range(files):
    d = i % folders
    name = ("Report-%d" if i % 37 == 0 else "file%d") % i + kinds[i % len(kinds)]
    with open(os.path.join(root, "group%02d" % (d % 20), "folder%04d" % d, name), "wb") as f:
        f.write(b"x" * (i % 100))
for e in range(empty):
    os.makedirs(os.path.join(root, "group%02d" % (e % 20), "empty%03d" % e))
EOF

# The tray: a display, its installation folder in a private mount namespace, a port.
read -r DISPLAY_NUMBER < <(
    exec 3>&1
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    echo "$!" > "$WORK/xvfb.pid"
)
XVFB_PID=$(cat "$WORK/xvfb.pid")
mkdir -p "$WORK/opt/ssl" "$WORK/agent" "$WORK/db" "$WORK/log" "$WORK/home"
"$SOURCE/scripts/make-cert.sh" "$WORK/opt/ssl" >/dev/null
echo "{\"corvaneas_path\":\"$WORK/agent\",\"logPath\":\"$WORK/log\"}" > "$WORK/opt/corvaneas.conf"
# The per-start secret the agent would hand its tray: the script acts as the agent.
SECRET=$(openssl rand -hex 32)
CORVANE_LOCAL_SECRET=$SECRET DISPLAY=:$DISPLAY_NUMBER HOME=$WORK/home NO_AT_BRIDGE=1 unshare --mount -- /bin/sh -c \
    "mount --make-rprivate / && mount -t tmpfs tmpfs /opt && mkdir /opt/corvane-agent && \
     mount --bind '$WORK/opt' /opt/corvane-agent && exec '$TRAY' '$WORK/agent' '$WORK/db' \
     http://vek.example/ http://daily.example/ Bench 1 '' false 0f0e0d0c-0000-4000-8000-000000000000" \
    > "$WORK/tray.out" 2>&1 &
TRAY_PID=$!
for _ in $(seq 300); do [ -s "$WORK/agent/trayport" ] && break; sleep 0.1; done
[ -s "$WORK/agent/trayport" ] || { echo "the tray did not start:"; cat "$WORK/tray.out"; exit 1; }
URL="http://127.0.0.1:$(( $(cat "$WORK/agent/trayport") + 1 ))/fileHandle"

TICKS=$(getconf CLK_TCK)
tray_cpu() { awk -v t="$TICKS" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$TRAY_PID/stat"; }
tray_rss() { awk '/VmHWM/ { print int($2 / 1024) }' "/proc/$TRAY_PID/status"; }

# Best of RUNS: sets WALL, CPU, RSS and COUNT.
run_find() {
    local best=
    for _ in $(seq "$RUNS"); do
        /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" > "$WORK/find.out"
        read -r wall user sys rss < "$WORK/time"
        if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $wall < $best else 1)"; then
            best=$wall; CPU=$(python3 -c "print(round($user + $sys, 3))"); RSS=$((rss / 1024))
        fi
    done
    WALL=$best
    COUNT=$(wc -l < "$WORK/find.out")
}
run_tray() {
    local action=$1 param=$2 best= before after wall
    for _ in $(seq "$RUNS"); do
        before=$(tray_cpu)
        wall=$(curl -s -o "$WORK/tray.json" -w '%{time_total}' -H "X-Corvane-Secret: $SECRET" --form-string "_action=$action" --form-string "_param=$param" "$URL")
        after=$(tray_cpu)
        if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $wall < $best else 1)"; then
            best=$wall; CPU=$(python3 -c "print(round($after - $before, 3))")
        fi
    done
    WALL=$best
    RSS=$(tray_rss)
    COUNT=$(python3 -c "import json, sys; print(len(json.load(open(sys.argv[1]))))" "$WORK/tray.json")
}
report() {
    echo "$1 wall_s=$WALL cpu_s=$CPU peak_rss_MiB=$RSS entries=$COUNT"
}
ratio() {
    # (time(1) shows hundredths: a find under 10 ms has no ratio)
    echo "   ratio tray/find wall: $(python3 -c "print(round($1 / $2, 2) if $2 else 'n/a')")"
}

find "$T" > /dev/null  # warm cache

echo "== (a) wildcards *.txt;*.doc"
run_find find "$T" \( -type f -o -type d -empty \) \( -name '*.txt' -o -name '*.doc' \)
report "find            "; FW=$WALL
run_tray fileSearch "{\"uuid\":\"a\",\"action\":\"fileSearch\",\"pattern\":\"*.txt;*.doc\",\"path\":\"$T\"}"
report "tray fileSearch "; ratio "$WALL" "$FW"; TW=$WALL
# The tray answers each entry's size, so it examines every match; find with sizes too:
run_find find "$T" \( -type f -o -type d -empty \) \( -name '*.txt' -o -name '*.doc' \) -printf '%f %s\n'
report "find -printf %s "; ratio "$TW" "$WALL"

echo "== (b) expression report, case-insensitive"
run_find find "$T" \( -type f -o -type d -empty \) -iname '*report*'
report "find            "; FW=$WALL
run_tray fileSearch \
    "{\"uuid\":\"b\",\"action\":\"fileSearch\",\"pattern\":\"report\",\"path\":\"$T\",\"caseInsensitive\":true}"
report "tray fileSearch "; ratio "$WALL" "$FW"

echo "== (c) listing with sizes"
run_find find "$T" -printf '%p %s\n'
report "find            "; FW=$WALL
run_tray searchFileInfo "{\"action\":\"searchFileInfo\",\"filePath\":\"$T\"}"
report "tray searchFileInfo"; ratio "$WALL" "$FW"
echo "(find -printf lists every folder too; searchFileInfo lists files and empty folders)"
