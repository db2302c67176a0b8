"""The pictures of a report: waveform and log-frequency spectrogram strips
for each row (pixel arrays written as PNG, quick enough for thousands of
sounds), and for a rendered job one large figure with axes, its notes and
its locks."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, Callable

import numpy as np

import matplotlib

matplotlib.use("Agg")

from matplotlib import image as mpimage  # noqa: E402  (after choosing the backend)

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

N_FFT = 2048
FLOOR_DB = -100.0  # the spectrogram's colour scale, dB relative to full scale
LOW_HZ = 20.0
_WAVE = np.array([0.16, 0.42, 0.70, 1.0])
_OVER = np.array([0.85, 0.12, 0.12, 1.0])
_GUIDE = np.array([0.80, 0.80, 0.80, 1.0])


def mono(samples: np.ndarray) -> np.ndarray:
    """The channels' mean, with non-finite samples as silence."""
    x = np.asarray(samples, np.float64)
    x = np.where(np.isfinite(x), x, 0.0)
    return x.mean(axis=0) if x.ndim == 2 else x


def spectrogram(x: np.ndarray, rate: float, columns: int,
                rows: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Magnitudes in dB relative to a full-scale sine, on `rows` frequencies
    spaced evenly in log frequency from 20 Hz to half the rate, at `columns`
    times spread over the sound. Returns (db[rows, columns], times s, freqs Hz)."""
    frames = x.size
    padded = np.concatenate([np.zeros(N_FFT // 2), x, np.zeros(N_FFT // 2)])
    centres = np.linspace(0, max(frames - 1, 0), columns).round().astype(np.int64)
    window = np.hanning(N_FFT)
    segments = padded[centres[:, None] + np.arange(N_FFT)[None, :]] * window
    mag = np.abs(np.fft.rfft(segments, axis=1)) * (2.0 / window.sum())
    bin_hz = rate / N_FFT
    nyquist = rate / 2.0
    freqs = np.geomspace(LOW_HZ, max(nyquist, LOW_HZ * 2), rows)
    pos = np.clip(freqs / bin_hz, 0, mag.shape[1] - 1)
    lo = np.floor(pos).astype(np.int64)
    hi = np.minimum(lo + 1, mag.shape[1] - 1)
    frac = pos - lo
    on_log = mag[:, lo] * (1 - frac) + mag[:, hi] * frac
    db = 20.0 * np.log10(np.maximum(on_log.T, 1e-12))
    return db, centres / float(rate), freqs


def _colours(db: np.ndarray) -> np.ndarray:
    norm = np.clip((db - FLOOR_DB) / -FLOOR_DB, 0.0, 1.0)
    return matplotlib.colormaps["magma"](norm)


def spectrogram_strip(samples: np.ndarray, rate: float, path: Any, width: int = 360,
                      height: int = 96) -> None:
    rgba = _colours(spectrogram(mono(samples), rate, width, height)[0])
    mpimage.imsave(path, rgba[::-1], format="png")


def waveform_strip(samples: np.ndarray, path: Any, width: int = 360, height: int = 72) -> None:
    """Per pixel column the span of every channel's samples; the vertical
    scale reaches past full scale when the sound does, and what lies beyond
    it is red. Columns holding a non-finite sample are red from top to bottom."""
    x = np.asarray(samples, np.float64)
    if x.ndim == 1:
        x = x[None, :]
    frames = x.shape[1]
    bad = ~np.isfinite(x)
    clean = np.where(bad, 0.0, x)
    edges = np.linspace(0, frames, width + 1).astype(np.int64)
    # With more columns than frames, columns repeat a frame (reduceat reads
    # one element where a start is not below the next start).
    starts = np.minimum(edges[:-1], max(frames - 1, 0))
    if frames:
        hi = np.maximum.reduceat(clean.max(axis=0), starts)
        lo = np.minimum.reduceat(clean.min(axis=0), starts)
        nonfinite = np.add.reduceat(bad.any(axis=0).astype(np.int64), starts) > 0
    else:
        hi = lo = np.zeros(width)
        nonfinite = np.zeros(width, bool)
    scale = max(1.0, float(np.max(np.abs(clean))) if frames else 1.0) * 1.05
    level = scale * (1 - 2 * (np.arange(height) + 0.5) / height)  # row -> value
    rgba = np.ones((height, width, 4))
    for guide in (1.0, -1.0):
        rgba[np.argmin(np.abs(level - guide))] = _GUIDE
    rgba[height // 2] = _GUIDE
    half_row = scale / height  # so that a flat span still shows one row
    span = (level[:, None] <= hi[None, :] + half_row) & (level[:, None] >= lo[None, :] - half_row)
    rgba[span] = _WAVE
    rgba[span & (np.abs(level)[:, None] > 1.0)] = _OVER
    rgba[:, nonfinite] = _OVER
    mpimage.imsave(path, rgba, format="png")


def note_hz(pitch: int) -> float:
    return 440.0 * 2.0 ** ((pitch - 69) / 12.0)


def detail_figure(samples: np.ndarray, rate: float, notes: Sequence[tuple[float, float, int]],
                  locks: Sequence[tuple[float, dict]], lock_text: Callable[[dict], str],
                  path: Any) -> Figure:
    """Waveform over spectrogram on one time axis, each note drawn at its
    fundamental from its start to its release and each lock as a line
    labelled with its number (and, for a few locks, the values it sets,
    `lock_text(values)`). Saves the figure to `path` and returns it."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    x = np.asarray(samples, np.float64)
    frames = x.shape[1]
    seconds = frames / float(rate)
    fig = Figure(figsize=(12, 6.4), dpi=90, layout="constrained")
    FigureCanvasAgg(fig)  # a canvas that measures text, for placing the lock labels
    wave_ax, sgram_ax = fig.subplots(2, 1, sharex=True, height_ratios=[1, 2.2])
    t = np.arange(frames) / float(rate)
    step = max(1, frames // 20000)  # enough points to look continuous
    for ch, colour in zip(x, ("#2a6bb3", "#e08a1e")):
        wave_ax.plot(t[::step], np.where(np.isfinite(ch), ch, np.nan)[::step], lw=0.6, color=colour)
    wave_ax.axhline(1.0, color="#c22", lw=0.6, ls=":")
    wave_ax.axhline(-1.0, color="#c22", lw=0.6, ls=":")
    wave_ax.set_ylabel("amplitude")
    wave_ax.set_title("left (blue), right (orange); notes and locks on the time axis", fontsize=9)

    db, times, freqs = spectrogram(mono(x), rate, 900, 320)
    sgram_ax.pcolormesh(times, freqs, db, shading="nearest", cmap="magma",
                       vmin=FLOOR_DB, vmax=0.0, rasterized=True)
    sgram_ax.set_yscale("log")
    sgram_ax.set_ylim(LOW_HZ, freqs[-1])
    sgram_ax.set_ylabel("frequency (Hz)")
    sgram_ax.set_xlabel("time (s)")
    sgram_ax.set_xlim(0, seconds)
    for start, end, pitch in notes:
        hz = note_hz(pitch)
        sgram_ax.plot([start, end], [hz, hz], color="white", lw=3.2, solid_capstyle="butt")
        sgram_ax.plot([start, end], [hz, hz], color="#2fd0d0", lw=1.6, solid_capstyle="butt")
        sgram_ax.text(start, hz * 1.08, str(pitch), color="#2fd0d0", fontsize=7, va="bottom")
    for when, _ in locks:
        for ax in (wave_ax, sgram_ax):
            ax.axvline(when, color="#7fff5f", lw=1.0, ls="--")
    label_locks(fig, sgram_ax, [when for when, _ in locks],
                [lock_text(values) for _, values in locks])
    fig.savefig(path, format="png")
    return fig


LABEL_ROWS = 4  # rows of lock labels at the top of the spectrogram
FULL_LABELS = 3  # up to this many locks are labelled with their values too


def label_locks(fig: Figure, ax: Axes, times: Sequence[float], texts: Sequence[str]) -> None:
    """Labels each lock line with its number (as in the page's lock table;
    with its values too when there are few locks) at the top of `ax`. A label
    goes into the first of LABEL_ROWS rows where it overlaps no other; one
    that fits in none is left out (its line and table row remain), so labels
    never cover each other however dense the locks."""
    renderer = fig.canvas.get_renderer()
    fig.draw_without_rendering()  # the final layout, which places the axes
    placed: list[Any] = []
    for number in sorted(range(1, len(times) + 1), key=lambda n: times[n - 1]):
        when, text = times[number - 1], texts[number - 1]
        label = f"{number} {text}" if len(texts) <= FULL_LABELS else str(number)
        for row in range(LABEL_ROWS):
            # x in seconds, y in fractions of the axes' height from the top.
            artist = ax.text(when, 0.98 - 0.06 * row, label, transform=ax.get_xaxis_transform(),
                             color="#7fff5f", fontsize=7, va="top", ha="left", gid="lock-label",
                             bbox=dict(boxstyle="square,pad=0.1", fc="black", ec="none",
                                       alpha=0.55))
            artist.set_in_layout(False)  # placed after the layout; must not move it
            box = artist.get_window_extent(renderer).padded(2.0)
            if not any(box.overlaps(other) for other in placed):
                placed.append(box)
                break
            artist.remove()
