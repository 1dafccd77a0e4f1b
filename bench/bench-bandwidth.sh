#!/bin/sh
# Bandwidth pacing, in runs that alternate two commands (A B A B ...),
# RUNS pairs (default 9, at least 7), timed by hyperfine one run at a time:
#   - kvoplay -N -q -B 1G against the capture-gap dry run kvoplay -N -q,
#     both over 2 000 000 frames of 64 bytes: the median of the per-pair
#     ratios B/A of wall and of processor (user + system) times, with their
#     spread (min-max), is what bandwidth pacing costs over the plainest
#     pacing (goal <= 1.2);
#   - kvoplay -N -q -B 1 over 100 frames, where every frame waits some
#     500 s of schedule: its processor time, median and spread (goal under
#     0.1 s), beside the capture-gap dry run of the same frames.
# Both captures carry the nanosecond magic, so that the dry run reads their
# times as they stand, whatever the sender makes of microsecond files.  The
# machine's load average is printed with the figures.  $1: build directory.
set -eu
build=$(cd "${1:-build}" && pwd)
kvoplay=$build/bin/kvoplay
gen=$build/bin/gen_pcap
runs=${RUNS:-9}
[ "$runs" -ge 7 ] || runs=7
for tool in hyperfine jq; do
  command -v $tool >/dev/null || { echo "bench-bandwidth: $tool not found" >&2; exit 1; }
done
for p in "$gen" "$kvoplay"; do
  [ -x "$p" ] || { echo "bench-bandwidth: build $(basename "$p") first" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/orvik-bench-bandwidth.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# gen_pcap writes microseconds; the magic a1b23c4d (little-endian) makes the
# same records nanoseconds.
capture() {
  "$gen" "$1" small "$2" >/dev/null
  printf '\115\074\262\241' | dd of="$1" bs=1 count=4 conv=notrunc 2>/dev/null
}
capture "$work/big.pcap" 2000000
capture "$work/small.pcap" 100

# alternate A B: one line per pair: A's and B's wall times, A's and B's
# user + system times, in seconds.
alternate() {
  i=0
  while [ "$i" -lt "$runs" ]; do
    hyperfine -N --runs 1 --style none --export-json "$work/pair.json" "$1" "$2" >/dev/null
    jq -r '[.results[0].mean, .results[1].mean,
            .results[0].user + .results[0].system, .results[1].user + .results[1].system]
           | @tsv' "$work/pair.json"
    i=$((i + 1))
  done
}

# median: the median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 }
    END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# spread FORMAT: "median M  spread LOW-HIGH" of the numbers on standard input.
spread() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "median " f "  spread " f "-" f, m, v[1], v[NR] }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $runs alternated pairs per case"
alternate "$kvoplay -N -q -f $work/big.pcap" "$kvoplay -N -q -B 1G -f $work/big.pcap" \
  >"$work/big.tsv"
printf '%-48s %s  (%s s / %s s; goal <= 1.2)\n' "2M x 64 B: -B 1G / capture gaps, wall" \
  "$(awk '{ print $2 / $1 }' "$work/big.tsv" | spread %.2f)" \
  "$(cut -f2 "$work/big.tsv" | median)" "$(cut -f1 "$work/big.tsv" | median)"
printf '%-48s %s\n' "2M x 64 B: -B 1G / capture gaps, processor" \
  "$(awk '{ print $4 / $3 }' "$work/big.tsv" | spread %.2f)"

alternate "$kvoplay -N -q -f $work/small.pcap" "$kvoplay -N -q -B 1 -f $work/small.pcap" \
  >"$work/small.tsv"
printf '%-48s %s s  (goal < 0.1 s)\n' "100 x 64 B: -B 1, processor time" \
  "$(cut -f4 "$work/small.tsv" | spread %.4f)"
printf '%-48s %s s\n' "100 x 64 B: capture gaps, processor time" \
  "$(cut -f3 "$work/small.tsv" | spread %.4f)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
