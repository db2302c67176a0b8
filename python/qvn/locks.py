"""Parameter locks written for you: `ramp` turns a sweep into the list of
locks a job's "locks" takes, so a filter sweep needs no hand-written list."""

from __future__ import annotations

from typing import Any

from . import _params


def ramp(key: str, start_beat: float, end_beat: float, start_value: float, end_value: float,
         steps: int) -> list[dict[str, Any]]:
    """Locks that move parameter `key` from `start_value` at `start_beat` to
    `end_value` at `end_beat` in `steps` equal steps: steps + 1 locks, the
    first and last at the two ends, values in real units as a job gives them.

    The values follow the parameter's own curve, the one its control and the
    data-set sampler use: a cutoff or a time sweeps evenly in pitch or in
    ratio (hertz and milliseconds are spaced geometrically), a level or a
    percentage in a straight line. Each value keeps 6 significant digits.

        job["locks"] = qvn.ramp("flt_cutoff", 0, 4, 200, 8000, 16)

    A lock moves the sounding voices at its beat; add the locks to those a
    job already has with ``job["locks"] += qvn.ramp(...)``. Raises KeyError
    for an unknown key and ValueError for fewer than 1 step or an end before
    the start.
    """
    pid = _params.param_id(key)
    steps = int(steps)
    if steps < 1:
        raise ValueError(f"ramp of {key!r}: steps must be 1 or more, not {steps}")
    if not end_beat >= start_beat:
        raise ValueError(f"ramp of {key!r}: ends at beat {end_beat}, before its start {start_beat}")
    low, high = _params.to_stored(pid, float(start_value)), _params.to_stored(pid, float(end_value))
    locks: list[dict[str, Any]] = []
    for i in range(steps + 1):
        t = i / steps
        real = _params.to_real(pid, low + (high - low) * t)
        locks.append({"beat": start_beat + (end_beat - start_beat) * t,
                      "values": {key: float(f"{real:.6g}")}})
    return locks
