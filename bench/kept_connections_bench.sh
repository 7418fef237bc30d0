#!/bin/bash
# Many small files through a distant server: the upload engine (what a page upload runs)
# sends COUNT files of SIZE bytes to the loopback fixture server through a proxy that adds
# DELAY_MS in each direction (a round trip of 2 x DELAY_MS), over HTTP and over HTTPS, next
# to curl sending the files as posts, PARALLEL at once over kept connections: one post a
# file (the reference of the ratio), and the engine's three (getFileInfo, attachFile,
# attachFileCompleted). Prints the seconds, the ratio to curl and the connections the
# fixture saw per file. Prints figures only; nothing is asserted.
#
#   bench/kept_connections_bench.sh [build dir]   (bench_kept_connections_bench, tests/fixture_server)
# Environment: COUNT (1000), SIZE (1024), DELAY_MS (25), SESSIONS (15), PARALLEL (15).
set -euo pipefail

BUILD=${1:-build-rel}
COUNT=${COUNT:-1000}
SIZE=${SIZE:-1024}
DELAY_MS=${DELAY_MS:-25}
SESSIONS=${SESSIONS:-15}
PARALLEL=${PARALLEL:-15}
DRIVER=$(realpath "$BUILD/bench/bench_kept_connections_bench")
FIXTURE=$(realpath "$BUILD/tests/fixture_server")
WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/files" "$WORK/storage" "$WORK/cert"
for i in $(seq 0 $((COUNT - 1))); do head -c "$SIZE" /dev/urandom > "$WORK/files/f$i.bin"; done
(
    cd "$WORK/cert"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
        -subj /CN=bench-ca -days 2 2> /dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
        -subj /CN=127.0.0.1 2> /dev/null
    echo "subjectAltName=IP:127.0.0.1" > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.crt -days 2 \
        -extfile server.ext 2> /dev/null
    cat server.crt server.key > both.pem
)

"$FIXTURE" --storage "$WORK/storage" --port-file "$WORK/port" --cert "$WORK/cert/both.pem" > /dev/null &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
HTTP=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$WORK/port")
HTTPS=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["https"])' "$WORK/port")
for target in "$HTTP" "$HTTPS"; do
    "$DRIVER" proxy "$WORK/proxy-$target" "$target" "$DELAY_MS" > /dev/null &
    PIDS+=($!)
done
for target in "$HTTP" "$HTTPS"; do
    for _ in $(seq 100); do [ -s "$WORK/proxy-$target" ] && break; sleep 0.05; done
done
PHTTP=$(cat "$WORK/proxy-$HTTP")
PHTTPS=$(cat "$WORK/proxy-$HTTPS")
connections() { curl -s "http://127.0.0.1:$HTTP/__fixture/connections" | python3 -c 'import json,sys; print(json.load(sys.stdin)["connections"])'; }
per_file() { python3 -c "print(round($1 / $COUNT, 3))"; }

# The posts by curl: a config of one request per line group, PARALLEL at once; per file
# the attachFile post alone (posts=1) or all three of the engine's (posts=3).
curl_config() {
    local base=$1 cfg=$2 posts=$3 ca=${4:-} i
    : > "$cfg"
    request() {
        printf 'next\nurl = "%s/upload"\noutput = "/dev/null"\n' "$base"
        [ -z "$ca" ] || printf 'cacert = "%s"\n' "$ca"
        local field
        for field in "$@"; do printf 'form = "%s"\n' "$field"; done
    }
    for i in $(seq 0 $((COUNT - 1))); do
        local common=("_transferId=curl-$posts" "_unique_filename=u$i.cvn" "_orig_filename=f$i.bin" "_filesize=$SIZE")
        [ "$posts" = 1 ] || request _action=getFileInfo "${common[@]}"
        request _action=attachFile "${common[@]}" _start_offset=0 "_end_offset=$((SIZE - 1))" "_file=@$WORK/files/f$i.bin"
        [ "$posts" = 1 ] || request _action=attachFileCompleted "${common[@]}"
    done >> "$cfg"
    sed -i '1d' "$cfg"  # no "next" before the first request
}

# Seconds of one curl run in CURL_S, its connections in CURL_C.
curl_run() {
    local cfg=$1 before after t0 t1
    before=$(connections)
    t0=$(date +%s.%N)
    curl -s --no-progress-meter --parallel --parallel-max "$PARALLEL" -K "$cfg"
    t1=$(date +%s.%N)
    after=$(connections)
    CURL_S=$(python3 -c "print(round($t1 - $t0, 3))")
    CURL_C=$((after - before))
}

# The engine and curl over one scheme.
run_scheme() {
    local scheme=$1 port=$2 ca=${3:-}
    rm -rf "$WORK/storage"/* "$WORK/files/.pieces"
    local before after line
    before=$(connections)
    line=$("$DRIVER" upload "$scheme://127.0.0.1:$port/upload" "$WORK/files" "$COUNT" "$SESSIONS" $ca)
    after=$(connections)
    ENGINE_S=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<< "$line")
    ENGINE_C=$((after - before))
    echo "$scheme engine: $line connections=$ENGINE_C per_file=$(per_file $ENGINE_C)"
    local posts one
    for posts in 1 3; do
        curl_config "$scheme://127.0.0.1:$port" "$WORK/curl-$scheme-$posts.cfg" "$posts" "$ca"
        curl_run "$WORK/curl-$scheme-$posts.cfg"
        echo "$scheme curl: posts_per_file=$posts requests=$((COUNT * posts)) parallel=$PARALLEL seconds=$CURL_S" \
             "connections=$CURL_C"
        [ "$posts" = 1 ] && one=$CURL_S
    done
    echo "$scheme ratio: engine/curl(one post a file)=$(python3 -c "print(round($ENGINE_S / $one, 2))") (target <= 3.5)" \
         "connections_per_file=$(per_file $ENGINE_C) (target <= 0.1)"
}

echo "== $COUNT files of $SIZE bytes, round trip $((2 * DELAY_MS)) ms through the proxy, $SESSIONS sessions"
run_scheme http "$PHTTP"
run_scheme https "$PHTTPS" "$WORK/cert/ca.pem"
