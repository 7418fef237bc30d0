#!/usr/bin/env bash
# Installs what is needed and builds the system (release build, no sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
ninja -C build
# Per-installation key and certificate of the local HTTPS servers.
bash scripts/make-cert.sh /opt/corvane-agent/ssl
echo "setup: libraries and the tray program built in $root/build, local server certificate in /opt/corvane-agent/ssl; the agent program is not part of the tree yet, so nothing is started (the agent starts the tray)."
