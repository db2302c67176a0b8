"""The engine's identity and its parameter description, unit conversion and
the active mask."""

from __future__ import annotations

import ctypes
import json
import operator
from typing import Any, Optional, Union

import numpy as np

from . import _lib
from ._render import _Doc, _only_job, job_text

# A parameter named by its key ("flt_cutoff") or its id (26, or "26").
KeyOrId = Union[str, int]
# A number, or an array of them (anything np.asarray takes).
Values = Any


def version() -> dict[str, Any]:
    """The identity record, as ``qvn-render --version`` prints it."""
    return json.loads(_lib.lib().qvn_version_json())


def version_string() -> str:
    """The library's release, "MAJOR.MINOR.PATCH" (the source tree's VERSION file)."""
    number = _lib.lib().qvn_version()
    return f"{number // 10000}.{number // 100 % 100}.{number % 100}"


def params() -> list[dict[str, Any]]:
    """One dict per parameter in id order, as ``qvn-render --values-json`` gives it."""
    return json.loads(_lib.lib().qvn_values_json())["values"]


def parameters() -> list[dict[str, Any]]:
    """The description for editors and data sets: one dict per parameter in id
    order with ``key``, ``id``, ``name``, ``label``, ``kind`` ("continuous",
    "integer" or "choice"), ``min`` and ``max`` (real units), ``default``
    (real) and ``default_stored``, ``curve``, ``unit``, ``choices`` (names,
    empty when none), ``section``, ``scope`` ("voice", or "job" for those read
    from the job's own values only) and ``active``: the rule of the active
    mask, ``{"when": [...], "reason": "..."}``, where ``when`` lists
    alternatives (any may hold), each mapping keys to a test that must hold: a
    list of whole values, or ``{"above": x}`` / ``{"below": x}`` in real
    units. ``[{}]`` means always active, ``[]`` never.

    ``parameter_sections()`` gives the sections' keys, titles and members.
    """
    return json.loads(_lib.lib().qvn_parameters_json())["parameters"]


def parameter_sections() -> list[dict[str, Any]]:
    """The sections in display order: dicts with ``key``, ``title`` and ``keys``."""
    return json.loads(_lib.lib().qvn_parameters_json())["sections"]


def active(job: Union[dict, str, bytes]) -> np.ndarray:
    """The active mask of one job (a dict or JSON text): a bool array of 59,
    True for each parameter id that can change the job's sound through the
    job's values, any note's or any lock's. False means that no value of that
    parameter changes a single sample. A job without notes is judged as a
    patch, from its own values. ``parameters()[i]["active"]`` gives the rule.
    """
    with _Doc.parse(job_text(job)) as doc:
        _only_job(doc)
        mask = np.zeros(59, np.uint8)
        err = _lib.err_buffer()
        status = _lib.lib().qvn_doc_active(
            doc.ptr, 0, mask.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8)), err, _lib.ERR_LEN
        )
        _lib.check(status, err)
        return mask.astype(bool)


def param_id(key: KeyOrId) -> int:
    """The id (0..58) a key ("flt_cutoff") or decimal id ("26" or 26) names.

    Keys follow the job-file rules. KeyError when it names no parameter.
    """
    if isinstance(key, str):
        text = key
    else:
        text = str(operator.index(key))
    raw = text.encode("utf-8", "surrogateescape")
    pid = -1 if b"\0" in raw else _lib.lib().qvn_param_id(raw)
    if pid < 0:
        raise KeyError(key)
    return pid


# Array conversions (include/qvn/qvn.h).
_MAP_TO_REAL, _MAP_TO_STORED, _MAP_TO_NORM, _MAP_FROM_NORM = 0, 1, 2, 3
_ALL_PARAMS = -1
_SCALAR = {
    _MAP_TO_REAL: "qvn_param_to_real",
    _MAP_TO_STORED: "qvn_param_to_stored",
    _MAP_TO_NORM: "qvn_param_to_norm",
    _MAP_FROM_NORM: "qvn_param_from_norm",
}


