#!/usr/bin/env bash
#SBATCH --job-name=qvn-dataset
#SBATCH --cpus-per-task=4
#SBATCH --output=qvn-dataset-%A_%a.log
# One shard of a data set per array task:
#   sbatch --array=0-7 --export=ALL,QVN_SHARDS=8 qvn-dataset-array.sbatch RECIPE.json OUT
# Task I renders the items whose index is congruent to I modulo the shard count
# into OUT.shards/I, a folder beside OUT (qvn-dataset --merge wants OUT empty).
# --resume keeps what an earlier attempt of the task finished, so a failed task
# can be resubmitted alone. The shard count is QVN_SHARDS, or the array's size
# when the array is 0..N-1 (a resubmission of a few indices must give
# QVN_SHARDS). Programs come from QVN_BIN_DIR, else from PATH.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: sbatch --array=0-N-1 $0 RECIPE.json OUT" >&2; exit 2; }
recipe=$1 out=${2%/} id=$SLURM_ARRAY_TASK_ID
n=${QVN_SHARDS:-}
if [ -z "$n" ]; then
  [ "$SLURM_ARRAY_TASK_MIN" -eq 0 ] && [ "$SLURM_ARRAY_TASK_MAX" -eq $((SLURM_ARRAY_TASK_COUNT - 1)) ] ||
    { echo "qvn-dataset-array: array is not 0..N-1; set QVN_SHARDS to the shard count" >&2; exit 2; }
  n=$SLURM_ARRAY_TASK_COUNT
fi
mkdir -p "$out.shards"
exec "${QVN_BIN_DIR:+$QVN_BIN_DIR/}qvn-dataset" "$recipe" "$out.shards/$id" \
  --workers "${SLURM_CPUS_PER_TASK:-1}" --shard "$id/$n" --resume
