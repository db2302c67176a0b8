"""The parameter description the page builds its controls from, and which
controls can change the sound of a patch; both are the library's answers
(`qvn.parameters`, `qvn.parameter_sections`, `qvn.active`), never a second
copy of its rules."""

import qvn


def parameters():
    """{"parameters": [...], "sections": [{"key", "title"}, ...]}: one dict per
    parameter in id order as ``qvn-render --values-json`` gives it (kind,
    curve, unit, def_real, ...), plus its "section", "scope" and active
    "rule" from the editors' description."""
    values = qvn.params()
    for value, editor in zip(values, qvn.parameters()):
        value.update(section=editor["section"], scope=editor["scope"], rule=editor["active"])
    sections = [{"key": s["key"], "title": s["title"]} for s in qvn.parameter_sections()]
    return {"parameters": values, "sections": sections}


def inactive(job, description):
    """{key: reason} for every parameter that cannot change the sound of `job`
    (through its values, notes or locks) under its current choices."""
    mask = qvn.active(job)
    return {p["key"]: p["rule"]["reason"]
            for p, on in zip(description["parameters"], mask) if not on}
