#!/usr/bin/env bash
# Submits a sharded run as a Slurm array of N tasks plus the merge job that
# waits for all of them (afterok), and prints both job ids.
#   submit.sh [--wait] dataset RECIPE.json OUT N
#   submit.sh [--wait] batch STATS_DIR N PATH...
# --wait blocks until the array and then the merge have finished and exits
# non-zero when either failed (a failed array is not merged). Options for every
# sbatch call (partition, time, CPUs per task) go in QVN_SBATCH_OPTS, e.g.
#   QVN_SBATCH_OPTS="--partition=cpu --time=4:00:00 --cpus-per-task=16".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "usage: $0 [--wait] dataset RECIPE.json OUT N | [--wait] batch STATS_DIR N PATH..." >&2
  exit 2
}
wait=()
[ "${1:-}" = --wait ] && { wait=(--wait); shift; }
kind=${1:-}
case $kind in
  dataset) [ $# -eq 4 ] || usage; n=$4; array_args=("$2" "$3"); merge_args=("$3" "$n") ;;
  batch) [ $# -ge 4 ] || usage; n=$3; array_args=("$2" "${@:4}"); merge_args=("$2" "$n") ;;
  *) usage ;;
esac
[[ $n =~ ^[1-9][0-9]*$ ]] || { echo "$0: shard count must be a positive integer, not '$n'" >&2; exit 2; }
read -r -a opts <<< "${QVN_SBATCH_OPTS:-}"

# --parsable prints "JOBID" or "JOBID;CLUSTER"; with --wait sbatch prints it at
# once and exits with the job's status when the job ends.
status=0
array=$(sbatch --parsable "${wait[@]}" "${opts[@]}" --array="0-$((n - 1))" \
  --export="ALL,QVN_SHARDS=$n" "$here/qvn-$kind-array.sbatch" "${array_args[@]}") || status=$?
array=${array%%;*}
echo "array job: ${array:-none}"
[ "$status" -eq 0 ] || { echo "$0: array job ${array:-?} failed (sbatch status $status)" >&2; exit 1; }
merge=$(sbatch --parsable "${wait[@]}" "${opts[@]}" --dependency="afterok:$array" \
  "$here/qvn-$kind-merge.sbatch" "${merge_args[@]}") || status=$?
echo "merge job: ${merge%%;*}"
[ "$status" -eq 0 ] || { echo "$0: merge job ${merge%%;*} failed (sbatch status $status)" >&2; exit 1; }
