"""Level measurements, the quality gate for a rendered sound, and the distance
between two sounds' spectrograms.

The gate (`check_sound`) holds a sound to what a listener expects of a
finished patch: nothing non-finite, a peak with headroom that is still
audible, enough loudness, no DC offset and a tail that has faded before the
sound ends. It returns the rules that failed, each with its figures, so a
caller can print them or decide for itself.

Levels are in dBFS, 0 dBFS being a sample of magnitude 1. The peak and the
RMS are taken over both channels together (the RMS of every sample); the DC
offset is the mean of each channel.
"""

from __future__ import annotations

import math
from collections.abc import Mapping
from typing import Any, Optional

import numpy as np
from numpy.typing import ArrayLike

PEAK_MAX_DBFS = -1.0
PEAK_MIN_DBFS = -30.0
RMS_MIN_DBFS = -40.0
CATEGORY_RMS_SPREAD_DB = 3.0
DC_FULL_SCALE = 0.01
DC_OF_RMS = 0.05
TAIL_SECONDS = 0.010
TAIL_BELOW_PEAK_DB = 40.0

# Spectrogram distance: frames of 2048 samples every 1024 resampled onto
# 48 log-spaced bands from 40 Hz to 16 kHz, each band's level in dB relative
# to the sound's RMS and floored 60 dB below its loudest cell.
_FFT = 2048
_HOP = 1024
_BANDS = 48
_LOW_HZ = 40.0
_HIGH_HZ = 16000.0
_FLOOR_DB = 60.0


def dbfs(x: float) -> Optional[float]:
    """A magnitude as dBFS; None for silence."""
    return 20.0 * math.log10(x) if x > 0 else None


def _as_channels(audio: ArrayLike) -> np.ndarray:
    a = np.asarray(audio)
    if a.ndim == 1:
        a = a[np.newaxis, :]
    if a.ndim != 2 or a.shape[1] == 0:
        raise ValueError(f"audio must be (channels, frames) or (frames,) and not empty, "
                         f"not shape {a.shape}")
    if not np.issubdtype(a.dtype, np.floating):
        raise ValueError(f"audio must hold floating-point samples, not {a.dtype}")
    return a.astype(np.float64)


def levels(audio: ArrayLike) -> dict[str, Any]:
    """peak_dbfs, rms_dbfs (over every sample) and dc (mean per channel) of a
    finite (channels, frames) array."""
    a = _as_channels(audio)
    peak = float(np.max(np.abs(a)))
    rms = float(np.sqrt(np.mean(a * a)))
    return {"peak_dbfs": dbfs(peak), "rms_dbfs": dbfs(rms), "dc": [float(m) for m in a.mean(axis=1)]}


def check_sound(audio: ArrayLike, rate: float) -> list[str]:
    """The rules a finished sound must meet, checked on `audio`, an array of
    shape (channels, frames) (as `qvn.render` returns) or (frames,), at `rate`
    frames per second.

    Returns a list of the rules that failed, each a string "RULE: figures"
    with RULE one of "finite", "peak", "rms", "dc", "tail"; an empty list
    means the sound passed. A sound with a non-finite sample fails "finite"
    alone (its other figures mean nothing). Raises ValueError for an array of
    another shape, an empty one, integer samples or a rate that is not
    positive.

    - finite: every sample is a finite number;
    - peak: the sample peak lies between -30 and -1 dBFS;
    - rms: the RMS is above -40 dBFS;
    - dc: each channel's mean is within 1 % of full scale or 5 % of that
      channel's RMS, whichever is larger;
    - tail: the last 10 ms peak at least 40 dB below the sound's peak, so the
      sound has faded out rather than been cut off.
    """
    a = _as_channels(audio)
    if not rate > 0:
        raise ValueError(f"rate must be positive, not {rate}")
    bad = int(np.count_nonzero(~np.isfinite(a)))
    if bad:
        return [f"finite: {bad} samples are NaN or infinite"]
    failed: list[str] = []
    peak = float(np.max(np.abs(a)))
    peak_db = dbfs(peak)
    if peak_db is None or not PEAK_MIN_DBFS <= peak_db <= PEAK_MAX_DBFS:
        shown = "silence" if peak_db is None else f"{peak_db:.1f} dBFS"
        failed.append(f"peak: {shown}, outside {PEAK_MIN_DBFS:g} to {PEAK_MAX_DBFS:g} dBFS")
    rms_db = dbfs(float(np.sqrt(np.mean(a * a))))
    if rms_db is None or rms_db <= RMS_MIN_DBFS:
        shown = "silence" if rms_db is None else f"{rms_db:.1f} dBFS"
        failed.append(f"rms: {shown}, not above {RMS_MIN_DBFS:g} dBFS")
    for channel, row in enumerate(a):
        dc = float(row.mean())
        limit = max(DC_FULL_SCALE, DC_OF_RMS * float(np.sqrt(np.mean(row * row))))
        if abs(dc) > limit:
            failed.append(f"dc: channel {channel} mean {dc:.4f}, beyond {limit:.4f}")
    tail_frames = max(1, int(round(TAIL_SECONDS * rate)))
    tail = float(np.max(np.abs(a[:, -tail_frames:])))
    if peak > 0 and tail > 0:
        below = -20.0 * math.log10(tail / peak)
        if below < TAIL_BELOW_PEAK_DB:
            failed.append(f"tail: last {TAIL_SECONDS * 1000:g} ms only {below:.1f} dB below "
                          f"the peak, not {TAIL_BELOW_PEAK_DB:g}")
    return failed