def _map(op: int, key_or_id: Optional[KeyOrId], values: Values) -> Union[float, np.ndarray]:
    """One conversion: a float for a scalar of one parameter, else a float32
    array of the same shape, through one library call over the array."""
    lib = _lib.lib()
    pid = _ALL_PARAMS if key_or_id is None else param_id(key_or_id)
    if pid != _ALL_PARAMS and np.ndim(values) == 0 and not isinstance(values, np.ndarray):
        return getattr(lib, _SCALAR[op])(pid, values)
    data = np.ascontiguousarray(values, dtype=np.float32)
    if pid == _ALL_PARAMS and (data.ndim == 0 or data.shape[-1] != 59):
        raise ValueError(f"rows of all parameters need a last axis of 59, not shape {data.shape}")
    out = np.empty_like(data)
    status = lib.qvn_param_map(op, pid, data.ctypes.data, out.ctypes.data, data.size)
    if status:
        raise ValueError(f"conversion {op} of parameter {key_or_id!r} refused (status {status})")
    return out


def to_real(key_or_id: Optional[KeyOrId], stored: Values) -> Union[float, np.ndarray]:
    """A stored value (0..1 for continuous parameters) in real units.

    ``stored`` may be a number or an array (a float32 array comes back, each
    element bit for bit the scalar result). With ``key_or_id`` None the last
    axis holds all 59 parameters in id order (a row of ``params.npy``).
    """
    return _map(_MAP_TO_REAL, key_or_id, stored)


def to_stored(key_or_id: Optional[KeyOrId], real: Values) -> Union[float, np.ndarray]:
    """A value in real units (clamped into the parameter's range) as stored;
    arrays and ``key_or_id`` None as for ``to_real``."""
    return _map(_MAP_TO_STORED, key_or_id, real)


def normalise(key_or_id: Optional[KeyOrId], stored: Values) -> Union[float, np.ndarray]:
    """A stored value on the parameter's normalised 0..1 scale: continuous
    parameters keep their stored value (already along their curve), whole
    numbers become (v - min) / (max - min), choices index / (count - 1).
    Arrays and ``key_or_id`` None as for ``to_real``: ``normalise(None,
    params)`` of a data set's ``params.npy`` equals its ``params_norm.npy``.
    """
    return _map(_MAP_TO_NORM, key_or_id, stored)


def denormalise(key_or_id: Optional[KeyOrId], norm: Values) -> Union[float, np.ndarray]:
    """A normalised value (clamped into 0..1) back as a stored value, whole
    numbers and choices rounded to the nearest; arrays as for ``normalise``."""
    return _map(_MAP_FROM_NORM, key_or_id, norm)


DEFAULT_TEMPLATE: dict[str, Any] = {
    "rate": 48000,
    "bpm": 60,
    "beats": 1.5,
    "notes": [{"pitch": 60, "start": 0, "duration": 1, "vel": 100}],
}


def from_norm(norm: Values, template: Optional[dict[str, Any]] = None) -> Union[dict, list[dict]]:
    """Normalised parameter rows (for example a model's predictions, clipped
    into 0..1) as jobs that render them: a job dict for one row of 59, a list
    of job dicts for a matrix. Each job is ``template`` (default: one note of
    pitch 60 held for a second, at 48 kHz; a data set's label job fits) with
    its ``values`` replaced by all 59 stored values and ``raw_values`` set, so
    the job holds exactly the stored values ``denormalise`` gives.
    """
    rows = np.asarray(norm, dtype=np.float32)
    single = rows.ndim == 1
    stored = np.asarray(denormalise(None, rows.reshape(1, -1) if single else rows))
    if stored.ndim != 2:
        raise ValueError(f"from_norm takes a row of 59 or a matrix, not shape {rows.shape}")
    base = dict(DEFAULT_TEMPLATE if template is None else template)
    base.pop("out", None)
    keys = [p["key"] for p in params()]
    jobs: list[dict[str, Any]] = []
    for row in stored:
        job = dict(base)
        job["raw_values"] = True
        # The shortest decimal that reads back as the same float32, as the
        # labels print stored values.
        job["values"] = {k: float(str(v)) for k, v in zip(keys, row)}
        jobs.append(job)
    return jobs[0] if single else jobs
