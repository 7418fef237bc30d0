#!/usr/bin/env bash
# CPU and resident memory of the tray program under Xvfb: 60 s signed in and idle, then
# 60 s with a running transfer (the icon animating). Prints the figures.
#   bash bench/tray_idle_bench.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: tray_idle_bench.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
tray=$build/tray/corvanest.bin
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/tray_bench_env.sh
. "$root/bench/tray_bench_env.sh"
tray_bench_desktop 800x600x24
NOTIFYD_LOG=/dev/null /usr/bin/python3 "$root/tests/support/notifyd.py" &
pids+=($!)
trayer --edge top --align left --widthtype pixel --width 64 --heighttype pixel --height 24 >/dev/null 2>&1 &
pids+=($!)

mkdir -p "$work/opt/ssl" "$work/agent" "$work/db" "$work/home"
bash "$root/scripts/make-cert.sh" "$work/opt/ssl" >/dev/null
echo "{\"corvaneas_path\":\"$work/agent\",\"logPath\":\"$work\"}" > "$work/opt/corvaneas.conf"
# The per-start secret the agent would hand its tray: every call to the tray carries it.
secret=$(openssl rand -hex 32)
CORVANE_LOCAL_SECRET=$secret HOME=$work/home unshare --mount -- sh -c "mount --make-rprivate / && mount -t tmpfs tmpfs /opt && \
  mkdir /opt/corvane-agent && mount --bind '$work/opt' /opt/corvane-agent && \
  exec '$tray' '$work/agent' '$work/db' http://vek/ http://daily/ Bench 1 '' true id" &
pids+=($!)
pid=$!
for _ in $(seq 600); do [ -s "$work/agent/trayport" ] && break; sleep 0.05; done
port=$(( $(cat "$work/agent/trayport") + 1 ))
command() { curl -s -H "X-Corvane-Secret: $secret" "http://127.0.0.1:$port/command" "$@" >/dev/null; }
command -F _action=setLoginId -F _loginId=bench -F _serviceName=Bench

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
hz=$(getconf CLK_TCK)
measure() {
  local label=$1 start end rss0 rss1 peak=0 now
  sleep 2
  start=$(ticks); rss0=$(rss)
  for _ in $(seq "$seconds"); do sleep 1; now=$(rss); [ "$now" -gt "$peak" ] && peak=$now; done
  end=$(ticks); rss1=$(rss)
  awk -v l="$label" -v t=$((end - start)) -v hz="$hz" -v s="$seconds" -v a="$rss0" -v b="$rss1" -v p="$peak" \
    'BEGIN { printf "%-10s CPU %.2f %% of one core, RSS %d -> %d KiB (peak %d KiB) over %d s\n", l, 100 * t / hz / s, a, b, p, s }'
}
measure idle
command -F _action=transferStart -F _transferId=bench
measure animating
command -F _action=terminate
