"""Variations around the current patch, drawn on the server, seeded, so the
same request gives the same variations.

Jitter draws them through the library's data-set sampler: a recipe with the
patch inline as its one preset, the spread, and the chosen sections'
continuous parameters (pinned ones left out) as the keys to move; variation
i is ``qvn.sample(recipe, i)``, so the recipe can make a data set around the
patch with ``qvn-dataset``. Mutate copies the values of one section from a
donor patch (a preset or a file of the folder) chosen at random.
"""

import copy
import math
import random

import qvn


class VariationError(Exception):
    pass


def _keys(description, sections, locked):
    return [p["key"] for p in description["parameters"]
            if p["section"] in sections and p["key"] not in locked]


def _real_values(values, raw):
    """`values` keyed by parameter key (keys given as ids resolved), in real
    units (`raw`: given as stored values)."""
    keys = [p["key"] for p in qvn.params()]
    out = {}
    for key, value in (values or {}).items():
        try:
            key = keys[qvn.param_id(key)]
        except (KeyError, TypeError, ValueError):
            pass
        if raw and key in keys and isinstance(value, (int, float)):
            value = qvn.to_real(key, value)
        out[key] = value
    return out


def _own_values(job):
    """The job's values keyed by parameter key, in real units."""
    return _real_values(job.get("values"), job.get("raw_values"))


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


# What a recipe's note pattern and rate take (qvn-dataset's ranges).
_RATES = (1000, 384000)
_BPMS = (1, 1000)


def _rounded(x):
    """Halves away from zero, as the engine rounds (Python's round() takes
    them to even)."""
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


def _pattern_note(note, raw):
    """A job's note as a recipe pattern's note: whole pitch, a velocity of
    1..127 by the job's rule (a fraction up to 1 is of full scale), slide 0 or
    1, values in real units."""
    out = {k: note[k] for k in ("start", "duration") if isinstance(note.get(k), (int, float))}
    if isinstance(note.get("pitch"), (int, float)):
        out["pitch"] = min(127, max(0, _rounded(note["pitch"])))
    vel = note.get("vel")
    if isinstance(vel, (int, float)) and not isinstance(vel, bool):
        out["vel"] = min(127, max(1, _rounded(vel * 127 if 0 < vel <= 1 else vel)))
    if note.get("slide"):
        out["slide"] = 1
    if note.get("values"):
        out["values"] = _real_values(note["values"], raw)
    return out


def _pattern(job):
    raw = bool(job.get("raw_values"))
    notes = [_pattern_note(n, raw) for n in job.get("notes") or [] if isinstance(n, dict)]
    pattern = {"notes": notes or [{}]}
    bpm = job.get("bpm")
    if isinstance(bpm, (int, float)) and math.isfinite(bpm):
        pattern["bpm"] = min(_BPMS[1], max(_BPMS[0], bpm))
    if isinstance(job.get("beats"), (int, float)):
        pattern["beats"] = job["beats"]
    return pattern


def _inline(job, name):
    """The patch of `job` as a recipe's inline preset named `name`."""
    patch = {"preset": {"name": name}, "values": dict(job.get("values") or {})}
    if job.get("raw_values"):
        patch["raw_values"] = True
    return patch


def jitter_recipe(job, keys, spread, seed, size, name):
    """The data-set recipe around `job`'s patch: `keys` moved by at most
    `spread` (0..1 of each one's range, along its curve), every other value
    as the patch has it; notes from the job's phrase (locks left out: a
    pattern has none)."""
    rate = job.get("rate", 48000)
    if not isinstance(rate, (int, float)) or not math.isfinite(rate):
        rate = 48000
    return {"seed": seed, "size": size, "rate": min(_RATES[1], max(_RATES[0], rate)),
            "pattern": _pattern(job), "presets": [_inline(job, name)], "spread": spread,
            "sample": {key: {} for key in keys}}


def _varied(job, label):
    """`job` with the label's sampled values in place of its own, in the
    job's units; everything else as it was."""
    raw = bool(job.get("raw_values"))
    varied = copy.deepcopy(job)
    values = varied.get("values") if isinstance(varied.get("values"), dict) else {}
    for key in label["sampled"]:
        values.pop(str(qvn.param_id(key)), None)
        values[key] = label["stored" if raw else "values"][key]
    varied["values"] = values
    return varied


def jitter(job, description, sections, locked, spread, seed, count, name, run):
    """`count` variations of `job`: items 0.. of `jitter_recipe` over the
    chosen sections' continuous parameters not in `locked`, each drawn by
    ``qvn.sample``; `run(f, items)` maps f over the items (a thread pool).
    {"recipe", "variations": [{"job", "note", "index", "recipe"}]}, where a
    variation's "recipe" is the same recipe around that variation."""
    if isinstance(spread, bool) or not isinstance(spread, (int, float)) or not 0 < spread <= 1:
        raise VariationError("jitter needs a spread above 0 and at most 1 (a fraction of each "
                             "parameter's range)")
    keys = [p["key"] for p in description["parameters"]
            if p["section"] in sections and p["kind"] == "cont" and p["key"] not in locked]
    if not keys:
        raise VariationError("nothing to jitter: the chosen sections have no continuous "
                             "parameter that is not pinned")
    recipe = jitter_recipe(job, keys, spread, seed, count, name)
    labels = run(lambda i: qvn.sample(recipe, i), range(count))
    start = _own_values(job)
    defaults = {p["key"]: p for p in description["parameters"]}
    out = []
    for i, label in enumerate(labels):
        varied = _varied(job, label)
        around = jitter_recipe(varied, keys, spread, seed, 100, f"{name} variation {i + 1}")
        out.append({"job": varied, "index": i, "recipe": around,
                    "note": _largest_moves(start, label, defaults)})
    return {"recipe": recipe, "variations": out}


def _largest_moves(start, label, params, shown=2):
    """The moves heard most, as "Cutoff +8%, Decay -6%": the largest
    changes along the parameters' curves."""
    moves = []
    for key in label["sampled"]:
        before = start.get(key, params[key]["def_real"])
        if isinstance(before, (int, float)):
            change = qvn.normalise(key, label["stored"][key]) - \
                qvn.normalise(key, qvn.to_stored(key, before))
            moves.append((abs(change), f"{params[key]['label']} {change:+.0%}"))
    moves.sort(key=lambda m: -m[0])
    return ", ".join(text for _, text in moves[:shown]) or "no change"
