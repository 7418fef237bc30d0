#!/bin/bash
# Relay benchmark: one file moved by engine jobs (15 sessions) straight to and from the
# loopback fixture server, through the agent's /viatransfer (forwarded upload, held upload
# met by a relay download, relayed download), and through nginx as a reverse proxy
# (proxy_request_buffering off). For each agent run (a fresh agent each): MB/s, the agent's
# CPU seconds per GiB, its peak memory (VmHWM) and its error-log bytes per GiB; then the
# ratios, and the forwarding peak memory with a larger file. Every run also prints the
# fixture's CPU seconds per GiB and the idle share of the allowed cores (pin the script with
# taskset: when that share is near 0 the run was bound by CPU). Prints figures only.
#
#   bench/relay_bench.sh [build dir]   (a Release build with tests on: corvaneas.bin,
#                                        fixture_server, bench_relay_bench)
# Environment: SIZE_MIB (1024), BIG_MIB (4096; 0 skips), SESSIONS (15), SLICE (8388608),
# PARTS ("upload held download": the parts to run; held and forwarded runs also run the
# direct upload they are compared with). The fixture stores into a tmpfs.
# Needs root (namespaces) and nginx.
set -euo pipefail

BUILD=${1:-build-rel}
SIZE_MIB=${SIZE_MIB:-1024}
BIG_MIB=${BIG_MIB:-4096}
SESSIONS=${SESSIONS:-15}
SLICE=${SLICE:-8388608}
PARTS=${PARTS:-upload held download}
part() { [[ " $PARTS " == *" $1 "* ]]; }
DRIVER=$(realpath "$BUILD/bench/bench_relay_bench")
VIA=http://127.0.0.1:38080/viatransfer
. "$(dirname "$0")/agent_bench_env.sh"
# The fixture holds the source, a finished upload and one in progress, or the larger file.
FIXTURE_TMPFS_MIB=$(( (SIZE_MIB * 3 > BIG_MIB * 2 ? SIZE_MIB * 3 : BIG_MIB * 2) + 64 ))
agent_bench_env corvrelay held
mkdir -p "$WORK/down" "$WORK/nginx"

cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    client_max_body_size 0;
    server {
        listen 127.0.0.1:18080;
        location / {
            proxy_pass http://127.0.0.1:$FPORT;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_request_buffering off;
            proxy_buffering off;
            proxy_read_timeout 600s;
        }
    }
}
CONF
ip netns exec "$NS" nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" 2>/dev/null &
EXTRA_PIDS=$!
for _ in $(seq 100); do ip netns exec "$NS" curl -s -o /dev/null http://127.0.0.1:18080/ && break; sleep 0.1; done
NGINX_URL="http://127.0.0.1:18080/upload"

error_bytes() { cat "$WORK"/inst/log/CORVANE/*ERROR* 2>/dev/null | wc -c; }
# Idle ticks of the cores this script may run on, and the fixture's CPU ticks: on a few
# cores every process of a run shares them, and the figures show whether a run was bound
# by CPU (the direct run has two busy processes, a relayed one three).
CORES=$(awk '/Cpus_allowed_list/ {print $2}' /proc/self/status)
NCORES=$(python3 -c "import os; print(len(os.sched_getaffinity(0)))")
idle_ticks() {
    python3 - "$CORES" <<'PY'
import sys
cores = set()
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    cores.update(range(int(a), int(b or a) + 1))
print(sum(int(f[4]) + int(f[5]) for f in (l.split() for l in open("/proc/stat"))
          if f[0].startswith("cpu") and f[0][3:].isdigit() and int(f[0][3:]) in cores))
PY
}
fixture_ticks() { awk '{print $14 + $15}' "/proc/$FIXTURE_PID/stat"; }

# run LABEL SIZE ARGS...: one driver job; MBPS set; with AGENTRUN=1 a fresh agent's figures too.
run() {
    local label=$1 size=$2 line before after
    shift 2
    rm -rf "$WORK/storage"/upload "$WORK/down"/* "$WORK/held"/* "$WORK/held"/.corvane-relay
    find "$WORK/storage" -maxdepth 1 -type f ! -name 'src.bin' -delete
    # Each run starts without dirty pages of the input files or the run before.
    sync
    if [ "${AGENTRUN:-0}" = 1 ]; then
        rm -rf "$WORK/inst/log"
        start_agent
        before=$(agent_ticks)
    fi
    local idle0 fix0 idle1 fix1 seconds
    idle0=$(idle_ticks)
    fix0=$(fixture_ticks)
    ip netns exec "$NS" "$DRIVER" "$@" > "$WORK/driver.out" 2>&1 || true
    idle1=$(idle_ticks)
    fix1=$(fixture_ticks)
    grep '^error' "$WORK/driver.out" | head -3 || true
    line=$(tail -1 "$WORK/driver.out")
    MBPS=$(sed -n 's/.*MBps=\([0-9.]*\).*/\1/p' <<< "$line")
    seconds=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<< "$line")
    echo "  $label: $line"
    [ -n "$seconds" ] && echo "    fixture_cpu_s_per_GiB=$(python3 -c "print(round(($fix1-$fix0)/$TICKS/($size/1073741824),2))")" \
        "idle_share_of_${NCORES}_cores=$(python3 -c "print(round(($idle1-$idle0)/$TICKS/$NCORES/$seconds,2))")"
    if [ "${AGENTRUN:-0}" = 1 ]; then
        after=$(agent_ticks)
        AGENT_HWM=$(agent_hwm)
        local gib
        gib=$(python3 -c "print($size/1073741824)")
        echo "    agent: cpu_s_per_GiB=$(python3 -c "print(round(($after-$before)/$TICKS/$gib,2))")" \
             "VmHWM_MiB=$AGENT_HWM error_log_bytes_per_GiB=$(python3 -c "print(int($(error_bytes)/$gib))")"
        stop_agent
    fi
}

