#!/bin/bash
# The agent's /webpage state poll under load, over HTTPS keep-alive with wrk: "version",
# "uploadState" of a running upload (to the fixture server, its upload rate capped so it
# keeps running), and a static body of the same size from nginx with the same certificate;
# 4 and 32 connections each: requests/s, p99 latency and the server's CPU. Then the
# agent's RSS and threads idle and with 16 file pickers held (the stand-in tray accepts
# them and never answers), and the time /response takes to answer meanwhile. Prints
# figures only.
#
#   bench/web_poll_bench.sh [build dir]   (a Release build with tests on: corvaneas.bin,
#                                          tests/standin_tray, tests/fixture_server)
#   bench/web_poll_bench.sh BUILD OTHER...  (side by side: the agents of the builds in turns,
#                                          ROUNDS rounds, "version" and "uploadState" only;
#                                          the medians of the rate and of the agent's CPU per
#                                          request, and their ratios to the first build's)
# Environment: DURATION (10 s per wrk run), ROUNDS (3 pairs in turns at 4 and at 32 connections), SERVER_CPU / CLIENT_CPU (taskset CPU lists for
# the agent, nginx and the fixture, and for wrk and curl; empty: not pinned). Needs root (network and mount namespaces), wrk,
# nginx and curl.
set -euo pipefail

BUILD=${1:-build-rel}
BUILDS=("${@:-$BUILD}")
DURATION=${DURATION:-10}
AGENT=$(realpath "$BUILD/agent/corvaneas.bin")
STANDIN=$(realpath "$BUILD/tests/standin_tray")
FIXTURE=$(realpath "$BUILD/tests/fixture_server")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
TICKS=$(getconf CLK_TCK)
PIDS=()
APID=
# shellcheck source=bench/agent_bench_env.sh
. "$ROOT/bench/agent_bench_env.sh"
trap bench_cleanup EXIT

bench_netns corvweb
bench_pins

# The installation: certificate, configuration with a TLS port, the stand-in tray.
mkdir -p "$WORK/files" "$WORK/storage" "$WORK/nginx/root"
# The script acts as a page of this origin: /webpage serves only listed ones.
ORIGIN=https://page.bench.example
bench_page_inst "$WORK/inst" "$ORIGIN"
cp "$STANDIN" "$WORK/inst/corvanest.bin"
echo '{"lifetime_ms": 3600000}' > "$WORK/inst/standin.json"
echo '{"rules": [{"action": "openFileDialog", "body": "true"}]}' > "$WORK/inst/standin-script.json"

# The upload server: slow enough that the upload runs through the whole benchmark.
bench_fixture "$FIXTURE" '{"upload_rate": 131072}' "${SRV[@]}"
truncate -s 4G "$WORK/files/big.bin"

# nginx with the same certificate, a static body as long as the agent's version answer.
VERSION_BODY='{"value":"1.1.3.357"}'
printf '%s' "$VERSION_BODY" | tr '[:print:]' 'x' > "$WORK/nginx/root/version.txt"
# Workers run as root: the work folder is private to root.
cat > "$WORK/nginx/nginx.conf" <<EOF
user root;
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:39443 ssl;
        ssl_certificate $CRT;
        ssl_certificate_key $KEY;
        root $WORK/nginx/root;
        default_type text/html;
    }
}
EOF
bench_nginx "$WORK/nginx" "${SRV[@]}"

