#!/bin/bash
# Idle CPU of the agent daemon against the dispatch fixture, from /proc/<pid>/stat over a
# window (60 s): unregistered, then registered with polls answered 200 and empty at
# syncCommandDelay 200 and 1000; then the CPU of one RSA key made by CreateRSAKey and by
# OpenSSL in-process, and the agent's CPU per poll cycle next to them. Prints figures only.
#
#   bench/agent_idle_bench.sh [build dir]   (a Release build with tests on: corvaneas.bin,
#                                            dispatch_fixture, bench_agent_key_bench)
# Environment: SECONDS_PER_RUN (60), KEYS (40). Needs root (network and mount namespaces).
set -euo pipefail

BUILD=${1:-build-rel}
WINDOW=${SECONDS_PER_RUN:-60}
KEYS=${KEYS:-40}
AGENT=$(realpath "$BUILD/agent/corvaneas.bin")
FIXTURE=$(realpath "$BUILD/tests/dispatch_fixture")
KEYBENCH=$(realpath "$BUILD/bench/bench_agent_key_bench")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
PIDS=()
APID=
TICKS=$(getconf CLK_TCK)
declare -A PER_CYCLE
# shellcheck source=bench/agent_bench_env.sh
. "$ROOT/bench/agent_bench_env.sh"
trap bench_cleanup EXIT

bench_netns corvbench
ip -n "$NS" link add corv0 address 02:C0:4A:00:00:01 type dummy 2>/dev/null ||
    { ip -n "$NS" link add corv0 address 02:C0:4A:00:00:01 type veth peer name corv0p; ip -n "$NS" link set corv0p up; }
ip -n "$NS" addr add 10.77.0.2/24 dev corv0
ip -n "$NS" link set corv0 up

mkdir -p "$WORK/inst"
sh "$ROOT/scripts/make-cert.sh" "$WORK/inst/ssl" >/dev/null
echo '{"corvaneas_path": "/opt/corvane-agent", "logPath": "/opt/corvane-agent/log"}' > "$WORK/inst/corvaneas.conf"
echo '{}' > "$WORK/script.json"
ip netns exec "$NS" "$FIXTURE" --address 127.0.0.2 --port-file "$WORK/port" --log "$WORK/requests.log" \
    --script "$WORK/script.json" &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
PORT=$(sed 's/[^0-9]//g' "$WORK/port")

# Starts the agent in the namespaces; its pid is APID.
start_agent() {
    bench_agent_run "$WORK/inst" "$AGENT"
    sleep 2
}
stop_agent() { bench_agent_stop; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# measure NAME: CPU share of the agent over the window, and poll cycles in it.
measure() {
    local pid=$APID before after polls0 polls1
    polls0=$(grep -c '"path":"/poll"' "$WORK/requests.log" 2>/dev/null || true)
    before=$(cpu_ticks "$pid")
    sleep "$WINDOW"
    after=$(cpu_ticks "$pid")
    polls1=$(grep -c '"path":"/poll"' "$WORK/requests.log" 2>/dev/null || true)
    CPU_S=$(awk -v t=$((after - before)) -v hz="$TICKS" 'BEGIN {printf "%.3f", t / hz}')
    CYCLES=$((polls1 - polls0))
    awk -v name="$1" -v cpu="$CPU_S" -v w="$WINDOW" -v c="$CYCLES" 'BEGIN {
        printf "%-34s CPU %7.3f s in %d s = %6.2f %% of a core", name, cpu, w, 100 * cpu / w;
        if (c > 0) printf ", %d cycles, %.1f ms CPU/cycle", c, 1000 * cpu / c;
        printf "\n" }'
}

echo "== agent idle CPU, ${WINDOW} s per run"
start_agent
measure "unregistered"
stop_agent

for delay in 200 1000; do
    printf '{"host": "http://127.0.0.2:%s", "uniqueId": "bench-device", "syncCommandUrl": "http://127.0.0.2:%s/poll", "syncCommandDelay": %s}' \
        "$PORT" "$PORT" "$delay" > "$WORK/inst/host.conf"
    start_agent
    measure "registered, syncCommandDelay $delay"
    PER_CYCLE[$delay]=$(awk -v cpu="$CPU_S" -v c="$CYCLES" 'BEGIN {printf "%.1f", (c > 0 ? 1000 * cpu / c : 0)}')
    stop_agent
done

echo "== one RSA-2048 key pair, in-process"
KEYLINE=$("$KEYBENCH" "$KEYS")
echo "$KEYLINE"
CPP=$(echo "$KEYLINE" | sed -E 's/.*CreateRSAKey ([0-9.]+) ms.*/\1/')
OSSL=$(echo "$KEYLINE" | sed -E 's/.*keygen ([0-9.]+) ms.*/\1/')
for delay in 200 1000; do
    awk -v d="$delay" -v p="${PER_CYCLE[$delay]}" -v c="$CPP" -v o="$OSSL" 'BEGIN {
        printf "delay %4d: %.1f ms CPU/cycle = %.2f x CreateRSAKey, %.2f x OpenSSL key\n", d, p, p / c, p / o }'
done
