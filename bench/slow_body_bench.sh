#!/bin/bash
# Slow request bodies from other machines against the agent: two machines (network
# namespaces on veth pairs) hold 32 connections each that send a /upload body one byte
# every 3 s, or 60 kB of it at once and then nothing (a burst); meanwhile a third machine
# asks /deviceId until it is answered, and the loopback asks /info every half second.
# Runs with the minimum body rate off (CORVANE_BODY_MIN_RATE=0, as before the rule) and
# with the defaults (500 bytes/s over every 10 s after 20 s); attackers that reconnect what
# the agent closed, and attackers that do not. During the burst a fourth machine uploads
# 60 kB at 2 kB/s. Last, kept-alive connections that send a 16-byte body KEEPALIVE_DELAY s
# after each head (the next head at once after each answer), while the fourth machine
# sends two 8 kB bodies on one kept-alive connection at 520 bytes/s in half-second bursts.
# Prints figures only; nothing is asserted.
#
#   bench/slow_body_bench.sh [build dir]   (a build with tests on: corvaneas.bin, fixture_server)
# Environment: DURATION (45 s per run), INTERVAL (3 s between body bytes), BURST (60000 bytes),
# KEEPALIVE_DELAY (18.5 s).
# Needs root.
set -euo pipefail

BUILD=${1:-build-rel}
DURATION=${DURATION:-45}
INTERVAL=${INTERVAL:-3}
BURST=${BURST:-60000}
KEEPALIVE_DELAY=${KEEPALIVE_DELAY:-18.5}
. "$(dirname "$0")/agent_bench_env.sh"
agent_bench_env corvslow recv

peers_cleanup() {
    local i p
    for i in 1 2 3 4; do
        for p in $(ip netns pids "$NS-m$i" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
        ip netns del "$NS-m$i" 2>/dev/null || true
    done
}
trap 'peers_cleanup; agent_bench_cleanup' EXIT

# Machine i is 10.79.i.2; the agent is 10.79.i.1 on its side of the pair.
for i in 1 2 3 4; do
    ip netns add "$NS-m$i"
    ip -n "$NS-m$i" link set lo up
    ip link add "csa$$$i" netns "$NS" type veth peer name "csb$$$i" netns "$NS-m$i"
    ip -n "$NS" addr add "10.79.$i.1/24" dev "csa$$$i"
    ip -n "$NS" link set "csa$$$i" up
    ip -n "$NS-m$i" addr add "10.79.$i.2/24" dev "csb$$$i"
    ip -n "$NS-m$i" link set "csb$$$i" up
done

cat > "$WORK/attack.py" <<'EOF'
# attack.py HOST COUNT DURATION INTERVAL RECONNECT [BURST]: COUNT connections to HOST:38080
# that send a /upload body a byte every INTERVAL s, or BURST bytes of it at once and then
# nothing; with RECONNECT, the closed ones are opened again at the next byte. Prints how
# long the agent held the connections it closed.
import json, select, socket, sys, time
host, count, duration, interval, reconnect = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), \
    float(sys.argv[4]), sys.argv[5] == "1"
burst = int(sys.argv[6]) if len(sys.argv) > 6 else 0
head = ("POST /upload HTTP/1.1\r\nHost: %s\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: 100000\r\n\r\n--b\r\n" % host).encode()
conns, held, refused = {}, [], 0
def open_some(n):
    for _ in range(n):
        try:
            s = socket.create_connection((host, 38080), timeout=5)
            s.sendall(head + b"x" * burst)
            s.setblocking(False)
            conns[s] = time.monotonic()
        except OSError:
            pass
start = time.monotonic()
open_some(count)
tick = start + interval
while time.monotonic() - start < duration:
    ready, _, _ = select.select(list(conns), [], [], max(0.0, min(tick, start + duration) - time.monotonic()))
    for s in ready:
        try:
            data = s.recv(65536)
        except OSError:
            data = b""
        if not data:
            life = time.monotonic() - conns.pop(s)
            s.close()
            if life < 0.5:
                refused += 1
            else:
                held.append(life)
    if time.monotonic() >= tick:
        for s in list(conns) if not burst else []:
            try:
                s.send(b"x")
            except OSError:
                pass
        if reconnect:
            open_some(count - len(conns))
        tick += interval
held.sort()
print(json.dumps({"closed": len(held), "refused": refused, "open_at_end": len(conns),
                  "held_min": round(held[0], 1) if held else None,
                  "held_max": round(held[-1], 1) if held else None}))
EOF

