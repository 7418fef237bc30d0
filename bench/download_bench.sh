#!/bin/bash
# Download benchmark: the same file fetched from one nginx on 127.0.0.1 by this engine
# (SESSIONS sessions, SLICE-byte ranged slices), by aria2c -x16 -s16 -k2M and by curl,
# uncapped and then with nginx's limit_rate per connection. Every result is compared
# with the source (cmp). Prints wall seconds, CPU seconds per GiB and peak RSS of each
# tool (from /usr/bin/time), the ratios and whether each target is met (uncapped: wall and
# CPU per GiB at most aria2c's, CPU per GiB at most curl's single stream). Given a second
# build folder, that build's engine ("other") runs beside this one's in the same turns,
# uncapped and capped, and the two are printed side by side, with the system calls of one
# uncapped run of each (strace -f -c) when strace is there.
#
#   bench/download_bench.sh [build dir] [other build dir]   (Release builds with bench_download_bench)
# Environment: SIZE_MIB (1024), BIG_MIB (4096; 0 skips the memory-flatness run),
#   SESSIONS (15), SLICE (2097152), RATE (20m, nginx limit_rate), REPEAT (3, uncapped
#   runs per tool; the fastest counts), SMALL_LIMIT (33554432, a tight write-buffer limit
#   for one extra engine run; 0 skips it), WORKERS (4, nginx worker processes),
#   CAP_SLICE (the file's size over SESSIONS, rounded up to whole MiB: slices of a second
#   capped engine run, one per session, long enough for the cap to bind), SERVER_CPU and
#   CLIENT_CPU (taskset CPU lists for nginx and for the driver and the tools; empty: not
#   pinned).
set -euo pipefail

BUILD=${1:-build-bench}
SIZE_MIB=${SIZE_MIB:-1024}
BIG_MIB=${BIG_MIB:-4096}
SESSIONS=${SESSIONS:-15}
SLICE=${SLICE:-2097152}
RATE=${RATE:-20m}
REPEAT=${REPEAT:-3}
SMALL_LIMIT=${SMALL_LIMIT:-33554432}
WORKERS=${WORKERS:-4}
CAP_SLICE=${CAP_SLICE:-$(((SIZE_MIB + SESSIONS - 1) / SESSIONS * 1048576))}
DEFAULT_LIMIT=209715200   # the engine's default write-buffer limit
DRIVER=$(readlink -f "$BUILD/bench/bench_download_bench")
OTHER=${2:-}
OTHER_DRIVER=
if [ -n "$OTHER" ]; then
    OTHER_DRIVER=$(readlink -f "$OTHER/bench/bench_download_bench")
    [ -x "$OTHER_DRIVER" ] || { echo "no driver at $OTHER_DRIVER" >&2; exit 2; }
fi
NGINX=/usr/sbin/nginx
ARIA2=/usr/bin/aria2c
[ -x "$DRIVER" ] || { echo "no driver at $DRIVER" >&2; exit 2; }
WORK=$(mktemp -d /tmp/dlbench.XXXXXX)
NGINX_PID=
SRV=(); [ -n "${SERVER_CPU:-}" ] && SRV=(taskset -c "$SERVER_CPU")
CLI=(); [ -n "${CLIENT_CPU:-}" ] && CLI=(taskset -c "$CLIENT_CPU")
stop_nginx() {
    if [ -n "$NGINX_PID" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=
    fi
}
cleanup() {
    stop_nginx
    rm -rf "$WORK"
}
trap cleanup EXIT

calc() { python3 -c "print($1)"; }

# Starts nginx on a free 127.0.0.1 port serving $WORK/www; $1 is an extra http-level line.
start_nginx() {
    PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    local conf=$WORK/nginx.conf user=
    [ "$(id -u)" = 0 ] && user="user root;"
    mkdir -p "$WORK/nginx/tmp"
    cat > "$conf" <<EOF
$user
daemon off;
worker_processes $WORKERS;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $WORK/nginx/tmp/body;
    proxy_temp_path $WORK/nginx/tmp/proxy;
    fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
    uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
    scgi_temp_path $WORK/nginx/tmp/scgi;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    $1
    server {
        listen 127.0.0.1:$PORT;
        root $WORK/www;
    }
}
EOF
    "${SRV[@]}" "$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/error.log" -c "$conf" &
    NGINX_PID=$!
    for _ in $(seq 100); do
        curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$PORT/small.bin" && return 0
        sleep 0.1
    done
    echo "nginx did not start:" >&2
    cat "$WORK/nginx/error.log" >&2
    exit 2
}

