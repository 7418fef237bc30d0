#!/usr/bin/env bash
# Installs what is needed, builds the system (release build, no sanitizers), installs the
# agent in /opt/corvane-agent and starts it on its defaults. Can be run again: a running
# agent is stopped first, an existing corvaneas.conf is kept. Run through sudo, the agent
# (and so the tray) runs as the invoking user, who owns the installation folder; as root
# only when there is no other user.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
ninja -C build

install_dir=/opt/corvane-agent
mkdir -p "$install_dir"
# The desktop user the agent runs as: the one who ran sudo, else whoever runs this.
run_user=$(id -un)
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && id "$SUDO_USER" >/dev/null 2>&1; then
  run_user=$SUDO_USER
fi
as_user() {
  if [ "$run_user" = "$(id -un)" ]; then
    "$@"
  else
    runuser -u "$run_user" -- "$@"
  fi
}
# Per-installation key and certificate of the local HTTPS servers.
bash scripts/make-cert.sh "$install_dir/ssl"

# Stop a running agent before its program is replaced.
pid_file="$install_dir/corvaneas.pid"
if [ -x "$install_dir/corvaneas.bin" ] && [ -f "$install_dir/corvaneas.conf" ]; then
  old_pid=$(cat "$pid_file" 2>/dev/null || true)
  as_user "$install_dir/corvaneas.bin" stop || true
  if [ -n "$old_pid" ]; then
    for _ in $(seq 1 300); do
      [ -e "/proc/$old_pid" ] && grep -q corvaneas.bin "/proc/$old_pid/cmdline" 2>/dev/null || break
      sleep 0.1
    done
  fi
fi

install -m 0755 build/agent/corvaneas.bin "$install_dir/corvaneas.bin"
install -m 0755 build/tray/corvanest.bin "$install_dir/corvanest.bin"
# A fresh configuration lists no page origins and no other local users: no page may use
# the agent until the user lists the origins of the pages that should, and only the
# agent's own user's processes (and root's) may call it (README, "Who may call the local
# servers").
if [ ! -f "$install_dir/corvaneas.conf" ]; then
  printf '{\n    "corvaneas_path": "%s",\n    "logPath": "%s/log",\n    "pageOrigins": [],\n    "managementOrigins": [],\n    "localUsers": []\n}\n' \
    "$install_dir" "$install_dir" > "$install_dir/corvaneas.conf"
fi
# The agent writes its folder (pid file, logs, stores, the tray's port).
if [ "$run_user" != "$(id -un)" ]; then
  chown -R "$run_user": "$install_dir"
  chown root: "$install_dir/corvaneas.bin" "$install_dir/corvanest.bin"
fi

# The agent starts the tray, which needs a display. Without one, the tray gets a virtual
# display (Xvfb), started once and kept for later runs of this script.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb_pid=$(cat "$install_dir/xvfb.pid" 2>/dev/null || true)
  if [ -n "$xvfb_pid" ] && grep -qa 'Xvfb' "/proc/$xvfb_pid/cmdline" 2>/dev/null; then
    DISPLAY=$(cat "$install_dir/xvfb.display")
  else
    display_file=$(mktemp)
    xvfb=(Xvfb)
    [ "$run_user" = "$(id -un)" ] || xvfb=(runuser -u "$run_user" -- Xvfb)
    setsid "${xvfb[@]}" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$display_file" </dev/null >/dev/null 2>&1 &
    echo $! > "$install_dir/xvfb.pid"
    for _ in $(seq 1 100); do [ -s "$display_file" ] && break; sleep 0.1; done
    DISPLAY=":$(head -n 1 "$display_file")"
    rm -f "$display_file"
    echo "$DISPLAY" > "$install_dir/xvfb.display"
  fi
  export DISPLAY
  echo "setup: no display here; the tray runs on the virtual display $DISPLAY (Xvfb)."
fi

as_user env DISPLAY="${DISPLAY:-}" ${WAYLAND_DISPLAY:+WAYLAND_DISPLAY="$WAYLAND_DISPLAY"} \
  "$install_dir/corvaneas.bin" start >/dev/null
for _ in $(seq 1 200); do
  if curl -sf --max-time 2 -o /dev/null http://127.0.0.1:38080/info; then
    echo "setup: the agent runs from $install_dir as $run_user (pid $(cat "$pid_file")); http://127.0.0.1:38080/info answers."
    # The agent has started the tray; it announces its port once its server runs.
    for _ in $(seq 1 100); do
      tray_port=$(cat "$install_dir/trayport" 2>/dev/null || true)
      [ -n "$tray_port" ] && [ "$tray_port" != 0 ] && break
      sleep 0.1
    done
    if [ -n "$tray_port" ] && [ "$tray_port" != 0 ]; then
      echo "setup: the tray runs (corvanest.bin, HTTPS port $tray_port)."
    else
      echo "setup: the tray did not start; see $install_dir/log/CORVANE/*_ERROR.LOG" >&2
    fi
    echo "setup: stop both with $install_dir/corvaneas.bin stop"
    exit 0
  fi
  sleep 0.1
done
echo "setup: the agent did not answer on 127.0.0.1:38080; see $install_dir/log/CORVANE/*_ERROR.LOG" >&2
exit 1
