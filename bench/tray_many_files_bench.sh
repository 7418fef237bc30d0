#!/usr/bin/env bash
# The tray program's own page jobs of many small files, on loopback: a web-page download
# (kind 9) of FILES entries of 1 KiB from an nginx and a web-page upload (kind 8) of FILES
# files of 1 KiB to the fixture server, each polled by its state action every POLL seconds
# until it ends. Each job runs in a tray of its own, started for it; for each build given,
# in turns: the tray's peak resident memory over its resident memory before the job
# (VmHWM less VmRSS at the start command), per file, the wall time per file, and whether
# every file arrived whole. Prints figures only; nothing is asserted.
#   bash bench/tray_many_files_bench.sh BUILD [BUILD...]   (Release builds with tests on:
#                                                          tray/corvanest.bin, tests/fixture_server)
# Environment: FILES (10000), PARTS ("down up"), REPEAT (1), POLL (0.5), HEAPTRACK (a folder:
#   each tray runs under heaptrack and leaves its file there). Needs root (mounts).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD [BUILD...]"; exit 2; }
BUILDS=()
for b in "$@"; do BUILDS+=("$(readlink -f "$b")"); done
FILES=${FILES:-10000}
PARTS=${PARTS:-down up}
REPEAT=${REPEAT:-1}
POLL=${POLL:-0.5}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
tray=
cleanup() {
  [ -z "$tray" ] || kill "$tray" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
calc() { python3 -c "print($1)"; }
free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

# ---- desktop, stand-in agent, servers ----------------------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$work/display")
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")

mkdir -p "$work/opt/ssl" "$work/home" "$work/site/many" "$work/ngx/tmp" "$work/ngx-agent/tmp" "$work/up"
bash "$root/scripts/make-cert.sh" "$work/opt/ssl" >/dev/null
secret=$(openssl rand -hex 32)
# The stand-in agent answers every post 200 with an empty body (result posts, the per-file
# "getDownloadTransferIds" question).
agentport=$(free_port)
ngxport=$(free_port)
cat > "$work/ngx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; user root;
pid $work/ngx/nginx.pid; error_log $work/ngx/error.log;
events { worker_connections 512; }
http { access_log off; sendfile on; client_body_temp_path $work/ngx/tmp;
  server { listen 127.0.0.1:$ngxport; root $work/site; } }
CONF
cat > "$work/ngx-agent/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; user root;
pid $work/ngx-agent/nginx.pid; error_log $work/ngx-agent/error.log;
events { worker_connections 512; }
http { access_log off; client_body_temp_path $work/ngx-agent/tmp;
  server { listen 127.0.0.1:$agentport; location / { return 200 ""; } } }
CONF
nginx -c "$work/ngx/nginx.conf" &
pids+=($!)
nginx -c "$work/ngx-agent/nginx.conf" &
pids+=($!)

# The sources and the two params.
python3 - "$work" "$FILES" "$ngxport" <<'PY'
import json, os, sys
work, count, port = sys.argv[1], int(sys.argv[2]), sys.argv[3]
block = bytes(range(256)) * 4
down, up = [], []
for i in range(count):
    name = "file-%06d.bin" % i
    with open(os.path.join(work, "site/many", name), "wb") as out:
        out.write(block)
    with open(os.path.join(work, "up", name), "wb") as out:
        out.write(block)
    down.append({"downloadUrl": "http://127.0.0.1:%s/many/%s" % (port, name), "printFileName": name,
                 "fileSize": 1024})
    up.append({"filePath": os.path.join(work, "up", name), "rowID": "r%d" % i})
json.dump({"downloadPath": work + "/down", "files": down}, open(work + "/down.json", "w"))
json.dump({"transferServer": "FIXTURE", "savepath": "many", "files": up}, open(work + "/up.json", "w"))
PY

start_tray() {  # build
  local launch=
  [ -z "${HEAPTRACK:-}" ] || launch="heaptrack -o '$HEAPTRACK/$2'"
  rm -rf "$work/agent" "$work/db"
  mkdir -p "$work/agent" "$work/db"
  echo "{\"corvaneas_path\":\"$work/agent\",\"logPath\":\"$work\"}" > "$work/opt/corvaneas.conf"
  echo '{"transferStatusDelay":1000}' > "$work/agent/property.conf"
  CORVANE_LOCAL_SECRET=$secret HOME=$work/home unshare --mount -- sh -c "mount --make-rprivate / && \
    mount -t tmpfs tmpfs /opt && mkdir /opt/corvane-agent && mount --bind '$work/opt' /opt/corvane-agent && \
    exec $launch '$1/tray/corvanest.bin' '$work/agent' '$work/db' http://vek/ http://daily/ Bench $agentport '' false id" \
    >"$work/tray.log" 2>&1 &
  tray=$!
  for _ in $(seq 600); do [ -s "$work/agent/trayport" ] && break; sleep 0.05; done
  port=$(( $(cat "$work/agent/trayport") + 1 ))
  curl -s -H "X-Corvane-Secret: $secret" "http://127.0.0.1:$port/command" -F _action=setLoginId -F _loginId=bench \
    >/dev/null
  tray_pid=$(pgrep -P "$tray" -f corvanest.bin || echo "$tray")
  # The tray's start-up settles (its icon, its stores) before the job is timed.
  sleep 2
}
stop_tray() {
  kill "$tray_pid" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$tray" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$tray" 2>/dev/null || true
  wait "$tray" 2>/dev/null || true
  tray=
}

run_job() {  # build kind label
  local build=$1 kind=$2 label=$3 param fpid fport start t0 t1 state peak arrived
  rm -rf "$work/down" "$work/storage"
  mkdir -p "$work/down" "$work/storage"
  param=$work/down.json
  if [ "$kind" = 8 ]; then
    rm -f "$work/fport"
    echo '{}' > "$work/script.json"
    "$build/tests/fixture_server" --storage "$work/storage" --port-file "$work/fport" --script "$work/script.json" \
      >/dev/null 2>&1 &
    fpid=$!
    for _ in $(seq 200); do [ -s "$work/fport" ] && break; sleep 0.05; done
    fport=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$work/fport")
    sed "s#\"FIXTURE\"#\"http://127.0.0.1:$fport/upload\"#" "$work/up.json" > "$work/up-now.json"
    param=$work/up-now.json
  fi
  start_tray "$build" "$label-$(basename "$(dirname "$build")")"
  # The peak of the job alone: writing 5 to clear_refs sets VmHWM back to the RSS.
  echo 5 > "/proc/$tray_pid/clear_refs"
  start=$(kib "$tray_pid" VmRSS)
  read -r t0 t1 state < <(CORVANE_LOCAL_SECRET=$secret python3 "$root/bench/tray_page.py" "$port" "$kind" "$label" "$param" "$POLL" 1800)
  peak=$(kib "$tray_pid" VmHWM)
  if [ "$kind" = 9 ]; then
    arrived=$(python3 - "$work/site/many" "$work/down" <<'PY'
import filecmp, os, sys
src, dst = sys.argv[1], sys.argv[2]
names = os.listdir(src)
print(sum(1 for n in names if os.path.isfile(os.path.join(dst, n)) and filecmp.cmp(os.path.join(src, n), os.path.join(dst, n), False)))
PY
)
  else
    kill "$fpid" 2>/dev/null || true; wait "$fpid" 2>/dev/null || true
    arrived=$(python3 - "$work/up" "$work/storage" <<'PY'
import filecmp, os, sys
src, dst = sys.argv[1], sys.argv[2]
found = {}
for folder, _, names in os.walk(dst):
    if ".parts" in folder:
        continue
    for n in names:
        found[n] = os.path.join(folder, n)
print(sum(1 for n in os.listdir(src) if n in found and filecmp.cmp(os.path.join(src, n), found[n], False)))
PY
)
  fi
  stop_tray
  printf "  %-18s %-4s state=%-8s start_rss_MiB=%-6s peak_rss_MiB=%-7s peak_over_start_KiB_per_file=%-6s ms_per_file=%-6s arrived=%s/%s\n" \
    "${build#/work/}" "$([ "$kind" = 9 ] && echo down || echo up)" "$state" "$(calc "round($start/1024, 1)")" \
    "$(calc "round($peak/1024, 1)")" "$(calc "round(($peak-$start)/$FILES, 2)")" \
    "$(calc "round(($t1-$t0)*1000/$FILES, 3)")" "$arrived" "$FILES"
}

echo "== tray page jobs of $FILES files of 1 KiB; builds: ${BUILDS[*]}; load: $(uptime | sed 's/.*load/load/')"
for i in $(seq "$REPEAT"); do
  for part in $PARTS; do
    for build in "${BUILDS[@]}"; do
      case $part in
      down) run_job "$build" 9 "down-$i" ;;
      up) run_job "$build" 8 "up-$i" ;;
      esac
    done
  done
done
