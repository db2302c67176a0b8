import hashlib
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


def test_label_columns_follow_from_the_labels(folder):
    data = qvn.Dataset(folder)
    manifest = json.loads((folder / "manifest.json").read_text())
    columns = manifest["parameters"]
    assert [c["key"] for c in columns] == manifest["columns"]
    assert {c["key"] for c in columns if c["sampled"]} == {"flt_cutoff", "osc1_type", "amp_rel"}
    assert {"params_norm.npy", "active.npy"} <= set(manifest["files"])

    params, norm, active = data.params, data.params_norm, data.active
    assert norm.dtype == np.float32 and active.dtype == np.uint8
    assert np.array_equal(samples_bits(norm), samples_bits(qvn.normalise(None, params)))
    assert norm.min() >= 0 and norm.max() <= 1
    # Back through from_norm: the same stored values, and the item's sound.
    jobs = qvn.from_norm(norm, template=data.labels[0]["job"])
    for label, job in zip(data.labels, jobs):
        assert job["values"] == label["stored"]
    assert np.array_equal(samples_bits(qvn.render(data.job(5, norm[5]))),
                          samples_bits(data[5][0]))
    for label, row in zip(data.labels, active):
        assert np.array_equal(row.astype(bool), qvn.active(label["job"]))
    # osc1_type picks OSC or WAVE: the wave bank is active exactly under WAVE.
    bank = qvn.param_id("osc1_bank")
    assert np.array_equal(active[:, bank], params[:, qvn.param_id("osc1_type")] == 2)

    audio, label = data[3]
    assert label["dc"] == pytest.approx(audio.astype(np.float64).mean(axis=1), abs=1e-12)

    onehot = data.features(one_hot=True)
    names = data.feature_names()
    assert onehot.shape == (12, len(names)) and "osc1_type=WAVE" in names
    osc = [i for i, n in enumerate(names) if n.startswith("osc1_type=")]
    assert np.array_equal(onehot[:, osc].sum(axis=1), np.ones(12, np.float32))
    assert np.array_equal(data.features(one_hot=False), norm)


def test_a_set_made_before_the_columns_reads_the_same(folder, tmp_path):
    old = tmp_path / "old"
    subprocess.run(["cp", "-r", str(folder), str(old)], check=True)
    (old / "params_norm.npy").unlink()
    (old / "active.npy").unlink()
    manifest = json.loads((old / "manifest.json").read_text())
    del manifest["parameters"]
    (old / "manifest.json").write_text(json.dumps(manifest))
    new, made_before = qvn.Dataset(folder), qvn.Dataset(old)
    assert np.array_equal(samples_bits(made_before.params_norm), samples_bits(new.params_norm))
    assert np.array_equal(made_before.active, new.active)
    assert made_before.parameters == new.parameters


def test_verify_checks_the_columns_against_the_labels(folder, tmp_path):
    copy = tmp_path / "copy"
    subprocess.run(["cp", "-r", str(folder), str(copy)], check=True)
    # A damaged active.npy with a manifest that agrees with it.
    active = np.load(copy / "active.npy")
    active[0] ^= 1
    np.save(copy / "active.npy", active)
    manifest = json.loads((copy / "manifest.json").read_text())
    manifest["files"]["active.npy"] = hashlib.sha256((copy / "active.npy").read_bytes()).hexdigest()
    (copy / "manifest.json").write_text(json.dumps(manifest, indent=2))
    r = subprocess.run([str(QVN_DATASET), "--verify", str(copy)], capture_output=True, text=True)
    assert r.returncode == 1
    assert f"{copy}/active.npy: does not hold the values its labels give" in r.stderr


def test_splits_and_targets_are_checked(folder):
    with pytest.raises(ValueError, match="unknown split 'val': use one of train, valid, test"):
        qvn.Dataset(folder, split="val")
    with pytest.raises(ValueError, match="unknown target"):
        qvn.Dataset(folder, target="audio")


def test_params_view_batches_with_torch_default_collate(folder):
    torch = pytest.importorskip("torch")
    data = qvn.Dataset(folder, split="train", target="params")
    audio, norm, active = data[0]
    assert norm.shape == (59,) and active.shape == (59,)
    loader = torch.utils.data.DataLoader(data, batch_size=4, num_workers=2)
    batches = list(loader)
    assert sum(len(b[0]) for b in batches) == len(data)
    first_audio, first_norm, first_active = batches[0]
    assert tuple(first_audio.shape) == (min(4, len(data)),) + audio.shape
    assert np.array_equal(first_norm.numpy(), data.params_norm[:4])
    assert np.array_equal(first_active.numpy(), data.active[:4])


