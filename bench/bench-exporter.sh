#!/bin/bash
# orvik-exporter on a 10 000-item design description: one scrape of
# /metrics against one run of ovkshow --prometheus on the same description
# and card (goal <= 0.2), alternated (scrape, run, scrape, run ...) so that
# other work on the machine slows both alike; then the exporter's peak
# memory over 1 000 scrapes, which must grow by less than 1 MB after the
# first 100.  The scrapes come from one Python process (no program start
# per scrape); ovkshow is started for every run, as a textfile collector
# would start it.
# The processor time of both is shown too: it depends less on what else
# the machine runs.
# Usage: bench-exporter.sh BUILD_DIR [ROUNDS]   (ROUNDS default 15)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-15}
root=$(cd "$(dirname "$0")/.." && pwd)
for p in "$build/bin/gen_design" "$build/bin/ovkshow" "$build/bin/orvik-exporter"; do
  [ -x "$p" ] || { echo "exporter: $p not built" >&2; exit 1; }
done
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT INT TERM
"$build/bin/gen_design" 10000 "$tmp/addresses.xml"
cp "$root/examples/card.sim" "$tmp/card.sim"
export LUDRA_SIM=$tmp/card.sim
cd "$tmp"
"$build/bin/orvik-exporter" --listen 127.0.0.1:0 2>exporter.log & pid=$!
for _ in $(seq 100); do grep -q 'listening on' exporter.log && break; sleep 0.05; done
port=$(sed -n 's/^orvik-exporter: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' exporter.log)
[ -n "$port" ] || { echo "exporter: did not start: $(cat exporter.log)" >&2; exit 1; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$port" "$pid" "$rounds" "$build/bin/ovkshow" <<'EOF'
import os, resource, statistics, subprocess, sys, time, urllib.request
port, pid, rounds, ovkshow = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
url = f"http://127.0.0.1:{port}/metrics"

def scrape():
    return urllib.request.urlopen(url, timeout=60).read()

def exporter_cpu():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

def peak_kb():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])

samples = scrape().count(b"\norvik_item_info{")
scrape()  # warm
ratios, scrapes, runs = [], [], []
cpu_scrape, cpu_run = 0.0, 0.0
for _ in range(rounds):
    c0 = exporter_cpu()
    t0 = time.perf_counter()
    scrape()
    t1 = time.perf_counter()
    c1 = exporter_cpu()
    k0 = children_cpu()
    subprocess.run([ovkshow, "--prometheus"], stdout=subprocess.DEVNULL, check=True)
    t2 = time.perf_counter()
    cpu_scrape += c1 - c0
    cpu_run += children_cpu() - k0
    scrapes.append(t1 - t0)
    runs.append(t2 - t1)
    ratios.append((t1 - t0) / (t2 - t1))
ratios.sort()
print(f"exporter scrape / ovkshow --prometheus ({samples} items): median "
      f"{statistics.median(scrapes) * 1000:.1f} ms vs {statistics.median(runs) * 1000:.1f} ms, "
      f"ratio {statistics.median(ratios):.3f} (goal <= 0.2), per-round ratios "
      f"{ratios[0]:.3f}..{ratios[-1]:.3f}, {rounds} alternated rounds")
print(f"processor time: exporter {cpu_scrape / rounds * 1000:.1f} ms a scrape, ovkshow "
      f"{cpu_run / rounds * 1000:.1f} ms a run, ratio {cpu_scrape / cpu_run:.3f}")
for i in range(1000):
    scrape()
    if i == 99:
        after_100 = peak_kb()
grown = peak_kb() - after_100
print(f"exporter peak memory (VmHWM) over 1000 scrapes: {after_100} kB after 100, "
      f"{after_100 + grown} kB after 1000, growth {grown} kB (goal < 1024 kB)")
sys.exit(0 if statistics.median(ratios) <= 0.2 and grown < 1024 else 1)
EOF
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
