#!/usr/bin/env bash
#SBATCH --job-name=qvn-dataset-merge
#SBATCH --cpus-per-task=1
#SBATCH --output=qvn-dataset-merge-%j.log
# Joins the shard folders OUT.shards/0..N-1 into OUT and checks the result:
#   sbatch --dependency=afterok:ARRAY_JOB_ID qvn-dataset-merge.sbatch OUT N
# Every shard is named, so a missing one fails the merge instead of shrinking
# the set. The merge and the check run in OUT.merging, which is renamed to OUT
# only when both passed, so OUT is either absent or complete and checked, and a
# failed merge can simply run again. The check re-renders every item;
# QVN_VERIFY_SAMPLE=K re-renders K of them. The shard folders, as large as the
# result, are removed once OUT is in place; QVN_KEEP_SHARDS=1 keeps them.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: sbatch $0 OUT N" >&2; exit 2; }
out=${1%/} n=$2
bin=${QVN_BIN_DIR:+$QVN_BIN_DIR/}qvn-dataset
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  echo "qvn-dataset-merge: $out is not empty; move it away to merge again" >&2
  exit 1
fi
shards=()
for ((i = 0; i < n; i++)); do shards+=("$out.shards/$i"); done
rm -rf "$out.merging"
start=$SECONDS
"$bin" --merge "$out.merging" "${shards[@]}"
merged=$((SECONDS - start))
"$bin" --verify "$out.merging" ${QVN_VERIFY_SAMPLE:+--sample "$QVN_VERIFY_SAMPLE"}
echo "qvn-dataset-merge: merged in $merged s, checked in $((SECONDS - start - merged)) s"
[ ! -e "$out" ] || rmdir "$out"
mv -T "$out.merging" "$out"
[ "${QVN_KEEP_SHARDS:-0}" = 1 ] || rm -rf "$out.shards"
echo "qvn-dataset-merge: $out complete and checked"
