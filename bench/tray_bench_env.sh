# Sourced by the tray benchmarks (tray_jobs_bench.sh, tray_upload_bench.sh, writer_bench.sh, ...):
# a desktop for the tray program, a stand-in agent, and a tray started as the agent starts
# it, in a mount namespace of its own. The caller sets work (its work folder) and the array
# pids (what its clean-up ends); the helpers add what they start to pids.
#
#   tray_bench_desktop [SCREEN]    Xvfb (its screen SCREEN, 640x480x24 by default) and a D-Bus
#                                  session; exports DISPLAY
#   tray_bench_standin_agent DIR PORT
#                                  nginx (folder DIR) on 127.0.0.1:PORT answering every post
#                                  200 with an empty body, as the tray's agent
#   tray_bench_inst DIR            the tray's folders under DIR: opt (/opt/corvane-agent, with a
#                                  certificate and corvaneas.conf), agent (the agent's folder,
#                                  for its settings), db and home
#   tray_bench_start BUILD DIR AGENTPORT
#                                  the tray of BUILD on DIR, its agent at AGENTPORT, output to
#                                  DIR/tray.log; waits for its port and signs it in; sets secret,
#                                  tray (the launcher), tray_pid and port (its HTTP port)
#   tray_curl ARGS...              curl with the tray's secret
#   free_port                      a free TCP port on 127.0.0.1

free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }

tray_bench_desktop() {
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 "${1:-640x480x24}" -nolisten tcp -noreset >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    export DISPLAY=:$(head -1 "$work/display")
    eval "$(dbus-launch --sh-syntax)"
    pids+=("$DBUS_SESSION_BUS_PID")
}

tray_bench_standin_agent() {
    mkdir -p "$1/tmp"
    cat > "$1/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; user root;
pid $1/nginx.pid; error_log $1/error.log;
events { worker_connections 256; }
http { access_log off; client_body_temp_path $1/tmp;
  server { listen 127.0.0.1:$2; location / { return 200 ""; } } }
CONF
    nginx -c "$1/nginx.conf" &
    pids+=($!)
}

tray_bench_inst() {
    mkdir -p "$1/opt/ssl" "$1/agent" "$1/db" "$1/home"
    bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/make-cert.sh" "$1/opt/ssl" >/dev/null
    echo "{\"corvaneas_path\":\"$1/agent\",\"logPath\":\"$1\"}" > "$1/opt/corvaneas.conf"
}

tray_bench_start() {
    local build=$1 dir=$2
    # The per-start secret the agent would hand its tray: every call to the tray carries it.
    secret=$(openssl rand -hex 32)
    CORVANE_LOCAL_SECRET=$secret HOME=$dir/home unshare --mount -- sh -c "mount --make-rprivate / && \
      mount -t tmpfs tmpfs /opt && mkdir /opt/corvane-agent && mount --bind '$dir/opt' /opt/corvane-agent && \
      exec '$build/tray/corvanest.bin' '$dir/agent' '$dir/db' http://vek/ http://daily/ Bench $3 '' false id" \
      >"$dir/tray.log" 2>&1 &
    tray=$!
    pids+=($tray)
    for _ in $(seq 600); do [ -s "$dir/agent/trayport" ] && break; sleep 0.05; done
    port=$(( $(cat "$dir/agent/trayport") + 1 ))
    tray_curl "http://127.0.0.1:$port/command" -F _action=setLoginId -F _loginId=bench >/dev/null
    tray_pid=$(pgrep -P "$tray" corvanest.bin || echo "$tray")
}

tray_curl() { curl -s -H "X-Corvane-Secret: $secret" "$@"; }
