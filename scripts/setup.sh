#!/usr/bin/env bash
# Installs what is needed, builds the system (release build, no sanitizers), installs the
# agent in /opt/corvane-agent and starts it on its defaults. Can be run again: a running
# agent is stopped first, an existing corvaneas.conf is kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
ninja -C build

install_dir=/opt/corvane-agent
mkdir -p "$install_dir"
# Per-installation key and certificate of the local HTTPS servers.
bash scripts/make-cert.sh "$install_dir/ssl"

# Stop a running agent before its program is replaced.
pid_file="$install_dir/corvaneas.pid"
if [ -x "$install_dir/corvaneas.bin" ] && [ -f "$install_dir/corvaneas.conf" ]; then
  old_pid=$(cat "$pid_file" 2>/dev/null || true)
  "$install_dir/corvaneas.bin" stop || true
  if [ -n "$old_pid" ]; then
    for _ in $(seq 1 300); do
      [ -e "/proc/$old_pid" ] && grep -q corvaneas.bin "/proc/$old_pid/cmdline" 2>/dev/null || break
      sleep 0.1
    done
  fi
fi

install -m 0755 build/agent/corvaneas.bin "$install_dir/corvaneas.bin"
install -m 0755 build/tray/corvanest.bin "$install_dir/corvanest.bin"
if [ ! -f "$install_dir/corvaneas.conf" ]; then
  printf '{\n    "corvaneas_path": "%s",\n    "logPath": "%s/log"\n}\n' "$install_dir" "$install_dir" \
    > "$install_dir/corvaneas.conf"
fi

"$install_dir/corvaneas.bin" start >/dev/null
for _ in $(seq 1 200); do
  if curl -sf --max-time 2 -o /dev/null http://127.0.0.1:38080/info; then
    echo "setup: the agent runs from $install_dir (pid $(cat "$pid_file")); http://127.0.0.1:38080/info answers."
    echo "setup: stop it with $install_dir/corvaneas.bin stop"
    exit 0
  fi
  sleep 0.1
done
echo "setup: the agent did not answer on 127.0.0.1:38080; see $install_dir/log/CORVANE/*_ERROR.LOG" >&2
exit 1