def check_category(rms_by_name: Mapping[str, float]) -> list[str]:
    """The category rule: each sound's RMS (dBFS) within 3 dB of the median
    RMS of its category. `rms_by_name` maps names to RMS; returns the failures
    as "NAME: rms: ..." strings."""
    median = float(np.median(list(rms_by_name.values())))
    failed: list[str] = []
    for name, rms in rms_by_name.items():
        if abs(rms - median) > CATEGORY_RMS_SPREAD_DB:
            failed.append(f"{name}: rms: {rms:.1f} dBFS is {rms - median:+.1f} dB from its "
                          f"category's median {median:.1f} dBFS (at most "
                          f"{CATEGORY_RMS_SPREAD_DB:g} dB)")
    return failed


def band_spectrogram(audio: ArrayLike, rate: float) -> np.ndarray:
    """A level-normalised log-magnitude spectrogram: (48 bands, frames) in dB
    relative to the sound's RMS, floored 60 dB below its loudest cell. The
    channels are mixed to mono first."""
    a = _as_channels(audio).mean(axis=0)
    rms = float(np.sqrt(np.mean(a * a)))
    if rms > 0:
        a = a / rms
    if len(a) < _FFT:
        a = np.pad(a, (0, _FFT - len(a)))
    count = 1 + (len(a) - _FFT) // _HOP
    frames = np.lib.stride_tricks.sliding_window_view(a, _FFT)[::_HOP][:count]
    power = np.abs(np.fft.rfft(frames * np.hanning(_FFT), axis=1)) ** 2
    freqs = np.fft.rfftfreq(_FFT, 1.0 / rate)
    edges = np.geomspace(_LOW_HZ, min(_HIGH_HZ, rate / 2), _BANDS + 1)
    band = np.clip(np.searchsorted(edges, freqs, side="right") - 1, -1, _BANDS)
    inside = (band >= 0) & (band < _BANDS)
    bands = np.zeros((count, _BANDS))
    for b in range(_BANDS):
        cols = inside & (band == b)
        if cols.any():
            bands[:, b] = power[:, cols].mean(axis=1)
        else:  # a band narrower than one bin takes its nearest bin
            centre = math.sqrt(edges[b] * edges[b + 1])
            bands[:, b] = power[:, int(np.argmin(np.abs(freqs - centre)))]
    db = 10.0 * np.log10(bands + 1e-20)
    return np.maximum(db, db.max() - _FLOOR_DB).T


def spectral_distance(a: ArrayLike, rate_a: float, b: ArrayLike, rate_b: float) -> float:
    """The mean absolute difference in dB between two sounds' level-normalised
    log-magnitude spectrograms (`band_spectrogram`), over the length of the
    longer one (the shorter is padded with its floor). 0 for the same sound;
    see docs/presets.md for what distances mean to a listener."""
    sa = band_spectrogram(a, rate_a)
    sb = band_spectrogram(b, rate_b)
    n = max(sa.shape[1], sb.shape[1])
    sa = np.pad(sa, ((0, 0), (0, n - sa.shape[1])), constant_values=sa.min())
    sb = np.pad(sb, ((0, 0), (0, n - sb.shape[1])), constant_values=sb.min())
    return float(np.mean(np.abs(sa - sb)))
