"""The preset library: finding presets, reading them, and tags derived from a
patch.

A preset is a job file, presets/CATEGORY/NAME.json, whose "values" are the
patch and whose notes and locks play a short demo of it. Its "preset" record
(name, category, tags, description) is ignored by the renderer.

The folder is looked for in this order: the environment variable
QVN_PRESETS_DIR; the copy inside this package (where pip installs it); the
source tree this package sits in; the folder the C library reports
(qvn_presets_dir: an installed prefix's share/qvn/presets).
"""

from __future__ import annotations

import json
import numbers
import os
import pathlib
from typing import Any, Optional, cast

from . import _lib, _params

_PACKAGE_DIR = pathlib.Path(__file__).resolve().parent
_SOURCE_PRESETS = _PACKAGE_DIR.parent.parent / "presets"

# Feature tags, in the order feature_tags lists them.
FEATURE_TAGS = ("mono", "poly", "glide", "unison", "fm", "wavetable", "drive", "slow-attack",
                "percussive", "sustained", "lfo")

# Above this attack (ms) a sound swells in rather than starts.
SLOW_ATTACK_MS = 80.0


def presets_dir() -> pathlib.Path:
    """The folder holding the presets (a pathlib.Path); OSError when none is found."""
    local = _lib.located("QVN_PRESETS_DIR", True, (_PACKAGE_DIR / "presets", _SOURCE_PRESETS))
    if local is not None:
        return local
    try:
        found = _lib.lib().qvn_presets_dir()
    except OSError:
        found = None
    if found:
        return pathlib.Path(os.fsdecode(found))
    raise OSError("no presets folder found: set QVN_PRESETS_DIR or install the package")


def presets(category: Optional[str] = None) -> list[dict[str, Any]]:
    """One dict per preset, sorted by category then name: name ("bass/NAME"),
    category, tags (the hand-written ones, then the derived feature tags not
    already among them), description and path. With `category`, only that
    category's."""
    root = presets_dir()
    found: list[dict[str, Any]] = []
    for path in sorted(root.glob("*/*.json")):
        if category is not None and path.parent.name != category:
            continue
        job = json.loads(path.read_text(encoding="utf-8"))
        record = job.get("preset", {})
        tags = list(record.get("tags", []))
        tags += [t for t in feature_tags(job) if t not in tags]
        found.append({
            "name": f"{path.parent.name}/{path.stem}",
            "category": path.parent.name,
            "tags": tags,
            "description": record.get("description", ""),
            "path": path,
        })
    return found


def preset(name: str) -> dict[str, Any]:
    """The job of preset `name` ("CATEGORY/NAME") as a dict, ready for
    qvn.render. KeyError when there is no such preset."""
    parts = name.split("/")
    if len(parts) != 2 or not all(parts) or any(p in (".", "..") for p in parts):
        raise KeyError(name)
    path = presets_dir() / parts[0] / (parts[1] + ".json")
    if not path.is_file():
        raise KeyError(name)
    return json.loads(path.read_text(encoding="utf-8"))


def _raw(job: dict[str, Any]) -> bool:
    # As the reader takes it: true, or a number other than 0.
    flag = job.get("raw_values", False)
    if isinstance(flag, bool):
        return flag
    return isinstance(flag, numbers.Number) and flag != 0


def stored_values(job: dict[str, Any]) -> list[float]:
    """The job's patch as the engine stores it: 59 stored values in id order,
    the job's "values" over the defaults (per-note values and locks are not
    part of the patch). Values given as real units are converted; values of a
    wrong kind are skipped, as the reader skips them."""
    stored = [float(p["def"]) for p in _params.params()]
    raw = _raw(job)
    values = job.get("values", {})
    for key, value in (values.items() if isinstance(values, dict) else ()):
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            continue
        try:
            pid = _params.param_id(key)
        except KeyError:
            continue
        stored[pid] = float(value) if raw else cast(float, _params.to_stored(pid, float(value)))
    return stored


def real_values(job: dict[str, Any]) -> dict[str, float]:
    """The job's patch in real units, as a dict keyed by parameter key."""
    keys = [p["key"] for p in _params.params()]
    return {k: cast(float, _params.to_real(i, s)) for i, (k, s) in enumerate(zip(keys, stored_values(job)))}


def feature_tags(job: dict[str, Any]) -> list[str]:
    """Tags derived from the patch (the job's "values" over the defaults):

    - "mono" (poly 1) or "poly";
    - "glide": glide above its off value;
    - "unison": several oscillator copies (OSC with unison above 1, SUPERSAW,
      WAVE with detune);
    - "fm": the FM oscillator with an index above 0; "wavetable": WAVE;
    - "drive": master drive on (amount and mix above 0) or filter drive;
    - "slow-attack": an amplitude attack of 80 ms or more;
    - "percussive": DRUM mode or no sustain; "sustained": otherwise;
    - "lfo": the LFO moves pitch, cutoff or level.
    """
    v = real_values(job)
    osc = round(v["osc1_type"])
    tags = ["mono" if round(v["poly"]) <= 1 else "poly"]
    if v["glide"] > 0.51:
        tags.append("glide")
    if (osc == 0 and round(v["osc1_unison"]) > 1) or osc == 1 or (osc == 2 and v["osc1_detune"] > 0):
        tags.append("unison")
    if osc == 3 and v["osc1_fm_index"] > 0:
        tags.append("fm")
    if osc == 2:
        tags.append("wavetable")
    if (v["drive_amt"] > 0.001 and v["drive_mix"] > 0.01) or v["flt_drive"] > 0:
        tags.append("drive")
    if v["amp_atk"] >= SLOW_ATTACK_MS:
        tags.append("slow-attack")
    tags.append("percussive" if round(v["mode"]) == 1 or v["amp_sus"] <= 0 else "sustained")
    if v["lfo_pitch"] > 0 or v["lfo_cutoff"] > 0 or v["lfo_amp"] > 0:
        tags.append("lfo")
    return tags
