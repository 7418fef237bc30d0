#!/bin/bash
# Upload benchmark: the same file sent to the loopback fixture server by this engine
# (1 and 15 sessions) and by curl as one multipart POST, then with the fixture's
# per-connection cap (a file of at least 8 slices per session), then the per-slice AES
# next to `openssl enc` file to file and the per-slice ZIP next to gzip at zlib's default
# level, and the engine's peak memory for a 1 GiB and a 4 GiB file.
# Prints figures only; nothing is asserted.
#
#   bench/upload_bench.sh [build dir]   (a Release build: bench_upload_bench, fixture_server)
# Environment: SIZE_MIB (1024), ZIP_SIZE_MIB (256), BIG_SIZE_MIB (4096), SLICE (8388608),
# CAP (8388608 bytes/s: 15 sessions then ask 120 MB/s, well below what a machine sends
# uncapped, so the figure is that of the sessions and not of the machine), SERVER_CPU and
# CLIENT_CPU (taskset CPU lists for the fixture and for the driver and the tools; empty:
# not pinned).
set -euo pipefail

BUILD=${1:-build-upload-rel}
SIZE_MIB=${SIZE_MIB:-1024}
ZIP_SIZE_MIB=${ZIP_SIZE_MIB:-256}
BIG_SIZE_MIB=${BIG_SIZE_MIB:-4096}
SLICE=${SLICE:-8388608}
CAP=${CAP:-8388608}
DRIVER=$BUILD/bench/bench_upload_bench
FIXTURE=$BUILD/tests/fixture_server
WORK=$(mktemp -d)
FIXTURE_PID=
SRV=(); [ -n "${SERVER_CPU:-}" ] && SRV=(taskset -c "$SERVER_CPU")
CLI=(); [ -n "${CLIENT_CPU:-}" ] && CLI=(taskset -c "$CLIENT_CPU")
cleanup() {
    [ -n "$FIXTURE_PID" ] && kill "$FIXTURE_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

echo "== files: ${SIZE_MIB} MiB and ${ZIP_SIZE_MIB} MiB of random bytes, slices of $SLICE bytes"
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/big.bin"
head -c $((ZIP_SIZE_MIB * 1048576)) "$WORK/big.bin" > "$WORK/zip.bin"

echo '{}' > "$WORK/script.json"
"${SRV[@]}" "$FIXTURE" --storage "$WORK/storage" --port-file "$WORK/port" --script "$WORK/script.json" > /dev/null &
FIXTURE_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$WORK/port")
URL="http://127.0.0.1:$PORT/upload"

# Runs the driver; prints its line (kept in line) and returns MB/s in MBPS.
engine() {
    rm -f "$WORK/storage"/*.bin
    line=$("${CLI[@]}" "$DRIVER" upload "$URL" "$1" "$2" "$SLICE" plain)
    echo "$line"
    MBPS=$(sed -n 's/.*MBps=\([0-9.]*\).*/\1/p' <<< "$line")
}

curl_post() {
    local file=$1 size
    size=$(stat -c %s "$file")
    rm -f "$WORK/storage"/*.bin
    "${CLI[@]}" /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" curl -s -o /dev/null \
        -F _action=attachFile -F _transferId=curl -F _unique_filename=curlbench.cvn -F _orig_filename=curl.bin \
        -F _filesize="$size" -F _start_offset=0 -F _end_offset=$((size - 1)) -F "_file=@$file" "$URL"
    read -r secs user sys rss < "$WORK/time"
    CURL_MBPS=$(python3 -c "print(round($size/1048576/$secs,1))")
    echo "curl multipart bytes=$size seconds=$secs MBps=$CURL_MBPS" \
         "cpu_s_per_GiB=$(python3 -c "print(round(($user+$sys)/($size/1073741824),2))") peak_rss_MiB=$((rss / 1024))"
}

echo "== uncapped"
engine "$WORK/big.bin" 1;  E1=$MBPS
engine "$WORK/big.bin" 15; E15=$MBPS
curl_post "$WORK/big.bin"
python3 -c "print('ratios: engine1/curl=%.2f engine15/curl=%.2f engine15/engine1=%.2f' % ($E1/$CURL_MBPS, $E15/$CURL_MBPS, $E15/$E1))"

# Exactly 8 slices per session: no last round with idle sessions.
head -c $((15 * 8 * SLICE)) "$WORK/big.bin" > "$WORK/cap.bin"
echo "== fixture cap $CAP bytes/s per connection: 1 session on the ${ZIP_SIZE_MIB} MiB file, 15 sessions on" \
     "a file of $((15 * 8 * SLICE / 1048576)) MiB (8 slices per session)"
echo "{\"upload_rate\": $CAP}" > "$WORK/script.json"
sleep 1.5  # the fixture re-reads its script when the file changes
CAP_MIB=$(python3 -c "print($CAP/1048576)")
engine "$WORK/zip.bin" 1;  C1=$MBPS
engine "$WORK/cap.bin" 15; C15=$MBPS
rm -f "$WORK/cap.bin"
python3 -c "print('of ideal: 1 session %.0f%% (ideal %.0f MB/s), 15 sessions %.0f%% (ideal %.0f MB/s)' % (100*$C1/$CAP_MIB, $CAP_MIB, 100*$C15/(15*$CAP_MIB), 15*$CAP_MIB))"
# The capped figure measures the sessions only while the machine itself is faster.
python3 -c "import sys; sys.exit(0 if 15*$CAP_MIB > 0.9*$E15 else 1)" &&
    echo "note: the 15-session ideal is near or above this run's uncapped 15-session rate ($E15 MB/s): lower CAP"
echo '{}' > "$WORK/script.json"
sleep 1.5

echo "== per-slice AES-256-CBC, ${SIZE_MIB} MiB file to piece files, next to openssl enc file to file"
mkdir -p "$WORK/pieces"
line=$("${CLI[@]}" "$DRIVER" piece aes "$WORK/big.bin" "$SLICE" "$WORK/pieces"); echo "$line"
AES=$(sed -n 's/.*MBps=\([0-9.]*\).*/\1/p' <<< "$line")
KEY=0700000000000000000000000000000000000000000000000000000000000000
IV=03000000000000000000000000000000
"${CLI[@]}" /usr/bin/time -f "%e %U %S" -o "$WORK/time" openssl enc -aes-256-cbc -K $KEY -iv $IV -in "$WORK/big.bin" -out "$WORK/enc.out"
read -r secs user sys < "$WORK/time"
OSSL=$(python3 -c "print(round($SIZE_MIB/$secs,1))")
echo "openssl enc -aes-256-cbc seconds=$secs MBps=$OSSL cpu_s_per_GiB=$(python3 -c "print(round(($user+$sys)/($SIZE_MIB/1024),2))")"
rm -f "$WORK/enc.out"
python3 -c "print('per-slice AES / openssl enc = %.2f' % ($AES/$OSSL))"

echo "== per-slice ZIP (zlib's default level 6), ${ZIP_SIZE_MIB} MiB file, next to gzip -6"
line=$("${CLI[@]}" "$DRIVER" piece zip "$WORK/zip.bin" "$SLICE" "$WORK/pieces"); echo "$line"
ZIP=$(sed -n 's/.*MBps=\([0-9.]*\).*/\1/p' <<< "$line")
"${CLI[@]}" /usr/bin/time -f "%e" -o "$WORK/time" gzip -6 -c "$WORK/zip.bin" > /dev/null
GZ=$(cat "$WORK/time")
GZM=$(python3 -c "print(round($ZIP_SIZE_MIB/$GZ,1))")
echo "gzip -6 seconds=$GZ MBps=$GZM"
python3 -c "print('per-slice ZIP / gzip -6 = %.2f' % ($ZIP/$GZM))"

echo "== peak memory of the engine (15 sessions): ${SIZE_MIB} MiB and ${BIG_SIZE_MIB} MiB files"
rm -f "$WORK/zip.bin"
for _ in $(seq $((BIG_SIZE_MIB / SIZE_MIB))); do cat "$WORK/big.bin"; done > "$WORK/huge.bin"
engine "$WORK/big.bin" 15;  R1=$(sed -n 's/.*peak_rss_MiB=\([0-9.]*\).*/\1/p' <<< "$line")
engine "$WORK/huge.bin" 15; R4=$(sed -n 's/.*peak_rss_MiB=\([0-9.]*\).*/\1/p' <<< "$line")
python3 -c "print('peak RSS %s MiB / %s MiB file = %.2f' % ($BIG_SIZE_MIB, $SIZE_MIB, $R4/$R1))"