# run NAME SOURCE_FILE OUT_NAME COMMAND...: runs the command under /usr/bin/time, compares
# $WORK/out/OUT_NAME with the source, prints one line and sets SECS CPU_GIB RSS_MIB MBPS.
run() {
    local name=$1 src=$2 out=$3
    shift 3
    rm -rf "$WORK/out"
    mkdir -p "$WORK/out"
    sync
    if ! "${CLI[@]}" /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" > "$WORK/run.log" 2>&1; then
        echo "$name FAILED:"
        cat "$WORK/run.log"
        exit 1
    fi
    local size user sys rss same=identical
    size=$(stat -c %s "$src")
    cmp -s "$src" "$WORK/out/$out" || same=DIFFERENT
    read -r SECS user sys rss < "$WORK/time"
    CPU_GIB=$(calc "round(($user+$sys)/($size/1073741824), 2)")
    RSS_MIB=$(calc "round($rss/1024, 1)")
    MBPS=$(calc "round($size/1048576/max($SECS, 0.01), 1)")
    printf "  %-7s seconds=%-7s MBps=%-7s cpu_s_per_GiB=%-6s peak_rss_MiB=%-7s %s\n" \
        "$name" "$SECS" "$MBPS" "$CPU_GIB" "$RSS_MIB" "$same"
    if [ "$name" = engine ] || [ "$name" = other ]; then sed 's/^/          driver: /' "$WORK/run.log"; fi
    rm -rf "$WORK/out"
    [ "$same" = identical ] || { echo "$name: result differs from the source" >&2; exit 1; }
}

engine() { run engine "$1" "$(basename "$1")" "$DRIVER" "$URL/$(basename "$1")" "$WORK/out" "$SESSIONS" "${3:-$SLICE}" "${2:-0}"; }
other() { run other "$1" "$(basename "$1")" "$OTHER_DRIVER" "$URL/$(basename "$1")" "$WORK/out" "$SESSIONS" "${3:-$SLICE}" "${2:-0}"; }
aria2() {
    run aria2 "$1" aria2 "$ARIA2" -q -x16 -s16 -k2M --allow-overwrite=true --auto-file-renaming=false \
        --summary-interval=0 -d "$WORK/out" -o aria2 "$URL/$(basename "$1")"
}
# SESSIONS curls at once, each one range of CAP_SLICE bytes: what the server allows that
# many connections. Sets SECS and MBPS.
curl_ranges() {
    local size i start end
    size=$(stat -c %s "$1")
    rm -rf "$WORK/out"
    mkdir -p "$WORK/out"
    "${CLI[@]}" /usr/bin/time -f "%e" -o "$WORK/time" bash -c '
        for ((i = 0; i * $1 < $2; i++)); do
            start=$((i * $1)); end=$((start + $1 - 1))
            curl -sf -o "$3/part.$(printf %05d $i)" -r "$start-$end" "$4" &
        done
        wait' _ "$CAP_SLICE" "$size" "$WORK/out" "$URL/$(basename "$1")"
    SECS=$(cat "$WORK/time")
    MBPS=$(calc "round($size/1048576/max($SECS, 0.01), 1)")
    [ "$(cat "$WORK/out"/part.* | cmp -s - "$1" && echo same)" = same ] || { echo "curl ranges differ" >&2; exit 1; }
    printf "  %-7s seconds=%-7s MBps=%-7s (%s parallel ranges of %s bytes)\n" curl "$SECS" "$MBPS" \
        "$(ls "$WORK/out" | wc -l)" "$CAP_SLICE"
    rm -rf "$WORK/out"
}
curl_get() { run curl "$1" curl curl -sf -o "$WORK/out/curl" "$URL/$(basename "$1")"; }

# best FILE TOOL...: REPEAT rounds, each running every tool once in turn (so that a slow
# phase of the machine falls on all of them alike). Per tool the fastest run sets
# B_SECS, B_CPU, B_RSS and B_MBPS[tool]; B_MAXRSS[tool] is the largest RSS of its runs.
declare -A B_SECS B_CPU B_RSS B_MBPS B_MAXRSS
best() {
    local file=$1 tool i
    shift
    for tool in "$@"; do B_SECS[$tool]=; B_MAXRSS[$tool]=0; done
    for i in $(seq "$REPEAT"); do
        for tool in "$@"; do
            "$tool" "$file"
            B_MAXRSS[$tool]=$(calc "max(${B_MAXRSS[$tool]}, $RSS_MIB)")
            if [ -z "${B_SECS[$tool]}" ] || python3 -c "import sys; sys.exit(0 if $SECS < ${B_SECS[$tool]} else 1)"; then
                B_SECS[$tool]=$SECS; B_CPU[$tool]=$CPU_GIB; B_RSS[$tool]=$RSS_MIB; B_MBPS[$tool]=$MBPS
            fi
        done
    done
}

