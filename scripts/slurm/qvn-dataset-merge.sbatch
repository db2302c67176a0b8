#!/usr/bin/env bash
#SBATCH --job-name=qvn-dataset-merge
#SBATCH --cpus-per-task=1
#SBATCH --output=qvn-dataset-merge-%j.log
# Joins the shard folders OUT/shards/0..N-1 into OUT and checks the result:
#   sbatch --dependency=afterok:ARRAY_JOB_ID qvn-dataset-merge.sbatch OUT N
# Every shard is named, so a missing one fails the merge instead of shrinking
# the set. The check re-renders every item; QVN_VERIFY_SAMPLE=K re-renders K.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: sbatch $0 OUT N" >&2; exit 2; }
out=$1 n=$2
bin=${QVN_BIN_DIR:+$QVN_BIN_DIR/}qvn-dataset
shards=()
for ((i = 0; i < n; i++)); do shards+=("$out/shards/$i"); done
"$bin" --merge "$out" "${shards[@]}"
"$bin" --verify "$out" ${QVN_VERIFY_SAMPLE:+--sample "$QVN_VERIFY_SAMPLE"}
