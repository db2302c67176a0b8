"""Variations around the current patch, drawn on the server.

Jitter asks the library's sampler (`qvn.sample`, the code behind
qvn-dataset's sampling around presets) for items of a recipe whose only
preset is the current patch, spreading the chosen parameters; Mutate copies
the values of one section from a donor patch (a preset or a file of the
folder) chosen at random. Both are seeded, so the same request gives the same
variations.
"""

import copy
import random

import qvn

# Parameters of these kinds switch things on or off or pick another sound
# altogether: jitter leaves them alone.
_NOT_JITTERED = ("choice", "toggle")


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


def jitter(job, description, sections, locked, spread, count, seed):
    _check(job)
    kinds = {p["key"]: p["kind"] for p in description["parameters"]}
    keys = [k for k in _keys(description, sections, locked) if kinds[k] not in _NOT_JITTERED]
    if not keys:
        raise VariationError("no parameter to jitter: choose a section with unlocked controls")
    pattern = {k: job[k] for k in ("bpm", "beats", "notes") if k in job}
    recipe = {
        "seed": int(seed), "size": count, "rate": job.get("rate", 48000),
        "pattern": pattern, "presets": [job], "spread": float(spread),
        "sample": {key: {} for key in keys},
    }
    out = []
    for i in range(count):
        label = qvn.sample(recipe, i)
        varied = copy.deepcopy(job)
        varied["values"] = dict(_own_values(job), **{k: label["values"][k] for k in keys
                                                    if k in label["values"]})
        out.append({"job": varied, "note": f"jitter {spread:g}"})
    return out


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
