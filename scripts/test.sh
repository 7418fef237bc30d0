#!/usr/bin/env bash
# Installs what is needed, runs the fuzz targets briefly on their seed corpora, runs the
# threaded tests under ThreadSanitizer and the transfer tests without sanitizers, then
# builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test through CTest (its summary ends the output).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Each stage's time, for the budget (the whole run stays within 45 minutes on 2 cores).
stage_start=$SECONDS
stage_done() { echo "test.sh: $1 took $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }
bash scripts/install-deps.sh
stage_done "installation"
jobs=$(nproc)
# Tests run side by side: most of their time is spent waiting on processes and servers (two
# at a time on two cores keep them about 60 % busy), so twice as many run as there are
# cores; CORVANE_TEST_JOBS sets another number.
test_jobs=${CORVANE_TEST_JOBS:-$((jobs * 2))}

# The tests never touch an installed agent (every test program runs with a test folder in
# place of /opt/corvane-agent): the installation's file list and sizes are the same after
# the run. A running installed agent and its tray write by themselves only their log
# folder, the files they hold open (stores, logs) with the stores' -wal/-shm/-journal
# files, and the pid and port files: while the agent runs, those (as found before and after
# the run) are left out of the comparison; with the agent stopped every file is compared.
install_dir=/opt/corvane-agent
install_list() {
  [ -d "$install_dir" ] || return 0
  find "$install_dir" -xdev \( -type d -printf 'd %P\n' \) -o -printf '%y %s %P\n' | LC_ALL=C sort
}
installed_agent_writes() {
  local pid log proc fd target
  pid=$(cat "$install_dir/corvaneas.pid" 2>/dev/null || true)
  { [ -n "$pid" ] && [ "$pid" -gt 1 ] 2>/dev/null && grep -q corvaneas.bin "/proc/$pid/cmdline" 2>/dev/null; } || return 0
  log=$(sed -n 's/.*"logPath"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$install_dir/corvaneas.conf" 2>/dev/null | head -n 1)
  echo "${log:-$install_dir/log}"
  echo "$install_dir/corvaneas.pid"
  echo "$install_dir/trayport"
  for proc in "$pid" $(ps -o pid= --ppid "$pid" 2>/dev/null); do
    for fd in /proc/"$proc"/fd/*; do
      target=$(readlink "$fd" 2>/dev/null) || continue
      case "$target" in "$install_dir"/*)
        target=${target% (deleted)}
        printf '%s\n' "$target" "$target-wal" "$target-shm" "$target-journal";;
      esac
    done
  done
}
install_compared() {
  # The listing less the paths (and what lies under them) in the file $1.
  awk -v dir="$install_dir/" 'NR == FNR { if ($0 != "") skip[$0] = 1; next }
    { path = dir substr($0, index(substr($0, 3), " ") + 3); if ($1 == "d") path = dir substr($0, 3)
      for (p = path; p != "" ; ) { if (p in skip) next; if (p !~ /\//) break; sub(/\/[^\/]*$/, "", p) }
      print }' "$1" -
}
install_skip=$(mktemp)
install_before=$(install_list)
installed_agent_writes > "$install_skip"
[ -s "$install_skip" ] && echo "test.sh: an installed agent runs; its own logs, stores, pid and port files are not compared" >&2
check_installation() {
  local after
  after=$(install_list)
  installed_agent_writes >> "$install_skip"
  if [ "$(install_compared "$install_skip" <<< "$install_before")" != "$(install_compared "$install_skip" <<< "$after")" ]; then
    echo "the tests changed the installation in $install_dir:" >&2
    diff <(install_compared "$install_skip" <<< "$install_before") <(install_compared "$install_skip" <<< "$after") >&2 || true
    rm -f "$install_skip"
    exit 1
  fi
  rm -f "$install_skip"
}

if compgen -G "tests/fuzz/fuzz_*.cpp" >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build-fuzz fuzzers
  for bin in build-fuzz/tests/fuzz/fuzz_*; do
    name=$(basename "$bin"); name=${name#fuzz_}
    work=$(mktemp -d)
    [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$work/"
    echo "fuzz: $name for ${FUZZ_SECONDS:-30} s"
    "$bin" -max_total_time="${FUZZ_SECONDS:-30}" -rss_limit_mb=2048 -print_final_stats=0 "$work" 2>"$work.log" \
      || { tail -n 60 "$work.log"; exit 1; }
    tail -n 1 "$work.log"
    rm -rf "$work" "$work.log"
  done
  stage_done "fuzzing"
fi

# ThreadSanitizer: the programs that run threads (target threaded_tests, labels "threaded"
# and "transfer"); known toolchain false positives and reports inside libraries not built
# with it are in tests/tsan.supp.
cmake -S . -B build-tsan -G Ninja -DCORVANE_TSAN=ON -DCMAKE_BUILD_TYPE=Check -DCORVANE_BENCH=OFF >/dev/null
ninja -C build-tsan threaded_tests
stage_done "ThreadSanitizer build"
# Programs that tests run as another user (nobody) read the suppressions too: a copy that
# every user can read, wherever the tree lies.
tsan_supp=$(mktemp /tmp/corvane-tsan-XXXXXX.supp)
cp tests/tsan.supp "$tsan_supp"
chmod 0644 "$tsan_supp"
TSAN_OPTIONS="suppressions=$tsan_supp second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j"$test_jobs" -L 'threaded|transfer' --output-on-failure
rm -f "$tsan_supp"
stage_done "ThreadSanitizer tests"

# The transfer tests without sanitizers, so the engine's threads run on their real stacks.
cmake -S . -B build-stack -G Ninja -DCMAKE_BUILD_TYPE=Check -DCORVANE_BENCH=OFF >/dev/null
ninja -C build-stack transfer_tests
stage_done "real-stack build"
ctest --test-dir build-stack -j"$test_jobs" -L transfer --output-on-failure
stage_done "real-stack tests"

cmake -S . -B build-test -G Ninja -DCORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Check -DCORVANE_BENCH=OFF >/dev/null
ninja -C build-test
stage_done "sanitizer build"
status=0
ctest --test-dir build-test -j"$test_jobs" --output-on-failure || status=$?
stage_done "sanitizer tests"
check_installation
exit "$status"
