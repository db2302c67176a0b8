#!/usr/bin/env bash
#SBATCH --job-name=qvn-batch-merge
#SBATCH --cpus-per-task=1
#SBATCH --output=qvn-batch-merge-%j.log
# Joins the shards' results STATS_DIR/0..N-1.jsonl into STATS_DIR/all.jsonl
# (job lines in global index order, then one totals line) and checks them:
# every shard finished (it has its totals line), every job line has status
# "ok" or "skipped" (kept by --resume), no output appears twice, and every
# output file on disk still has the SHA-256 its line records.
#   sbatch --dependency=afterok:ARRAY_JOB_ID qvn-batch-merge.sbatch STATS_DIR N
# Run it from the folder the array was submitted from (relative "out" paths).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: sbatch $0 STATS_DIR N" >&2; exit 2; }
exec /usr/bin/python3 - "$1" "$2" <<'PY'
import hashlib, json, os, sys

stats, n = sys.argv[1], int(sys.argv[2])
jobs, problems = [], []
for shard in range(n):
    path = os.path.join(stats, f"{shard}.jsonl")
    try:
        with open(path, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f]
    except (OSError, ValueError) as e:
        problems.append(f"{path}: {e}")
        continue
    if not lines or "totals" not in lines[-1]:
        problems.append(f"{path}: no totals line (the task did not finish)")
    for number, record in enumerate(lines, 1):
        if "totals" in record:
            continue
        jobs.append(record)
        if record.get("status") not in ("ok", "skipped"):
            problems.append(f"{path}:{number}: {record.get('out')}: status {record.get('status')}"
                            + (f": {record['error']}" if record.get("error") else ""))
outs = [j.get("out") for j in jobs]
problems += [f"{o}: written by more than one job" for o in sorted({o for o in outs if outs.count(o) > 1})]
for job in jobs:
    if job.get("status") not in ("ok", "skipped"):
        continue
    try:
        with open(job["out"], "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
    except OSError as e:
        problems.append(f"{job['out']}: {e.strerror}")
        continue
    if digest != job.get("sha256"):
        problems.append(f"{job['out']}: SHA-256 differs from its stats line")
for p in problems:
    print(f"qvn-batch-merge: {p}", file=sys.stderr)
jobs.sort(key=lambda j: j["index"])
tmp = os.path.join(stats, ".all.jsonl.tmp")
with open(tmp, "w", encoding="utf-8") as f:
    f.writelines(json.dumps(j, sort_keys=True) + "\n" for j in jobs)
    f.write(json.dumps({"totals": True, "jobs": len(jobs), "shards": n, "problems": len(problems)}) + "\n")
os.replace(tmp, os.path.join(stats, "all.jsonl"))
print(f"qvn-batch-merge: {len(jobs)} jobs from {n} shards, {len(problems)} problems")
sys.exit(1 if problems else 0)
PY
