"""Data sets of sampled sounds, as ``qvn-dataset`` makes them from a recipe.

`sample` makes one item of a recipe in this process, exactly as the program
does (the same draws, redraws and label); `Dataset` reads a finished output
folder as a sequence of ``(audio, label)`` pairs.
"""

from __future__ import annotations

import ctypes
import json
import numbers
import os
import pathlib
from collections.abc import Callable, Sequence
from typing import Any, Optional, Union, cast

import numpy as np

from . import _lib, _params
from ._render import _thread_renderer, job_text
from .audio_file import FORMATS, read

# The plain WAV files qvn-dataset writes: a 44-byte header, then stereo
# float32 frames, left sample first.
_WAV_HEADER_BYTES = 44

# A recipe as a dict or as JSON text; a label as labels.jsonl holds it.
Recipe = Union[dict, str, bytes]
Label = dict[str, Any]


def sample(recipe: Recipe, index: int) -> Label:
    """Item `index` of the data set that `recipe` defines, as a dict: the
    item's label exactly as ``qvn-dataset`` writes it into labels.jsonl (id,
    index, attempts, split, pitch, velocity, rate, frames, values in real
    units, stored values, the sampled keys, the "preset" it started from
    when the recipe gives "presets", peak_dbfs, rms_dbfs, the
    samples_sha256 of its float samples, its "output", the sha256 of its file
    and the "job" that renders it; "failed" when no draw passed the recipe's
    accept rules). For a recipe whose output is not plain wav-float stereo
    the file's sha256 is None: only writing the file tells it.

    `recipe` is a dict or JSON text; its "presets" may be library names,
    globs, job-file paths (from the current folder) or job dicts inline.
    ``qvn.render(label["job"])`` gives the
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
        return json.loads(ctypes.string_at(out).decode("utf-8"))
    finally:
        lib.qvn_free(out)


def sample_with_audio(recipe: Recipe, index: int) -> tuple[Label, np.ndarray]:
    """``sample`` made as plain float stereo (the recipe's "output" settings
    left aside: the same draws) with its samples, float32 (2, frames):
    ``(label, audio)``, one render instead of sample's plus render's."""
    text = job_text(recipe, "recipe")
    lib = _lib.lib()
    out = ctypes.c_void_p()
    samples = ctypes.POINTER(ctypes.c_float)()
    frames = ctypes.c_int32(0)
    err = _lib.err_buffer()
    status = lib.qvn_dataset_item_audio(
        _thread_renderer().ptr, text, len(text), index, ctypes.byref(out), ctypes.byref(samples),
        ctypes.byref(frames), err, _lib.ERR_LEN,
    )
    _lib.check(status, err)
    try:
        label = json.loads(ctypes.string_at(out).decode("utf-8"))
        audio = np.ctypeslib.as_array(samples, shape=(2, frames.value)).copy()
    finally:
        lib.qvn_free(out)
        lib.qvn_free(samples)
    return label, audio


SPLITS = ("train", "valid", "test")
TARGETS = ("params",)


class Dataset(Sequence):
    """A finished ``qvn-dataset`` folder as a sequence of ``(audio, label)``:
    `audio` a float32 array of shape (channels, frames) (row 0 left, row 1
    right; one row for a mono set; PCM and FLAC sets are read through
    soundfile and scaled by 2^(bits-1)),
    `label` the item's dict from labels.jsonl.

    `split` ("train", "valid" or "test") keeps the items of that split only;
    any other value is refused. ``target="params"`` makes each item
    ``(audio, params_norm, active)`` instead: three arrays that PyTorch's
    default collation batches as they are (the items of a set have one
    length), the full label staying available as ``labels[i]``.
    `transform(audio, label)`, when given, replaces each pair by what it
    returns (after `target`, it gets the triple's parts). Works with a
    DataLoader without needing PyTorch; it pickles for worker processes.

    ``params`` (stored values), ``params_norm`` (normalised to 0..1),
    ``active`` (1 where a parameter can change the item's sound) and
    ``parameters`` (one dict per column: key, id, kind, min, max, default,
    curve, unit, choices, sampled) describe the items' parameters; a set made
    before the normalised and active files existed gets them computed by the
    library, bit for bit what qvn-dataset writes now.

    ValueError for a folder without manifest.json (an unfinished run).
    """

    def __init__(self, path: Union[str, os.PathLike], split: Optional[str] = None,
                 transform: Optional[Callable[..., Any]] = None,
                 target: Optional[str] = None) -> None:
        if split is not None and split not in SPLITS:
            raise ValueError(f"unknown split {split!r}: use one of {', '.join(SPLITS)} (or None)")
        if target is not None and target not in TARGETS:
            raise ValueError(f"unknown target {target!r}: use {', '.join(TARGETS)} (or None)")
        self.path = pathlib.Path(path)
        if not (self.path / "manifest.json").is_file():
            raise ValueError(f"{self.path} is not a finished data set (no manifest.json)")
        with open(self.path / "manifest.json", encoding="utf-8") as f:
            self.manifest = json.load(f)
        with open(self.path / "labels.jsonl", encoding="utf-8") as f:
            labels = [json.loads(line) for line in f]
        self._all_labels = labels
        self._rows = [i for i, label in enumerate(labels) if split is None or label["split"] == split]
        self.labels = [labels[i] for i in self._rows]
        self.split = split
        self.target = target
        self.transform = transform
        self._columns: dict[str, np.ndarray] = {}

    def __len__(self) -> int:
        return len(self.labels)

    def audio(self, i: int) -> np.ndarray:
        """Item `i`'s samples, float32 of shape (channels, frames)."""
        label = self.labels[i]
        output = label.get("output", {"format": "wav-float", "channels": 2})
        ext = FORMATS[output["format"]][0]
        name = self.path / "audio" / f"{label['id']}{ext}"
        if output["format"] == "wav-float" and output["channels"] == 2:
            data = np.fromfile(name, dtype="<f4", offset=_WAV_HEADER_BYTES)
            return np.ascontiguousarray(data.reshape(-1, 2).T)
        return read(name)[0]

    def __getitem__(self, i: Union[int, slice]) -> Any:
        if isinstance(i, slice):
            return [self[j] for j in range(*i.indices(len(self)))]
        audio = self.audio(i)
        if self.target == "params":
            item = (audio, self.params_norm[i], self.active[i])
            return self.transform(*item) if self.transform else item
        label = self.labels[i]
        return self.transform(audio, label) if self.transform else (audio, label)

    def _column_file(self, name: str, compute: Callable[[], np.ndarray]) -> np.ndarray:
        # Whole-set arrays, loaded once and kept (a DataLoader worker keeps
        # its own copy after the first item).
        if name not in self._columns:
            path = self.path / name
            self._columns[name] = np.load(path) if path.is_file() else compute()
        return self._columns[name][self._rows]

    @property
    def params(self) -> np.ndarray:
        """The stored values of the items, shape (len, 59), float32, columns
        in parameter id order (the manifest's "columns")."""
        return self._column_file("params.npy", lambda: np.load(self.path / "params.npy"))

    @property
    def params_norm(self) -> np.ndarray:
        """The items' values normalised to 0..1, shape (len, 59), float32:
        continuous parameters along their curve (their stored value), whole
        numbers (v - min) / (max - min), choices index / (count - 1)."""
        def compute() -> np.ndarray:
            return np.asarray(_params.normalise(None, np.load(self.path / "params.npy")))

        return self._column_file("params_norm.npy", compute)

    @property
    def active(self) -> np.ndarray:
        """1 where a parameter can change the item's sound, shape (len, 59),
        uint8 (see ``qvn.active``)."""
        def compute() -> np.ndarray:
            return np.array([_params.active(label["job"]) for label in self._all_labels], np.uint8)

        return self._column_file("active.npy", compute)

    @property
    def parameters(self) -> list[dict[str, Any]]:
        """One dict per column, in column order: key, id, kind, min, max,
        default, curve, unit, choices and sampled (whether the recipe draws
        it)."""
        if "parameters" in self.manifest:
            return self.manifest["parameters"]
        sampled = {key for label in self._all_labels for key in label["sampled"]}
        keep = ("id", "key", "name", "label", "kind", "min", "max", "default", "default_stored",
                "curve", "unit", "choices")
        return [dict({k: p[k] for k in keep}, sampled=p["key"] in sampled) for p in _params.parameters()]

    def feature_names(self, one_hot: bool = True) -> list[str]:
        """Column names of ``features(one_hot)``: the keys, with a choice
        parameter's columns named KEY=CHOICE when one-hot."""
        names: list[str] = []
        for p in self.parameters:
            if one_hot and p["kind"] == "choice":
                names += [f"{p['key']}={c}" for c in p["choices"]]
            else:
                names.append(p["key"])
        return names

    def features(self, one_hot: bool = True) -> np.ndarray:
        """The items' parameters as a float32 matrix for learning: the
        normalised values, with each choice parameter spread over one column
        per choice (1 for the item's choice, 0 elsewhere) when `one_hot`."""
        norm = self.params_norm
        if not one_hot:
            return norm
        blocks = []
        for p in self.parameters:
            column = norm[:, p["id"]]
            if p["kind"] == "choice":
                count = len(p["choices"])
                index = np.rint(column * (count - 1)).astype(np.int64)
                blocks.append(np.eye(count, dtype=np.float32)[index])
            else:
                blocks.append(column[:, None])
        return np.concatenate(blocks, axis=1) if blocks else norm

    def job(self, i: int, norm: Optional[Sequence[float]] = None) -> dict:
        """Item `i`'s job; with `norm` (a row of 59 normalised values, e.g. a
        prediction) the same job with those values instead (``qvn.from_norm``)."""
        job = self.labels[i]["job"]
        if norm is None:
            return job
        return cast(dict, _params.from_norm(norm, template=job))
