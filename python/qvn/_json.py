"""Job objects to JSON text the engine reads with the same meaning.

The engine's JSON reader interprets only the escapes \\n, \\t and \\r; any other
escaped character stands for itself, so "\\u00e9" would reach it as "u00e9"
and "\\b" as "b". This writer therefore escapes only the quote, the backslash
and those three control characters and writes every other character as it
is, encoded as UTF-8 (`encode`). The standard library's json module cannot be
told to do that: it escapes the other control characters as \\u00XX.

Numbers keep their value: floats are written by their shortest round-trip
form, which the engine's strtod reads back to the same double. NaN and
infinity have no JSON form and raise ValueError naming where they are.
NumPy scalars and arrays are written as the Python values they hold. Keys and
values of a kind the engine does not expect are passed through: the engine's
own rules apply to them.
"""

from __future__ import annotations

import math
import numbers
from collections.abc import Mapping
from typing import Any

_ESCAPES = str.maketrans({'"': '\\"', "\\": "\\\\", "\n": "\\n", "\t": "\\t", "\r": "\\r"})


class _NotFinite(Exception):
    def __init__(self, value: float) -> None:
        super().__init__(value)
        self.value = value
        self.where: list[str] = []


def _string(s: str) -> str:
    return '"' + s.translate(_ESCAPES) + '"'


def _key(k: object) -> str:
    if isinstance(k, str):
        return _string(k)
    if k is None or isinstance(k, bool):
        return _string({None: "null", True: "true", False: "false"}[k])
    if isinstance(k, numbers.Integral):
        return _string(int.__repr__(int(k)))
    if isinstance(k, numbers.Real):
        return _string(_number(float(k)))
    raise TypeError(f"keys must be strings or numbers, not {type(k).__name__}")


def _number(x: float) -> str:
    if not math.isfinite(x):
        raise _NotFinite(x)
    return float.__repr__(x)


def _write(value: Any, out: list[str]) -> None:
    if isinstance(value, str):
        out.append(_string(value))
    elif value is None:
        out.append("null")
    elif value is True or value is False:
        out.append("true" if value else "false")
    elif isinstance(value, numbers.Integral):
        out.append(int.__repr__(int(value)))
    elif isinstance(value, float):
        out.append(_number(value))
    elif isinstance(value, Mapping):
        out.append("{")
        for i, (k, v) in enumerate(value.items()):
            if i:
                out.append(", ")
            out.append(_key(k))
            out.append(": ")
            try:
                _write(v, out)
            except _NotFinite as e:
                e.where.append(f".{k}" if isinstance(k, str) else f"[{k!r}]")
                raise
        out.append("}")
    elif isinstance(value, (list, tuple)):
        out.append("[")
        for i, v in enumerate(value):
            if i:
                out.append(", ")
            try:
                _write(v, out)
            except _NotFinite as e:
                e.where.append(f"[{i}]")
                raise
        out.append("]")
    elif hasattr(value, "tolist"):  # NumPy scalars and arrays
        _write(value.tolist(), out)
    elif isinstance(value, numbers.Real):  # Fraction, Decimal
        out.append(_number(float(value)))
    else:
        raise TypeError(f"{type(value).__name__} cannot be written as JSON")


def dumps(value: Any, name: str = "job") -> str:
    """JSON text for `value`; ValueError for NaN or infinity anywhere in it."""
    out: list[str] = []
    try:
        _write(value, out)
    except _NotFinite as e:
        where = name + "".join(reversed(e.where))
        raise ValueError(f"{where} is {e.value!r}: JSON has no NaN or infinity") from None
    return "".join(out)


def encode(value: Any, name: str = "job") -> bytes:
    """`dumps` as UTF-8 bytes; file names decoded by os.fsdecode keep their bytes."""
    return dumps(value, name).encode("utf-8", "surrogateescape")
