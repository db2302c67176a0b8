"""Writing and reading sound files with the rules of qvn-batch and qvn-dataset.

`write` stores an array as the programs store a rendered sound: mono as
(l + r) * 0.5 in float32, then peak normalisation by one float32 gain, then
for the integer formats round(x * 2^(bits-1)) to nearest with ties to even,
no dither, clipped to the integer range (NaN to 0) and counted. The integers
are handed to libsndfile (through ``soundfile``, Debian python3-soundfile),
so a PCM file holds the same integers as the programs' file of the same
samples. wav-float stereo without normalisation is written here, byte for
byte as qvn-render writes it. Files appear whole or not at all (a temporary
in the same folder, then a rename).
"""

from __future__ import annotations

import hashlib
import io
import os
from types import ModuleType
from typing import Any

import numpy as np
import numpy.typing as npt

from . import _atomic, _lib
from ._wav import float_wav_bytes, header_rate

FORMATS: dict[str, tuple[str, str, str, int]] = {
    # name: (extension, soundfile format, soundfile subtype, bits; 0 for float)
    "wav-float": (".wav", "WAV", "FLOAT", 0),
    "wav-pcm16": (".wav", "WAV", "PCM_16", 16),
    "wav-pcm24": (".wav", "WAV", "PCM_24", 24),
    "flac16": (".flac", "FLAC", "PCM_16", 16),
    "flac24": (".flac", "FLAC", "PCM_24", 24),
}

# libsndfile's command that leaves out the PEAK chunk, which carries the time
# of writing (sndfile.h: SFC_SET_ADD_PEAK_CHUNK).
_SFC_SET_ADD_PEAK_CHUNK = 0x1050


def _soundfile() -> ModuleType:
    try:
        import soundfile
    except ImportError as e:  # pragma: no cover - depends on the machine
        raise ImportError("this format needs soundfile (Debian python3-soundfile)") from e
    return soundfile


def to_pcm(samples: npt.ArrayLike, bits: int) -> tuple[np.ndarray, int]:
    """(integers, clipped): float samples to `bits`-bit integers by the rule
    above, as int32, and the count of samples clipped."""
    full = float(1 << (bits - 1))
    x = np.asarray(samples, np.float32).astype(np.float64) * full
    nan = np.isnan(x)
    y = np.rint(np.where(nan, 0.0, x))
    over = (y > full - 1.0) | (y < -full)
    return np.clip(y, -full, full - 1.0).astype(np.int32), int(np.count_nonzero(over | nan))


def shape(audio: npt.ArrayLike, channels: int | None = None,
          normalize_peak: float | None = None) -> tuple[np.ndarray, dict[str, Any]]:
    """(samples, info): `audio` (channels x frames float32) mono-summed when
    `channels` is 1 and normalised to `normalize_peak` dBFS, as the programs
    do; info holds "gain" (float32 as float), "gain_db" and "silent"."""
    x = np.asarray(audio, np.float32)
    if x.ndim != 2 or x.shape[0] not in (1, 2):
        raise ValueError(f"audio must have shape (1 or 2, frames), not {x.shape}")
    if channels not in (None, 1, 2):
        raise ValueError(f"channels must be 1 or 2, not {channels}")
    if channels == 1 and x.shape[0] == 2:
        x = (x[0] + x[1]) * np.float32(0.5)
        x = x[np.newaxis, :]
    elif channels == 2 and x.shape[0] == 1:
        raise ValueError("a mono array cannot be written as stereo")
    finite = x[np.isfinite(x)]
    peak = np.float32(np.max(np.abs(finite))) if finite.size else np.float32(0.0)
    gain = np.float32(1.0)
    if normalize_peak is not None:
        if not -120.0 <= normalize_peak <= 0.0:
            raise ValueError(f"normalize_peak must lie in -120..0 dBFS, not {normalize_peak}")
        if peak > 0:
            gain = np.float32(10.0 ** (normalize_peak / 20.0) / float(peak))
            x = x * gain
    return np.ascontiguousarray(x, np.float32), {
        # The shortest decimal that reads back to the float32, as the
        # programs write it.
        "gain": float(str(gain)),
        # The library's log10, as the programs' records use, to the last bit.
        "gain_db": 20.0 * _lib.lib().qvn_math_log10(float(gain)),
        "silent": bool(peak == 0),
    }


