"""Driver of scripts/check_dask.sh: renders with qvn.dask on a LocalCluster of
4 worker processes and checks every result against a local serial run.
  check_dask.py BIN_DIR WORK_DIR
Writes WORK_DIR/identical only when everything matched: Dask may print a
harmless traceback at shutdown, so the caller judges by that file."""
import concurrent.futures
import json
import os
import signal
import subprocess
import sys
import time

import distributed
from distributed.diagnostics.plugin import SchedulerPlugin

import qvn
import qvn.dask

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
recipe = os.path.join(root, "tests/cluster/recipe.json")
# Long enough per shard that a worker can be killed while it renders one.
long_recipe = os.path.join(root, "tests/cluster/recipe-long.json")
jobs_dir = os.path.join(root, "tests/cluster/jobs")


def read_jobs():
    jobs = []
    for name in sorted(os.listdir(jobs_dir)):
        with open(os.path.join(jobs_dir, name), encoding="utf-8") as f:
            doc = json.load(f)
        jobs += doc["jobs"] if "jobs" in doc else [doc]
    return jobs


def tree(folder):
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def check_same_tree(what, expected, got):
    a, b = tree(expected), tree(got)
    differ = sorted(p for p in a.keys() | b.keys() if a.get(p) != b.get(p))
    if differ or not a:
        sys.exit(f"check_dask: {what}: {len(differ)} of {len(a)} files differ from the local run"
                 + (f", first {differ[0]}" if differ else ""))
    print(f"check_dask: {what}: {len(a)} files identical to the local run")


def renderers(dask_worker):
    import gc
    from qvn import _render
    return sum(isinstance(o, _render._Renderer) for o in gc.get_objects())


def executing(dask_worker):
    return os.getpid(), len(dask_worker.state.executing)


def kill_a_busy_worker(client, seconds=60):
    """SIGKILLs the process of the first worker seen executing a task."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for address, (pid, busy) in client.run(executing).items():
            if busy:
                os.kill(pid, signal.SIGKILL)
                print(f"check_dask: killed worker {address} (pid {pid}) in the middle of a task")
                return
        time.sleep(0.02)
    sys.exit("check_dask: no worker was seen executing a task to kill")


class Interrupted(SchedulerPlugin):
    """Keys of the tasks that left a worker unfinished (their worker died)."""

    def __init__(self):
        self.keys = set()

    def transition(self, key, start, finish, *args, **kwargs):
        if start == "processing" and finish not in ("memory", "erred"):
            self.keys.add(key)


def killed_run(client, interrupted, function, *args):
    """Runs function(*args) while SIGKILLing one worker in the middle of a task."""
    interrupted.keys.clear()
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        run = pool.submit(function, *args)
        kill_a_busy_worker(client)
        result = run.result()
    if not interrupted.keys:
        sys.exit("check_dask: the kill interrupted no task (tasks too short?)")
    print(f"check_dask: tasks run again after the kill: {sorted(interrupted.keys)}")
    return result


def main(bin_dir, work):
    os.environ["QVN_BIN_DIR"] = bin_dir
    dataset = os.path.join(bin_dir, "qvn-dataset")
    jobs = read_jobs()
    subprocess.run([dataset, recipe, f"{work}/local", "--workers", "1"], check=True)
    subprocess.run([dataset, long_recipe, f"{work}/local-long", "--workers", "1"], check=True)
    arrays = [qvn.render(job) for job in jobs]
    # Chords of 8 voices, each long enough (a second or so) to be killed in.
    long_jobs = [{"beats": 60, "values": {"flt_cutoff": 500 + 700 * i},
                  "notes": [{"pitch": 40 + i + 5 * v, "duration": 58} for v in range(8)]}
                 for i in range(4)]
    long_arrays = [qvn.render(job) for job in long_jobs]
    os.makedirs(f"{work}/local-files")
    os.makedirs(f"{work}/dask-files")
    for job in jobs:
        path = f"{work}/local-files/job.json"
        with open(path, "w", encoding="utf-8") as f:
            json.dump(dict(job, out=f"{work}/local-files/{os.path.basename(job['out'])}"), f)
        qvn.render_file(path)
        os.remove(path)

    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        qvn.dask.render_dataset(client, recipe, f"{work}/dask", 4, verify=True)
        check_same_tree("render_dataset, 4 shards", f"{work}/local", f"{work}/dask")
        if os.path.exists(f"{work}/dask.shards") or \
                sorted(os.listdir(f"{work}/dask.logs")) != \
                ["merge.log"] + [f"shard-{i}.log" for i in range(4)] + ["verify.log"]:
            sys.exit("check_dask: render_dataset left its shards or lacks its logs")
        # A shard that fails names its task and its log.
        try:
            qvn.dask.render_dataset(client, {"seed": 1, "size": 4, "note": {"seconds": -1}},
                                    f"{work}/refused", 2)
            sys.exit("check_dask: a refused recipe rendered")
        except RuntimeError as e:
            if "(task qvn-dataset-shard-" not in str(e) or \
                    f"its log: {work}/refused.logs/shard-" not in str(e):
                sys.exit(f"check_dask: a failed shard's message lacks its task or log: {e}")

        got = qvn.dask.render_jobs(client, jobs)
        if len(got) != len(arrays) or any(
                g.dtype != a.dtype or g.shape != a.shape or g.tobytes() != a.tobytes()
                for g, a in zip(got, arrays)):
            sys.exit("check_dask: render_jobs: arrays differ from serial qvn.render")
        print(f"check_dask: render_jobs: {len(got)} arrays identical to serial qvn.render")
        # One thread per worker: each worker process opened one renderer at
        # most and kept it for all its jobs.
        counts = client.run(renderers)
        if max(counts.values()) > 1 or sum(counts.values()) == 0:
            sys.exit(f"check_dask: renderers per worker process {sorted(counts.values())}, expected 0 or 1")
        print(f"check_dask: renderers per worker process: {sorted(counts.values())}")

        written = [dict(job, out=f"{work}/dask-files/{os.path.basename(job['out'])}") for job in jobs]
        qvn.dask.render_jobs(client, written, write=True)
        check_same_tree("render_jobs(write=True)", f"{work}/local-files", f"{work}/dask-files")

        # The scheduler runs in this process with a LocalCluster.
        interrupted = Interrupted()
        cluster.scheduler.add_plugin(interrupted)
        killed_run(client, interrupted, qvn.dask.render_dataset,
                   client, long_recipe, f"{work}/dask-killed", 4)
        check_same_tree("render_dataset, a worker killed", f"{work}/local-long", f"{work}/dask-killed")

        got = killed_run(client, interrupted, qvn.dask.render_jobs, client, long_jobs)
        if any(g.tobytes() != a.tobytes() for g, a in zip(got, long_arrays)):
            sys.exit("check_dask: render_jobs, a worker killed: arrays differ from serial qvn.render")
        print(f"check_dask: render_jobs, a worker killed: {len(got)} arrays identical to serial qvn.render")

    with open(f"{work}/identical", "w") as f:
        f.write("yes\n")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
