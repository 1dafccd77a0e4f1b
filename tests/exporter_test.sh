#!/bin/bash
# orvik-exporter on loopback: its pages, a description that changes or
# breaks, bad options, a port in use, a request that is no HTTP, and 100
# concurrent scrapes with the memory flat and the process still serving.
# Usage: exporter_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$2" && pwd)
exporter=$build/bin/orvik-exporter
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$tmp"
cp "$root/examples/addresses.xml" "$root/examples/card.sim" .
export LUDRA_SIM=$tmp/card.sim

# start ARGS...: runs the exporter on a free loopback port; sets pid, url.
start() {
  "$exporter" --listen 127.0.0.1:0 "$@" 2>"$tmp/err" & pid=$!
  for _ in $(seq 50); do grep -q 'listening on' "$tmp/err" && break; sleep 0.05; done
  port=$(sed -n 's/^orvik-exporter: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tmp/err")
  [ -n "$port" ] || fail "exporter did not start: $(cat "$tmp/err")"
  url=http://127.0.0.1:$port
}
metrics() { curl -sf "$url/metrics"; }
# has LINE: the next scrape holds the line (read whole: grep -q would stop
# reading early and fail the pipeline).
has() {
  local m
  m=$(metrics) || return 1
  grep -qxF -- "$1" <<<"$m"
}
# expect STATUS TEXT ARGS...: the exporter ends at once with STATUS and TEXT.
expect() {
  local want=$1 text=$2 status=0
  shift 2
  timeout 5 "$exporter" "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
  [ "$status" = "$want" ] || fail "orvik-exporter $*: status $status, not $want: $(cat "$tmp/err")"
  grep -qF -- "$text" "$tmp/out" "$tmp/err" || fail "orvik-exporter $*: no '$text' in $(cat "$tmp/err")"
}

# ---- Options
expect 0 "Usage: orvik-exporter" --help
expect 0 "orvik-exporter 0.1.0" --version
expect 1 "unrecognized option" --bogus
expect 1 "unexpected operand: extra" extra
expect 1 "needs ADDRESS:PORT" --listen 9786
expect 1 "not a port number" --listen 127.0.0.1:99999
expect 1 "not a port number" --listen 127.0.0.1:http
echo '<device><modules>' >broken.xml
expect 1 "broken.xml: Error - initialisation of ovkc" -l 127.0.0.1:0 -f broken.xml
expect 1 "nosuch.xml: Error - could not open configuration file" -l 127.0.0.1:0 -f nosuch.xml

# ---- Pages
start
metrics >m.txt || fail "no metrics"
out=$(promtool check metrics <m.txt 2>&1) && [ -z "$out" ] || fail "promtool: $out"
grep -qx 'orvik_up 1' m.txt || fail "orvik_up is not 1"
grep -qx 'orvik_rx_ok_frames_total{module_instance="2"} 5000' m.txt || fail "rx_ok of MAC 2"
grep -q '^orvik_card_info{firmware_version="66051",board="ludra-2x10g"' m.txt || fail "card info"
# The same exposition as ovkshow's, but for the times (the scrape's, the
# card's live clock).
cmp -s <(grep -Ev '_seconds(\{[^}]*\})? ' m.txt) <("$build/bin/ovkshow" --prometheus | grep -Ev '_seconds(\{[^}]*\})? ') ||
  fail "exporter and ovkshow --prometheus differ"
grep -q 'href="/metrics"' <<<"$(curl -sf "$url/")" || fail "landing page"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$url/nosuch")" = 404 ] || fail "unknown path"
[ "$(curl -s -o /dev/null -w '%{http_code}' -X POST "$url/metrics")" = 405 ] || fail "POST"
[ "$(curl -s -o /dev/null -w '%{content_type}' "$url/metrics")" = \
  "text/plain; version=0.0.4; charset=utf-8" ] || fail "content type"

# ---- A port in use
expect 1 "cannot listen on 127.0.0.1:$port: Address already in use" -l "127.0.0.1:$port"

# ---- The description changes, breaks and comes back; the card goes
sed -i 's|<name>mac_mtu</name>|<name>mac_frame</name>|' addresses.xml
has 'orvik_mac_frame{module_instance="1"} 1518' || fail "changed description not loaded"
cp addresses.xml good.xml
echo '<device>' >addresses.xml
has 'orvik_up 0' || fail "broken description: orvik_up is not 0"
grep -q 'addresses.xml: Error - initialisation of ovkc; no values until the file changes' err ||
  fail "broken description: no warning"
cp good.xml addresses.xml
has 'orvik_up 1' || fail "repaired description not loaded"
mv card.sim card.off
metrics >m.txt
grep -qx 'orvik_up 0' m.txt && ! grep -q '^orvik_card_info' m.txt || fail "without the card"
mv card.off card.sim

# ---- Bad requests and 100 concurrent scrapes: the process keeps serving
# Under AddressSanitizer freed memory waits in quarantine: the memory is
# then not measured.
# (ldd's whole output is read first: with pipefail, grep -q leaving at the
# first match could kill ldd with SIGPIPE and read as "not sanitized".)
sanitized=0
case $(ldd "$exporter") in *libasan*) sanitized=1 ;; esac
python3 - "$port" "$pid" "$sanitized" <<'EOF' || fail "concurrent scrapes"
import socket, sys, threading, urllib.request
port, pid, sanitized = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "1"

def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

def raw(data):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(data)
        return s.recv(100)

# Not HTTP, no path, an unknown version, a bad length, a huge header.
for bad, status in [(b"garbage here\r\n\r\n", b"400"), (b"GET  HTTP/1.1\r\nHost: x\r\n\r\n", b"400"),
                    (b"GET /metrics HTTP/9.9\r\nHost: x\r\n\r\n", b"505"),
                    (b"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n", b"400"),
                    (b"GET /metrics HTTP/1.1\r\nX: " + b"a" * 100000 + b"\r\n\r\n", b"431")]:
    answer = raw(bad)
    assert answer.startswith(b"HTTP/1.1 " + status), (bad[:30], answer)
# Requests that never end hold their own connections only.
stalled = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(2)]
stalled[0].sendall(b"GET /metrics HTTP/1.1\r\nHost: x")
stalled[1].sendall(b"\x00\x01garbage\r\n\r\n")

def burst(n=100):
    errors = []
    def one():
        try:
            body = urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=30).read()
            if b"\norvik_up 1\n" not in body:
                errors.append("orvik_up")
        except Exception as e:
            errors.append(repr(e))
    threads = [threading.Thread(target=one) for _ in range(n)]
    for t in threads: t.start()
    for t in threads: t.join()
    assert not errors, errors[:3]

burst()
warm = rss()
for _ in range(3):
    burst()
grown = rss() - warm
assert sanitized or grown < 1024, f"memory grew by {grown} kB over 300 scrapes"
for s in stalled:
    s.close()
EOF
has 'orvik_up 1' || fail "not serving after the bad requests"

# ---- SIGTERM ends it cleanly
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "SIGTERM: status $status"
echo "exporter: all checks passed"
