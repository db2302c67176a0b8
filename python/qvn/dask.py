"""Rendering on a Dask cluster: ``import qvn.dask`` (needs Debian's python3-distributed).

- ``render_dataset(client, recipe, out, shards)`` renders shard I of N of a data
  set on the cluster's workers, each with ``qvn-dataset --shard I/N --resume``
  into ``OUT.shards/I`` (beside OUT, logs in ``OUT.logs``), then merges them
  into OUT: the folder a single ``qvn-dataset RECIPE OUT`` run makes, byte for
  byte; the shards are removed after the merge unless kept.
- ``render_jobs(client, jobs)`` renders job objects on the workers and returns
  their arrays in input order; ``render_jobs(client, jobs, write=True)`` writes
  each job's "out" instead, as ``qvn-render`` does.

Every item is deterministic, so a task that runs again after its worker died
gives the same bytes: a shard resumes from its complete items, a job is simply
rendered again. Tasks carry only plain data (JSON text, paths), never a
renderer: a worker opens its renderer on its first job, keeps it for the
following ones, and a restarted worker opens a new one. (A renderer is used by
one thread at a time, so a worker with several threads keeps one per thread.)

Programs come from QVN_BIN_DIR on the worker, else from its PATH. Folders must
be shared between the client and the workers (a LocalCluster, or a shared file
system).
"""

from __future__ import annotations

import ctypes
import json
import os
import shutil
import subprocess
import tempfile
import threading
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

import distributed
import numpy as np
from dask.base import tokenize

from . import _render

__all__ = ["render_dataset", "render_jobs"]


def _program(name: str) -> str:
    folder = os.environ.get("QVN_BIN_DIR")
    path = os.path.join(folder, name) if folder else shutil.which(name)
    if not path or not os.access(path, os.X_OK):
        raise FileNotFoundError(f"{name}: not found (set QVN_BIN_DIR or PATH on the workers)")
    return path


def _die_with_parent() -> None:
    # A worker killed in the middle of a shard must not leave its qvn-dataset
    # running beside the retried task. PR_SET_PDEATHSIG (1) with SIGKILL (9).
    ctypes.CDLL(None, use_errno=True).prctl(1, 9)


def _run(command: Sequence[str], log: str | None = None) -> str:
    """Runs a program; its standard error goes to `log` (a path) when given.
    A failure raises RuntimeError with the command, its status, its last
    message and the log."""
    if log is not None:
        with open(log, "w", encoding="utf-8") as f:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=f, text=True,
                                  preexec_fn=_die_with_parent, check=False)
        with open(log, encoding="utf-8", errors="replace") as f:
            message = f.read().strip().splitlines()
    else:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, preexec_fn=_die_with_parent, check=False)
        message = done.stderr.strip().splitlines()
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: exit status {done.returncode}"
                           + (f": {message[-1]}" if message else "")
                           + (f"; its log: {log}" if log else ""))
    return done.stdout


# A worker process runs one shard at a time, with as many render threads as
# it has Dask threads: two shards at once on a 2-thread worker would run 4
# render threads on its 2 cores.
_SHARD_LOCK = threading.Lock()


def _render_shard(recipe_text: bytes, shards_dir: str, index: int, shards: int,
                  logs_dir: str) -> str:
    threads = distributed.get_worker().state.nthreads
    shard_dir = os.path.join(shards_dir, str(index))
    log = os.path.join(logs_dir, f"shard-{index}.log")
    with tempfile.NamedTemporaryFile("wb", suffix=".json") as recipe:
        recipe.write(recipe_text)
        recipe.flush()
        try:
            with _SHARD_LOCK:
                _run([_program("qvn-dataset"), recipe.name, shard_dir, "--workers", str(threads),
                      "--shard", f"{index}/{shards}", "--resume"], log)
        except RuntimeError as e:
            raise RuntimeError(f"shard {index}/{shards} (task qvn-dataset-shard-{index}-of-"
                               f"{shards}) failed: {e}") from None
    return shard_dir


