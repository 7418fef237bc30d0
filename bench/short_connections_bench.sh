#!/bin/bash
# The agent's CPU for short connections: one request to /info per connection (HTTP on the
# loopback, ab without keep-alive), beside nginx serving a static answer of the same size
# on the same cores. Prints the CPU seconds per 1,000 connections of each server, from
# /proc/<pid>/stat over each run, and the agent's figure over nginx's (target at most 3 x).
#
#   bench/short_connections_bench.sh [build dir]     (a Release build: agent/corvaneas.bin)
#   bench/short_connections_bench.sh BUILD OTHER...  (the agents of the builds in turns)
# Environment: CONNECTIONS (20000 a run), CONCURRENCY (4 at once), ROUNDS (3; the median
# is printed), SERVER_CPU / CLIENT_CPU (taskset CPU lists for the servers and for ab;
# empty: not pinned). Needs root (network and mount namespaces), ab and nginx.
set -euo pipefail

BUILDS=("${@:-build-rel}")
CONNECTIONS=${CONNECTIONS:-20000}
CONCURRENCY=${CONCURRENCY:-4}
ROUNDS=${ROUNDS:-3}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
TICKS=$(getconf CLK_TCK)
APID=
# shellcheck source=bench/agent_bench_env.sh
. "$ROOT/bench/agent_bench_env.sh"
trap bench_cleanup EXIT

bench_netns corvshort
bench_pins

mkdir -p "$WORK/inst" "$WORK/nginx/root"
sh "$ROOT/scripts/make-cert.sh" "$WORK/inst/ssl" >/dev/null
echo '{"corvaneas_path": "/opt/corvane-agent", "logPath": "/opt/corvane-agent/log"}' > "$WORK/inst/corvaneas.conf"

start_agent() {
    bench_agent_run "$WORK/inst" "$1" "${SRV[@]}"
    for _ in $(seq 200); do "${IN[@]}" curl -sf -o /dev/null http://127.0.0.1:38080/info && break; sleep 0.05; done
    sleep 1
}
stop_agent() { bench_agent_stop; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# nginx with a static body as long as the agent's /info answer body.
start_agent "$(realpath "${BUILDS[0]}/agent/corvaneas.bin")"
INFO_BYTES=$("${IN[@]}" curl -s http://127.0.0.1:38080/info | wc -c)
stop_agent
head -c "$INFO_BYTES" /dev/zero | tr '\0' 'x' > "$WORK/nginx/root/info"
cat > "$WORK/nginx/nginx.conf" <<EOF
user root;
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    server {
        listen 127.0.0.1:39080;
        root $WORK/nginx/root;
        default_type application/json;
    }
}
EOF
bench_nginx "$WORK/nginx" "${SRV[@]}"
sleep 0.5
NPID=$(pgrep -P "$(cat "$WORK/nginx/nginx.pid")" | head -1)

# per_thousand PID URL: CPU seconds of PID per 1,000 connections of one ab run (and the
# failed ones, when any).
per_thousand() {
    local before after out done failed
    before=$(cpu_ticks "$1")
    out=$("${IN[@]}" "${CLI[@]}" ab -q -n "$CONNECTIONS" -c "$CONCURRENCY" "$2" 2>&1)
    after=$(cpu_ticks "$1")
    done=$(awk '/^Complete requests:/ {print $3}' <<<"$out")
    failed=$(awk '/^Non-2xx responses:/ {print $3}' <<<"$out")
    [ -z "$failed" ] || echo "   ($failed non-2xx answers)" >&2
    awk -v t=$((after - before)) -v hz="$TICKS" -v n="${done:-0}" 'BEGIN {printf "%.3f", (n > 0 ? 1000 * t / hz / n : 0)}'
}
median() { python3 -c 'import statistics,sys; print("%.3f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

echo "short connections: $CONNECTIONS a run, $CONCURRENCY at once, $ROUNDS rounds; /info answer body $INFO_BYTES bytes"
declare -A AGENT_RUNS
NGINX_RUNS=
for _ in $(seq "$ROUNDS"); do
    NGINX_RUNS+=" $(per_thousand "$NPID" http://127.0.0.1:39080/info)"
    for b in "${BUILDS[@]}"; do
        start_agent "$(realpath "$b/agent/corvaneas.bin")"
        AGENT_RUNS[$b]+=" $(per_thousand "$APID" http://127.0.0.1:38080/info)"
        stop_agent
    done
done
# shellcheck disable=SC2086
NGINX=$(median $NGINX_RUNS)
printf '%-34s %6s CPU-s per 1,000 connections (runs:%s)\n' "nginx, static of the same size" "$NGINX" "$NGINX_RUNS"
for b in "${BUILDS[@]}"; do
    # shellcheck disable=SC2086
    m=$(median ${AGENT_RUNS[$b]})
    printf '%-34s %6s CPU-s per 1,000 connections = %5s x nginx (target <= 3; runs:%s)\n' "agent /info, $b" "$m" \
        "$(awk -v a="$m" -v n="$NGINX" 'BEGIN {printf "%.2f", (n > 0 ? a / n : 0)}')" "${AGENT_RUNS[$b]}"
done
