"""Identity, parameter description and unit conversion against qvn-render."""

import json
import math
import subprocess

import numpy as np
import pytest

import qvn
from conftest import SOURCE_TREE


def test_version_and_params_are_the_programs(qvn_render, values_json):
    line = subprocess.run([qvn_render, "--version"], check=True, capture_output=True).stdout
    assert qvn.version() == json.loads(line)
    assert qvn.params() == values_json["values"]
    assert [p["id"] for p in qvn.params()] == list(range(59))


def test_to_real_and_to_stored_agree_with_values_json(values_json):
    for p in values_json["values"]:
        for name in (p["key"], p["id"], str(p["id"])):
            assert qvn.param_id(name) == p["id"]
            real = qvn.to_real(name, p["def"])
            # --values-json prints six significant digits.
            assert float(f"{real:.6g}") == p["def_real"], p["key"]
            assert math.isclose(qvn.to_stored(name, p["def_real"]), p["def"],
                                rel_tol=1e-5, abs_tol=1e-6), p["key"]
            assert qvn.to_stored(name, real) == pytest.approx(p["def"], rel=1e-6, abs=1e-7)


def test_to_stored_clamps_real_values_into_the_range():
    assert qvn.to_real("flt_cutoff", qvn.to_stored("flt_cutoff", 1e9)) == pytest.approx(20000)
    assert qvn.to_real("flt_cutoff", qvn.to_stored("flt_cutoff", -5)) == pytest.approx(20)


@pytest.mark.parametrize("key", ["nope", "", "59", -1, 59, "flt_cutoff\0", "FLT_CUTOFF"])
def test_unknown_keys_raise_key_error(key):
    with pytest.raises(KeyError):
        qvn.param_id(key)
    with pytest.raises(KeyError):
        qvn.to_real(key, 0.5)


def test_parameters_describe_the_same_table_with_sections(values_json):
    kinds = {"cont": "continuous", "int": "integer", "choice": "choice"}
    described = qvn.parameters()
    for p, old in zip(described, values_json["values"], strict=True):
        assert (p["id"], p["key"], p["kind"]) == (old["id"], old["key"], kinds[old["kind"]])
        assert p["choices"] == old.get("choices", [])
        assert p["default_stored"] == old["def"] and p["default"] == old["def_real"]
        if p["kind"] == "continuous":
            assert p["min"] == pytest.approx(qvn.to_real(p["id"], 0.0), rel=1e-5)
            assert p["max"] == pytest.approx(qvn.to_real(p["id"], 1.0), rel=1e-5)
        else:
            assert (p["min"], p["max"]) == (old["min"], old["max"])
    sections = qvn.parameter_sections()
    members = [k for s in sections for k in s["keys"]]
    assert sorted(members) == sorted(p["key"] for p in described)
    assert all(p["key"] in s["keys"] for s in sections for p in described if p["section"] == s["key"])


def test_parameters_are_the_released_description():
    # The library's text, byte-checked against the same file by
    # tests/capi/description_test.cpp, read as Python reads it.
    released = SOURCE_TREE / "tests" / "capi" / "description" / "parameters.json"
    text = json.loads(released.read_text())
    assert qvn.parameters() == text["parameters"]
    assert qvn.parameter_sections() == text["sections"]


def _rule_holds(rule, real):
    """The active rule of qvn.parameters(), evaluated from real values."""
    def passes(key, test):
        if isinstance(test, list):
            return real[key] in test
        if "above" in test:
            return real[key] > test["above"]
        return real[key] < test["below"]
    return any(all(passes(k, t) for k, t in alt.items()) for alt in rule["when"])


def test_described_rules_give_the_librarys_mask():
    """The rules in the description are the ones the library applies: an
    editor evaluating them agrees with qvn.active on patches that put every
    level, switch and choice on both sides of its tests."""
    described = qvn.parameters()
    rng = np.random.default_rng(7)
    for _ in range(300):
        stored = {}
        for p in described:
            if p["kind"] == "continuous":
                # The ends, the centre (0 on a bipolar scale) or anywhere.
                stored[p["key"]] = float(rng.choice([0.0, 0.5, 1.0, rng.random()]))
            else:
                stored[p["key"]] = float(rng.integers(p["min"], p["max"] + 1))
        real = {k: qvn.to_real(k, v) for k, v in stored.items()}
        mask = qvn.active({"raw_values": True, "values": stored})
        expected = [_rule_holds(p["active"], real) for p in described]
        assert mask.tolist() == expected, stored


def test_active_takes_notes_and_locks_into_account():
    fm = [qvn.param_id(k) for k in ("osc1_fm_index", "osc1_fm_ratio")]
    plain = {"values": {"osc1_fm_index": 3}, "notes": [{"pitch": 60, "duration": 2}]}
    assert not qvn.active(plain)[fm].any()
    locked = dict(plain, locks=[{"beat": 1, "values": {"osc1_type": 3}}])
    assert qvn.active(locked)[fm].all()
    note = {"values": {"osc1_fm_index": 3},
            "notes": [{"pitch": 60}, {"pitch": 62, "start": 1, "values": {"osc1_type": 3}}]}
    assert qvn.active(note)[fm].all()
    with pytest.raises(ValueError):
        qvn.active({"jobs": [plain, plain]})
    with pytest.raises(qvn.Error):
        qvn.active("{not json")


def test_array_conversions_equal_the_scalar_calls_bit_for_bit():
    rng = np.random.default_rng(3)
    values = np.concatenate([rng.uniform(-0.5, 1.5, 40), rng.uniform(-30, 30, 20),
                             [np.nan, 0.0, 1.0, 1e30]]).astype(np.float32)
    for fn in (qvn.to_real, qvn.to_stored, qvn.normalise, qvn.denormalise):
        rows = np.empty((len(values), 59), np.float32)
        for p in qvn.params():
            column = fn(p["key"], values)
            assert column.dtype == np.float32 and column.shape == values.shape
            scalar = np.array([fn(p["id"], float(v)) for v in values], np.float32)
            assert np.array_equal(column.view("<u4"), scalar.view("<u4")), (fn.__name__, p["key"])
            rows[:, p["id"]] = column
        assert np.array_equal(fn(None, np.tile(values[:, None], 59)).view("<u4"), rows.view("<u4"))
    assert isinstance(qvn.to_real("flt_cutoff", 0.5), float)
    with pytest.raises(ValueError, match="last axis of 59"):
        qvn.normalise(None, np.zeros((3, 58), np.float32))


def test_normalised_values_round_trip_to_stored_values():
    for p in qvn.parameters():
        if p["kind"] == "continuous":
            stored = np.linspace(0, 1, 11, dtype=np.float32)
        else:
            stored = np.arange(p["min"], p["max"] + 1, dtype=np.float32)
        norm = qvn.normalise(p["key"], stored)
        assert norm[0] == 0 and norm[-1] == 1, p["key"]
        assert np.array_equal(qvn.denormalise(p["key"], norm), stored), p["key"]
    # A prediction outside 0..1 is clamped; a choice rounds to the nearest one.
    assert qvn.denormalise("osc1_type", 0.6) == 2.0
    assert qvn.denormalise("flt_cutoff", 1.7) == 1.0
    job = qvn.from_norm(np.full(59, 0.5, np.float32))
    assert job["raw_values"] and job["values"]["osc1_type"] == 2.0
    assert qvn.render(job).shape == (2, 72000)