cat > "$WORK/keepalive.py" <<'EOF'
# keepalive.py HOST COUNT DURATION DELAY: COUNT kept-alive connections to HOST:38080, each
# sending the head of a /upload speedCheck, its 16-byte body DELAY s later, and the next
# head as soon as the answer came. Prints how many requests each got answered and how
# long the agent held the connections it closed.
import json, select, socket, sys, time
host, count, duration, delay = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
body = (b"--b\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\nspeedCheck\r\n--b\r\n"
        b"Content-Disposition: form-data; name=\"_file\"; filename=\"blob\"\r\n"
        b"Content-Type: application/octet-stream\r\n\r\n" + b"s" * 16 + b"\r\n--b--\r\n")
head = ("POST /upload HTTP/1.1\r\nHost: %s\r\nConnection: keep-alive\r\nContent-Type: multipart/form-data; "
        "boundary=b\r\nContent-Length: %d\r\n\r\n" % (host, len(body))).encode()
conns = {}  # socket: [opened, body due, answers]
start = time.monotonic()
for _ in range(count):
    try:
        s = socket.create_connection((host, 38080), timeout=5)
        s.sendall(head)
        s.setblocking(False)
        conns[s] = [time.monotonic(), time.monotonic() + delay, 0]
    except OSError:
        pass
held, answers = [], []
while conns and time.monotonic() - start < duration:
    due = min(c[1] for c in conns.values())
    ready, _, _ = select.select(list(conns), [], [], max(0.0, min(due, start + duration) - time.monotonic()))
    for s in ready:
        try:
            data = s.recv(65536)
        except OSError:
            data = b""
        c = conns[s]
        if not data:
            held.append(time.monotonic() - c[0])
            answers.append(c[2])
            del conns[s]
            s.close()
        elif data.startswith(b"HTTP/1.1 200"):
            c[2] += 1
            try:
                s.send(head)
            except OSError:
                pass
            c[1] = time.monotonic() + delay
    for s, c in list(conns.items()):
        if time.monotonic() >= c[1]:
            try:
                s.send(body)
            except OSError:
                pass
            c[1] = float("inf")
held.sort()
answers.sort()
print(json.dumps({"closed": len(held), "open_at_end": len(conns),
                  "answered_per_closed": [answers[0], answers[-1]] if answers else None,
                  "held_min": round(held[0], 1) if held else None,
                  "held_max": round(held[-1], 1) if held else None}))
EOF

