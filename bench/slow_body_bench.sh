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
# Then loads that keep every rule (the defaults on): two machines with 32 connections each
# of pipelined GET /deviceId never read (topped up as the agent takes them), of a kept-alive
# GET every 0.4 s (answers read), of /upload bodies at 1000 bytes/s; and the tray's
# plain-HTTP port with 32 bodies at 1000 bytes/s from one machine (its third machine asks
# /version). Each prints when the third machine was first answered after the load was in
# place, and how many of the load's connections the server closed.
# Prints figures only; nothing is asserted.
#
#   bench/slow_body_bench.sh [build dir]   (a build with tests on: corvaneas.bin, fixture_server,
#                                          corvanest.bin for the tray)
# Environment: DURATION (45 s per run), INTERVAL (3 s between body bytes), BURST (60000 bytes),
# KEEPALIVE_DELAY (18.5 s), SHAPES_ONLY (1: only the loads that keep every rule).
# Needs root; the tray's run needs Xvfb and dbus-daemon.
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
# ask.py HOST PATH DURATION EVERY [PORT [STATUS]]: GET HOST:PORT/PATH (PORT 38080). EVERY 0:
# again until the first answer of that STATUS (200), printing the seconds until it;
# otherwise every EVERY s, printing the times.
import json, socket, sys, time
host, path, duration, every = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
port = int(sys.argv[5]) if len(sys.argv) > 5 else 38080
status = ("HTTP/1.1 %s" % (sys.argv[6] if len(sys.argv) > 6 else "200")).encode()
request = ("GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (path, host)).encode()
def ask(timeout):
    begin = time.monotonic()
    try:
        s = socket.create_connection((host, port), timeout=timeout)
        s.settimeout(max(0.1, timeout - (time.monotonic() - begin)))
        s.sendall(request)
        data = b"".join(iter(lambda: s.recv(65536), b""))
        s.close()
        ok = data.startswith(status)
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

cat > "$WORK/shape.py" <<'EOF'
# shape.py HOST PORT SHAPE COUNT DURATION READY: COUNT connections to HOST:PORT that keep
# every rule and hold a worker each, opened one after the other (each answered before the
# next, a second at most): "unread" pipelined GET /deviceId never read (2000, then topped up
# every 0.1 s as the connection takes them), "keptalive" a GET /deviceId every 0.4 s with
# its answer read, "bodies" an /upload speedCheck body at 1000 bytes/s, "traybodies" the
# same pace to the tray's /upload. Touches READY once all are open; for DURATION s from
# then, prints how many the server closed (the first and last after how long) and how many
# were open at the end.
import json, select, socket, sys, time
host, port, shape, count, duration, ready = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), \
    float(sys.argv[5]), sys.argv[6]
get = ("GET /deviceId HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode()
if shape == "traybodies":
    body = (b"--b\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\nattachFileCompleted\r\n--b\r\n"
            b"Content-Disposition: form-data; name=\"_note\"\r\n\r\n" + b"n" * 400000 + b"\r\n--b--\r\n")
else:
    body = (b"--b\r\nContent-Disposition: form-data; name=\"_action\"\r\n\r\nspeedCheck\r\n--b\r\n"
            b"Content-Disposition: form-data; name=\"_file\"; filename=\"blob\"\r\n"
            b"Content-Type: application/octet-stream\r\n\r\n" + b"s" * 400000 + b"\r\n--b--\r\n")
head = ("POST /upload HTTP/1.1\r\nHost: %s\r\nConnection: close\r\nContent-Type: multipart/form-data; "
        "boundary=b\r\nContent-Length: %d\r\nExpect: 100-continue\r\n\r\n" % (host, len(body))).encode()
bodies = shape in ("bodies", "traybodies")
every = {"unread": 0.1, "keptalive": 0.4}.get(shape, 1.0)
conns = []  # [socket, pending bytes, body bytes sent]
closed = []
next_step = 0.0
def step(now):
    global next_step
    if now < next_step:
        return
    for c in conns:
        if shape == "unread" and not c[1]:
            c[1] = get * 100
        elif shape == "keptalive":
            c[1] += get
            try:
                while c[0].recv(65536, socket.MSG_DONTWAIT):
                    pass
            except OSError:
                pass
        elif bodies and c[2] < len(body):
            c[1] += body[c[2]:c[2] + 1000]
            c[2] += 1000
    next_step = now + every
def send_pending():
    for c in conns:
        if c[1]:
            try:
                c[1] = c[1][c[0].send(c[1], socket.MSG_DONTWAIT):]
            except OSError:
                pass
def first_byte(s):
    try:
        return len(s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)) == 1
    except OSError:
        return False
for _ in range(count):
    try:
        s = socket.create_connection((host, port), timeout=5)
        s.setblocking(False)
    except OSError:
        continue
    conns.append([s, head + body[:1000] if bodies else get * (2000 if shape == "unread" else 1),
                  1000 if bodies else 0])
    opened = time.monotonic()
    while not first_byte(s) and time.monotonic() - opened < 1.0:
        send_pending()
        step(time.monotonic())
        time.sleep(0.01)
    if bodies:
        try:
            s.recv(64, socket.MSG_DONTWAIT)  # its "100 Continue"
        except OSError:
            pass
open(ready, "w").close()
start = time.monotonic()
open_count = len(conns)
while time.monotonic() - start < duration:
    step(time.monotonic())
    send_pending()
    poller = select.poll()
    for c in conns:
        poller.register(c[0], select.POLLRDHUP)
    for fd, ev in poller.poll(20):
        for c in conns:
            if c[0].fileno() == fd and ev & (select.POLLRDHUP | select.POLLHUP | select.POLLERR):
                closed.append(time.monotonic() - start)
                conns.remove(c)
                c[0].close()
                break
