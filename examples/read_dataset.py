"""Reads a data set that qvn-dataset made and checks one item against the
engine. Run from the source tree after a build:

    build/qvn-dataset examples/recipes/small.json my-set
    PYTHONPATH=python /usr/bin/python3 examples/read_dataset.py my-set
"""
import sys

import numpy as np

import qvn

folder = sys.argv[1] if len(sys.argv) > 1 else "my-set"
for split in ("train", "valid", "test"):
    print(f"{split}: {len(qvn.Dataset(folder, split=split))} items")

data = qvn.Dataset(folder)
audio, label = data[0]
print(f"item {label['id']}: pitch {label['pitch']}, velocity {label['velocity']}, "
      f"{audio.shape[1]} frames, peak {label['peak_dbfs']:.1f} dBFS")
print("sampled:", {key: round(label["values"][key], 1) for key in label["sampled"]})
print("parameter matrix:", data.params.shape)

# The label's job renders the same samples the file holds.
assert np.array_equal(qvn.render(label["job"]), audio)
print("item 0 renders again to the same samples")