cat > "$WORK/ask.py" <<'EOF'
# ask.py HOST PATH DURATION EVERY: GET HOST:38080/PATH. EVERY 0: again until the first 200
# answer, printing the seconds until it; otherwise every EVERY s, printing the times.
import json, socket, sys, time
host, path, duration, every = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
request = ("GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (path, host)).encode()
def ask(timeout):
    begin = time.monotonic()
    try:
        s = socket.create_connection((host, 38080), timeout=timeout)
        s.settimeout(max(0.1, timeout - (time.monotonic() - begin)))
        s.sendall(request)
        data = b"".join(iter(lambda: s.recv(65536), b""))
        s.close()
        ok = data.startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return ok, time.monotonic() - begin
start = time.monotonic()
if every == 0:
    attempts = 0
    while time.monotonic() - start < duration:
        attempts += 1
        ok, _ = ask(duration - (time.monotonic() - start))
        if ok:
            print(json.dumps({"answered_after": round(time.monotonic() - start, 1), "attempts": attempts}))
            sys.exit(0)
        time.sleep(0.5)
    print(json.dumps({"answered_after": None, "attempts": attempts}))
else:
    times, failed = [], 0
    while time.monotonic() - start < duration:
        ok, took = ask(5)
        if ok:
            times.append(took * 1000)
        else:
            failed += 1
        time.sleep(every)
    times.sort()
    print(json.dumps({"polls": len(times), "failed": failed,
                      "median_ms": round(times[len(times) // 2], 1) if times else None,
                      "max_ms": round(times[-1], 1) if times else None}))
EOF

cat > "$WORK/paced.py" <<'EOF'
# paced.py HOST SIZE RATE [BODIES [PERIOD]]: BODIES (1) /upload speedCheck bodies of SIZE
# bytes, one after the other on one kept-alive connection, each sent at RATE bytes/s in
# bursts PERIOD s apart (0.1); prints how many were answered 200 and when the last was.
import json, socket, sys, time
host, size, rate = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
bodies = int(sys.argv[4]) if len(sys.argv) > 4 else 1
period = float(sys.argv[5]) if len(sys.argv) > 5 else 0.1
body = (b"--b\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\nspeedCheck\r\n--b\r\n"
        b"Content-Disposition: form-data; name=\"_file\"; filename=\"blob\"\r\n"
        b"Content-Type: application/octet-stream\r\n\r\n" + b"s" * size + b"\r\n--b--\r\n")
head = ("POST /upload HTTP/1.1\r\nHost: %s\r\nConnection: keep-alive\r\nContent-Type: multipart/form-data; "
        "boundary=b\r\nContent-Length: %d\r\n\r\n" % (host, len(body))).encode()
start = time.monotonic()
answered = 0
try:
    s = socket.create_connection((host, 38080), timeout=30)
    step = max(1, int(rate * period))
    for _ in range(bodies):
        s.sendall(head)
        begin = time.monotonic()
        for at in range(0, len(body), step):
            s.sendall(body[at:at + step])
            time.sleep(max(0.0, begin + (at + step) / rate - time.monotonic()))
        answer = b""
        while b"</file_code>" not in answer:
            data = s.recv(65536)
            if not data:
                break
            answer += data
        if not answer.startswith(b"HTTP/1.1 200"):
            break
        answered += 1
except OSError:
    pass
print(json.dumps({"answered_200": answered, "of": bodies, "after": round(time.monotonic() - start, 1)}))
EOF

# run LABEL RATE RECONNECT [BURST]: one attack against a fresh agent; RECONNECT "keepalive":
# the kept-alive bodies instead.
run() {
    if [ "$2" = default ]; then unset CORVANE_BODY_MIN_RATE; else export CORVANE_BODY_MIN_RATE=$2; fi
    start_agent
    local out=$WORK/out
    rm -f "$out".*
    local pids=
    local i
    for i in 1 2; do
        if [ "$3" = keepalive ]; then
            ip netns exec "$NS-m$i" python3 "$WORK/keepalive.py" "10.79.$i.1" 32 "$DURATION" "$KEEPALIVE_DELAY" \
                > "$out.a$i" &
        else
            ip netns exec "$NS-m$i" python3 "$WORK/attack.py" "10.79.$i.1" 32 "$DURATION" "$INTERVAL" "$3" "${4:-0}" \
                > "$out.a$i" &
        fi
        pids="$pids $!"
    done
    if [ "$3" = keepalive ]; then
        ip netns exec "$NS-m4" python3 "$WORK/paced.py" 10.79.4.1 8000 520 2 0.5 > "$out.paced" &
        pids="$pids $!"
    elif [ -n "${4:-}" ]; then
        ip netns exec "$NS-m4" python3 "$WORK/paced.py" 10.79.4.1 60000 2048 > "$out.paced" &
        pids="$pids $!"
    fi
    sleep 2
    # The third machine stops asking 2 s before the attack ends (which frees the workers).
    ip netns exec "$NS-m3" python3 "$WORK/ask.py" 10.79.3.1 /deviceId $((DURATION - 4)) 0 > "$out.third" &
    pids="$pids $!"
    ip netns exec "$NS" python3 "$WORK/ask.py" 127.0.0.1 /info $((DURATION - 2)) 0.5 > "$out.loop" &
    pids="$pids $!"
    EXTRA_PIDS=$pids
    # shellcheck disable=SC2086
    wait $pids
    EXTRA_PIDS=
    echo "$1:"
    echo "  machine 1 connections: $(cat "$out.a1")"
    echo "  machine 2 connections: $(cat "$out.a2")"
    echo "  third machine /deviceId: $(cat "$out.third")"
    echo "  loopback /info: $(cat "$out.loop")"
    [ -z "${4:-}" ] || echo "  fourth machine, 60 kB at 2 kB/s: $(cat "$out.paced")"
    [ "$3" != keepalive ] || echo "  fourth machine, two 8 kB bodies at 520 B/s in half-second bursts: $(cat "$out.paced")"
    stop_agent
}

echo "slow bodies: 2 machines x 32 connections, a byte every ${INTERVAL} s, ${DURATION} s per run"
run "minimum rate off (as before), attackers keep their connections" 0 0
run "500 bytes/s over every 10 s after 20 s, attackers keep their connections" default 0
run "500 bytes/s over every 10 s after 20 s, attackers reconnect what is closed" default 1
run "500 bytes/s over every 10 s after 20 s, a burst of ${BURST} bytes, then nothing" default 0 "$BURST"
run "500 bytes/s over every 10 s after 20 s, kept-alive, a body ${KEEPALIVE_DELAY} s after each head" default keepalive