print(json.dumps({"opened": open_count, "closed": len(closed), "open_at_end": len(conns),
                  "first_closed_s": round(min(closed), 1) if closed else None,
                  "last_closed_s": round(max(closed), 1) if closed else None}))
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

if [ -z "${SHAPES_ONLY:-}" ]; then
echo "slow bodies: 2 machines x 32 connections, a byte every ${INTERVAL} s, ${DURATION} s per run"
run "minimum rate off (as before), attackers keep their connections" 0 0
run "500 bytes/s over every 10 s after 20 s, attackers keep their connections" default 0
run "500 bytes/s over every 10 s after 20 s, attackers reconnect what is closed" default 1
run "500 bytes/s over every 10 s after 20 s, a burst of ${BURST} bytes, then nothing" default 0 "$BURST"
run "500 bytes/s over every 10 s after 20 s, kept-alive, a body ${KEEPALIVE_DELAY} s after each head" default keepalive
fi

# shape LABEL SHAPE PER_MACHINE MACHINES [PORT PATH STATUS]: the load of SHAPE from MACHINES
# machines (1 or 2) against a fresh agent (or against the server on PORT that runs), the
# third machine asking PATH (/deviceId) from once the load is in place until answered with
# STATUS (200); the loopback asks /info every half second meanwhile (the agent only).
shape() {
    local port=${5:-38080} path=${6:-/deviceId} status=${7:-200} out=$WORK/out pids='' i
    rm -f "$out".*
    if [ -z "${5:-}" ]; then
        unset CORVANE_BODY_MIN_RATE
        start_agent
    fi
    for i in $(seq "$4"); do
        ip netns exec "$NS-m$i" python3 "$WORK/shape.py" "10.79.$i.1" "$port" "$2" "$3" "$DURATION" "$out.ready$i" \
            > "$out.a$i" &
        pids="$pids $!"
    done
    EXTRA_PIDS=$pids
    for i in $(seq "$4"); do
        for _ in $(seq 1200); do [ -e "$out.ready$i" ] && break; sleep 0.05; done
    done
    ip netns exec "$NS-m3" python3 "$WORK/ask.py" 10.79.3.1 "$path" $((DURATION - 4)) 0 "$port" "$status" \
        > "$out.third" &
    pids="$pids $!"
    if [ -z "${5:-}" ]; then
        ip netns exec "$NS" python3 "$WORK/ask.py" 127.0.0.1 /info $((DURATION - 2)) 0.5 > "$out.loop" &
        pids="$pids $!"
    fi
    EXTRA_PIDS=$pids
    # shellcheck disable=SC2086
    wait $pids
    EXTRA_PIDS=
    echo "$1:"
    for i in $(seq "$4"); do echo "  machine $i connections: $(cat "$out.a$i")"; done
    echo "  third machine $path, from once the load was in place: $(cat "$out.third")"
    if [ -z "${5:-}" ]; then
        echo "  loopback /info: $(cat "$out.loop")"
        stop_agent
    fi
}

echo "loads that keep every rule (the defaults): ${DURATION} s per run"
shape "2 machines x 32 connections of pipelined GET /deviceId never read" unread 32 2
shape "2 machines x 32 kept-alive connections, a GET every 0.4 s" keptalive 32 2
shape "2 machines x 32 bodies at 1000 bytes/s" bodies 32 2

# The tray in the agent's namespace, with an X server and a session bus of its own there.
if command -v Xvfb >/dev/null && [ -x "$BUILD/tray/corvanest.bin" ]; then
    TRAY=$WORK/tray
    mkdir -p "$TRAY/opt/ssl" "$TRAY/agent" "$TRAY/db" "$TRAY/home"
    sh "$ROOT/scripts/make-cert.sh" "$TRAY/opt/ssl" >/dev/null
    echo "{\"corvaneas_path\":\"$TRAY/agent\",\"logPath\":\"$TRAY\"}" > "$TRAY/opt/corvaneas.conf"
    ip netns exec "$NS" Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>"$TRAY/display" \
        >/dev/null 2>&1 &
    TRAY_PIDS=$!
    for _ in $(seq 100); do [ -s "$TRAY/display" ] && break; sleep 0.05; done
    ip netns exec "$NS" env DISPLAY=":$(head -1 "$TRAY/display")" HOME="$TRAY/home" \
        CORVANE_LOCAL_SECRET="$(openssl rand -hex 32)" dbus-run-session -- unshare --mount -- sh -c "
        mount --make-rprivate / && mount -t tmpfs tmpfs /opt && mkdir /opt/corvane-agent &&
        mount --bind '$TRAY/opt' /opt/corvane-agent &&
        exec '$(realpath "$BUILD/tray/corvanest.bin")' '$TRAY/agent' '$TRAY/db' http://vek/ http://daily/ \
            Bench 1 '' false id" >/dev/null 2>&1 &
    TRAY_PIDS="$TRAY_PIDS $!"
    EXTRA_PIDS=$TRAY_PIDS
    for _ in $(seq 600); do [ -s "$TRAY/agent/trayport" ] && break; sleep 0.05; done
    if [ -s "$TRAY/agent/trayport" ]; then
        # The tray answers other machines' /version with its failure answer.
        shape "tray: 1 machine x 32 bodies at 1000 bytes/s to its plain-HTTP port" traybodies 32 1 \
            $(($(cat "$TRAY/agent/trayport") + 1)) /version 500
    else
        echo "tray: did not start"
    fi
    # shellcheck disable=SC2086
    kill $TRAY_PIDS 2>/dev/null || true
else
    echo "tray: skipped (no Xvfb or no corvanest.bin)"
fi
