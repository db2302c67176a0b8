"""The engine's identity and its parameter description, and unit conversion."""

import json
import operator

from . import _lib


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
