"""WAV files and NumPy arrays: the one float WAV writer, the reader, levels.

Python's wave module refuses 32-bit float files, which is what qvn-render
writes, so the chunks are walked here: IEEE float (32 and 64 bit) and PCM
(8, 16, 24 and 32 bit), plain or in the extensible format.
"""

from __future__ import annotations

import math
import os
import struct
from typing import Any, Optional

import numpy as np

_FLOAT = 3
_PCM = 1
_EXTENSIBLE = 0xFFFE


# The largest rate whose bytes per second (8 per frame) fit the header's
# 32-bit field.
MAX_HEADER_RATE = 0xFFFFFFFF // 8


def header_rate(rate: float) -> int:
    """The whole rate a header carries: `rate` rounded halves away from zero,
    as qvn-render rounds it. ValueError when that is not 1..MAX_HEADER_RATE."""
    try:
        r = float(rate)
    except (TypeError, ValueError):
        raise ValueError(f"rate must be a number, not {rate!r}") from None
    whole = 0
    if math.isfinite(r):
        # Exact: a double minus its floor loses nothing.
        whole = math.floor(abs(r))
        whole += abs(r) - whole >= 0.5
    if not (r > 0 and 1 <= whole <= MAX_HEADER_RATE):
        raise ValueError(f"rate must round to a whole number from 1 to {MAX_HEADER_RATE} "
                         f"frames per second, not {rate!r}")
    return whole


def float_wav_bytes(samples: np.ndarray, rate: float) -> bytes:
    """A stereo float WAV file as qvn-render writes it: the 44-byte header
    (the rate by `header_rate`), then the frames, little-endian."""
    r = header_rate(rate)
    rows = np.atleast_2d(np.asarray(samples, np.float32))
    n = rows.size * 4
    if 36 + n > 0xFFFFFFFF:
        raise ValueError(f"{n} bytes of samples do not fit a WAV file")
    out = bytearray(44 + n)
    struct.pack_into("<4sI4s4sIHHIIHH4sI", out, 0, b"RIFF", 36 + n, b"WAVE", b"fmt ", 16, 3, 2,
                     r, r * 8, 8, 32, b"data", n)
    # One strided copy per channel: ten times faster than copying the
    # transposed array, which the studio pays on every render.
    frames = np.frombuffer(out, "<f4", offset=44).reshape(-1, rows.shape[0])
    for c, row in enumerate(rows):
        frames[:, c] = row
    return bytes(out)


def read_wav(path: str | os.PathLike) -> tuple[np.ndarray, float]:
    """(samples, rate): samples a float32 array of shape (channels, frames),
    PCM scaled to -1..1. ValueError naming the file when it is not a WAV file
    this reader knows."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    fmt = None
    body = None
    pos = 12
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        start = pos + 8
        if cid == b"fmt " and size >= 16:
            fmt = struct.unpack_from("<HHIIHH", data, start)
            if fmt[0] == _EXTENSIBLE and size >= 26:
                fmt = (struct.unpack_from("<H", data, start + 24)[0],) + fmt[1:]
        elif cid == b"data":
            # A file cut short keeps the frames it holds.
            body = data[start:min(start + size, len(data))]
            break
        pos = start + size + (size & 1)
    if fmt is None or body is None:
        raise ValueError(f"{path}: no {'format' if fmt is None else 'data'} chunk")
    tag, channels, rate, _, _, bits = fmt
    if channels < 1:
        raise ValueError(f"{path}: {channels} channels")
    width = bits // 8
    if tag == _FLOAT and bits in (32, 64):
        dtype = "<f4" if bits == 32 else "<f8"
        usable = len(body) // (width * channels) * width * channels
        samples = np.frombuffer(body[:usable], dtype).astype(np.float32)
    elif tag == _PCM and bits in (8, 16, 24, 32):
        usable = len(body) // (width * channels) * width * channels
        raw = np.frombuffer(body[:usable], np.uint8)
        if bits == 8:
            samples = (raw.astype(np.float32) - 128.0) / 128.0
        elif bits == 24:
            b = raw.reshape(-1, 3).astype(np.int32)
            ints = (b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)) << 8 >> 8
            samples = (ints / float(1 << 23)).astype(np.float32)
        else:
            ints = np.frombuffer(body[:usable], "<i2" if bits == 16 else "<i4")
            samples = (ints / float(1 << (bits - 1))).astype(np.float32)
    else:
        raise ValueError(f"{path}: format {tag} with {bits}-bit samples is not read")
    return samples.reshape(-1, channels).T.copy(), rate


def channel_levels(x: np.ndarray) -> dict[str, Any]:
    """The levels of one channel as qvn-batch reports them: peak over the
    finite samples, peak and RMS in dBFS (None for silence), DC offset, the
    count of finite samples above full scale and of non-finite samples."""
    x = np.asarray(x, np.float64)
    finite = np.isfinite(x)
    good = x[finite]
    peak = float(np.max(np.abs(good))) if good.size else 0.0
    n = good.size if good.size else 1
    rms = float(np.sqrt(np.dot(good, good) / n))
    return {
        "peak": peak,
        "peak_dbfs": _dbfs(peak),
        "rms_dbfs": _dbfs(rms),
        "dc": float(np.sum(good) / n),
        "over": int(np.count_nonzero(np.abs(good) > 1.0)),
        "non_finite": int(x.size - good.size),
    }


def _dbfs(magnitude: float) -> Optional[float]:
    return 20.0 * float(np.log10(magnitude)) if magnitude > 0.0 else None
