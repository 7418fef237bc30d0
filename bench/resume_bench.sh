#!/bin/bash
# A page upload of many small files to the loopback fixture server, killed (SIGKILL) once a
# share of its files is complete and resumed as a page resumes it (getResumeListInfo, then
# the same start with "resume": true): the time per file before the kill and after the
# resume, and the final counts. Prints figures only.
#
#   bench/resume_bench.sh BUILD [OTHER...]   (Release builds configured with tests on:
#                                             agent/corvaneas.bin; the fixture server is
#                                             taken from the first build that has one)
# The kill comes when the server holds that share of the files complete; "done" is what it
# held then, "kept" what the agent's store held as complete. fresh_ms: the time from the
# start to the kill over the files done; resume_ms: the time from the resumed start to its
# end over the files not kept; ratio: the second over
# the first; completed and state: the last poll's transferCompletedFileCount and state;
# bytes_ok: its transferBytes are at most its totalBytes.
# Environment: FILES (10000), FILE_BYTES (1024), KILL_AT (percentages, "50 90"),
# SESSIONS (uploadSessionCount, 4), TRACE (print the resumed run's polls on stderr),
# PERF_OUT (perf record of the resumed agent to that file, PERF_ARGS its options, "-g").
# Needs root (network and mount namespaces), curl, python3.
set -euo pipefail

