#!/usr/bin/env bash
# Runs the Slurm scripts in scripts/slurm on a real one-node Slurm cluster and
# checks that sharded runs give the same bytes as a local single-process run:
# a 4-task qvn-dataset array plus its merge job against `qvn-dataset` alone,
# and a 4-task qvn-batch array plus its merge job against `qvn-batch` alone,
# in which one task fails first (a file stands where its output folder goes): the submission
# must fail, and resubmitting only that task must complete the run.
#   scripts/check_slurm.sh [BIN_DIR]     (default: $QVN_BIN_DIR, else build)
# BIN_DIR holds qvn-dataset and qvn-batch. Needs root (it installs slurm-wlm
# and munge with apt-get when missing and starts munged, slurmctld and slurmd
# with a private configuration, key, socket and ports in a temporary folder).
# Stops exactly the daemons it started and removes the folder on exit, also on
# failure; processes an earlier run left behind (that run was killed with
# SIGKILL) are found through the folder it left and stopped first.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
bin=$(realpath "${1:-${QVN_BIN_DIR:-build}}")
for program in qvn-dataset qvn-batch; do
  [ -x "$bin/$program" ] || { echo "check_slurm: $bin/$program: not found or not executable" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "check_slurm: must run as root (it starts slurmd and munged)" >&2; exit 2; }

source scripts/lib/debian_packages.sh
ensure_debian_packages slurm-wlm munge

# Processes of an earlier run whose script is gone (it was killed with
# SIGKILL): each run records its own process (pid and start time) in its
# folder, and every process it started (munged, slurmctld, slurmd, submit.sh,
# sbatch) names that folder on its command line. Only those are stopped.
started() { awk '{print $22}' "/proc/$1/stat" 2> /dev/null; }
for old in /tmp/qvn-slurm.*/; do
  [ -f "$old/owner" ] || continue
  read -r owner since < "$old/owner" || true
  [ -n "${owner:-}" ] && [ "$(started "$owner")" = "${since:-}" ] && continue
  for proc in /proc/[0-9]*; do
    tr '\0' ' ' 2> /dev/null < "$proc/cmdline" | grep -qF "${old%/}/" || continue
    echo "check_slurm: stopping $(cat "$proc/comm" 2> /dev/null) (${proc#/proc/}) left by an earlier run in ${old%/}" >&2
    kill -KILL "${proc#/proc/}" 2> /dev/null || true
  done
  rm -rf "$old"
done

tmp=$(mktemp -d /tmp/qvn-slurm.XXXXXX)
# munged (as user munge) needs to reach its folder; job logs are read back.
chmod 755 "$tmp"
echo "$$ $(started $$)" > "$tmp/owner"
declare -A pids=()

# Stops a daemon by the pid it recorded, only if that pid still runs the
# program it started: TERM, then KILL after 10 s.
stop() {
  local name=$1 pid=${pids[$1]:-}
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2> /dev/null)" = "$name" ] || return 0
  kill -TERM "$pid" 2> /dev/null || return 0
  for _ in $(seq 100); do
    [ -e "/proc/$pid" ] && [ "$(cat "/proc/$pid/comm" 2> /dev/null)" = "$name" ] || return 0
    sleep 0.1
  done
  echo "check_slurm: $name ($pid) ignored TERM; killing it" >&2
  kill -KILL "$pid" 2> /dev/null || true
}