verdict() { python3 -c "import sys; print('met' if ($1) else 'NOT met')"; }

mkdir -p "$WORK/www"
head -c 4096 /dev/urandom > "$WORK/www/small.bin"
echo "== files: ${SIZE_MIB} MiB (and ${BIG_MIB} MiB) of random bytes in $WORK"
if [ "$BIG_MIB" -gt 0 ]; then
    head -c $((BIG_MIB * 1048576)) /dev/urandom > "$WORK/www/big.bin"
    head -c $((SIZE_MIB * 1048576)) "$WORK/www/big.bin" > "$WORK/www/file.bin"
else
    head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/www/file.bin"
fi
FILE=$WORK/www/file.bin
echo "engine: $SESSIONS sessions, $SLICE-byte slices; aria2c -x16 -s16 -k2M; curl one GET"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

echo "== uncapped (best of $REPEAT runs per tool, the tools taking turns)"
start_nginx ""
URL="http://127.0.0.1:$PORT"
cat "$FILE" > /dev/null   # into the page cache
best "$FILE" engine ${OTHER:+other} aria2 curl_get
E_SECS=${B_SECS[engine]}; E_CPU=${B_CPU[engine]}; E_RSS=${B_RSS[engine]}; E_MAXRSS=${B_MAXRSS[engine]}
A_SECS=${B_SECS[aria2]}; A_CPU=${B_CPU[aria2]}; A_RSS=${B_RSS[aria2]}
C_SECS=${B_SECS[curl_get]}; C_CPU=${B_CPU[curl_get]}; C_RSS=${B_RSS[curl_get]}
echo "  fastest: engine ${E_SECS}s ${E_CPU} cpu-s/GiB ${E_RSS} MiB | aria2 ${A_SECS}s ${A_CPU} cpu-s/GiB ${A_RSS} MiB | curl ${C_SECS}s ${C_CPU} cpu-s/GiB ${C_RSS} MiB"
echo "  ratios: wall engine/aria2=$(calc "round($E_SECS/$A_SECS, 2)") engine/curl=$(calc "round($E_SECS/$C_SECS, 2)")" \
     " cpu engine/aria2=$(calc "round($E_CPU/max($A_CPU, 0.01), 2)") engine/curl=$(calc "round($E_CPU/max($C_CPU, 0.01), 2)")" \
     " rss engine/aria2=$(calc "round($E_RSS/$A_RSS, 2)")"
T_WALL=$(verdict "$E_SECS <= $A_SECS")
T_CPU=$(verdict "$E_CPU <= $A_CPU")
echo "  target wall(engine) <= wall(aria2): $T_WALL"
echo "  target cpu/GiB(engine) <= cpu/GiB(aria2): $T_CPU"
T_CPU_CURL=$(verdict "$E_CPU <= $C_CPU")
echo "  target cpu/GiB(engine) <= cpu/GiB(curl, one stream): $T_CPU_CURL"
if [ -n "$OTHER" ]; then
    O_SECS=${B_SECS[other]}; O_CPU=${B_CPU[other]}; O_RSS=${B_RSS[other]}
    echo "  side by side (fastest of $REPEAT): this build ${E_SECS}s ${E_CPU} cpu-s/GiB" \
         "$(calc "round($E_CPU/max($C_CPU, 0.01), 2)") x curl ${E_RSS} MiB | other build ${O_SECS}s ${O_CPU} cpu-s/GiB" \
         "$(calc "round($O_CPU/max($C_CPU, 0.01), 2)") x curl ${O_RSS} MiB | this/other wall=$(calc "round($E_SECS/$O_SECS, 2)")" \
         "cpu=$(calc "round($E_CPU/max($O_CPU, 0.01), 2)")"
    if [ -x /usr/bin/strace ]; then
        # syscalls DRIVER: one uncapped run under strace; prints the calls per GiB by name.
        syscalls() {
            rm -rf "$WORK/out"; mkdir -p "$WORK/out"
            "${CLI[@]}" /usr/bin/strace -f -c -o "$WORK/strace" "$1" "$URL/file.bin" "$WORK/out" "$SESSIONS" "$SLICE" 0 \
                > /dev/null 2>&1
            rm -rf "$WORK/out"
            python3 - "$WORK/strace" "$(stat -c %s "$FILE")" <<'PY'
import sys
gib = int(sys.argv[2]) / 1073741824
calls = {}
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
        calls[f[-1]] = int(f[3])
total = sum(calls.values())
top = sorted(calls.items(), key=lambda kv: -kv[1])[:8]
print("total=%d per GiB:" % round(total / gib), " ".join("%s=%d" % (k, round(v / gib)) for k, v in top))
PY
        }
        echo "  system calls per GiB (strace -f -c, one uncapped run each):"
        echo "    this build:  $(syscalls "$DRIVER")"
        echo "    other build: $(syscalls "$OTHER_DRIVER")"
    fi
