#!/bin/bash
# Receiving benchmark: the same file uploaded by this engine (1 and 15 sessions) and by one
# curl multipart attachFile POST into the agent's /upload and into the loopback fixture
# server; the agent's CPU seconds per GiB and peak memory (VmHWM, a fresh agent per run);
# then 1 session with a larger file; then completion: decryption of a received encrypted
# file next to `openssl enc -d -aes-256-cbc`, a whole-file MD5 check next to `md5sum`.
# Prints figures only; nothing is asserted.
#
#   bench/receive_bench.sh [build dir]   (a Release build with tests on: corvaneas.bin,
#                                          fixture_server, bench_upload_bench)
# Environment: SIZE_MIB (1024), BIG_MIB (4096), SLICE (8388608). Needs root (namespaces).
set -euo pipefail

BUILD=${1:-build-rel}
SIZE_MIB=${SIZE_MIB:-1024}
BIG_MIB=${BIG_MIB:-4096}
SLICE=${SLICE:-8388608}
DRIVER=$(realpath "$BUILD/bench/bench_upload_bench")
. "$(dirname "$0")/agent_bench_env.sh"
agent_bench_env corvrecv recv
AGENT_URL="http://127.0.0.1:38080/upload"

# engine URL FILE SESSIONS: prints the driver's line; MBPS set.
engine() {
    local line
    rm -rf "$WORK/recv"/* "$WORK/storage"/*
    line=$(ip netns exec "$NS" "$DRIVER" upload "$1" "$2" "$3" "$SLICE" plain)
    MBPS=$(sed -n 's/.*MBps=\([0-9.]*\).*/\1/p' <<< "$line")
    echo "  engine $3 session(s): $line"
}
# curl_post URL FILE: one multipart attachFile of the whole file; MBPS set.
curl_post() {
    local size secs
    size=$(stat -c %s "$2")
    rm -rf "$WORK/recv"/* "$WORK/storage"/*
    secs=$(ip netns exec "$NS" curl -s -o /dev/null -w '%{time_total}' -H 'Expect:' \
        -F _action=attachFile -F _transferId=curl -F _unique_filename=curlbench.cvn -F _orig_filename=curl.bin \
        -F "_serverpath=$WORK/recv/curl.bin" -F _filesize="$size" -F _start_offset=0 \
        -F _end_offset=$((size - 1)) -F "_file=@$2" "$1")
    MBPS=$(python3 -c "print(round($size/1048576/$secs,1))")
    echo "  curl multipart: bytes=$size seconds=$secs MBps=$MBPS"
}
# agent_run CMD...: runs CMD against a fresh agent; prints the agent's CPU s/GiB and VmHWM.
agent_run() {
    local size=$1
    shift
    start_agent
    local before after
    before=$(agent_ticks)
    "$@"
    after=$(agent_ticks)
    AGENT_HWM=$(agent_hwm)
    echo "    agent: cpu_s_per_GiB=$(python3 -c "print(round(($after-$before)/$TICKS/($size/1073741824),2))")" \
         "VmHWM_MiB=$AGENT_HWM"
}

echo "== files: ${SIZE_MIB} MiB and ${BIG_MIB} MiB of random bytes, slices of $SLICE bytes"
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/big.bin"
SIZE=$(stat -c %s "$WORK/big.bin")

declare -A AG FX
for sessions in 1 15; do
    echo "== $sessions session(s), ${SIZE_MIB} MiB"
    echo " agent /upload"
    agent_run "$SIZE" engine "$AGENT_URL" "$WORK/big.bin" "$sessions"
    AG[$sessions]=$MBPS
    [ "$sessions" = 1 ] && HWM1=$AGENT_HWM
    echo " fixture"
    engine "$FIXTURE_URL" "$WORK/big.bin" "$sessions"
    FX[$sessions]=$MBPS
    echo "  ratio agent/fixture: $(ratio "${AG[$sessions]}" "${FX[$sessions]}")"
done
echo "== one curl multipart POST, ${SIZE_MIB} MiB"
echo " agent /upload"
agent_run "$SIZE" curl_post "$AGENT_URL" "$WORK/big.bin"
CA=$MBPS
echo " fixture"
curl_post "$FIXTURE_URL" "$WORK/big.bin"
echo "  ratio agent/fixture: $(ratio "$CA" "$MBPS")"

echo "== 1 session, ${BIG_MIB} MiB"
rm -rf "$WORK/recv"/* "$WORK/storage"/*
head -c $((BIG_MIB * 1048576)) /dev/urandom > "$WORK/huge.bin"
agent_run "$(stat -c %s "$WORK/huge.bin")" engine "$AGENT_URL" "$WORK/huge.bin" 1
echo "  peak memory ${BIG_MIB} MiB / ${SIZE_MIB} MiB: $(ratio "$AGENT_HWM" "$HWM1")"
rm -f "$WORK/huge.bin"
rm -rf "$WORK/recv"/*

echo "== completion, ${SIZE_MIB} MiB"
ZERO=0000000000000000000000000000000000000000000000000000000000000000
openssl enc -aes-256-cbc -K $ZERO -iv ${ZERO:0:32} -in "$WORK/big.bin" -out "$WORK/big.enc"
ENC_SIZE=$(stat -c %s "$WORK/big.enc")
start_agent
completed() {
    ip netns exec "$NS" curl -s -o "$WORK/answer" -w '%{time_total}' -H 'Expect:' -F _action=attachFileCompleted \
        "$@" "$AGENT_URL"
}
cp "$WORK/big.enc" "$WORK/recv/dec.bin"
T_AGENT=$(completed -F "_filepath=$WORK/recv/dec.bin" -F _filesize="$SIZE" -F _encrypt=1 \
    -F _encryptFileSize="$ENC_SIZE" -F _isfolder=0 -F _new_filename=dec.bin)
echo "  agent decryption: seconds=$T_AGENT answer=$(tr -d '\n' < "$WORK/answer")"
cmp -s "$WORK/recv/dec.bin" "$WORK/big.bin" && echo "  decrypted file identical" || echo "  decrypted file DIFFERS"
T_OPENSSL=$( { /usr/bin/time -f %e openssl enc -d -aes-256-cbc -K $ZERO -iv ${ZERO:0:32} -in "$WORK/big.enc" \
    -out "$WORK/out.bin"; } 2>&1 )
echo "  openssl enc -d: seconds=$T_OPENSSL   ratio openssl/agent (speed): $(ratio "$T_OPENSSL" "$T_AGENT")"
MD5=$(md5sum "$WORK/big.bin" | cut -c1-32)
T_AGENT=$(completed -F "_filepath=$WORK/recv/dec.bin" -F _filesize="$SIZE" -F _isfolder=0 \
    -F "_integrity_md5=$MD5" -F _new_filename=dec.bin)
echo "  agent whole-file MD5: seconds=$T_AGENT answer=$(tr -d '\n' < "$WORK/answer")"
T_MD5=$( { /usr/bin/time -f %e md5sum "$WORK/big.bin" > /dev/null; } 2>&1 )
echo "  md5sum: seconds=$T_MD5   ratio md5sum/agent (speed): $(ratio "$T_MD5" "$T_AGENT")"
