#!/bin/bash
# A page upload of many small files to the loopback fixture server, and a page download of as
# many from it, each killed (SIGKILL) once a share of its files is complete and resumed as a
# page resumes it (getResumeListInfo, then the same start with "resume": true): the time per
# file before the kill and after the resume, and the final counts. Prints figures only.
#
#   bench/resume_bench.sh BUILD [OTHER...]   (Release builds configured with tests on:
#                                             agent/corvaneas.bin; the fixture server is
#                                             taken from the first build that has one)
# The kill comes when that share of the files is complete at its end (uploads on the server,
# downloads under their final names); "done" is what was complete then, "kept" what the
# agent's store held as complete. fresh_ms: the time from the start to the kill over the
# files done; resume_ms: the time from the resumed start until every file is complete at its
# end, over the files not kept; ratio: the second over the first; end_s: the time from there
# to the poll that shows the job's end (its end-of-job work); completed and state: the last poll's
# transferCompletedFileCount and state; bytes_ok: its transferBytes are at most its totalBytes.
# The jobs retry after 0 s ("retryDelay"): a file whose last rows the kill lost is refused by
# the server's attachFileCompleted and sent again after one retry round (1 s).
# Environment: FILES (10000), FILE_BYTES (1024), KILL_AT (percentages, "50 90"), KINDS
# ("upload download"), SESSIONS (upload and download session count, 4), TRACE (print the
# resumed run's polls on stderr), PERF_OUT (perf record of the resumed agent to that file,
# PERF_ARGS its options, "-g"), KEEP_LOGS (copy the agent's logs there at the end).
# Needs root (network and mount namespaces), curl, python3.
set -euo pipefail

