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
  # The targets run side by side (each fuzzes on one core).
  fuzz_one() {
    local bin=$1 name work
    name=$(basename "$bin"); name=${name#fuzz_}
    work=$(mktemp -d)
    [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$work/"
    if "$bin" -max_total_time="${FUZZ_SECONDS:-30}" -rss_limit_mb=2048 -print_final_stats=0 "$work" 2>"$work.log"; then
      echo "fuzz: $name for ${FUZZ_SECONDS:-30} s: $(tail -n 1 "$work.log")"
      rm -rf "$work" "$work.log"
    else
      echo "fuzz: $name failed"; tail -n 60 "$work.log"
      return 1
    fi
  }
  fuzz_pids=()
  for bin in build-fuzz/tests/fuzz/fuzz_*; do
    fuzz_one "$bin" & fuzz_pids+=($!)
  done
  fuzz_status=0
  for pid in "${fuzz_pids[@]}"; do wait "$pid" || fuzz_status=1; done
  [ "$fuzz_status" -eq 0 ] || exit 1
  stage_done "fuzzing"
fi

# ThreadSanitizer: the programs that run threads (target threaded_tests, labels "threaded"
# and "transfer"); known toolchain false positives and reports inside libraries not built
# with it are in tests/tsan.supp.
cmake -S . -B build-tsan -G Ninja -DCORVANE_TSAN=ON -DCMAKE_BUILD_TYPE=Check -DCORVANE_BENCH=OFF >/dev/null
ninja -C build-tsan threaded_tests
stage_done "ThreadSanitizer build"

# The later stages' builds run beside the ThreadSanitizer tests at the lowest priority and
# take the processor time the tests leave. Each build's output is shown once it is waited for.
# The transfer tests without sanitizers, so the engine's threads run on their real stacks;
# then everything with AddressSanitizer and UndefinedBehaviorSanitizer (clang compiles it in
# about half of GCC's processor time).
build_log_dir=$(mktemp -d)
background_build() {
  local name=$1; shift
  local started=$SECONDS
  if nice -n 19 "$@" > "$build_log_dir/$name.log" 2>&1; then
    echo "$((SECONDS - started))" > "$build_log_dir/$name.time"
  else
    return 1
  fi
}
background_build stack bash -c 'cmake -S . -B build-stack -G Ninja -DCMAKE_BUILD_TYPE=Check -DCORVANE_BENCH=OFF >/dev/null &&
  ninja -C build-stack -j"$1" transfer_tests' _ "$jobs" &
stack_build=$!
background_build sanitizer bash -c 'CC=clang CXX=clang++ cmake -S . -B build-test -G Ninja -DCORVANE_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Check -DCORVANE_BENCH=OFF >/dev/null && ninja -C build-test -j"$1"' _ "$jobs" &
sanitizer_build=$!
# A run that ends early ends the builds too (each with the processes it started).
kill_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
trap 'kill_tree "$stack_build"; kill_tree "$sanitizer_build"' EXIT
# Waits for a build that ran in the background and shows its output; a failed one ends the run.
wait_build() {
  local name=$1 pid=$2 status=0
  wait "$pid" || status=$?
  cat "$build_log_dir/$name.log"
  [ "$status" -eq 0 ] || { echo "test.sh: the $name build failed" >&2; exit 1; }
  echo "test.sh: the $name build took $(cat "$build_log_dir/$name.time") s beside the stages before it"
}
# Programs that tests run as another user (nobody) read the suppressions too: a copy that
# every user can read, wherever the tree lies.
tsan_supp=$(mktemp /tmp/corvane-tsan-XXXXXX.supp)
cp tests/tsan.supp "$tsan_supp"
chmod 0644 "$tsan_supp"
TSAN_OPTIONS="suppressions=$tsan_supp second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j"$test_jobs" -L 'threaded|transfer' --output-on-failure
rm -f "$tsan_supp"
stage_done "ThreadSanitizer tests"

wait_build stack "$stack_build"
stage_done "waiting for the real-stack build"
ctest --test-dir build-stack -j"$test_jobs" -L transfer --output-on-failure
stage_done "real-stack tests"

wait_build sanitizer "$sanitizer_build"
trap - EXIT
rm -rf "$build_log_dir"
stage_done "waiting for the sanitizer build"
status=0
ctest --test-dir build-test -j"$test_jobs" --output-on-failure || status=$?
stage_done "sanitizer tests"
check_installation
exit "$status"
