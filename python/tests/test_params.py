"""Identity, parameter description and unit conversion against qvn-render."""

import json
import math
import subprocess

import pytest

import qvn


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
