#!/usr/bin/env bash
# Items per second and bytes per item of qvn-dataset in each output format,
# for 4-second stereo one-shots (3 s held, 1 s tail, 48000 Hz) with a sampled
# patch, at 8 workers (or the count given). A benchmark: it reports and never
# fails. Every format runs twice, interleaved, and the faster run is shown,
# since the machine may be shared.
#   bench/dataset_formats.sh [QVN_DATASET [ITEMS [WORKERS [FORMAT...]]]]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/qvn-dataset}
items=${2:-256}
workers=${3:-8}
shift $(( $# > 3 ? 3 : $# ))
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(wav-float flac16)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The recipe both data-set benchmarks use, at the size asked for.
sed "s/\"size\": [0-9]*/\"size\": $items/" bench/recipes/one_shots_4s.json >"$dir/recipe.json"
echo "qvn-dataset: $items items of 4 s stereo at 48000 Hz, $workers workers, $(nproc) cores"
declare -A best
for round in 1 2; do
    for f in "${formats[@]}"; do
        start=$(date +%s.%N)
        "$bin" "$dir/recipe.json" "$dir/out" --workers "$workers" --format "$f" >/dev/null
        end=$(date +%s.%N)
        t=$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')
        bytes=$(du -sb "$dir/out/audio" | cut -f1)
        if [ -z "${best[$f]:-}" ] || awk -v a="$t" -v b="${best[$f]%% *}" 'BEGIN { exit !(a < b) }'; then
            best[$f]="$t $bytes"
        fi
        rm -rf "$dir/out"
    done
done
for f in "${formats[@]}"; do
    read -r t bytes <<<"${best[$f]}"
    awk -v f="$f" -v n="$items" -v t="$t" -v b="$bytes" \
        'BEGIN { printf "%-10s %6.2f s  %6.1f items/s  %9.0f bytes/item\n", f, t, n / t, b / n }'
done
