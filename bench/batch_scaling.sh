#!/usr/bin/env bash
# qvn-batch scaling: renders a batch of 2-second notes at 1 worker and at N
# (default 8) and reports throughput, parallel efficiency and peak memory; a
# run of a quarter of the jobs shows whether memory grows with their number.
# A benchmark, not a test: it reports and never fails on the figures.
#   bench/batch_scaling.sh [BUILD_DIR] [JOBS] [WORKERS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-2000}
workers=${3:-8}
batch="$PWD/$build/qvn-batch"
[ -x "$batch" ] || { echo "build qvn-batch first ($batch)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Job files of 100 jobs each: one 2-second note per job (plus its release),
# the oscillator type, filter and pitch varied so the jobs are not all alike.
/usr/bin/python3 - "$tmp/jobs" "$jobs" <<'PY'
import json, os, sys
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
for start in range(0, count, 100):
    batch = {"rate": 48000, "bpm": 60, "jobs": []}
    for i in range(start, min(start + 100, count)):
        batch["jobs"].append({
            "out": "out/n%05d.wav" % i, "beats": 2.25,
            "values": {"osc1_type": i % 4, "osc1_unison": 1 + i % 3, "osc1_detune": 20,
                       "flt_type": i % 8, "flt_cutoff": 400 + 37 * (i % 50), "flt_res": 40,
                       "amp_rel": 200},
            "notes": [{"start": 0, "duration": 2, "pitch": 36 + i % 36, "vel": 100}]})
    with open(os.path.join(folder, "b%04d.json" % (start // 100)), "w") as f:
        json.dump(batch, f)
PY

# One run: wall seconds, peak RSS in KiB, audio seconds and the jobs' summed
# CPU seconds (from the totals line), and the share of a core the process got.
run() {
    local w=$1 folder=$2
    rm -rf "$tmp/out" && mkdir "$tmp/out"
    (cd "$tmp" && /usr/bin/time -v "$batch" --workers "$w" --stats stats.jsonl "$folder" \
        2> time.txt)
    local totals rss cpu
    totals=$(tail -1 "$tmp/stats.jsonl" | /usr/bin/python3 -c \
        'import json,sys; t=json.load(sys.stdin); print(t["wall_seconds"], t["audio_seconds"], t["cpu_seconds"])')
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")
    cpu=$(awk -F': ' '/Percent of CPU/ {sub("%", "", $2); print $2}' "$tmp/time.txt")
    echo "$totals $rss $cpu"
}

read -r t1 audio cpu1 rss1 share1 <<<"$(run 1 jobs)"
read -r tn _ cpun rssn sharen <<<"$(run "$workers" jobs)"
mkdir "$tmp/quarter"
cp $(ls "$tmp"/jobs/*.json | head -n $(( (jobs / 100 + 3) / 4 ))) "$tmp/quarter/"
read -r _ _ _ rssq _ <<<"$(run "$workers" quarter)"
# What reading the documents alone takes: --check reads and checks every job
# and renders nothing.
(cd "$tmp" && /usr/bin/time -v "$batch" --check jobs > /dev/null 2> time.txt) || true
rssread=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")

echo "load average before the report: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$jobs" "$workers" "$t1" "$tn" "$rss1" "$rssn" "$rssq" "$audio" "$cpu1" "$cpun" "$share1" "$sharen" "$rssread" <<'PY'
import sys
jobs, workers = int(sys.argv[1]), int(sys.argv[2])
t1, tn, rss1, rssn, rssq, audio, cpu1, cpun, share1, sharen, rssread = map(float, sys.argv[3:])
print("qvn-batch: %d jobs of 2-second notes, %.0f s of audio, %d cores" % (jobs, audio, __import__("os").cpu_count()))
print("  1 worker : %7.2f s  %7.1f jobs/s  %6.1f x realtime  peak RSS %6.1f MiB" % (t1, jobs / t1, audio / t1, rss1 / 1024))
print("  %d workers: %7.2f s  %7.1f jobs/s  %6.1f x realtime  peak RSS %6.1f MiB" % (workers, tn, jobs / tn, audio / tn, rssn / 1024))
print("  speed-up %.2f x, parallel efficiency %.0f %% (target 85 %% on a quiet machine)" % (t1 / tn, 100 * t1 / tn / workers))
print("  cores the process got: %.2f at 1 worker, %.2f at %d; render CPU summed over jobs %.1f s and %.1f s"
      % (share1 / 100, sharen / 100, workers, cpu1, cpun))
print("  peak RSS at %d workers: %.1f MiB for a quarter of the jobs, %.1f MiB for all;"
      " reading and checking all the documents without rendering: %.1f MiB" % (workers, rssq / 1024, rssn / 1024, rssread / 1024))
PY