echo "== ${SIZE_MIB} MiB of random bytes, $SESSIONS sessions, slices of $SLICE bytes; load: $(cut -d' ' -f1-3 /proc/loadavg)"
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/big.bin"
cp "$WORK/big.bin" "$WORK/storage/src.bin"
SIZE=$(stat -c %s "$WORK/big.bin")
# The first run after the source was made meets memory in another state than the runs after
# it (a virtual machine that hands freed memory back to its host faults it in again): an
# untimed direct upload goes first.
run "warm-up (direct upload)" "$SIZE" upload "$FIXTURE_URL" - "$WORK/big.bin" "$SESSIONS" "$SLICE" > /dev/null

if part upload || part held; then
echo "== upload"
run "direct to the fixture" "$SIZE" upload "$FIXTURE_URL" - "$WORK/big.bin" "$SESSIONS" "$SLICE"
DIRECT=$MBPS
fi
if part upload; then
run "through nginx" "$SIZE" upload "$NGINX_URL" - "$WORK/big.bin" "$SESSIONS" "$SLICE"
NGINX=$MBPS
AGENTRUN=1 run "forwarded by the agent" "$SIZE" upload "$FIXTURE_URL" "$VIA" "$WORK/big.bin" "$SESSIONS" "$SLICE"
FORWARD=$MBPS
HWM1=$AGENT_HWM
cmp -s "$WORK/big.bin" "$WORK/storage/big.bin" && echo "    forwarded file identical" || echo "    forwarded file DIFFERS"
echo "  ratio forwarded/direct: $(ratio "$FORWARD" "$DIRECT")   forwarded/nginx: $(ratio "$FORWARD" "$NGINX")"
fi

if part held; then
echo "== held (upload and relay download at once)"
AGENTRUN=1 run "held by the agent" "$SIZE" held "$VIA" "$WORK/big.bin" "$WORK/down" "$SESSIONS" "$SLICE"
HELD=$MBPS
cmp -s "$WORK/big.bin" "$WORK/down/big.bin" && echo "    held file identical" || echo "    held file DIFFERS"
echo "  ratio held/direct upload: $(ratio "$HELD" "$DIRECT")"
fi

if part download; then
echo "== download"
run "direct from the fixture" "$SIZE" download "http://127.0.0.1:$FPORT/src.bin" - "$WORK/down" "$SIZE" "$SESSIONS" "$SLICE"
DDIRECT=$MBPS
AGENTRUN=1 run "relayed by the agent" "$SIZE" download "http://127.0.0.1:$FPORT/src.bin?_presign=1" "$VIA" \
    "$WORK/down" "$SIZE" "$SESSIONS" "$SLICE"
DRELAY=$MBPS
echo "  ratio relayed/direct: $(ratio "$DRELAY" "$DDIRECT")"
fi

if [ "$BIG_MIB" -gt 0 ] && part upload; then
    echo "== forwarded upload, ${BIG_MIB} MiB (peak memory against ${SIZE_MIB} MiB)"
    rm -f "$WORK/storage/src.bin"
    head -c $((BIG_MIB * 1048576)) /dev/urandom > "$WORK/huge.bin"
    AGENTRUN=1 run "forwarded by the agent" "$(stat -c %s "$WORK/huge.bin")" upload "$FIXTURE_URL" "$VIA" \
        "$WORK/huge.bin" "$SESSIONS" "$SLICE"
    echo "  peak memory ${BIG_MIB} MiB / ${SIZE_MIB} MiB: $(ratio "$AGENT_HWM" "$HWM1")"
fi
