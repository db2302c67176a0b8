import json
import subprocess

import numpy as np
import pytest

import qvn
from conftest import SOURCE_TREE, samples_bits

QVN_DATASET = SOURCE_TREE / "build" / "qvn-dataset"

RECIPE = {
    "seed": 5, "size": 12, "rate": 48000,
    "note": {"pitch": [40, 52], "velocity": [1, 90], "seconds": 0.15, "tail": 0.05},
    "sample": {"flt_cutoff": {"real": [300, 6000]}, "osc1_type": {"choices": [0, 2]},
               "amp_rel": {}},
    "accept": {"min_rms_dbfs": -45, "max_attempts": 5},
    "split": {"valid": 0.25, "test": 0.25},
}


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    assert QVN_DATASET.is_file(), f"build {QVN_DATASET} first (scripts/check_python.sh does)"
    tmp = tmp_path_factory.mktemp("dataset")
    (tmp / "recipe.json").write_text(json.dumps(RECIPE))
    subprocess.run([str(QVN_DATASET), str(tmp / "recipe.json"), str(tmp / "set")], check=True,
                   capture_output=True)
    return tmp / "set"


def test_sample_gives_the_programs_label_and_its_job_renders_the_item(folder):
    data = qvn.Dataset(folder)
    for index in (0, 7, 11):
        label = qvn.sample(RECIPE, index)
        assert label == data.labels[index]
        audio, same = data[index]
        assert same is data.labels[index]
        assert np.array_equal(samples_bits(qvn.render(label["job"])), samples_bits(audio))
    # JSON text works as well as a dict.
    assert qvn.sample(json.dumps(RECIPE), 3) == data.labels[3]


def test_dataset_reads_items_splits_and_params(folder):
    data = qvn.Dataset(folder)
    assert len(data) == 12
    audio, label = data[-1]
    assert audio.shape == (2, label["frames"]) and audio.dtype == np.float32
    assert label["index"] == 11
    params = data.params
    assert params.shape == (12, 59)
    stored = [label["stored"][p["key"]] for p in qvn.params()]
    assert np.array_equal(params[11], np.array(stored, np.float32))

    parts = {s: qvn.Dataset(folder, split=s) for s in ("train", "valid", "test")}
    assert sum(len(p) for p in parts.values()) == 12
    test = parts["test"]
    assert all(label["split"] == "test" for label in test.labels)
    assert np.array_equal(test.params, params[[label["index"] for label in test.labels]])

    shaped = qvn.Dataset(folder, transform=lambda a, l: (a.shape, l["id"]))
    assert shaped[2] == ((2, 9600), "02")
    assert [item[1] for item in shaped[:3]] == ["00", "01", "02"]


def test_refusals(tmp_path):
    with pytest.raises(qvn.Error, match=r"^recipe: sample\.flt_res\.stored\[1\]: must lie in 0\.\.1$"):
        qvn.sample({"seed": 1, "size": 2, "sample": {"flt_res": {"stored": [0, 2]}}}, 0)
    # Beyond int64 too: 2**64 + 1 must not wrap round to item 1.
    for index in (12, -1, 2**63, 2**64 + 1, -(2**64) + 1):
        with pytest.raises(qvn.JobIndexError, match="out of range"):
            qvn.sample(RECIPE, index)
    with pytest.raises(TypeError):
        qvn.sample(RECIPE, 1.0)
    with pytest.raises(ValueError, match="not a finished data set"):
        qvn.Dataset(tmp_path)
