#!/usr/bin/env bash
# Submits a sharded run as a Slurm array of N tasks plus the merge job that
# runs once all of them succeeded (afterok), and prints both job ids.
#   submit.sh [--wait] [--failed | --tasks LIST] dataset RECIPE.json OUT N
#   submit.sh [--wait] [--failed | --tasks LIST] batch STATS_DIR N PATH...
# --tasks LIST submits only those shard indices (sbatch --array syntax, e.g.
# 3,5-6); --failed finds the shards that did not finish (dataset: no
# OUT.shards/I/manifest.json; batch: STATS_DIR/I.jsonl missing, without its
# totals line, or counting a failed or refused job) and submits only those; with
# none left it submits just the merge. Every task resumes, so finished work is
# kept. The merge job is cancelled by Slurm when the array fails.
# --wait blocks until the array and then the merge have finished and exits
# non-zero when either failed (a failed array is not merged), naming each
# unfinished shard's task and log. Logs go to OUT.logs/ (dataset) or
# STATS_DIR/logs/ (batch). A data set's shard folders are removed once the
# merge is verified (QVN_KEEP_SHARDS=1 keeps them). Options for every
# sbatch call (partition, time, CPUs per task) go in QVN_SBATCH_OPTS, e.g.
#   QVN_SBATCH_OPTS="--partition=cpu --time=4:00:00 --cpus-per-task=16".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "usage: $0 [--wait] [--failed | --tasks LIST] dataset RECIPE.json OUT N" >&2
  echo "       $0 [--wait] [--failed | --tasks LIST] batch STATS_DIR N PATH..." >&2
  exit 2
}
wait=() tasks= failed=
while [ $# -gt 0 ]; do
  case $1 in
    --wait) wait=(--wait) ;;
    --failed) failed=1 ;;
    --tasks) [ $# -ge 2 ] || usage; tasks=$2; shift ;;
    *) break ;;
  esac
  shift
done
kind=${1:-}
case $kind in
  dataset) [ $# -eq 4 ] || usage; n=$4; array_args=("$2" "$3"); merge_args=("$3" "$n") ;;
  batch) [ $# -ge 4 ] || usage; n=$3; array_args=("$2" "${@:4}"); merge_args=("$2" "$n") ;;
  *) usage ;;
esac
[[ $n =~ ^[1-9][0-9]*$ ]] || { echo "$0: shard count must be a positive integer, not '$n'" >&2; exit 2; }
[ -z "$failed" ] || [ -z "$tasks" ] || usage

# Whether shard I finished without a failed job.
finished() {
  if [ "$kind" = dataset ]; then
    [ -f "${3%/}.shards/$1/manifest.json" ]
  else
    /usr/bin/python3 -c '
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        last = json.loads(f.read().splitlines()[-1])
except (OSError, ValueError, IndexError):
    sys.exit(1)
sys.exit(0 if "totals" in last and last["failed"] == 0 and last["refused"] == 0 else 1)' "$2/$1.jsonl"
  fi
}
if [ -n "$failed" ]; then
  list=()
  for ((i = 0; i < n; i++)); do finished "$i" "$2" "${3:-}" || list+=("$i"); done
  tasks=$(IFS=,; echo "${list[*]}")
  echo "shards to run: ${tasks:-none}"
fi
[ -n "$tasks" ] || [ -n "$failed" ] || tasks=0-$((n - 1))
read -r -a opts <<< "${QVN_SBATCH_OPTS:-}"
# Task and merge logs go to a folder of the run's own: OUT.logs beside a data
# set (OUT itself must equal a local run), STATS_DIR/logs for a batch.
if [ "$kind" = dataset ]; then logs=${3%/}.logs; else logs=${2%/}/logs; fi
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)

# --parsable prints "JOBID" or "JOBID;CLUSTER"; with --wait sbatch prints it at
# once and exits with the job's status when the job ends.
status=0
dependency=()
if [ -n "$tasks" ]; then
  array=$(sbatch --parsable "${wait[@]}" "${opts[@]}" --array="$tasks" \
    --output="$logs/qvn-$kind-%A_%a.log" \
    --export="ALL,QVN_SHARDS=$n" "$here/qvn-$kind-array.sbatch" "${array_args[@]}") || status=$?
  array=${array%%;*}
  echo "array job: ${array:-none}"
  # sbatch --wait may report an array as successful when a task other than
  # the last one failed (slurm 22.05), so the shards' files are checked too;
  # each unfinished shard is named with its task and log.
  unfinished=()
  if [ ${#wait[@]} -gt 0 ] && [ -n "$array" ]; then
    for i in $(seq 0 $((n - 1))); do finished "$i" "$2" "${3:-}" || unfinished+=("$i"); done
    for i in "${unfinished[@]}"; do
      echo "$0: shard $i/$n (array job $array, task $i) did not finish; its log: $logs/qvn-$kind-${array}_$i.log" >&2
    done
  fi
  [ "$status" -eq 0 ] || { echo "$0: array job ${array:-?} failed (sbatch status $status)" >&2; exit 1; }
  [ ${#unfinished[@]} -eq 0 ] ||
    { echo "$0: array job $array failed; resubmit with --failed once the cause is fixed" >&2; exit 1; }
  dependency=(--dependency="afterok:$array" --kill-on-invalid-dep=yes)
fi
merge=$(sbatch --parsable "${wait[@]}" "${opts[@]}" "${dependency[@]}" \
  --output="$logs/qvn-$kind-merge-%j.log" \
  "$here/qvn-$kind-merge.sbatch" "${merge_args[@]}") || status=$?
echo "merge job: ${merge%%;*}"
[ "$status" -eq 0 ] || { echo "$0: merge job ${merge%%;*} failed (sbatch status $status)" >&2; exit 1; }
# A merge job that never ran (cancelled) also ends with status 0.
if [ ${#wait[@]} -gt 0 ]; then
  if [ "$kind" = dataset ]; then
    [ -f "${3%/}/manifest.json" ]
  else
    tail -n 1 "$2/all.jsonl" 2> /dev/null | grep -q '"problems": 0}'
  fi || { echo "$0: merge job ${merge%%;*} did not complete; its log: $logs/qvn-$kind-merge-${merge%%;*}.log" >&2; exit 1; }
fi
