#!/usr/bin/env bash
#SBATCH --job-name=qvn-batch
#SBATCH --cpus-per-task=4
#SBATCH --output=qvn-batch-%A_%a.log
# One shard of a render batch per array task:
#   sbatch --array=0-7 --export=ALL,QVN_SHARDS=8 qvn-batch-array.sbatch STATS_DIR PATH...
# Task I renders the jobs whose global index is congruent to I modulo the shard
# count and writes its results to STATS_DIR/I.jsonl. Outputs land where the
# jobs' "out" say, relative to the submission folder. --resume skips jobs whose
# file matches the hash in that stats file, so a failed task can be resubmitted
# alone. Shard count and programs as in qvn-dataset-array.sbatch.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: sbatch --array=0-N-1 $0 STATS_DIR PATH..." >&2; exit 2; }
stats=$1 id=$SLURM_ARRAY_TASK_ID
shift
n=${QVN_SHARDS:-}
if [ -z "$n" ]; then
  [ "$SLURM_ARRAY_TASK_MIN" -eq 0 ] && [ "$SLURM_ARRAY_TASK_MAX" -eq $((SLURM_ARRAY_TASK_COUNT - 1)) ] ||
    { echo "qvn-batch-array: array is not 0..N-1; set QVN_SHARDS to the shard count" >&2; exit 2; }
  n=$SLURM_ARRAY_TASK_COUNT
fi
mkdir -p "$stats"
exec "${QVN_BIN_DIR:+$QVN_BIN_DIR/}qvn-batch" --workers "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$id/$n" --resume --stats "$stats/$id.jsonl" "$@"
