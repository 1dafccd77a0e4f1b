#!/bin/bash
# A real Prometheus server scrapes orvik-exporter and
# orvik.cgi?format=prometheus behind the lighttpd setup of `make serve`,
# once a second, with the shipped alerting rules (their for: cut to a
# second): its HTTP API must give an item's value from the card file
# through both, the new value after ovkshow -S, orvik_up 0 while the card
# file is away and 1 again when it is back, and the card-down alert.
# All servers listen on 127.0.0.1 on ports free at run time.
# Usage: prometheus_scrape_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$2" && pwd)
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in prometheus lighttpd curl python3; do
  command -v $tool >/dev/null || fail "$tool is not installed"
done
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

web_port=$(free_port)
"$root/scripts/lighttpd-setup" "$build" "$tmp/site" "$web_port"
lighttpd -D -f "$tmp/site/lighttpd.conf" & pids+=($!)
target="http://127.0.0.1:$web_port/cgi-bin/orvik.cgi?format=prometheus"
for _ in $(seq 50); do curl -sf "$target" >/dev/null && break; sleep 0.1; done
# Read whole before matching: grep -q would stop reading early, and the
# writer's broken pipe would fail the pipeline.
metrics=$(curl -sf "$target") || fail "lighttpd does not serve the metrics"
grep -q '^orvik_mac_mtu{' <<<"$metrics" || fail "lighttpd does not serve the metrics"

card=$tmp/site/card.sim
LUDRA_SIM=$card "$build/bin/orvik-exporter" --listen 127.0.0.1:0 -f "$tmp/site/cgi-bin/addresses.xml" \
  2>"$tmp/exporter.log" & pids+=($!)
for _ in $(seq 50); do grep -q 'listening on' "$tmp/exporter.log" && break; sleep 0.05; done
exporter=$(sed -n 's/^orvik-exporter: listening on \(127\.0\.0\.1:[0-9]*\)$/\1/p' "$tmp/exporter.log")
[ -n "$exporter" ] || fail "orvik-exporter did not start: $(cat "$tmp/exporter.log")"
sed 's/^\( *for:\).*/\1 1s/' "$root/monitoring/orvik-alerts.yml" >"$tmp/alerts.yml"

prom_port=$(free_port)
cat >"$tmp/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files:
  - $tmp/alerts.yml
scrape_configs:
  - job_name: orvik
    static_configs:
      - targets: ['$exporter']
  - job_name: cgi
    metrics_path: /cgi-bin/orvik.cgi
    params:
      format: [prometheus]
    static_configs:
      - targets: ['127.0.0.1:$web_port']
EOF
prometheus --config.file="$tmp/prometheus.yml" --storage.tsdb.path="$tmp/data" \
  --web.listen-address="127.0.0.1:$prom_port" >"$tmp/prometheus.log" 2>&1 & pids+=($!)
api="http://127.0.0.1:$prom_port"
for _ in $(seq 100); do curl -sf "$api/-/ready" >/dev/null 2>&1 && break; sleep 0.1; done
curl -sf "$api/-/ready" >/dev/null 2>&1 ||
  fail "Prometheus could not start on 127.0.0.1:$prom_port: $(tail -5 "$tmp/prometheus.log")"

# The values Prometheus holds for the query, sorted, or nothing yet.
scraped() {
  curl -sf -G "$api/api/v1/query" --data-urlencode "query=$1" |
    python3 -c 'import json, sys
r = json.load(sys.stdin)["data"]["result"]
print(" ".join(sorted(s["value"][1] for s in r)))'
}
wait_for() {
  local got=
  for _ in $(seq 100); do
    got=$(scraped "$1")
    [ "$got" = "$2" ] && return 0
    sleep 0.1
  done
  fail "Prometheus has $1 = '${got}', expected $2"
}

grep -q '^vq 0x10000 0x04 0x000005ee' "$card" || fail "the example card has changed: mac_mtu"
mtu='orvik_mac_mtu{module_instance="1"}'
wait_for "$mtu" "1518 1518"   # through the exporter and the CGI
LUDRA_SIM=$card "$build/bin/ovkshow" -f "$tmp/site/cgi-bin/addresses.xml" -S mac_mtu 9000
wait_for "$mtu" "9000 9000"
wait_for 'orvik_up{job="orvik"}' 1
mv "$card" "$card.away"
wait_for 'orvik_up{job="orvik"}' 0
wait_for 'ALERTS{alertname="OrvikCardDown",job="orvik",alertstate=~"pending|firing"}' 1
mv "$card.away" "$card"
wait_for 'orvik_up{job="orvik"}' 1
echo "prometheus scrape: all checks passed"