def test_torch_dataset_makes_each_index_once_across_processes_and_workers():
    torch = pytest.importorskip("torch")
    import qvn.torch

    recipe = dict(RECIPE, size=10)
    seen = {}
    for rank in range(2):
        data = qvn.torch.IterableDataset(recipe, rank=rank, world_size=2, with_index=True)
        loader = torch.utils.data.DataLoader(data, batch_size=None, num_workers=2)
        for index, audio, norm, active in loader:
            assert int(index) not in seen
            seen[int(index)] = (audio.numpy(), norm.numpy(), active.numpy())
    assert sorted(seen) == list(range(10))
    for index, (audio, norm, active) in seen.items():
        label = qvn.sample(recipe, index)
        assert np.array_equal(samples_bits(audio), samples_bits(qvn.render(label["job"])))
        stored = np.array([label["stored"][p["key"]] for p in qvn.params()], np.float32)
        assert np.array_equal(norm, qvn.normalise(None, stored))
        assert np.array_equal(active.astype(bool), qvn.active(label["job"]))


def test_train_inverse_example_runs_small(tmp_path):
    example = SOURCE_TREE / "examples" / "train_inverse.py"
    r = subprocess.run(["/usr/bin/python3", str(example), "--size", "150", "--epochs", "10",
                        "--out", str(tmp_path), "--plot", str(tmp_path / "errors.png")],
                       capture_output=True, text=True, check=True)
    summary = json.loads(r.stdout.strip().splitlines()[-1])
    assert summary["items"] == 150 and set(summary["mae"]) == set(summary["baseline_mae"])
    assert all(0 <= v <= 1 for v in summary["mae"].values())
    assert (tmp_path / "errors.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    predicted = qvn.read(tmp_path / "predicted.wav")[0]
    assert predicted.shape[0] == 2 and np.abs(predicted).max() > 0


def test_sample_moves_around_an_inline_patch():
    job = qvn.preset("bass/rubber_acid")
    spreads = {"flt_cutoff": 0.05, "amp_rel": 0.2}
    recipe = {"seed": 2, "size": 30, "note": {"pitch": 40, "seconds": 0.1},
              "presets": [job], "spread": 0.05,
              "sample": {"flt_cutoff": {}, "amp_rel": {"spread": 0.2}, "osc1_shape": {}}}
    start = qvn._presets.stored_values(job)
    keys = [p["key"] for p in qvn.params()]
    shapes = set()
    for index in range(recipe["size"]):
        label = qvn.sample(recipe, index)
        assert label["preset"] == "rubber_acid"
        for pid, key in enumerate(keys):
            # Continuous stored values are their normalised values.
            value = np.float32(label["stored"][key])
            if key in spreads:
                assert abs(value - qvn.normalise(pid, start[pid])) <= spreads[key] + 1e-7, key
            elif key == "osc1_shape":
                shapes.add(value)
            else:
                assert value == np.float32(start[pid]), key
    assert len(shapes) > 1  # a choice named in "sample" is drawn as without presets


def _bass_library(root, cutoff):
    for name, values in (("low", {"flt_cutoff": cutoff, "amp_rel": 90}),
                         ("wide", {"osc1_type": 1, "flt_res": 40})):
        path = root / "bass" / f"{name}.json"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps({"values": values, "notes": [{"pitch": 90}]}))


def test_resume_merge_and_verify_refuse_other_presets(tmp_path):
    library = tmp_path / "library"
    _bass_library(library, 300)
    env = {"QVN_PRESETS_DIR": str(library)}
    recipe = tmp_path / "recipe.json"
    recipe.write_text(json.dumps({"seed": 8, "size": 4, "presets": ["bass/*"], "spread": 0.2,
                                  "note": {"pitch": 45, "seconds": 0.1, "tail": 0.02}}))

    def dataset(*args):
        return subprocess.run([str(QVN_DATASET), *map(str, args)], capture_output=True,
                              text=True, env=env)

    assert dataset(recipe, tmp_path / "set").returncode == 0
    assert dataset(recipe, tmp_path / "shard0", "--shard", "0/2").returncode == 0
    _bass_library(library, 320)  # the library changes
    low = qvn.Dataset(tmp_path / "set").labels
    assert {label["preset"] for label in low} == {"bass/low", "bass/wide"}

    r = dataset(recipe, tmp_path / "set", "--resume")
    assert r.returncode == 1
    assert "was made from another recipe (preset bass/low has values sha256 " in r.stderr
    assert r.stderr.rstrip().endswith("recipe.json makes the set as it was)")
    assert dataset(recipe, tmp_path / "shard1", "--shard", "1/2").returncode == 0
    r = dataset("--merge", tmp_path / "merged", tmp_path / "shard0", tmp_path / "shard1")
    assert r.returncode == 1 and "another recipe than" in r.stderr
    assert ": preset bass/low has values sha256 " in r.stderr

    # The folder's copy makes the set again, byte for byte, whatever the library holds.
    assert dataset(tmp_path / "set" / "recipe.json", tmp_path / "again").returncode == 0
    for name in ("labels.jsonl", "manifest.json", "recipe.json", "audio/0.wav"):
        assert (tmp_path / "again" / name).read_bytes() == (tmp_path / "set" / name).read_bytes()

    copy = json.loads((tmp_path / "set" / "recipe.json").read_text())
    copy["presets"][1]["values"]["flt_res"] = 0.5
    (tmp_path / "set" / "recipe.json").write_text(json.dumps(copy))
    r = dataset("--verify", tmp_path / "set")
    assert r.returncode == 1
    assert "recipe.json: presets[1]: preset bass/wide: its values do not match its sha256" in r.stderr