def render_dataset(client: distributed.Client, recipe: str | os.PathLike | dict[str, Any],
                   out: str | os.PathLike, shards: int, verify: bool = False,
                   keep_shards: bool = False) -> str:
    """Renders the data set described by ``recipe`` (a path, or a dict) into
    ``out`` as ``shards`` tasks and merges them; returns ``out``.

    The shards go to ``out + ".shards"/I``, so calling again after a failure
    renders only what is missing; once the merge is verified and in place
    they are removed (they are as large as the result), unless
    ``keep_shards``. Each shard's messages go to ``out + ".logs"/shard-I.log``;
    a failed shard raises RuntimeError naming its task and its log. The merge
    (and, with ``verify=True``, ``qvn-dataset --verify``) runs in
    ``out + ".merging"``, renamed to ``out`` when done, so ``out`` is either
    absent or complete; an ``out`` that is not empty is refused. A path's
    bytes are passed on unchanged, so the manifest's recipe hash equals a
    local run's."""
    if isinstance(recipe, dict):
        recipe_text = json.dumps(recipe, ensure_ascii=False, allow_nan=False).encode()
    else:
        with open(recipe, "rb") as f:
            recipe_text = f.read()
    out = os.path.abspath(out)
    if os.path.isdir(out) and os.listdir(out):
        raise FileExistsError(f"{out} is not empty")
    shards_dir, merging, logs_dir = out + ".shards", out + ".merging", out + ".logs"
    os.makedirs(shards_dir, exist_ok=True)
    os.makedirs(logs_dir, exist_ok=True)
    futures = [client.submit(_render_shard, recipe_text, shards_dir, i, shards, logs_dir,
                             key=f"qvn-dataset-shard-{i}-of-{shards}-{tokenize(recipe_text, out)}")
               for i in range(shards)]
    shard_dirs = client.gather(futures)
    program = _program("qvn-dataset")
    shutil.rmtree(merging, ignore_errors=True)
    _run([program, "--merge", merging, *shard_dirs], os.path.join(logs_dir, "merge.log"))
    if verify:
        _run([program, "--verify", merging], os.path.join(logs_dir, "verify.log"))
    if os.path.isdir(out):
        os.rmdir(out)
    os.rename(merging, out)
    if not keep_shards:
        shutil.rmtree(shards_dir)
    return out


def _render_array(text: bytes) -> np.ndarray:
    return _render.render(text)


def _render_file(text: bytes) -> str:
    with tempfile.NamedTemporaryFile("wb", suffix=".json") as job:
        job.write(text)
        job.flush()
        _render.render_file(job.name)
    return _render.job_info(text)["out"]


def render_jobs(client: distributed.Client, jobs: Iterable[_render.Job],
                write: bool = False) -> list[Any]:
    """Renders ``jobs`` (dicts or JSON texts of single job objects) on the
    cluster. Returns float32 arrays of shape (2, frames) in input order, equal
    to ``qvn.render`` of each; with ``write=True`` writes each job's "out" as
    qvn-render does (a relative "out" is taken from the client's current
    folder) and returns the paths. JSON text is passed on unchanged, except
    that a relative "out" is made absolute for ``write=True``."""
    texts: list[bytes] = []
    for i, job in enumerate(jobs):
        name = f"jobs[{i}]"
        text = _render.job_text(job, name)  # as qvn.render encodes it
        if write:
            out = _render.job_info(text)["out"]
            if not out:
                raise ValueError(f"{name} has no \"out\" to write")
            if not os.path.isabs(out):
                # The workers may run in another folder. JSON text is passed
                # on unchanged unless its "out" has to be made absolute.
                job = dict(job) if isinstance(job, Mapping) else json.loads(text)
                job["out"] = os.path.abspath(out)
                text = _render.job_text(job, name)
        texts.append(text)
    return client.gather(client.map(_render_file if write else _render_array, texts))