# An agent in the namespaces; it starts the stand-in tray.
start_agent() {
    bench_agent_run "$WORK/inst" "$1" "${SRV[@]}"
    for _ in $(seq 200); do [ -s "$WORK/inst/trayport" ] && break; sleep 0.05; done
    sleep 1
}
stop_agent() {
    bench_agent_stop
    sleep 0.5
}
COMPARE=$([ ${#BUILDS[@]} -gt 1 ] && echo 1 || true)
[ -n "$COMPARE" ] || start_agent "$AGENT"
# The secret the agent handed the stand-in tray in its environment: /response serves only
# the tray, and the script posts there as the tray does.
SECRET=
find_secret() {
    for p in $(ip netns pids "$NS"); do
        [ "$(cat "/proc/$p/comm" 2>/dev/null)" = corvanest.bin ] || continue
        SECRET=$(tr '\0' '\n' < "/proc/$p/environ" | sed -n 's/^CORVANE_LOCAL_SECRET=//p')
        [ -n "$SECRET" ] && break
    done
}
[ -n "$COMPARE" ] || find_secret
# (The agent starts no tray of its own while any corvanest.bin runs on the machine.)
[ -n "$COMPARE" ] || [ -n "$SECRET" ] || { echo "no stand-in tray with a secret: is another corvanest.bin running?"; exit 1; }
NPID=$(pgrep -P "$(cat "$WORK/nginx/nginx.pid")" | head -1)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
status_value() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

# A call of the listed page.
page_curl() { "${IN[@]}" curl -s --cacert "$CRT" -H "Origin: $ORIGIN" "$@"; }

post_file() {  # post_file FILE ACTION PARAM: a multipart body
    printf -- '--bnd\r\nContent-Disposition: form-data; name="_action"\r\n\r\n%s\r\n--bnd\r\nContent-Disposition: form-data; name="_param"\r\n\r\n%s\r\n--bnd--\r\n' \
        "$2" "$3" > "$1"
}
cat > "$WORK/post.lua" <<'EOF'
local f = io.open(os.getenv("BODY_FILE"), "rb")
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "multipart/form-data; boundary=bnd"
wrk.headers["Origin"] = os.getenv("PAGE_ORIGIN")
EOF

# run NAME PID URL [BODY]: one wrk run; requests/s, p99 and the server's CPU.
run() {
    local name=$1 pid=$2 url=$3 body=${4:-} conns before after out rps p99
    for conns in 4 32; do
        before=$(cpu_ticks "$pid")
        if [ -n "$body" ]; then
            out=$("${IN[@]}" "${CLI[@]}" env PAGE_ORIGIN="$ORIGIN" BODY_FILE="$body" wrk -t 2 -c "$conns" -d "${DURATION}s" --latency \
                -s "$WORK/post.lua" "$url")
        else
            out=$("${IN[@]}" "${CLI[@]}" wrk -t 2 -c "$conns" -d "${DURATION}s" --latency "$url")
        fi
        after=$(cpu_ticks "$pid")
        rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
        p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
        awk -v n="$name" -v c="$conns" -v r="$rps" -v p="$p99" -v t=$((after - before)) -v hz="$TICKS" -v d="$DURATION" \
            'BEGIN {printf "%-28s %2d conns  %9.0f req/s  p99 %8s  CPU %5.1f %% of a core\n", n, c, r, p, 100 * t / hz / d}'
        RESULT["$name/$conns"]=$rps
        if grep -q 'Non-2xx' <<<"$out"; then echo "   (non-2xx answers: $(awk '/Non-2xx/ {print $NF}' <<<"$out"))"; fi
    done
}
declare -A RESULT

post_file "$WORK/version.body" version ''
UPLOAD='{"action":"upload","transferID":"bench-up","transferServer":"http://127.0.0.1:'$FIXTURE_PORT'/upload","files":[{"filePath":"'$WORK'/files/big.bin","fileSize":4294967296}]}'
STATE='{"action":"uploadState","transferID":"bench-up"}'
post_file "$WORK/state.body" uploadState "$STATE"

# wrk_rps CONNS BODY SECONDS: requests/s of the page's POSTs.
wrk_rps() {
    "${IN[@]}" "${CLI[@]}" env PAGE_ORIGIN="$ORIGIN" BODY_FILE="$2" wrk -t 2 -c "$1" -d "${3}s" \
        -s "$WORK/post.lua" https://127.0.0.1:38443/webpage | awk '/^Requests\/sec:/ {print $2}'
}
# Starts the page upload and polls it once a second meanwhile, so the job is not timed out.
start_upload() {
    page_curl -F _action=upload -F "_param=$UPLOAD" https://127.0.0.1:38443/webpage >/dev/null
    ( while true; do page_curl -F _action=uploadState -F "_param=$STATE" \
          https://127.0.0.1:38443/webpage >/dev/null || true; sleep 1; done ) &
    POLLER=$!
    PIDS+=($POLLER)
    for _ in $(seq 100); do
        page_curl -F _action=uploadState -F "_param=$STATE" https://127.0.0.1:38443/webpage |
            grep -q '"transferState":"Transferring"' && break
        sleep 0.1
    done
}
stop_upload() {
    kill "$POLLER" 2>/dev/null || true
    page_curl -F _action=uploadCancel -F '_param={"action":"uploadCancel","transferID":"bench-up"}' \
        https://127.0.0.1:38443/webpage >/dev/null
    sleep 2
}

if [ -n "$COMPARE" ]; then
    # Each round runs every build's agent once: "version" before the upload, "uploadState" of
    # the running upload, at 4 and 32 connections.
    # Also the agent's processor time per answered request, which the machine's other load
    # sways less than the rate.
    declare -A RUNS CPUS
    measure() {  # measure BUILD WHAT CONNS BODY
        local before rps
        before=$(cpu_ticks "$APID")
        rps=$(wrk_rps "$3" "$4" "$DURATION")
        RUNS["$1/$2/$3"]+=" $rps"
        CPUS["$1/$2/$3"]+=" $(awk -v t=$(( $(cpu_ticks "$APID") - before )) -v hz="$TICKS" -v r="$rps" -v d="$DURATION" \
            'BEGIN {printf "%.1f", 1e6 * t / hz / (r * d)}')"
    }
    echo "side by side, ${ROUNDS:-3} rounds of ${DURATION} s per figure: ${BUILDS[*]}"
    for round in $(seq "${ROUNDS:-3}"); do
        for b in "${BUILDS[@]}"; do
            start_agent "$(realpath "$b/agent/corvaneas.bin")"
            for conns in 4 32; do measure "$b" version "$conns" "$WORK/version.body"; done
            start_upload
            for conns in 4 32; do measure "$b" uploadState "$conns" "$WORK/state.body"; done
            stop_upload
            stop_agent
        done
    done
    median() { python3 -c 'import statistics,sys; print(round(statistics.median(float(x) for x in sys.argv[1:]), 1))' "$@"; }
    for what in version/4 version/32 uploadState/4 uploadState/32; do
        first=
        firstCpu=
        for b in "${BUILDS[@]}"; do
            # shellcheck disable=SC2086
            m=$(median ${RUNS["$b/$what"]})
            # shellcheck disable=SC2086
            c=$(median ${CPUS["$b/$what"]})
            [ -n "$first" ] || { first=$m; firstCpu=$c; }
            printf '%-15s %-28s median %8s req/s x%s, %5s us CPU/request x%s (rates:%s)\n' "$what" "$b" "$m" \
                "$(awk -v a="$m" -v b="$first" 'BEGIN {printf "%.2f", a / b}')" "$c" \
                "$(awk -v a="$c" -v b="$firstCpu" 'BEGIN {printf "%.2f", a / b}')" "${RUNS["$b/$what"]}"
        done
    done
    exit 0
fi
run 'agent "version"' "$APID" https://127.0.0.1:38443/webpage "$WORK/version.body"
run 'nginx static (same size)' "$NPID" https://127.0.0.1:39443/version.txt

# A running upload.
start_upload
echo "upload state: $(page_curl -F _action=uploadState -F "_param=$STATE" \
    https://127.0.0.1:38443/webpage | cut -c1-160)"
run 'agent "uploadState" (running)' "$APID" https://127.0.0.1:38443/webpage "$WORK/state.body"
# The rates swing with the machine's load, and the one-shot "version" runs before the upload
# starts: "version" and "uploadState" in turns as well, at 4 and 32 connections while the
# upload runs, ROUNDS pairs (3) of half the duration each.
HALF=$(( DURATION / 2 > 1 ? DURATION / 2 : 1 ))
declare -A PAIRS
for conns in 4 32; do
    PAIRS[$conns]=
    for _ in $(seq "${ROUNDS:-3}"); do
        v=$(wrk_rps "$conns" "$WORK/version.body" "$HALF")
        s=$(wrk_rps "$conns" "$WORK/state.body" "$HALF")
        PAIRS[$conns]="${PAIRS[$conns]} $(awk -v v="$v" -v s="$s" 'BEGIN {printf "%.1f", 100 * s / v}')"
    done
done
stop_upload

for conns in 4 32; do
    awk -v s="${RESULT["agent \"uploadState\" (running)/$conns"]}" -v v="${RESULT["agent \"version\"/$conns"]}" \
        -v n="${RESULT["nginx static (same size)/$conns"]}" -v c="$conns" \
        'BEGIN {printf "%2d conns: uploadState / version %5.1f %% (target >= 80), version / nginx %5.1f %% (target >= 25)\n", c, 100 * s / v, 100 * v / n}'
done
for conns in 4 32; do
    printf '%2d conns in turns, upload running: uploadState / version%s, median %s %%\n' "$conns" \
        "$(printf ' %s %%' ${PAIRS[$conns]})" \
        "$(python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' ${PAIRS[$conns]})"
done

# Memory and threads: idle, then with 16 pickers held.
RSS0=$(status_value "$APID" VmRSS)
THR0=$(status_value "$APID" Threads)
for i in $(seq 0 15); do
    page_curl --max-time 300 -F _action=openFileDialog \
        -F "_param={\"action\":\"openFileDialog\",\"uuid\":\"pick-$i\"}" https://127.0.0.1:38443/webpage \
        > "$WORK/pick-$i.out" 2>/dev/null &
    PIDS+=($!)
done
for _ in $(seq 300); do
    held=$(grep -c '"action":"openFileDialog"' "$WORK/inst/standin.log" 2>/dev/null || true)
    [ "${held:-0}" -ge 16 ] && break
    sleep 0.1
done
sleep 1
RSS1=$(status_value "$APID" VmRSS)
THR1=$(status_value "$APID" Threads)
printf 'agent idle: RSS %6.1f MiB, %3d threads\n' "$(awk -v k="$RSS0" 'BEGIN {print k / 1024}')" "$THR0"
printf '16 pickers: RSS %6.1f MiB, %3d threads (+%.2f MiB, target < 8)\n' "$(awk -v k="$RSS1" 'BEGIN {print k / 1024}')" \
    "$THR1" "$(awk -v a="$RSS1" -v b="$RSS0" 'BEGIN {print (a - b) / 1024}')"
# /response while they are held (the tray's own post), ten times.
BEST=
WORST=
ALL=
for i in $(seq 0 9); do
    t=$("${IN[@]}" curl -s -o /dev/null -w '%{time_total}' --cacert "$CRT" \
        -H "X-Corvane-Secret: $SECRET" -F _action=fileinfo -F "_id=pick-$i" \
        -F '_fileinfo=["/picked"]' https://127.0.0.1:38443/response)
    ms=$(awk -v t="$t" 'BEGIN {printf "%.1f", t * 1000}')
    BEST=$(awk -v a="${BEST:-$ms}" -v b="$ms" 'BEGIN {print (b < a) ? b : a}')
    WORST=$(awk -v a="${WORST:-$ms}" -v b="$ms" 'BEGIN {print (b > a) ? b : a}')
    ALL="$ALL $ms"
done
MEDIAN=$(python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' $ALL)
sleep 0.5
ANSWERED=$(grep -l '/picked' "$WORK"/pick-*.out 2>/dev/null | wc -l)
echo "/response with 16 held: ${BEST}-${WORST} ms, median $MEDIAN ms over 10 posts, each a new TLS connection" \
     "(target < 50 ms); $ANSWERED pickers got their answer"
