#!/usr/bin/env bash
# A page download of FILES small files (SIZE bytes each, from a loopback nginx) by the agent
# (/webpage "download", polled with "downloadState" until it ends) and by the tray (a kind 9
# job, polled with "downloadState"), in turns, for each build given: milliseconds a file
# from the start post to the poll that shows the end, the process's CPU milliseconds a file,
# and the ratio agent/tray of the same build. Every copy is compared with the source.
# Prints figures only; nothing is asserted.
#   bash bench/writer_bench.sh BUILD [BUILD...]   (Release builds with tests on: corvaneas.bin,
#                                                 corvanest.bin, tests/standin_tray)
# Environment: FILES (10000), SIZE (1024), SESSIONS (15), REPEAT (3 turns; the medians are
# printed). Needs root (network and mount namespaces), nginx, Xvfb, dbus-launch, curl.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: writer_bench.sh BUILD [BUILD...]"; exit 2; }
BUILDS=()
for b in "$@"; do BUILDS+=("$(readlink -f "$b")"); done
FILES=${FILES:-10000}
SIZE=${SIZE:-1024}
SESSIONS=${SESSIONS:-15}
REPEAT=${REPEAT:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/writerbench.XXXXXX)
WORK=$work
pids=()
APID=
# shellcheck source=bench/agent_bench_env.sh
. "$root/bench/agent_bench_env.sh"
# shellcheck source=bench/tray_bench_env.sh
. "$root/bench/tray_bench_env.sh"
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  bench_cleanup
}
trap cleanup EXIT
calc() { python3 -c "print($1)"; }
median() { python3 -c "import statistics,sys; print(round(statistics.median(float(x) for x in sys.argv[1:]), 3))" $1; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

bench_netns corvwriter

# ---- files and the two nginx (one beside the tray, one in the agent's namespace) ----------
mkdir -p "$work/site/small" "$work/ngx/tmp" "$work/ngx-ns/tmp"
ngxport=$(free_port)
python3 - "$work" "$FILES" "$SIZE" "$ngxport" <<'PY'
import json, os, sys
work, count, size, port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
files = {"tray": [], "agent": []}
for i in range(count):
    name = "f%05d.bin" % i
    with open(os.path.join(work, "site/small", name), "wb") as out:
        out.write(os.urandom(size))
    files["tray"].append({"downloadUrl": "http://127.0.0.1:%s/small/%s" % (port, name), "printFileName": name,
                          "fileSize": size})
    files["agent"].append({"downloadUrl": "http://127.0.0.1:39080/small/%s" % name, "printFileName": name,
                           "fileSize": size})
json.dump(files, open(work + "/files.json", "w"))
PY
nginx_conf() {  # folder listen
  cat > "$1/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; user root;
pid $1/nginx.pid; error_log $1/error.log;
events { worker_connections 1024; }
http { access_log off; sendfile on; client_body_temp_path $1/tmp;
  server { listen $2; root $work/site; } }
CONF
}
nginx_conf "$work/ngx" "127.0.0.1:$ngxport"
nginx -c "$work/ngx/nginx.conf" &
pids+=($!)
nginx_conf "$work/ngx-ns" "127.0.0.1:39080"
"${IN[@]}" nginx -c "$work/ngx-ns/nginx.conf" &
pids+=($!)
# The tray's stand-in agent: answers every post 200 with an empty body.
agentport=$(free_port)
tray_bench_standin_agent "$work/ngx-agent" "$agentport"

# ---- desktop for the trays ------------------------------------------------------------------
tray_bench_desktop

# The page's side of a job: the start post, then a "downloadState" poll every 20 ms until
# one shows the end; prints the time before the start post and the time of that poll.
cat > "$work/page.py" <<'PY'
import http.client, json, os, re, ssl, sys, time
who, port, transfer_id, folder, files_file = sys.argv[1:6]
files = json.load(open(files_file))[who]
boundary = "corvanebenchformboundary"
def form(fields):
    parts = ["--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (boundary, k, v)
             for k, v in fields]
    return ("".join(parts) + "--%s--\r\n" % boundary).encode()
if who == "tray":
    path, headers = "/trayTransferCommand", {"X-Corvane-Secret": os.environ["CORVANE_LOCAL_SECRET"]}
    connect = lambda: http.client.HTTPConnection("127.0.0.1", int(port), timeout=60)
    start = [("_action", "transferStart"), ("_transferType", "9"), ("_transferId", transfer_id),
             ("_retryTransfer", "false"), ("_retryTransferCount", "0"),
             ("_param", json.dumps({"downloadPath": folder, "files": files}))]
    poll = [("_action", "downloadState"), ("_transferId", transfer_id)]
    end = re.compile(r'"webpageTransferState":[235]\b')
else:
    path, headers = "/webpage", {"Origin": "https://page.bench.example"}
    context = ssl.create_default_context(cafile=os.environ["AGENT_CA"])
    connect = lambda: http.client.HTTPSConnection("127.0.0.1", int(port), timeout=60, context=context)
    start = [("_action", "download"),
             ("_param", json.dumps({"action": "download", "transferID": transfer_id, "domain": "bench.example",
                                    "downloadPath": folder, "files": files}))]
    poll = [("_action", "downloadState"),
            ("_param", json.dumps({"action": "downloadState", "transferID": transfer_id}))]
    end = re.compile(r'"transferState":"(Complete|Error|Cancel)"')
def post(fields):
    connection = connect()
    try:
        connection.request("POST", path, form(fields),
                           dict(headers, **{"Content-Type": "multipart/form-data; boundary=" + boundary}))
        return connection.getresponse().read().decode("utf-8", "replace")
    finally:
        connection.close()
t0 = time.time()
answer = post(start)
deadline = t0 + 600
last = ""
while time.time() < deadline:
    time.sleep(0.02)
    last = post(poll)
    if end.search(last):
        break
state = re.search(r'"(?:transferState|webpageTransferState)":"?([A-Za-z0-9]+)', last)
print("%.6f %.6f %s" % (t0, time.time(), state.group(1) if state else "none"))
PY

# ---- one build: its tray and its agent --------------------------------------------------------
start_tray() {  # build
  tray_bench_inst "$work/t"
  echo "{\"downloadSessionCount\":$SESSIONS,\"transferStatusDelay\":1000}" > "$work/t/agent/property.conf"
  tray_bench_start "$1" "$work/t" "$agentport"
  trayport=$port
}
stop_tray() {
  kill "$tray_pid" "$tray" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$tray_pid" 2>/dev/null || break; sleep 0.05; done
  rm -rf "$work/t"
}
start_agent() {  # build
  bench_page_inst "$work/a/inst" https://page.bench.example
  echo "{\"downloadSessionCount\": $SESSIONS}" > "$work/a/inst/property.conf"
  cp "$1/tests/standin_tray" "$work/a/inst/corvanest.bin"
  bench_agent_run "$work/a/inst" "$1/agent/corvaneas.bin"
  for _ in $(seq 200); do
    "${IN[@]}" curl -s -o /dev/null --cacert "$work/a/inst/ssl/server.crt" https://127.0.0.1:38443/webpage && break
    sleep 0.05
  done
}
stop_agent() {
  bench_agent_stop
  sleep 0.3
  rm -rf "$work/a"
}
run_one() {  # who id: prints ms a file and CPU ms a file, checks the copies
  local pid t0 t1 state c0 c1
  rm -rf "$work/out"; mkdir -p "$work/out"; sync
  if [ "$1" = tray ]; then
    pid=$tray_pid
    c0=$(ticks "$pid")
    read -r t0 t1 state < <(CORVANE_LOCAL_SECRET=$secret python3 "$work/page.py" tray "$trayport" "$2" \
      "$work/out" "$work/files.json")
  else
    pid=$APID
    c0=$(ticks "$pid")
    read -r t0 t1 state < <(AGENT_CA=$work/a/inst/ssl/server.crt "${IN[@]}" python3 "$work/page.py" agent 38443 \
      "$2" "$work/out" "$work/files.json")
  fi
  c1=$(ticks "$pid")
  diff -rq "$work/site/small" "$work/out" >/dev/null && same=identical || same=DIFFERENT
  MS=$(calc "round(($t1-$t0)*1000/$FILES, 3)")
  CPU=$(calc "round(($c1-$c0)*1000/$hz/$FILES, 3)")
  printf "    %-6s ms_per_file=%-7s cpu_ms_per_file=%-7s end=%s %s\n" "$1" "$MS" "$CPU" "$state" "$same"
}

echo "== page download of $FILES x $SIZE bytes, $SESSIONS sessions; load: $(uptime | sed 's/.*load/load/')"
for build in "${BUILDS[@]}"; do
  echo "  build $build"
  start_tray "$build"
  start_agent "$build"
  TM=""; AM=""; TC=""; AC=""
  for i in $(seq "$REPEAT"); do
    run_one tray "t-$i"; TM+="$MS "; TC+="$CPU "
    run_one agent "a-$i"; AM+="$MS "; AC+="$CPU "
  done
  stop_agent
  stop_tray
  tm=$(median "$TM"); am=$(median "$AM")
  echo "    medians of $REPEAT: tray ms_per_file=$tm cpu=$(median "$TC"), agent ms_per_file=$am cpu=$(median "$AC")," \
       "agent/tray=$(calc "round($am/$tm, 2)") (target: <= 1.25)"
done
