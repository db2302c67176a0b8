"""Data sets of sampled sounds, as ``qvn-dataset`` makes them from a recipe.

`sample` makes one item of a recipe in this process, exactly as the program
does (the same draws, redraws and label); `Dataset` reads a finished output
folder as a sequence of ``(audio, label)`` pairs.
"""

import ctypes
import json
import numbers
import pathlib
from collections.abc import Sequence

import numpy as np

from . import _lib
from ._render import _thread_renderer, job_text
from .audio_file import FORMATS, read

# The plain WAV files qvn-dataset writes: a 44-byte header, then stereo
# float32 frames, left sample first.
_WAV_HEADER_BYTES = 44


def sample(recipe, index):
    """Item `index` of the data set that `recipe` defines, as a dict: the
    item's label exactly as ``qvn-dataset`` writes it into labels.jsonl (id,
    index, attempts, split, pitch, velocity, rate, frames, values in real
    units, stored values, the sampled keys, peak_dbfs, rms_dbfs, the
    samples_sha256 of its float samples, its "output", the sha256 of its file
    and the "job" that renders it; "failed" when no draw passed the recipe's
    accept rules). For a recipe whose output is not plain wav-float stereo
    the file's sha256 is None: only writing the file tells it.

    `recipe` is a dict or JSON text. ``qvn.render(label["job"])`` gives the
    item's samples. Raises qvn.Error for a recipe the library refuses (the
    message names the JSON path at fault) or an index outside the recipe's
    size.
    """
    # ctypes would wrap an index beyond int64 modulo 2**64 (2**64 + 1 is item 1).
    if isinstance(index, bool) or not isinstance(index, numbers.Integral):
        raise TypeError(f"index must be a whole number, not {type(index).__name__}")
    if not 0 <= index < 2**63:
        raise _lib.error(
            f"item index {index} out of range (the recipe's items are 0 up to its size - 1)",
            _lib.QVN_E_JOB_INDEX)
    text = job_text(recipe, "recipe")
    lib = _lib.lib()
    out = ctypes.c_void_p()
    err = _lib.err_buffer()
    status = lib.qvn_dataset_item(
        _thread_renderer().ptr, text, len(text), index, ctypes.byref(out), err, _lib.ERR_LEN
    )
    _lib.check(status, err)
    try:
        return json.loads(ctypes.string_at(out.value).decode("utf-8"))
    finally:
        lib.qvn_free(out)


class Dataset(Sequence):
    """A finished ``qvn-dataset`` folder as a sequence of ``(audio, label)``:
    `audio` a float32 array of shape (channels, frames) (row 0 left, row 1
    right; one row for a mono set; PCM and FLAC sets are read through
    soundfile and scaled by 2^(bits-1)),
    `label` the item's dict from labels.jsonl.

    `split` ("train", "valid" or "test") keeps the items of that split only.
    `transform(audio, label)`, when given, replaces each pair by what it
    returns: a PyTorch DataLoader's default collation takes arrays and
    numbers, not whole labels, so pass e.g.
    ``lambda audio, label: (audio, dataset_params_row)``. Works with a
    DataLoader without needing PyTorch; it pickles for worker processes.

    ValueError for a folder without manifest.json (an unfinished run).
    """

    def __init__(self, path, split=None, transform=None):
        self.path = pathlib.Path(path)
        if not (self.path / "manifest.json").is_file():
            raise ValueError(f"{self.path} is not a finished data set (no manifest.json)")
        with open(self.path / "labels.jsonl", encoding="utf-8") as f:
            labels = [json.loads(line) for line in f]
        self._rows = [i for i, label in enumerate(labels) if split is None or label["split"] == split]
        self.labels = [labels[i] for i in self._rows]
        self.transform = transform

    def __len__(self):
        return len(self.labels)

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self[j] for j in range(*i.indices(len(self)))]
        label = self.labels[i]
        output = label.get("output", {"format": "wav-float", "channels": 2})
        ext = FORMATS[output["format"]][0]
        name = self.path / "audio" / f"{label['id']}{ext}"
        if output["format"] == "wav-float" and output["channels"] == 2:
            data = np.fromfile(name, dtype="<f4", offset=_WAV_HEADER_BYTES)
            audio = np.ascontiguousarray(data.reshape(-1, 2).T)
        else:
            audio = read(name)[0]
        return self.transform(audio, label) if self.transform else (audio, label)

    @property
    def params(self):
        """The stored values of the items, shape (len, 59), float32, columns
        in parameter id order (the manifest's "columns")."""
        return np.load(self.path / "params.npy")[self._rows]
