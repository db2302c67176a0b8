"""The parameter description the page builds its controls from, and which
controls can change the sound of a patch.

Both come from the library: `qvn.parameters()` (each parameter with its
section) and `qvn.active(job)` (the active mask with its reasons). A library
without them still gets a working editor: every parameter shown, grouped by
the prefix of its key, none dimmed.
"""

import qvn

# Used only with a library that does not describe sections itself.
_PREFIX_SECTIONS = (
    ("osc1_", "oscillator"), ("sub_", "sub/noise/click"), ("noise_", "sub/noise/click"),
    ("click_", "sub/noise/click"), ("flt_", "filter"), ("hpf_", "filter"),
    ("vel_cutoff", "filter"), ("amp_", "amp envelope"), ("vel_amt", "amp envelope"),
    ("fenv_", "filter envelope"), ("penv_", "pitch envelope"), ("lfo_", "LFO"),
    ("drive_", "drive"), ("choke_", "DRUM"), ("flam_", "DRUM"), ("body_", "DRUM"),
)


def _section_by_prefix(key):
    for prefix, section in _PREFIX_SECTIONS:
        if key.startswith(prefix):
            return section
    return "master"


def parameters():
    """{"parameters": [...], "sections": [names in display order], "mask": bool}:
    one dict per parameter in id order, as `qvn.params()` gives it plus its
    "section"; "mask" tells whether the library answers active queries."""
    described = getattr(qvn, "parameters", None)
    if described is not None:
        doc = described()
        values = doc["parameters"] if isinstance(doc, dict) else list(doc)
        has_mask = hasattr(qvn, "active")
    else:
        values = [dict(p, section=_section_by_prefix(p["key"])) for p in qvn.params()]
        has_mask = False
    sections = []
    for p in values:
        if p["section"] not in sections:
            sections.append(p["section"])
    return {"parameters": values, "sections": sections, "mask": has_mask}


def active(job):
    """{key: reason} for every parameter that cannot change the sound of
    `job` under its current choices; empty when the library has no mask."""
    query = getattr(qvn, "active", None)
    if query is None:
        return {}
    return {key: reason for key, reason in _inactive(query(job))}


def _inactive(answer):
    # The mask as the library gives it: {key: {"active": bool, "reason": str}}.
    for key, state in answer.items():
        if not state.get("active", True):
            yield key, state.get("reason", "")