BUILDS=("$@")
[ ${#BUILDS[@]} -gt 0 ] || BUILDS=(build-rel)
FILES=${FILES:-10000}
FILE_BYTES=${FILE_BYTES:-1024}
KILL_AT=${KILL_AT:-50 90}
KINDS=${KINDS:-upload download}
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
echo "{\"uploadSessionCount\": $SESSIONS, \"downloadSessionCount\": $SESSIONS}" > "$WORK/inst/property.conf"

# The upload's sources, and the same files on the server for the download.
mkdir -p "$WORK/files" "$WORK/storage/src"
python3 - "$WORK/files" "$FILES" "$FILE_BYTES" <<'EOF'
import os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
EOF
cp "$WORK/files/"*.bin "$WORK/storage/src/"

page() {  # page ACTION PARAM-FILE: the answer body
    ip netns exec "$NS" curl -s -m 60 -H "Origin: $ORIGIN" -F "_action=$1" -F "_param=<$2" \
        "http://127.0.0.1:38080/webpage"
}
start_param() {  # start_param ID RESUME OUT: the start of KIND with every file
    python3 - "$KIND" "$1" "$2" "$FIXTURE_URL" "$WORK/files" "$FILES" "$FILE_BYTES" "$WORK/dest" "$3" <<'EOF'
import json, os, sys
kind, tid, resume, url, folder, count, size, dest, out = sys.argv[1:10]
names = ["f%05d.bin" % i for i in range(int(count))]
p = {"action": kind, "transferID": tid, "domain": "bench.example", "retryDelay": 0, "retryCount": 100}
if kind == "upload":
    p["transferServer"] = url
    p["files"] = [{"filePath": os.path.join(folder, n), "fileSize": int(size)} for n in names]
else:
    base = url[: url.rindex("/")]
    p["downloadPath"] = dest
    p["files"] = [{"downloadUrl": base + "/src/" + n, "printFileName": n, "fileSize": int(size)} for n in names]
if resume == "1":
    p["resume"] = True
json.dump(p, open(out, "w"))
EOF
}
# The job's poll answer as "state completed bytes total" (-1 for what it lacks).
poll() {
    echo "{\"action\": \"${KIND}State\", \"transferID\": \"$1\"}" > "$WORK/state.json"
    page "${KIND}State" "$WORK/state.json" | python3 -c '
import json, sys
try:
    a = json.loads(sys.stdin.read())
except Exception:
    a = {}
print(a.get("transferState", "-"), a.get("transferCompletedFileCount", -1), a.get("transferBytes", -1),
      a.get("totalBytes", -1))'
}
# Files complete at their end: uploads the server holds, downloads whole under their final
# names (a final name is held by an empty file until its file completes).
stored() {
    if [ "$KIND" = upload ]; then
        find "$WORK/storage" \( -path "$WORK/storage/.parts" -o -path "$WORK/storage/src" \) -prune \
            -o -type f -print | wc -l
    else
        find "$WORK/dest" -type f -size "${FILE_BYTES}c" ! -name '*.cvn*' | wc -l
    fi
}
# What the agent's store holds as complete.
kept_rows() {
    python3 -c '
import sqlite3, sys
table = "transferFileInfo_table" if sys.argv[2] == "upload" else "transferDownloadFileInfo_table"
db = sqlite3.connect(sys.argv[1])
print(db.execute("SELECT count(*) FROM %s WHERE isTransferCompleted = 1" % table).fetchone()[0])' \
        "$WORK/inst/transferInfo/transferFileInfo" "$KIND"
}
now() { date +%s.%N; }
since() { python3 -c "print(round($(now) - $1, 2))"; }

FORMAT='%-28s %-8s %6s %7s %7s %10s %10s %8s %7s %12s %9s %9s\n'
# shellcheck disable=SC2059
printf "$FORMAT" build kind kill% "done" kept fresh_ms resume_ms ratio end_s completed state bytes_ok
for b in "${BUILDS[@]}"; do
    AGENT=$(realpath "$b/agent/corvaneas.bin")  # what start_agent runs
    for KIND in $KINDS; do
        for pct in $KILL_AT; do
            # A fresh installation, server state and download folder for each run.
            stop_agent
            find "$WORK/storage" -mindepth 1 -maxdepth 1 ! -name src ! -name .parts -exec rm -rf {} +
            rm -rf "$WORK/inst/transferInfo" "$WORK/inst/log" "$WORK/dest"
            mkdir -p "$WORK/dest"
            echo '{}' > "$WORK/script.json"
            id="bench-$KIND-$pct-$RANDOM"
            start_agent
            start_param "$id" 0 "$WORK/start.json"
            t0=$(now)
            page "$KIND" "$WORK/start.json" > /dev/null
            [ -z "${TRACE:-}" ] || echo "start answered after $(since "$t0") s" >&2
            target=$((FILES * pct / 100))
            if [ -n "${TRACE:-}" ]; then
                while [ "$(stored)" -lt 1 ]; do sleep 0.02; done
                echo "first file complete after $(since "$t0") s" >&2
            fi
            while [ "$(stored)" -lt "$target" ]; do sleep 0.02; done
            kill -9 "$AGENT_PID"
            t1=$(now)
            for _ in $(seq 200); do kill -0 "$AGENT_PID" 2>/dev/null || break; sleep 0.05; done
            rm -f "$WORK/inst/corvaneas.pid"
            done_files=$(stored)
            kept=$(kept_rows)
            fresh_ms=$(python3 -c "print(round(($t1 - $t0) * 1000 / max($done_files, 1), 2))")

            start_agent
            echo "{\"action\": \"getResumeListInfo\", \"uuid\": \"b1\", \"domain\": \"bench.example\"," \
                 "\"isUpload\": $([ "$KIND" = upload ] && echo true || echo false)}" > "$WORK/resume-list.json"
            page getResumeListInfo "$WORK/resume-list.json" > /dev/null
            start_param "$id" 1 "$WORK/resume.json"
            t2=$(now)
            PERF_PID=
            if [ -n "${PERF_OUT:-}" ]; then
                # shellcheck disable=SC2086
                perf record ${PERF_ARGS:--g} -o "$PERF_OUT" -p "$AGENT_PID" >/dev/null 2>&1 &
                PERF_PID=$!
            fi
            page "$KIND" "$WORK/resume.json" > /dev/null
            [ -z "${TRACE:-}" ] || echo "resumed start answered after $(since "$t2") s" >&2
            read -r state completed bytes total < <(poll "$id")
            t_last=
            # Until every file is complete at its end the store is looked at every 20 ms and
            # the job polled only every 25th time (a poll's parse costs more than the look).
            turn=0
            for _ in $(seq 60000); do
                [ -n "$t_last" ] || [ "$(stored)" -lt "$FILES" ] || t_last=$(now)
                case $state in Complete|Error|Cancel) break ;; esac
                sleep 0.02
                turn=$((turn + 1))
                [ -n "$t_last" ] || [ $((turn % 25)) -eq 0 ] || continue
                read -r state completed bytes total < <(poll "$id")
                [ -z "${TRACE:-}" ] || echo "$(since "$t2") $state $completed $(stored)" >&2
            done
            t3=$(now)
            [ -n "$t_last" ] || t_last=$t3
            [ -z "$PERF_PID" ] || { kill -INT "$PERF_PID"; wait "$PERF_PID" || true; }
            left=$((FILES - kept))
            resume_ms=$(python3 -c "print(round(($t_last - $t2) * 1000 / max($left, 1), 2))")
            end_s=$(python3 -c "print(round($t3 - $t_last, 2))")
            # shellcheck disable=SC2059
            printf "$FORMAT" "$(basename "$(dirname "$(realpath "$b")")")/$(basename "$b")" "$KIND" "$pct" \
                "$done_files" "$kept" "$fresh_ms" "$resume_ms" "$(ratio "$resume_ms" "$fresh_ms")" "$end_s" \
                "$completed/$FILES" "$state" "$([ "$bytes" -le "$total" ] && echo yes || echo "no:$bytes>$total")"
        done
    done
done
stop_agent
[ -z "${KEEP_LOGS:-}" ] || cp -r "$WORK/inst/log" "$KEEP_LOGS"