def output_path(path: str | os.PathLike, format: str) -> str:
    """The programs' naming rule: the format's extension replaces a .wav or
    .flac ending (any case) and is added to other names; wav-float keeps every
    name."""
    ext = FORMATS[format][0]
    path = os.fspath(path)
    lower = path.lower()
    if format == "wav-float" or lower.endswith(ext):
        return path
    for other in (".wav", ".flac"):
        if lower.endswith(other):
            return path[: -len(other)] + ext
    return path + ext


def _plain_encoding(soundfile: ModuleType, f: Any) -> None:
    """Turns off the PEAK chunk and clipping of an open SoundFile, as the
    programs' libsndfile writes do, so the bytes are theirs. soundfile's
    public API has no such call: this reaches libsndfile's sf_command through
    soundfile's internals, and says so clearly if a soundfile release no
    longer has them (tests/test_write.py checks the bytes against qvn-batch)."""
    try:
        snd, ffi, handle = soundfile._snd, soundfile._ffi, f._file
        clipping = snd.SFC_SET_CLIPPING
    except AttributeError as e:
        raise RuntimeError(
            f"soundfile {getattr(soundfile, '__version__', '?')} does not expose libsndfile's "
            "sf_command, which qvn.write needs to write the programs' exact bytes "
            f"(PCM, FLAC and mono or normalised float): {e}") from None
    snd.sf_command(handle, _SFC_SET_ADD_PEAK_CHUNK, ffi.NULL, 0)
    snd.sf_command(handle, clipping, ffi.NULL, 0)


def write(path: str | os.PathLike, audio: npt.ArrayLike, rate: float, format: str = "wav-float",
          channels: int | None = None, normalize_peak: float | None = None) -> dict[str, Any]:
    """Writes `audio` (float32, shape (channels, frames), as `qvn.render`
    returns) to `path` in `format` ("wav-float", "wav-pcm16", "wav-pcm24",
    "flac16", "flac24"), with `channels` 1 for the mono sum and
    `normalize_peak` a level in dBFS. The path's extension follows the format
    (`output_path`). Returns a dict: "path" written, "sha256" of the file,
    "samples_sha256" of `audio` as given (float32, interleaved,
    little-endian: the engine's samples for a rendered array) and "output"
    as the programs' stats lines and labels carry it."""
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    given = np.asarray(audio, np.float32)
    samples, info = shape(given, channels, normalize_peak)
    samples_sha256 = hashlib.sha256(np.ascontiguousarray(given.T).astype("<f4").tobytes()).hexdigest()
    ext, major, subtype, bits = FORMATS[format]
    path = output_path(path, format)
    rate = header_rate(rate)
    clipped = 0
    if format == "wav-float" and samples.shape[0] == 2 and normalize_peak is None:
        data = float_wav_bytes(samples, rate)
    else:
        soundfile = _soundfile()
        frames = np.ascontiguousarray(samples.T)
        if bits == 16:
            ints, clipped = to_pcm(frames, 16)
            frames = ints.astype(np.int16)
        elif bits == 24:
            ints, clipped = to_pcm(frames, 24)
            frames = ints * np.int32(256)  # libsndfile keeps the top 24 bits
        # Encoded in memory, so that the only writes to the disk are the
        # atomic writer's, whose errors carry the system's reason.
        memory = io.BytesIO()
        with soundfile.SoundFile(memory, "w", rate, samples.shape[0], subtype,
                                 format=major) as f:
            _plain_encoding(soundfile, f)
            f.write(frames)
        data = memory.getbuffer()
    _atomic.write_bytes(path, data)
    sha256 = hashlib.sha256(data).hexdigest()
    output = {
        "format": format,
        "channels": int(samples.shape[0]),
        "normalize_peak_dbfs": normalize_peak,
        "gain": info["gain"],
        "gain_db": info["gain_db"],
        "silent": info["silent"],
        "clipped": clipped,
    }
    return {"path": path, "sha256": sha256, "samples_sha256": samples_sha256, "output": output}


def read(path: str | os.PathLike) -> tuple[np.ndarray, float]:
    """(samples, rate): a file as float32 of shape (channels, frames), PCM
    scaled by 2^(bits-1). Uses soundfile when present; without it, WAV files
    only."""
    try:
        import soundfile
    except ImportError:
        from ._wav import read_wav

        return read_wav(path)
    data, rate = soundfile.read(os.fspath(path), dtype="float32", always_2d=True)
    return np.ascontiguousarray(data.T), rate
