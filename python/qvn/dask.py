"""Rendering on a Dask cluster: ``import qvn.dask`` (needs Debian's python3-distributed).

- ``render_dataset(client, recipe, out, shards)`` renders shard I of N of a data
  set on the cluster's workers, each with ``qvn-dataset --shard I/N --resume``
  into ``OUT/shards/I``, then merges them into OUT, identical to a single run.
- ``render_jobs(client, jobs, write=False)`` renders job objects on the workers
  and returns their arrays in input order, or writes each job's "out".

Every item is deterministic, so a task that runs again after its worker died
gives the same bytes: a shard resumes from its complete items, a job is simply
rendered again. Tasks carry only plain data (JSON text, paths); nothing that
holds a library handle is pickled. Each worker process loads the library once,
on its first task, and ``qvn.render`` keeps its renderer from then on.

Programs come from QVN_BIN_DIR on the worker, else from its PATH. Folders must
be shared between the client and the workers (a LocalCluster, or a shared file
system).
"""

import ctypes
import json
import os
import shutil
import subprocess
import tempfile

import distributed
from dask.base import tokenize

__all__ = ["render_dataset", "render_jobs"]


def _program(name):
    folder = os.environ.get("QVN_BIN_DIR")
    path = os.path.join(folder, name) if folder else shutil.which(name)
    if not path or not os.access(path, os.X_OK):
        raise FileNotFoundError(f"{name}: not found (set QVN_BIN_DIR or PATH on the workers)")
    return path


def _die_with_parent():
    # A worker killed in the middle of a shard must not leave its qvn-dataset
    # running beside the retried task. PR_SET_PDEATHSIG (1) with SIGKILL (9).
    ctypes.CDLL(None, use_errno=True).prctl(1, 9)


def _run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, preexec_fn=_die_with_parent)
    if done.returncode != 0:
        message = done.stderr.strip().splitlines()
        raise RuntimeError(f"{' '.join(command)}: exit status {done.returncode}"
                           + (f": {message[-1]}" if message else ""))
    return done.stdout


def _render_shard(recipe_text, out, index, shards):
    threads = distributed.get_worker().state.nthreads
    shard_dir = os.path.join(out, "shards", str(index))
    with tempfile.NamedTemporaryFile("wb", suffix=".json") as recipe:
        recipe.write(recipe_text)
        recipe.flush()
        _run([_program("qvn-dataset"), recipe.name, shard_dir, "--workers", str(threads),
              "--shard", f"{index}/{shards}", "--resume"])
    return shard_dir


def render_dataset(client, recipe, out, shards, verify=False):
    """Renders the data set described by ``recipe`` (a path, or a dict) into
    ``out`` as ``shards`` tasks and merges them; returns ``out``. A path's bytes
    are passed on unchanged, so the manifest's recipe hash equals a local run's."""
    if isinstance(recipe, dict):
        recipe_text = json.dumps(recipe, ensure_ascii=False, allow_nan=False).encode()
    else:
        with open(recipe, "rb") as f:
            recipe_text = f.read()
    out = os.path.abspath(out)
    futures = [client.submit(_render_shard, recipe_text, out, i, shards,
                             key=f"qvn-dataset-shard-{i}-of-{shards}-{tokenize(recipe_text, out)}")
               for i in range(shards)]
    shard_dirs = client.gather(futures)
    program = _program("qvn-dataset")
    _run([program, "--merge", out, *shard_dirs])
    if verify:
        _run([program, "--verify", out])
    return out


def _render_array(job_text):
    import qvn
    return qvn.render(job_text)


def _render_file(job_text):
    import qvn
    with tempfile.NamedTemporaryFile("w", suffix=".json", encoding="utf-8") as job:
        job.write(job_text)
        job.flush()
        qvn.render_file(job.name)
    return json.loads(job_text)["out"]


def render_jobs(client, jobs, write=False):
    """Renders ``jobs`` (dicts or JSON texts of job objects) on the cluster.
    Returns float32 arrays of shape (2, frames) in input order, equal to
    ``qvn.render`` of each; with ``write=True`` writes each job's "out" as
    qvn-render does (a relative "out" is taken from the client's current
    folder) and returns the paths."""
    texts = []
    for job in jobs:
        if write:
            job = json.loads(job) if isinstance(job, str) else dict(job)
            if not isinstance(job.get("out"), str) or not job["out"]:
                raise ValueError(f"job {len(texts)} has no usable \"out\" to write")
            job["out"] = os.path.abspath(job["out"])
        # Text is passed on as it is: the engine's reader, not Python's, decides its meaning.
        texts.append(job if isinstance(job, str)
                     else json.dumps(job, ensure_ascii=False, allow_nan=False))
    return client.gather(client.map(_render_file if write else _render_array, texts))