BUILDS=("$@")
[ ${#BUILDS[@]} -gt 0 ] || BUILDS=(build-rel)
FILES=${FILES:-10000}
FILE_BYTES=${FILE_BYTES:-1024}
KILL_AT=${KILL_AT:-50 90}
SESSIONS=${SESSIONS:-4}
BUILD=
for b in "${BUILDS[@]}"; do [ -x "$b/tests/fixture_server" ] && { BUILD=$b; break; }; done
[ -n "$BUILD" ] || { echo "no build with tests/fixture_server among: ${BUILDS[*]}"; exit 1; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/agent_bench_env.sh
. "$ROOT/bench/agent_bench_env.sh"
agent_bench_env corvresume dest
ORIGIN=http://pages.bench.example:8000
echo "{\"corvaneas_path\": \"/opt/corvane-agent\", \"logPath\": \"/opt/corvane-agent/log\"," \
     "\"pageOrigins\": [\"$ORIGIN\"]}" > "$WORK/inst/corvaneas.conf"
echo "{\"uploadSessionCount\": $SESSIONS}" > "$WORK/inst/property.conf"

mkdir -p "$WORK/files"
python3 - "$WORK/files" "$FILES" "$FILE_BYTES" <<'EOF'
import os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
EOF
# The start's parameter: every file with its size.
python3 - "$WORK/files" "$FILES" "$FILE_BYTES" "$WORK/files.json" <<'EOF'
import json, os, sys
folder, count, size, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
files = [{"filePath": os.path.join(folder, "f%05d.bin" % i), "fileSize": size} for i in range(count)]
json.dump(files, open(out, "w"))
EOF

page() {  # page ACTION PARAM-FILE: the answer body
    ip netns exec "$NS" curl -s -m 60 -H "Origin: $ORIGIN" -F "_action=$1" -F "_param=<$2" \
        "http://127.0.0.1:38080/webpage"
}
start_param() {  # start_param ID RESUME OUT
    python3 - "$1" "$2" "$FIXTURE_URL" "$WORK/files.json" "$3" <<'EOF'
import json, sys
tid, resume, url, files, out = sys.argv[1:6]
p = {"action": "upload", "transferID": tid, "domain": "bench.example", "transferServer": url,
     "retryDelay": 1, "retryCount": 100, "files": json.load(open(files))}
if resume == "1":
    p["resume"] = True
json.dump(p, open(out, "w"))
EOF
}
# The upload's poll answer as "state completed bytes total" (-1 for what it lacks).
poll() {
    echo "{\"action\": \"uploadState\", \"transferID\": \"$1\"}" > "$WORK/state.json"
    page uploadState "$WORK/state.json" | python3 -c '
import json, sys
try:
    a = json.loads(sys.stdin.read())
except Exception:
    a = {}
print(a.get("transferState", "-"), a.get("transferCompletedFileCount", -1), a.get("transferBytes", -1),
      a.get("totalBytes", -1))'
}
# Files the server holds complete.
stored() { find "$WORK/storage" -path "$WORK/storage/.parts" -prune -o -type f -print | wc -l; }
now() { date +%s.%N; }

printf '%-28s %6s %7s %7s %10s %10s %8s %12s %9s %9s\n' build kill% "done" kept fresh_ms resume_ms ratio completed state bytes_ok
for b in "${BUILDS[@]}"; do
    AGENT=$(realpath "$b/agent/corvaneas.bin")  # what start_agent runs
    for pct in $KILL_AT; do
        # A fresh installation and server state for each run.
        stop_agent
        rm -rf "$WORK/inst/transferInfo" "$WORK/inst/log" "$WORK/storage/"*
        echo '{}' > "$WORK/script.json"
        id="bench-$pct-$RANDOM"
        start_agent
        start_param "$id" 0 "$WORK/start.json"
        t0=$(now)
        page upload "$WORK/start.json" > /dev/null
        [ -z "${TRACE:-}" ] || echo "start answered after $(python3 -c "print(round($(now) - $t0, 2))") s" >&2
        target=$((FILES * pct / 100))
        while [ "$(stored)" -lt "$target" ]; do sleep 0.02; done
        kill -9 "$AGENT_PID"
        t1=$(now)
        for _ in $(seq 200); do kill -0 "$AGENT_PID" 2>/dev/null || break; sleep 0.05; done
        rm -f "$WORK/inst/corvaneas.pid"
        done_files=$(stored)
        # What the agent's store holds as complete: the rest is the resumed run's work.
        kept=$(python3 -c '
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(db.execute("SELECT count(*) FROM transferFileInfo_table WHERE isTransferCompleted = 1").fetchone()[0])' \
            "$WORK/inst/transferInfo/transferFileInfo")
        fresh_ms=$(python3 -c "print(round(($t1 - $t0) * 1000 / max($done_files, 1), 2))")

        start_agent
        echo '{"action": "getResumeListInfo", "uuid": "b1", "domain": "bench.example", "isUpload": true}' \
            > "$WORK/resume-list.json"
        page getResumeListInfo "$WORK/resume-list.json" > /dev/null
        start_param "$id" 1 "$WORK/resume.json"
        t2=$(now)
        PERF_PID=
        if [ -n "${PERF_OUT:-}" ]; then
            # shellcheck disable=SC2086
            perf record ${PERF_ARGS:--g} -o "$PERF_OUT" -p "$AGENT_PID" >/dev/null 2>&1 &
            PERF_PID=$!
        fi
        page upload "$WORK/resume.json" > /dev/null
        [ -z "${TRACE:-}" ] || echo "resume start answered after $(python3 -c "print(round($(now) - $t2, 2))") s" >&2
        read -r state completed bytes total < <(poll "$id")
        for _ in $(seq 60000); do
            case $state in Complete|Error|Cancel) break ;; esac
            sleep 0.02
            read -r state completed bytes total < <(poll "$id")
            [ -z "${TRACE:-}" ] || echo "$(python3 -c "print(round($(now) - $t2, 2))") $state $completed $(stored)" >&2
        done
        t3=$(now)
        [ -z "$PERF_PID" ] || { kill -INT "$PERF_PID"; wait "$PERF_PID" || true; }
        left=$((FILES - kept))
        resume_ms=$(python3 -c "print(round(($t3 - $t2) * 1000 / max($left, 1), 2))")
        printf '%-28s %6s %7s %7s %10s %10s %8s %12s %9s %9s\n' "$(basename "$(dirname "$(realpath "$b")")")/$(basename "$b")" \
            "$pct" "$done_files" "$kept" "$fresh_ms" "$resume_ms" "$(ratio "$resume_ms" "$fresh_ms")" "$completed/$FILES" "$state" \
            "$([ "$bytes" -le "$total" ] && echo yes || echo "no:$bytes>$total")"
    done
done
stop_agent
