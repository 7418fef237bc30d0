#!/bin/bash
# Large form fields from another machine against the agent's /viatransfer: one machine (a
# network namespace on a veth pair) sends two rounds of 32 posts at once (its per-address
# limit), each with a form field of FIELD_MB MB: getServerInfo with a junk field, then
# downloadFileInfo of a 0-byte file with a RESUME_MB MB "_resumeInfo". A fresh agent for
# each; prints the agent's peak resident memory (VmHWM) and its resident memory 10 s after
# the last answer, both above what it held before the posts, and the answers' statuses;
# then the same with a field of 2 MB, which fits the bound a few at a time.
# Prints figures only; nothing is asserted.
#
#   bench/field_memory_bench.sh [build dir]   (corvaneas.bin and tests/fixture_server)
# Environment: FIELD_MB (15), RESUME_MB (14), POSTS (32), ROUNDS (2), AFTER_S (10).
# Needs root.
set -euo pipefail

BUILD=${1:-build-rel}
FIELD_MB=${FIELD_MB:-15}
RESUME_MB=${RESUME_MB:-14}
POSTS=${POSTS:-32}
ROUNDS=${ROUNDS:-2}
AFTER_S=${AFTER_S:-10}
. "$(dirname "$0")/agent_bench_env.sh"
agent_bench_env corvfields relay

PEER=$NS-peer
peer_cleanup() {
    local p
    for p in $(ip netns pids "$PEER" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$PEER" 2>/dev/null || true
}
trap 'peer_cleanup; agent_bench_cleanup' EXIT

# The peer is 10.79.9.2; the agent is 10.79.9.1 on its side of the pair.
ip netns add "$PEER"
ip -n "$PEER" link set lo up
ip link add "cfa$$" netns "$NS" type veth peer name "cfb$$" netns "$PEER"
ip -n "$NS" addr add 10.79.9.1/24 dev "cfa$$"
ip -n "$NS" link set "cfa$$" up
ip -n "$PEER" addr add 10.79.9.2/24 dev "cfb$$"
ip -n "$PEER" link set "cfb$$" up

cat > "$WORK/posts.py" <<'EOF'
# posts.py HOST ROUNDS POSTS ACTION FIELD SIZE: ROUNDS rounds of POSTS form posts at once to
# HOST:38080/viatransfer, each with _action ACTION and a field FIELD of SIZE bytes; prints
# the statuses of the answers.
import collections, socket, sys, threading
host, rounds, posts, action, field, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
    sys.argv[4], sys.argv[5], int(sys.argv[6])
if field == "_resumeInfo":
    row = b'{"transferStartOffset":0,"transferEndOffset":0,"totalTransferBytes":1},'
    value = b'{"transferId":"t","fileSliceList":[' + row * ((size - 40) // len(row)) + b'{}]}'
else:
    value = b"j" * size
parts = [("_action", action.encode()), ("_transferId", b"t"), ("_fileName", b"empty"),
         ("_fileSize", b"0"), ("_isFolder", b"0"), (field, value)]
body = b"".join(b"--B0undary\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                % (n.encode(), v) for n, v in parts) + b"--B0undary--\r\n"
request = (b"POST /viatransfer HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n"
           b"Content-Type: multipart/form-data; boundary=B0undary\r\nContent-Length: %d\r\n\r\n"
           % (host.encode(), len(body))) + body
statuses = collections.Counter()
lock = threading.Lock()
def post():
    status = "none"
    try:
        s = socket.create_connection((host, 38080), timeout=120)
        try:
            s.sendall(request)
        except OSError:
            pass
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
        s.close()
        if answer.startswith(b"HTTP/1."):
            status = answer.split(b" ", 2)[1].decode()
    except OSError:
        pass
    with lock:
        statuses[status] += 1
for _ in range(rounds):
    threads = [threading.Thread(target=post) for _ in range(posts)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
print(" ".join("%s x%d" % (k, v) for k, v in sorted(statuses.items())))
EOF

agent_rss() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$AGENT_PID/status"; }

run() {
    local label=$1 action=$2 field=$3 size=$4 base statuses peak after
    start_agent
    base=$(agent_rss)
    statuses=$(ip netns exec "$PEER" python3 "$WORK/posts.py" 10.79.9.1 "$ROUNDS" "$POSTS" "$action" "$field" "$size")
    peak=$(agent_hwm)
    sleep "$AFTER_S"
    after=$(agent_rss)
    printf '%-52s peak +%5d MiB, %d s after +%5d MiB (answers: %s)\n' "$label" $((peak - base)) "$AFTER_S" \
        $((after - base)) "$statuses"
    stop_agent
}

echo "agent: $AGENT; $ROUNDS rounds of $POSTS posts at once from one machine"
run "getServerInfo, a ${FIELD_MB} MB junk field" getServerInfo _junk $((FIELD_MB * 1000000))
run "downloadFileInfo of 0 bytes, a ${RESUME_MB} MB _resumeInfo" downloadFileInfo _resumeInfo $((RESUME_MB * 1000000))
# Fields that fit the bound a few at a time: served, and the memory they hold.
run "getServerInfo, a 2 MB junk field" getServerInfo _junk 2000000
