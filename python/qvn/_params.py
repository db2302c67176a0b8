"""The engine's identity and its parameter description, unit conversion and
the active mask."""

import ctypes
import json
import operator

import numpy as np

from . import _lib
from ._lib import Error
from ._render import _Doc, _only_job, job_text


def version():
    """The identity record, as ``qvn-render --version`` prints it."""
    return json.loads(_lib.lib().qvn_version_json())


def version_string():
    """The library's release, "MAJOR.MINOR.PATCH" (the source tree's VERSION file)."""
    number = _lib.lib().qvn_version()
    return f"{number // 10000}.{number // 100 % 100}.{number % 100}"


def params():
    """One dict per parameter in id order, as ``qvn-render --values-json`` gives it."""
    return json.loads(_lib.lib().qvn_values_json())["values"]


def parameters():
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


def parameter_sections():
    """The sections in display order: dicts with ``key``, ``title`` and ``keys``."""
    return json.loads(_lib.lib().qvn_parameters_json())["sections"]


def active(job):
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
        if status:
            raise Error(_lib.message(err), status)
        return mask.astype(bool)


def param_id(key):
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


def to_real(key_or_id, stored):
    """A stored value (0..1 for continuous parameters) in real units."""
    return _lib.lib().qvn_param_to_real(param_id(key_or_id), stored)


def to_stored(key_or_id, real):
    """A value in real units (clamped into the parameter's range) as stored."""
    return _lib.lib().qvn_param_to_stored(param_id(key_or_id), real)