show_logs() {
  for log in "$tmp"/run/*.log "$tmp"/batch/*.log "$tmp"/*.log "$tmp"/munge/*.log; do
    [ -s "$log" ] || continue
    echo "---- ${log#"$tmp"/}" >&2
    tail -n 20 "$log" >&2
  done
}

cleanup() {
  local status=$?
  [ "$status" -eq 0 ] || show_logs
  stop slurmd
  stop slurmctld
  stop munged
  wait 2> /dev/null || true
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# munge: a fresh key, socket and state in the temporary folder, so neither a
# system munged nor its key is touched.
mkdir -p "$tmp/munge"
dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 status=none
chown -R munge:munge "$tmp/munge"
chmod 755 "$tmp/munge"  # clients reach the socket through it
chmod 400 "$tmp/munge/munge.key"
runuser -u munge -- munged --key-file="$tmp/munge/munge.key" \
  --socket="$tmp/munge/munge.socket" --pid-file="$tmp/munge/munged.pid" \
  --log-file="$tmp/munge/munged.log" --seed-file="$tmp/munge/munged.seed"
for _ in $(seq 50); do [ -s "$tmp/munge/munged.pid" ] && break; sleep 0.1; done
[ -s "$tmp/munge/munged.pid" ] || { echo "check_slurm: munged did not start" >&2; exit 1; }
pids[munged]=$(cat "$tmp/munge/munged.pid")

# Free ports, so that a second cluster on the machine (another check running
# at the same time) does not collide with this one.
read -r ctld_port slurmd_port < <(/usr/bin/python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')

host=$(hostname -s)
cpus=$(nproc)
mkdir -p "$tmp/state" "$tmp/spool" "$tmp/run"
cat > "$tmp/slurm.conf" << CONF
ClusterName=qvncheck$$
SlurmctldHost=$host
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge/munge.socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
# Job records are never purged, which also keeps sbatch --wait polling every
# 2 s instead of backing off to 32 s.
MinJobAge=0
MailProg=/bin/true
NodeName=$host CPUs=$cpus State=UNKNOWN
PartitionName=check Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$tmp/slurm.conf

# -D keeps each daemon in the foreground, so $! is its own pid.
slurmctld -D -f "$SLURM_CONF" > "$tmp/slurmctld.out.log" 2>&1 &
pids[slurmctld]=$!
slurmd -D -f "$SLURM_CONF" > "$tmp/slurmd.out.log" 2>&1 &
pids[slurmd]=$!

state=
for _ in $(seq 120); do
  state=$(sinfo -h -N -o %t 2> /dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.5
done
[ "$state" = idle ] || { echo "check_slurm: node $host not idle after 60 s (state '${state}')" >&2; exit 1; }
echo "check_slurm: node $host idle with $cpus CPUs (${SECONDS} s)"

export QVN_BIN_DIR=$bin
export QVN_SBATCH_OPTS="--cpus-per-task=2 --time=30"
recipe=$root/tests/cluster/recipe.json
jobs=$root/tests/cluster/jobs

# Data set: 4 shards merged and verified against one local process.
"$bin/qvn-dataset" "$recipe" "$tmp/local-dataset" --workers 1 > /dev/null
(cd "$tmp/run" && "$root/scripts/slurm/submit.sh" --wait dataset "$recipe" "$tmp/dataset" 4)
diff -r "$tmp/local-dataset" "$tmp/dataset"
[ ! -e "$tmp/dataset.shards" ] || { echo "check_slurm: the shard folders were kept" >&2; exit 1; }
ls "$tmp/dataset.logs"/qvn-dataset-*_3.log "$tmp/dataset.logs"/qvn-dataset-merge-*.log > /dev/null
echo "check_slurm: qvn-dataset: 4 Slurm shards merged equal one local run (${SECONDS} s)"

# Batch: outputs are relative to the folder each run starts in. The job of
# late.json (global index 6, so shard 2) writes into late/, where a plain file
# stands at first (qvn-batch makes missing folders, but not over a file):
# task 2 fails, so the submission must fail and nothing is merged.
late=$root/tests/cluster/late.json
mkdir -p "$tmp/local-batch/out" "$tmp/local-batch/late" "$tmp/batch/out"
(cd "$tmp/local-batch" && "$bin/qvn-batch" --workers 1 --stats stats.jsonl "$jobs" "$late")
touch "$tmp/batch/late"
if (cd "$tmp/batch" && "$root/scripts/slurm/submit.sh" --wait batch stats 4 "$jobs" "$late") \
  2> "$tmp/failed.err"; then
  echo "check_slurm: the submission succeeded although task 2 failed" >&2
  exit 1
fi
# The failure names the task and its log, which says why.
log=$(sed -n 's/.*shard 2\/4 (array job [0-9]*, task 2) did not finish; its log: //p' "$tmp/failed.err")
[ -n "$log" ] && grep -q "late" "$log" ||
  { echo "check_slurm: the failed task was not named with its log:" >&2; cat "$tmp/failed.err" >&2; exit 1; }
[ ! -e "$tmp/batch/stats/all.jsonl" ] || { echo "check_slurm: a failed array was merged" >&2; exit 1; }
rm "$tmp/batch/late"
mkdir "$tmp/batch/late"
(cd "$tmp/batch" && "$root/scripts/slurm/submit.sh" --wait --failed batch stats 4 "$jobs" "$late") |
  tee "$tmp/resubmit.out"
grep -qx "shards to run: 2" "$tmp/resubmit.out" ||
  { echo "check_slurm: --failed did not pick exactly the failed task 2" >&2; exit 1; }
diff -r "$tmp/local-batch/out" "$tmp/batch/out"
diff -r "$tmp/local-batch/late" "$tmp/batch/late"
echo "check_slurm: qvn-batch: 4 Slurm shards, the failed one resubmitted alone, equal one local run (${SECONDS} s)"
