#!/usr/bin/env bash
# Peak memory of qvn-dataset against the number of items: it must stay flat,
# since labels stream to disk in index order. Also times a --resume of the
# finished set (every item checked and kept) against making it. A benchmark:
# it reports and never fails.
#   bench/dataset_memory.sh [QVN_DATASET [WORKERS [SIZE...]]]
# Items are 20 ms, 16000 Hz, so the run is about bookkeeping, not rendering.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/qvn-dataset}")
workers=${2:-8}
shift $(( $# > 2 ? 2 : $# ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 50000 200000)

source bench/lib/scratch.sh
make_scratch_dir qvn-dataset-memory
echo "qvn-dataset: 20 ms items at 16000 Hz, $workers workers, to $root; $(nproc) cores"
for n in "${sizes[@]}"; do
    cat >"$dir/recipe.json" <<JSON
{"seed": 3, "size": $n, "rate": 16000,
 "note": {"pitch": {"range": [36, 84]}, "seconds": 0.02, "tail": 0},
 "sample": {"flt_cutoff": {}, "flt_res": {}, "osc1_shape": {}}}
JSON
    rm -rf "$dir/out"
    make=$( { /usr/bin/time -f "%e %M" "$bin" "$dir/recipe.json" "$dir/out" --workers "$workers" \
        >/dev/null; } 2>&1 | tail -1)
    resume=$( { /usr/bin/time -f "%e %M" "$bin" "$dir/recipe.json" "$dir/out" --workers "$workers" \
        --resume >/dev/null; } 2>&1 | tail -1)
    read -r mt mk <<<"$make"
    read -r rt rk <<<"$resume"
    printf "%7d items: made in %6.1f s, peak %6.1f MB; --resume (all kept) %6.1f s, peak %6.1f MB  (load %s)\n" \
        "$n" "$mt" "$(awk -v k="$mk" 'BEGIN { print k / 1024 }')" "$rt" \
        "$(awk -v k="$rk" 'BEGIN { print k / 1024 }')" "$(uptime | sed 's/.*load average: //')"
done