fi

echo "== memory: write-buffer limit $DEFAULT_LIMIT bytes"
BOUND=$(calc "round($DEFAULT_LIMIT/1048576 + $SESSIONS*$SLICE/1048576 + 64, 1)")
if [ "$BIG_MIB" -gt 0 ]; then
    engine "$WORK/www/big.bin"; BIG_RSS=$RSS_MIB
    T_FLAT=$(verdict "$BIG_RSS <= $E_MAXRSS * 1.1 + 16")
    echo "  peak RSS ${SIZE_MIB} MiB file: up to $E_MAXRSS MiB over $REPEAT runs, ${BIG_MIB} MiB file: $BIG_RSS MiB;" \
         "flat (<= 1.1x + 16 MiB): $T_FLAT"
else
    BIG_RSS=$E_MAXRSS
    T_FLAT=skipped
fi
T_MEM=$(verdict "max($E_MAXRSS, $BIG_RSS) <= $BOUND")
echo "  bound: limit + sessions x slice + 64 MiB = $BOUND MiB: $T_MEM"
if [ "$SMALL_LIMIT" -gt 0 ]; then
    engine "$FILE" "$SMALL_LIMIT"
    SMALL_BOUND=$(calc "round($SMALL_LIMIT/1048576 + $SESSIONS*$SLICE/1048576 + 64, 1)")
    T_SMALL=$(verdict "$RSS_MIB <= $SMALL_BOUND")
    echo "  with limit $SMALL_LIMIT bytes: peak RSS $RSS_MIB MiB, bound $SMALL_BOUND MiB: $T_SMALL"
fi
stop_nginx

echo "== nginx limit_rate $RATE per connection"
# nginx applies limit_rate per request and lets a request send one second's worth at
# once, so requests shorter than RATE bytes (the engine's 2 MiB slices) are not slowed at
# all; the run with one slice per session is throttled after its first second.
start_nginx "limit_rate $RATE;"
URL="http://127.0.0.1:$PORT"
RATE_MIB=$(calc "float('$RATE'.lower().rstrip('m'))")
engine "$FILE"; CE=$MBPS; CE_SECS=$SECS
if [ -n "$OTHER" ]; then other "$FILE"; CO=$MBPS; fi
engine "$FILE" 0 "$CAP_SLICE"; CE_BIG=$MBPS
curl_ranges "$FILE"; CR=$MBPS
aria2 "$FILE";  CA=$MBPS; CA_SECS=$SECS
curl_get "$FILE"; CC=$MBPS
stop_nginx
IDEAL_E=$(calc "$SESSIONS*$RATE_MIB")
IDEAL_A=$(calc "16*$RATE_MIB")
echo "  of ideal: engine $(calc "round(100*$CE/$IDEAL_E)")% (ideal $IDEAL_E MiB/s)," \
     "aria2 $(calc "round(100*$CA/$IDEAL_A)")% (ideal $IDEAL_A MiB/s), curl $(calc "round(100*$CC/$RATE_MIB)")% (ideal $RATE_MIB MiB/s)"
echo "  engine with $CAP_SLICE-byte slices (one per session):" \
     "$(calc "round(100*$CE_BIG/$IDEAL_E, 1)")% of ideal, $(calc "round(100*$CE_BIG/$CR, 1)")% of the same ranges by parallel curls"
echo "  ratios: wall engine/aria2=$(calc "round($CE_SECS/$CA_SECS, 2)")"
[ -n "$OTHER" ] && echo "  side by side: this build $(calc "round(100*$CE/$IDEAL_E)")%, other build $(calc "round(100*$CO/$IDEAL_E)")% of ideal"
T_CAP=$(verdict "$CE >= 0.9*$IDEAL_E")
echo "  target engine >= 90% of ideal ($SLICE-byte slices): $T_CAP;" \
     "one slice per session: $(verdict "$CE_BIG >= 0.9*$IDEAL_E")"

echo "== targets: wall $T_WALL, cpu $T_CPU, cpu against curl $T_CPU_CURL, capped $T_CAP, memory bound $T_MEM, flat in size $T_FLAT"
