"""Rendering jobs into NumPy arrays and job files into WAV files."""

from __future__ import annotations

import concurrent.futures
import ctypes
import os
import threading
from collections.abc import Iterable, Mapping
from typing import Any, Optional, Union

import numpy as np

from . import _json, _lib

# A job as the functions take it: a dict, or the JSON text of one job object.
Job = Union[Mapping[str, Any], str, bytes, bytearray, memoryview]


class _Renderer:
    """One engine's memory; used by one thread at a time."""

    def __init__(self) -> None:
        lib = _lib.lib()
        self._free = lib.qvn_renderer_free  # kept: the module may be gone at exit
        self.ptr = lib.qvn_renderer_new()
        if not self.ptr:
            raise MemoryError("out of memory creating a renderer")

    def __del__(self) -> None:
        if getattr(self, "ptr", None):
            self._free(self.ptr)
            self.ptr = None


_local = threading.local()


def _thread_renderer() -> _Renderer:
    # Each thread keeps its own renderer, freed when the thread ends; every
    # render zero-fills it first, so reuse never changes a sample.
    renderer = getattr(_local, "renderer", None)
    if renderer is None:
        renderer = _local.renderer = _Renderer()
    return renderer


class _Doc:
    """A parsed job document, freed on leaving the `with` block."""

    def __init__(self, ptr: Optional[int]) -> None:
        self.ptr = ptr

    @classmethod
    def parse(cls, text: bytes) -> _Doc:
        err = _lib.err_buffer()
        ptr = ctypes.c_void_p()
        _lib.check(_lib.lib().qvn_doc_parse_text(text, len(text), ctypes.byref(ptr), err,
                                                 _lib.ERR_LEN), err)
        return cls(ptr.value)

    @classmethod
    def load(cls, path: str | os.PathLike) -> _Doc:
        raw = os.fsencode(path)
        if b"\0" in raw:
            raise ValueError(f"path {path!r} holds a NUL byte")
        err = _lib.err_buffer()
        status = ctypes.c_int(0)
        ptr = _lib.lib().qvn_doc_load(raw, ctypes.byref(status), err, _lib.ERR_LEN)
        if not ptr:
            raise _lib.error(_lib.message(err), status.value)
        return cls(ptr)

    def __enter__(self) -> _Doc:
        return self

    def __exit__(self, *exc: object) -> None:
        _lib.lib().qvn_doc_free(self.ptr)
        self.ptr = None

    def job_count(self) -> int:
        return _lib.lib().qvn_doc_job_count(self.ptr)

    def info(self, index: int) -> _lib.JobInfo:
        info = _lib.JobInfo()
        err = _lib.err_buffer()
        status = _lib.lib().qvn_doc_job_info(self.ptr, index, ctypes.byref(info), err, _lib.ERR_LEN)
        _lib.check(status, err)
        return info


def job_text(job: Job, name: str = "job") -> bytes:
    """The UTF-8 JSON text of a job given as a dict or as JSON text."""
    if isinstance(job, Mapping):
        return _json.encode(job, name)
    if isinstance(job, str):
        return job.encode("utf-8", "surrogateescape")
    if isinstance(job, (bytes, bytearray, memoryview)):
        return bytes(job)
    raise TypeError(f"{name} must be a dict or JSON text, not {type(job).__name__}")


def _only_job(doc: _Doc) -> None:
    count = doc.job_count()
    if count != 1:
        raise ValueError(
            f"render takes one job; this document holds {count} (use render_many or render_file)"
        )


def job_info(job: Job) -> dict[str, Any]:
    """frames, rate (as the WAV header carries it, before rounding), engine_rate
    and out of one job, without rendering it."""
    with _Doc.parse(job_text(job)) as doc:
        _only_job(doc)
        info = doc.info(0)
        return {
            "frames": info.frames,
            "rate": info.rate,
            "engine_rate": info.engine_rate,
            "out": os.fsdecode(info.out),
        }


def _render_text(text: bytes) -> np.ndarray:
    lib = _lib.lib()
    with _Doc.parse(text) as doc:
        _only_job(doc)
        frames = doc.info(0).frames
        # A job too long for a WAV header is refused by the render call
        # itself; it gets no buffer.
        samples = np.empty((2, frames if frames <= _lib.MAX_WAV_FRAMES else 0), np.float32)
        written = ctypes.c_int32(0)
        err = _lib.err_buffer()
        status = lib.qvn_render(
            _thread_renderer().ptr, doc.ptr, 0,
            samples[0].ctypes.data, samples[1].ctypes.data, samples.shape[1],
            ctypes.byref(written), err, _lib.ERR_LEN,
        )
        _lib.check(status, err)
        return samples


def render(job: Job) -> np.ndarray:
    """Renders one job into a float32 array of shape (2, frames): row 0 left,
    row 1 right, bit-identical to the samples qvn-render writes.

    `job` is a dict or the JSON text of one job object; "out" is optional and
    not written. The job may carry "rate", "bpm" and "raw_values" itself.
    Raises qvn.Error when the library refuses the job, ValueError for NaN or
    infinity in a dict.
    """
    return _render_text(job_text(job))


def _default_workers() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def render_many(jobs: Iterable[Job], workers: Optional[int] = None) -> list[np.ndarray]:
    """Renders every job on a pool of `workers` threads (default: every core
    this process may run on), each thread with its own renderer. Returns the
    arrays in input order, equal to serial `render` calls. Every job is
    serialised first, so a dict that cannot be written fails before any
    render; the first failing job's exception is raised and jobs not yet
    started are dropped."""
    texts = [job_text(job, f"jobs[{i}]") for i, job in enumerate(jobs)]
    if workers is None:
        workers = _default_workers()
    if workers < 1:
        raise ValueError(f"workers must be at least 1, not {workers}")
    workers = min(workers, len(texts))
    if workers <= 1:
        return [_render_text(text) for text in texts]
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers, thread_name_prefix="qvn")
    try:
        return list(pool.map(_render_text, texts))
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def render_file(path: str | os.PathLike) -> int:
    """Renders a job file exactly as ``qvn-render render PATH`` does: every job
    to its WAV file, in order, stopping at the first failure (earlier files
    remain). Returns the number of jobs rendered; raises qvn.Error with the
    library's message for a file that cannot be read or parsed and for the
    first job that fails."""
    lib = _lib.lib()
    renderer = _thread_renderer()
    with _Doc.load(path) as doc:
        count = doc.job_count()
        err = _lib.err_buffer()
        for index in range(count):
            status = lib.qvn_render_file(renderer.ptr, doc.ptr, index, None, err, _lib.ERR_LEN)
            _lib.check(status, err)
        return count
