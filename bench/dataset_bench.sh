#!/usr/bin/env bash
# Throughput of qvn-dataset against rendering alone. A benchmark: it reports
# and never fails.
#   bench/dataset_bench.sh [QVN_DATASET [ITEMS [WORKERS...]]]
# For ITEMS (default 96) 4-second one-shots (3 s held, 1 s tail, 48000 Hz,
# float stereo, a sampled patch) written to tmpfs (/dev/shm), it prints:
#   - items/s at each worker count (default 1 2 4 8) and the parallel
#     efficiency, (items/s at N) / (N x items/s at 1);
#   - the rate at which the same jobs (the labels' jobs) only render, in
#     memory through qvn.render_many, at 1 worker, and the data set's rate as
#     a share of it;
#   - SHA-256 speed (Python's hashlib, which is OpenSSL's as the programs'
#     is) and what is left per item once rendering and the two hashes of the
#     file are taken out, as a share of the render time;
#   - items/s for flac16, 16000 Hz mono items (the common shape for ML).
# Every figure comes with the machine's load (uptime) at the time: the
# absolute rates hold only on a quiet machine. On a busy one the figures
# from CPU time (user + system seconds of the process, which waiting for a
# core does not add to) still compare: the share of the render time and the
# CPU efficiency, (CPU seconds per item at 1) / (CPU seconds per item at N).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/qvn-dataset}")
items=${2:-96}
shift $(( $# > 2 ? 2 : $# ))
workers=("$@")
[ ${#workers[@]} -gt 0 ] || workers=(1 2 4 8)
python=/usr/bin/python3

source bench/lib/scratch.sh
make_scratch_dir qvn-dataset-bench
sed "s/\"size\": [0-9]*/\"size\": $items/" bench/recipes/one_shots_4s.json >"$dir/recipe.json"
load() { uptime | sed 's/.*load average: //'; }

# "WALL CPU": seconds of wall time and of CPU time (user + system) for one
# run of qvn-dataset with the given options.
timed() {
    local out=$1
    shift
    rm -rf "$out"
    /usr/bin/time -f "%e %U %S" -o "$dir/time" "$bin" "$dir/recipe.json" "$out" "$@" >"$dir/summary"
    awk '{ printf "%.4f %.4f", $1, $2 + $3 }' "$dir/time"
}

echo "qvn-dataset: $items items of 4 s at 48000 Hz, float stereo, to $root; $(nproc) cores"
declare -A rate cpu
for w in "${workers[@]}"; do
    read -r t c <<<"$(timed "$dir/out" --workers "$w")"
    rate[$w]=$(awk -v n="$items" -v t="$t" 'BEGIN { printf "%.4f", n / t }')
    cpu[$w]=$c
    awk -v w="$w" -v t="$t" -v c="$c" -v r="${rate[$w]}" -v one="${rate[${workers[0]}]}" \
        -v c1="${cpu[${workers[0]}]}" -v w1="${workers[0]}" -v load="$(load)" 'BEGIN {
            printf "workers %2d: %7.2f s %8.1f items/s %6.0fx realtime  efficiency %5.1f%%, " \
                   "by CPU time %5.1f%%  (load %s)\n",
                   w, t, r, 4 * r, 100 * r / (one / w1 * w), 100 * c1 / c, load }'
done

# The same jobs rendered in memory, one worker; the hash speed; the split.
keep="$dir/kept"
"$bin" "$dir/recipe.json" "$keep" --workers 1 >/dev/null
read -r t1 c1 <<<"$(timed "$dir/out" --workers 1)"
PYTHONPATH=python "$python" - "$keep/labels.jsonl" "$c1" "$items" "$(load)" <<'PY'
import hashlib, json, sys, time
import qvn

# CPU seconds on both sides: the figures compare even on a busy machine.
labels_path, dataset_seconds, items, load = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
labels = [json.loads(line) for line in open(labels_path)]
jobs = [label["job"] for label in labels]
qvn.render(jobs[0])
start = time.process_time()
qvn.render_many(jobs, workers=1)
render = time.process_time() - start
redraws = sum(label["attempts"] - 1 for label in labels)
# Redrawn attempts are rendered by the data set but not here: scale them in.
render_all = render * (len(jobs) + redraws) / len(jobs)
block = bytes(range(256)) * (1536044 // 256 + 1)
block = block[:1536044]
start = time.process_time()
rounds = 64
for _ in range(rounds):
    hashlib.sha256(block).digest()
hash_seconds = time.process_time() - start
rate = len(block) * rounds / hash_seconds
hashing = 2 * len(block) * items / rate  # the file and its samples, per item
other = dataset_seconds - render_all - hashing
print(f"render only (render_many, 1 worker): {items / render:.1f} items per CPU second; "
      f"the data set at 1 worker runs at {100 * render_all / dataset_seconds:.0f}% of it "
      f"({redraws} redraws included)  (load {load})")
print(f"SHA-256: {rate / 1e9:.2f} GB/s; per item: render {1e3 * render_all / items:.2f} ms, "
      f"two hashes {1e3 * hashing / items:.2f} ms, everything else {1e3 * other / items:.2f} ms "
      f"= {100 * other / render_all:.1f}% of the render time  (load {load})")
PY

sed -e 's/"rate": 48000/"rate": 16000/' -e 's/"seconds": 3, "tail": 1/"seconds": 0.75, "tail": 0.25/' \
    -e 's/^{/{"output": {"format": "flac16", "channels": 1},/' "$dir/recipe.json" >"$dir/flac.json"
cp "$dir/flac.json" "$dir/recipe.json"
for w in 1 "${workers[-1]}"; do
    read -r t c <<<"$(timed "$dir/out" --workers "$w")"
    awk -v w="$w" -v n="$items" -v t="$t" -v load="$(load)" 'BEGIN {
        printf "flac16 16000 Hz mono, 1-second items, workers %d: %8.1f items/s  (load %s)\n",
               w, n / t, load }'
done
