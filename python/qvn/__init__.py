"""qvn: the qvn-render synthesizer engine as a Python module.

Renders jobs (dicts or JSON text, as in qvn-render's job files) into NumPy
arrays, bit-identical to the WAV files qvn-render writes, on as many threads
as asked; reads Standard MIDI Files into jobs (`job_from_midi`); makes the
items of a data-set recipe (`sample`) and reads qvn-dataset folders
(`Dataset`); writes arrays as the programs store sounds (`write`, `read`);
lists and reads the preset library (`presets`, `preset`, `feature_tags`) and
checks rendered sounds against the quality gate (`check_sound`).
"""

from typing import Any as _Any

from ._lib import (
    ArgumentError,
    Error,
    InternalError,
    JobError,
    JobIndexError,
    NoMemoryError,
    ReadError,
    RefusedError,
    StoppedError,
    WriteError,
    library_path,
)
from ._params import (
    active,
    denormalise,
    from_norm,
    normalise,
    param_id,
    parameter_sections,
    parameters,
    params,
    to_real,
    to_stored,
    version,
    version_string,
)
from ._render import render, render_file, render_many
from .audio_file import read, write
from .dataset import Dataset, sample
from .locks import ramp
from ._presets import feature_tags, preset, presets, presets_dir
from .quality import check_sound


def __getattr__(name: str) -> _Any:
    # qvn.midi is imported on first use: it needs mido, and `python3 -m
    # qvn.midi` must find it not yet imported.
    if name == "job_from_midi":
        from .midi import job_from_midi

        return job_from_midi
    # The release (the source tree's VERSION file) of the library, loaded on
    # first use rather than at import.
    if name == "__version__":
        return version_string()
    raise AttributeError(f"module 'qvn' has no attribute {name!r}")

__all__ = [
    "ArgumentError",
    "Dataset",
    "Error",
    "InternalError",
    "JobError",
    "JobIndexError",
    "NoMemoryError",
    "ReadError",
    "RefusedError",
    "StoppedError",
    "WriteError",
    "active",
    "check_sound",
    "feature_tags",
    "denormalise",
    "from_norm",
    "normalise",
    "job_from_midi",
    "library_path",
    "param_id",
    "parameter_sections",
    "parameters",
    "params",
    "ramp",
    "preset",
    "presets",
    "presets_dir",
    "read",
    "render",
    "render_file",
    "render_many",
    "sample",
    "to_real",
    "to_stored",
    "version",
    "write",
    "__version__",
]
