# Sourced by the agent benchmarks (receive_bench.sh, relay_bench.sh): a network namespace
# with the loopback fixture server, an agent installation folder in $WORK/inst, and the
# helpers that start and stop a fresh agent and read its figures.
#
#   agent_bench_env NS_PREFIX DEST   (after BUILD is set; the agent's "dest_path" is $WORK/DEST)
# Sets AGENT FIXTURE ROOT NS WORK TICKS FPORT FIXTURE_URL; AGENT_PID once an agent runs.
# With FIXTURE_TMPFS_MIB set the fixture's storage is a tmpfs of that size, so that what the
# disk does for other programs is not timed as the stand-in server's.
# A caller that starts more processes lists their ids in EXTRA_PIDS for the clean-up.

agent_bench_env() {
    AGENT=$(realpath "$BUILD/agent/corvaneas.bin")
    FIXTURE=$(realpath "$BUILD/tests/fixture_server")
    ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    NS=$1-$$
    WORK=$(mktemp -d)
    FIXTURE_PID=
    EXTRA_PIDS=
    TICKS=$(getconf CLK_TCK)
    trap agent_bench_cleanup EXIT

    ip netns add "$NS"
    ip -n "$NS" link set lo up
    mkdir -p "$WORK/inst" "$WORK/storage" "$WORK/$2"
    [ -z "${FIXTURE_TMPFS_MIB:-}" ] || mount -t tmpfs -o "size=${FIXTURE_TMPFS_MIB}m" tmpfs "$WORK/storage"
    sh "$ROOT/scripts/make-cert.sh" "$WORK/inst/ssl" >/dev/null
    echo '{"corvaneas_path": "/opt/corvane-agent", "logPath": "/opt/corvane-agent/log"}' > "$WORK/inst/corvaneas.conf"
    echo "{\"dest_path\": \"$WORK/$2\"}" > "$WORK/inst/server.conf"
    echo '{}' > "$WORK/script.json"
    ip netns exec "$NS" "$FIXTURE" --storage "$WORK/storage" --port-file "$WORK/port" --script "$WORK/script.json" \
        > /dev/null &
    FIXTURE_PID=$!
    for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
    FPORT=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$WORK/port")
    FIXTURE_URL="http://127.0.0.1:$FPORT/upload"
}

stop_agent() {
    if [ -f "$WORK/inst/corvaneas.pid" ]; then
        local pid
        pid=$(cat "$WORK/inst/corvaneas.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        rm -f "$WORK/inst/corvaneas.pid"
    fi
}

agent_bench_cleanup() {
    stop_agent
    local p
    for p in $FIXTURE_PID $EXTRA_PIDS; do kill "$p" 2>/dev/null || true; done
    for p in $(ip netns pids "$NS" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$NS" 2>/dev/null || true
    ! mountpoint -q "$WORK/storage" || umount "$WORK/storage"
    rm -rf "$WORK"
}

# A fresh agent in the namespace, with /opt/corvane-agent bound to $WORK/inst in a mount
# namespace of its own; returns once it answers /info.
start_agent() {
    stop_agent
    ip netns exec "$NS" unshare --mount sh -c "mount --make-rprivate /
        [ -d /opt/corvane-agent ] || { mount -t tmpfs tmpfs /opt; mkdir /opt/corvane-agent; }
        mount --bind '$WORK/inst' /opt/corvane-agent
        exec '$AGENT' start" >/dev/null
    for _ in $(seq 200); do [ -s "$WORK/inst/corvaneas.pid" ] && break; sleep 0.05; done
    AGENT_PID=$(cat "$WORK/inst/corvaneas.pid")
    for _ in $(seq 100); do
        ip netns exec "$NS" curl -s -o /dev/null "http://127.0.0.1:38080/info" && break
        sleep 0.05
    done
}
agent_ticks() { awk '{print $14 + $15}' "/proc/$AGENT_PID/stat"; }
agent_hwm() { awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$AGENT_PID/status"; }
ratio() { python3 -c "print(round($1/$2,2) if $2 else 0)"; }
