#!/usr/bin/env bash
# Items per second of qvn-dataset for 4-second one-shots (3 s held, 1 s tail,
# 48000 Hz) with a sampled patch, at 1 and 8 workers (or the worker counts
# given). A benchmark: it reports and never fails. Writing the WAV files is
# part of the figure (each item is 1.5 MB), so the disk counts too.
#   bench/dataset_bench.sh [QVN_DATASET [ITEMS [WORKERS...]]]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/qvn-dataset}
items=${2:-64}
shift $(( $# > 2 ? 2 : $# ))
workers=("$@")
[ ${#workers[@]} -gt 0 ] || workers=(1 8)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The recipe both data-set benchmarks use, at the size asked for.
sed "s/\"size\": [0-9]*/\"size\": $items/" bench/recipes/one_shots_4s.json >"$dir/recipe.json"
echo "qvn-dataset: $items items of 4 s at 48000 Hz, $(nproc) cores"
for w in "${workers[@]}"; do
    start=$(date +%s.%N)
    "$bin" "$dir/recipe.json" "$dir/out$w" --workers "$w" >"$dir/summary$w"
    end=$(date +%s.%N)
    awk -v w="$w" -v n="$items" -v s="$start" -v e="$end" -v summary="$(cat "$dir/summary$w")" \
        'BEGIN { t = e - s; printf "workers %2d: %6.2f s, %6.1f items/s, %6.1fx realtime  %s\n", w, t, n / t, 4 * n / t, summary }'
    rm -rf "$dir/out$w"
done
