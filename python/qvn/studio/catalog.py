"""The preset library as the patch browser lists it.

`qvn.presets()` and `qvn.preset(name)` belong to the module; without a
preset library the list is empty.
"""

import qvn


def _entry(item):
    name = str(item["name"])
    return {"name": name, "category": str(item.get("category") or name.rpartition("/")[0]),
            "tags": [str(t) for t in item.get("tags", [])],
            "description": str(item.get("description", ""))}


def presets():
    """[{"name", "category", "tags"}] of every preset, in the library's order."""
    listing = getattr(qvn, "presets", None)
    if listing is None:
        return []
    try:
        return [_entry(item) for item in listing()]
    except OSError:  # no preset library installed
        return []


def preset(name):
    """A preset's job (a dict); KeyError when there is no such preset."""
    load = getattr(qvn, "preset", None)
    if load is None:
        raise KeyError(name)
    job = load(name)
    if not isinstance(job, dict):
        raise KeyError(name)
    return job
