"""Variations around the current patch, drawn on the server: Mutate copies
the values of one section from a donor patch (a preset or a file of the
folder) chosen at random, seeded, so the same request gives the same
variations.
"""

import copy
import random

import qvn


class VariationError(Exception):
    pass


def _keys(description, sections, locked):
    return [p["key"] for p in description["parameters"]
            if p["section"] in sections and p["key"] not in locked]


def _own_values(job):
    """The job's values keyed by parameter key (keys given as ids resolved),
    in real units."""
    keys = [p["key"] for p in qvn.params()]
    values = {}
    for key, value in (job.get("values") or {}).items():
        try:
            key = keys[qvn.param_id(key)]
        except (KeyError, TypeError, ValueError):
            pass
        if job.get("raw_values") and key in keys and isinstance(value, (int, float)):
            value = qvn.to_real(key, value)
        values[key] = value
    return values


def _check(job):
    if job.get("raw_values"):
        raise VariationError("variations work on patches in real units; this one sets raw_values")


def mutate(job, description, sections, locked, donors, count, seed):
    """`count` copies of `job`, each with one chosen section's values taken
    from a donor. `donors` is a list of (name, loader) pairs."""
    _check(job)
    if not donors:
        raise VariationError("mutate needs donors: presets or other patches in the folder")
    defaults = {p["key"]: p["def_real"] for p in description["parameters"]}
    out = []
    for i in range(count):
        rng = random.Random(f"{seed}/{i}")
        section = rng.choice(sorted(sections))
        keys = _keys(description, [section], locked)
        name, load = rng.choice(donors)
        donor = _own_values(load())
        varied = copy.deepcopy(job)
        values = _own_values(job)
        for key in keys:
            values[key] = donor.get(key, defaults[key])
        varied["values"] = values
        out.append({"job": varied, "note": f"{section} from {name}"})
    return out
