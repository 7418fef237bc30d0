#!/usr/bin/env bash
# Installs what is needed, runs the fuzz targets briefly on their seed corpora, runs the
# threaded tests under ThreadSanitizer and the transfer tests without sanitizers, then
# builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test through CTest (its summary ends the output).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
jobs=$(nproc)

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
fi

# ThreadSanitizer: only the programs that run threads (target threaded_tests, labels
# "threaded" and "transfer"); known toolchain false positives are in tests/tsan.supp.
cmake -S . -B build-tsan -G Ninja -DCORVANE_TSAN=ON -DCMAKE_BUILD_TYPE=Check -DCORVANE_BENCH=OFF >/dev/null
ninja -C build-tsan threaded_tests
TSAN_OPTIONS="suppressions=$root/tests/tsan.supp second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j"$jobs" -L 'threaded|transfer' --output-on-failure

# The transfer tests without sanitizers, so the engine's threads run on their real stacks.
cmake -S . -B build-stack -G Ninja -DCMAKE_BUILD_TYPE=Check -DCORVANE_BENCH=OFF >/dev/null
ninja -C build-stack transfer_tests
ctest --test-dir build-stack -j"$jobs" -L transfer --output-on-failure

cmake -S . -B build-test -G Ninja -DCORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Check -DCORVANE_BENCH=OFF >/dev/null
ninja -C build-test
ctest --test-dir build-test -j"$jobs" --output-on-failure
