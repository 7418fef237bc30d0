#!/bin/bash
# Upload benchmark: the same file sent to the loopback fixture server by this engine
# (1 and 15 sessions) and by curl as one multipart POST, then with the fixture's
# per-connection cap, then the per-slice AES and ZIP throughput next to openssl/gzip.
# Prints figures only; nothing is asserted.
#
#   bench/upload_bench.sh [build dir]   (a Release build: bench_upload_bench, fixture_server)
# Environment: SIZE_MIB (1024), CAP_SIZE_MIB (256), SLICE (8388608), CAP (20971520 bytes/s).
set -euo pipefail

BUILD=${1:-build-upload-rel}
SIZE_MIB=${SIZE_MIB:-1024}
CAP_SIZE_MIB=${CAP_SIZE_MIB:-256}
SLICE=${SLICE:-8388608}
CAP=${CAP:-20971520}
DRIVER=$BUILD/bench/bench_upload_bench
FIXTURE=$BUILD/tests/fixture_server
WORK=$(mktemp -d)
FIXTURE_PID=
cleanup() {
    [ -n "$FIXTURE_PID" ] && kill "$FIXTURE_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

echo "== files: ${SIZE_MIB} MiB and ${CAP_SIZE_MIB} MiB of random bytes, slices of $SLICE bytes"
head -c $((SIZE_MIB * 1048576)) /dev/urandom > "$WORK/big.bin"
head -c $((CAP_SIZE_MIB * 1048576)) "$WORK/big.bin" > "$WORK/cap.bin"

echo '{}' > "$WORK/script.json"
"$FIXTURE" --storage "$WORK/storage" --port-file "$WORK/port" --script "$WORK/script.json" > /dev/null &
FIXTURE_PID=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$WORK/port")
URL="http://127.0.0.1:$PORT/upload"

# Runs the driver under /usr/bin/time; prints its line and returns MB/s in MBPS.
engine() {
    rm -f "$WORK/storage"/*.bin
    local line
    line=$("$DRIVER" upload "$URL" "$1" "$2" "$SLICE" plain)
    echo "$line"
    MBPS=$(sed -n 's/.*MBps=\([0-9.]*\).*/\1/p' <<< "$line")
}

curl_post() {
    local file=$1 size
    size=$(stat -c %s "$file")
    rm -f "$WORK/storage"/*.bin
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" curl -s -o /dev/null \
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

echo "== fixture cap $CAP bytes/s per connection (${CAP_SIZE_MIB} MiB file)"
echo "{\"upload_rate\": $CAP}" > "$WORK/script.json"
sleep 1.5  # the fixture re-reads its script when the file changes
CAP_MIB=$(python3 -c "print($CAP/1048576)")
engine "$WORK/cap.bin" 1;  C1=$MBPS
engine "$WORK/cap.bin" 15; C15=$MBPS
python3 -c "print('of ideal: 1 session %.0f%% (ideal %.0f MB/s), 15 sessions %.0f%% (ideal %.0f MB/s)' % (100*$C1/$CAP_MIB, $CAP_MIB, 100*$C15/(15*$CAP_MIB), 15*$CAP_MIB))"
echo '{}' > "$WORK/script.json"

echo "== per-slice transforms (${SIZE_MIB} MiB random file)"
mkdir -p "$WORK/pieces"
"$DRIVER" piece aes "$WORK/big.bin" "$SLICE" "$WORK/pieces"
"$DRIVER" piece zip "$WORK/cap.bin" "$SLICE" "$WORK/pieces"
echo "openssl speed -evp aes-256-cbc (16384-byte blocks, one core):"
openssl speed -evp aes-256-cbc -seconds 2 2>/dev/null | awk '/^aes-256-cbc|^AES-256-CBC/ {print "  " $NF " (1000s of bytes/s)"}'
/usr/bin/time -f "%e" -o "$WORK/time" gzip -1 -c "$WORK/cap.bin" > /dev/null
GZ=$(cat "$WORK/time")
echo "gzip -1 ${CAP_SIZE_MIB} MiB: seconds=$GZ MBps=$(python3 -c "print(round($CAP_SIZE_MIB/$GZ,1))")"
