# Sourced by the agent benchmarks (receive_bench.sh, relay_bench.sh, ...): a network namespace
# with the loopback fixture server, an agent installation folder in $WORK/inst, and the
# helpers that start and stop a fresh agent and read its figures.
#
#   agent_bench_env NS_PREFIX DEST   (after BUILD is set; the agent's "dest_path" is $WORK/DEST)
# Sets AGENT FIXTURE ROOT NS WORK TICKS FPORT FIXTURE_URL; AGENT_PID once an agent runs.
# With FIXTURE_TMPFS_MIB set the fixture's storage is a tmpfs of that size, so that what the
# disk does for other programs is not timed as the stand-in server's.
# A caller that starts more processes lists their ids in EXTRA_PIDS for the clean-up.
#
# Blocks for benchmarks that lay out their own work folder WORK (set before them):
#   bench_netns PREFIX            the network namespace NS (PREFIX-$$), its loopback up; IN=(ip netns exec NS)
#   bench_pins                    SRV / CLI: taskset prefixes for SERVER_CPU / CLIENT_CPU (empty: not pinned)
#   bench_page_inst INST ORIGIN   an installation folder for page jobs (see below)
#   bench_agent_run INST BIN [PREFIX...]   an agent in NS; sets APID
#   bench_agent_stop              stops APID and the stand-in trays in NS
#   bench_fixture BIN SCRIPT [PREFIX...]   the fixture server in NS; sets FIXTURE_PID FIXTURE_PORT
#   bench_nginx DIR [PREFIX...]   nginx in NS with DIR/nginx.conf
#   bench_cleanup                 ends all of the above (for trap ... EXIT); the caller's own
#                                 processes are listed in the array PIDS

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

    bench_netns "$1"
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
    bench_agent_run "$WORK/inst" "$AGENT"
    AGENT_PID=$APID
    for _ in $(seq 100); do
        ip netns exec "$NS" curl -s -o /dev/null "http://127.0.0.1:38080/info" && break
        sleep 0.05
    done
}
agent_ticks() { awk '{print $14 + $15}' "/proc/$AGENT_PID/stat"; }
agent_hwm() { awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$AGENT_PID/status"; }
ratio() { python3 -c "print(round($1/$2,2) if $2 else 0)"; }

bench_netns() {
    NS=$1-$$
    ip netns add "$NS"
    ip -n "$NS" link set lo up
    IN=(ip netns exec "$NS")
}

bench_pins() {
    SRV=()
    CLI=()
    [ -z "${SERVER_CPU:-}" ] || SRV=(taskset -c "$SERVER_CPU")
    [ -z "${CLIENT_CPU:-}" ] || CLI=(taskset -c "$CLIENT_CPU")
}

# bench_page_inst INST ORIGIN: INST with a certificate, TLS on port 38443, ORIGIN as the one
# page origin, and settings for a stand-in tray that lives for ten hours and has no rules
# (the caller copies the stand-in in as corvanest.bin). Sets CRT and KEY.
bench_page_inst() {
    mkdir -p "$1"
    sh "$(dirname "${BASH_SOURCE[0]}")/../scripts/make-cert.sh" "$1/ssl" >/dev/null
    CRT=$1/ssl/server.crt
    KEY=$1/ssl/server.key
    echo "{\"corvaneas_path\": \"/opt/corvane-agent\", \"logPath\": \"/opt/corvane-agent/log\"," \
         "\"pageOrigins\": [\"$2\"]}" > "$1/corvaneas.conf"
    echo '{"ssl_port": "38443"}' > "$1/server.conf"
    echo '{"lifetime_ms": 36000000}' > "$1/standin.json"
    echo '{"rules": []}' > "$1/standin-script.json"
}

# bench_agent_run INST BIN [PREFIX...]: BIN start in NS (under PREFIX, such as a taskset),
# with /opt/corvane-agent bound to INST in a mount namespace of its own; waits for its pid
# file and sets APID.
bench_agent_run() {
    local inst=$1 bin=$2
    shift 2
    rm -f "$inst/corvaneas.pid" "$inst/trayport"
    ip netns exec "$NS" "$@" unshare --mount sh -c "mount --make-rprivate /
        [ -d /opt/corvane-agent ] || { mount -t tmpfs tmpfs /opt; mkdir /opt/corvane-agent; }
        mount --bind '$inst' /opt/corvane-agent
        exec '$bin' start" >/dev/null
    for _ in $(seq 200); do [ -s "$inst/corvaneas.pid" ] && break; sleep 0.05; done
    APID=$(cat "$inst/corvaneas.pid")
}

# bench_agent_stop: stops APID, waits for its end, and stops the stand-in trays in NS.
bench_agent_stop() {
    [ -n "${APID:-}" ] || return 0
    local p
    kill "$APID" 2>/dev/null || true
    for _ in $(seq 400); do kill -0 "$APID" 2>/dev/null || break; sleep 0.05; done
    for p in $(ip netns pids "$NS" 2>/dev/null); do
        [ "$(cat "/proc/$p/comm" 2>/dev/null)" != corvanest.bin ] || kill "$p" 2>/dev/null || true
    done
    APID=
}

# bench_fixture BIN SCRIPT [PREFIX...]: the fixture server BIN in NS (under PREFIX), storing
# into WORK/storage and playing the script text SCRIPT; sets FIXTURE_PID (also added to
# PIDS) and FIXTURE_PORT (its HTTP port).
bench_fixture() {
    local bin=$1
    echo "$2" > "$WORK/fixture-script.json"
    shift 2
    rm -f "$WORK/fixture-port"
    ip netns exec "$NS" "$@" "$bin" --storage "$WORK/storage" --port-file "$WORK/fixture-port" \
        --script "$WORK/fixture-script.json" >/dev/null 2>&1 &
    FIXTURE_PID=$!
    PIDS+=("$FIXTURE_PID")
    for _ in $(seq 200); do [ -s "$WORK/fixture-port" ] && break; sleep 0.05; done
    FIXTURE_PORT=$(sed 's/.*"http":\([0-9]*\).*/\1/' "$WORK/fixture-port")
}

# bench_nginx DIR [PREFIX...]: nginx in NS (under PREFIX) with DIR/nginx.conf, which names
# DIR/nginx.pid as its pid file; waits for that file.
bench_nginx() {
    local dir=$1
    shift
    ip netns exec "$NS" "$@" nginx -c "$dir/nginx.conf" -p "$dir" >/dev/null 2>&1
    for _ in $(seq 100); do [ -s "$dir/nginx.pid" ] && break; sleep 0.05; done
}

# bench_cleanup: ends the agent, the processes in PIDS, the background jobs and the nginx
# of WORK/*/nginx.pid, then whatever still runs in NS; removes NS, unmounts WORK/storage and
# removes WORK (kept, and named, with KEEP_WORK set).
bench_cleanup() {
    local p
    [ -z "${APID:-}" ] || kill "$APID" 2>/dev/null || true
    for p in ${PIDS[@]+"${PIDS[@]}"} $(jobs -p); do kill "$p" 2>/dev/null || true; done
    for p in "$WORK"/*/nginx.pid; do [ ! -s "$p" ] || kill "$(cat "$p")" 2>/dev/null || true; done
    if [ -n "${NS:-}" ]; then
        for p in $(ip netns pids "$NS" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
        ip netns del "$NS" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    sleep 0.2
    ! mountpoint -q "$WORK/storage" || umount "$WORK/storage"
    if [ -n "${KEEP_WORK:-}" ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
