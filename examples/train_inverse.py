#!/usr/bin/python3
"""Learn to hear parameters: predict a sound's normalised parameters from
audio features, then render the prediction back to a sound.

    /usr/bin/python3 examples/train_inverse.py [--size N] [--epochs E] [--out DIR] [--plot PNG]

The full size is the default: 4000 items of 0.8 s at 24 kHz (one note of a
classic oscillator through the low-pass filter, eleven continuous parameters
drawn), described by log-mel statistics (40 mel bands from a 1024-point
short-time spectrum: their mean and spread over the note, their mean in eight
time slices, and the loudness envelope in 32 slices), and a PyTorch MLP
(two hidden layers of 128) trained for 60 epochs on the train split, keeping
the epoch with the lowest error on the valid split. That takes about two
and a half minutes of processor time: the items are made on every core, the
network trains on one. CI runs a small size
(--size 150 --epochs 10); without PyTorch a ridge regression in NumPy
stands in for the network.

Items are made in this process (qvn's sampler renders them exactly as
qvn-dataset would). The script prints, for each targeted parameter, the mean
absolute error of the normalised value on the test split against predicting
the training mean, and the same over all of them; it renders the first test
item's predicted patch next to the original (OUT/predicted.wav,
OUT/original.wav). With --plot it draws the errors and predicted against
true values into a PNG. The last line is a JSON summary.
"""

import argparse
import json
import os
import pathlib
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
import qvn  # noqa: E402
from qvn.dataset import sample_with_audio  # noqa: E402

RATE = 24000
# Each one audible in a 0.6 s note: the decay only where the sustain is low,
# the filter envelope's depth against a fixed 150 ms filter decay.
SAMPLE = {
    "flt_cutoff": {"real": [80, 12000]}, "flt_res": {"stored": [0, 0.9]},
    "flt_env": {"real": [-48, 48]}, "osc1_shape": {}, "osc1_level": {"real": [30, 100]},
    "sub_level": {"real": [0, 100]}, "noise_level": {"real": [0, 60]},
    "drive_amt": {"real": [0, 8]}, "amp_atk": {"real": [0.5, 250]},
    "amp_dec": {"real": [20, 3000]}, "amp_sus": {},
}
TARGETS = list(SAMPLE)
FRAME, HOP, MEL_BANDS, SLICES, ENVELOPE_SLICES = 1024, 256, 40, 8, 32


def recipe(size):
    return {
        "seed": 29, "size": size, "rate": RATE,
        "note": {"pitch": 48, "velocity": 100, "seconds": 0.6, "tail": 0.2},
        "base": {"osc1_type": 0, "fenv_dec": 150},
        "sample": SAMPLE,
        "split": {"valid": 0.1, "test": 0.2},
    }


def mel_weights(bins, rate, bands, low=30.0):
    """Mel filters, triangles on the mel scale, as, for each FFT bin, the band its rising side
    feeds (-1 below the first), its weight there, and 1 - weight for the band
    below: each bin feeds at most two bands, so a sum over bins replaces a
    dense (bins x bands) product, which Debian's reference BLAS makes slow."""
    def mel(hz):
        return 2595 * np.log10(1 + hz / 700)
    freqs = np.fft.rfftfreq(2 * (bins - 1), 1 / rate)
    low_mel = mel(low)
    step = (mel(rate / 2) - low_mel) / (bands + 1)
    position = (mel(freqs) - low_mel) / step  # 0 at the lowest edge, band k peaks at k + 1
    upper = np.floor(position).astype(int)  # the band whose rising side holds the bin
    return upper, position - upper


def features(audio):
    """Log-mel statistics of a batch of stereo items (n, 2, samples)."""
    mono = audio.mean(axis=1, dtype=np.float64)
    count = 1 + (mono.shape[1] - FRAME) // HOP
    frames = mono[:, np.arange(FRAME)[None, :] + HOP * np.arange(count)[:, None]]
    power = np.abs(np.fft.rfft(frames * np.hanning(FRAME), axis=2)) ** 2
    upper, rise = mel_weights(power.shape[2], RATE, MEL_BANDS)
    mel = np.zeros(power.shape[:2] + (MEL_BANDS + 2,))
    # Bin b adds rise[b] of its power to band upper[b] and the rest to the
    # band below; slots 0 and MEL_BANDS + 1 catch what falls off either end.
    for side, band in ((power * rise, upper + 1), (power * (1 - rise), upper)):
        keep = (band >= 0) & (band <= MEL_BANDS + 1)
        starts = np.searchsorted(band[keep], np.arange(MEL_BANDS + 3))
        cumulative = np.concatenate([np.zeros(power.shape[:2] + (1,)),
                                     np.cumsum(side[:, :, keep], axis=2)], axis=2)
        mel += cumulative[:, :, starts[1:]] - cumulative[:, :, starts[:-1]]
    logmel = np.log10(mel[:, :, 1:MEL_BANDS + 1] + 1e-10)
    slices = [part.mean(axis=1) for part in np.array_split(logmel, SLICES, axis=1)]
    envelope = [np.log10((part ** 2).mean(axis=1) + 1e-10)
                for part in np.array_split(mono, ENVELOPE_SLICES, axis=1)]
    return np.concatenate([logmel.mean(axis=1), logmel.std(axis=1), *slices,
                           np.stack(envelope, axis=1)], axis=1)


def make_items(size, workers):
    """Labels, features and the normalised parameter matrix of `size` items,
    made and described in chunks on `workers` threads (the renders and
    NumPy's FFTs run outside the interpreter lock)."""
    set_recipe = json.dumps(recipe(size))

    def chunk(start):
        made = [sample_with_audio(set_recipe, i) for i in range(start, min(start + 64, size))]
        return [label for label, _ in made], features(np.stack([audio for _, audio in made]))

    with ThreadPoolExecutor(workers) as pool:
        chunks = list(pool.map(chunk, range(0, size, 64)))
    labels = [label for part, _ in chunks for label in part]
    x = np.concatenate([part for _, part in chunks])
    keys = [p["key"] for p in qvn.params()]
    stored = np.array([[label["stored"][k] for k in keys] for label in labels], np.float32)
    return labels, x, qvn.normalise(None, stored)


def fit_predict(x_train, y_train, x_valid, y_valid, x_test, epochs):
    """An MLP with PyTorch (the epoch whose valid error is lowest), or ridge
    regression without it."""
    try:
        import torch
    except ImportError:
        torch = None
    if torch is None:
        def bias(a):
            return np.hstack([a, np.ones((len(a), 1))])
        a = bias(x_train)
        w = np.linalg.solve(a.T @ a + 1.0 * np.eye(a.shape[1]), a.T @ y_train)
        return bias(x_test) @ w, "ridge regression (NumPy)", None
    # The network is small: more threads only wait for each other, and a
    # busy machine makes that wait long.
    torch.set_num_threads(1)
    torch.manual_seed(0)
    hidden = 128
    model = torch.nn.Sequential(
        torch.nn.Linear(x_train.shape[1], hidden), torch.nn.ReLU(),
        torch.nn.Linear(hidden, hidden), torch.nn.ReLU(),
        torch.nn.Linear(hidden, y_train.shape[1]), torch.nn.Sigmoid())
    opt = torch.optim.Adam(model.parameters(), lr=2e-3, weight_decay=1e-5)
    schedule = torch.optim.lr_scheduler.CosineAnnealingLR(opt, epochs)
    xt, yt = torch.tensor(x_train, dtype=torch.float32), torch.tensor(y_train, dtype=torch.float32)
    xv = torch.tensor(x_valid, dtype=torch.float32)
    best, best_state = np.inf, None
    for _ in range(epochs):
        for batch in torch.randperm(len(xt)).split(64):
            opt.zero_grad()
            torch.nn.functional.l1_loss(model(xt[batch]), yt[batch]).backward()
            opt.step()
        schedule.step()
        with torch.no_grad():
            valid_mae = float(np.abs(model(xv).numpy() - y_valid).mean())
        if valid_mae < best:
            best = valid_mae
            best_state = {k: v.clone() for k, v in model.state_dict().items()}
    model.load_state_dict(best_state)
    with torch.no_grad():
        predicted = model(torch.tensor(x_test, dtype=torch.float32)).numpy()
    return predicted, f"MLP {hidden}-{hidden} (PyTorch)", best


def plot(path, model_mae, base_mae, y_true, predicted):
    """Error per parameter, and predicted against true for four of them."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    shown = ["flt_cutoff", "osc1_shape", "amp_sus", "flt_res"]
    fig = plt.figure(figsize=(11, 4.2))
    grid = fig.add_gridspec(2, 4, width_ratios=[2.2, 1, 1, 0.01])
    bars = fig.add_subplot(grid[:, 0])
    rows = np.arange(len(TARGETS))
    bars.barh(rows + 0.2, base_mae, 0.4, label="predict the mean", color="#bbbbbb")
    bars.barh(rows - 0.2, model_mae, 0.4, label="model", color="#3b6ea8")
    bars.set_yticks(rows, TARGETS)
    bars.invert_yaxis()
    bars.set_xlabel("mean absolute error (normalised value, test split)")
    bars.legend(loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=2, frameon=False)
    for n, key in enumerate(shown):
        ax = fig.add_subplot(grid[n // 2, 1 + n % 2])
        c = TARGETS.index(key)
        ax.scatter(y_true[:, c], predicted[:, c], s=3, alpha=0.5, color="#3b6ea8")
        ax.plot([0, 1], [0, 1], color="#888888", linewidth=0.8)
        ax.set_title(key, fontsize=9)
        ax.set_xlim(0, 1)
        ax.set_ylim(0, 1)
        ax.tick_params(labelsize=7)
    fig.text(0.66, 0.01, "true (x) against predicted (y), test split", ha="center", fontsize=8)
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    fig.savefig(path, dpi=90)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=4000, help="items to make (default 4000)")
    parser.add_argument("--epochs", type=int, default=60, help="training epochs (default 60)")
    parser.add_argument("--out", default="train_inverse_out", help="folder for the two WAV files")
    parser.add_argument("--plot", help="draw the errors and predictions into this PNG")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="threads rendering items (default: every core)")
    args = parser.parse_args(argv)
    kinds = {p["key"]: p["kind"] for p in qvn.params()}
    assert all(kinds[k] == "cont" for k in TARGETS), "the targets are continuous parameters"

    started = time.time()
    labels, x, norm = make_items(args.size, args.workers)
    made = time.time() - started
    split = np.array([label["split"] for label in labels])
    train, valid, test = (split == name for name in ("train", "valid", "test"))
    mean, std = x[train].mean(axis=0), x[train].std(axis=0) + 1e-9
    x = (x - mean) / std
    columns = [qvn.param_id(k) for k in TARGETS]
    y = norm[:, columns]
    predicted, model, valid_mae = fit_predict(x[train], y[train], x[valid], y[valid], x[test],
                                              args.epochs)
    predicted = np.clip(predicted, 0, 1)
    trained = time.time() - started - made

    model_mae = np.abs(predicted - y[test]).mean(axis=0)
    base_mae = np.abs(y[train].mean(axis=0) - y[test]).mean(axis=0)
    print(f"{args.size} items made and described in {made:.1f} s; {model}; "
          f"test items: {int(test.sum())}")
    print(f"{'parameter':<12} {'model MAE':>10} {'mean MAE':>10} {'lower by':>9}")
    for key, m, b in zip(TARGETS, model_mae, base_mae):
        print(f"{key:<12} {m:>10.4f} {b:>10.4f} {100 * (1 - m / b):>8.1f}%")
    overall = 100 * (1 - model_mae.mean() / base_mae.mean())
    print(f"{'all':<12} {model_mae.mean():>10.4f} {base_mae.mean():>10.4f} {overall:>8.1f}%")
    if args.plot:
        plot(args.plot, model_mae, base_mae, y[test], predicted)

    # The first test item's predicted patch, rendered beside the original.
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    first = int(np.flatnonzero(test)[0])
    row = norm[first].copy()
    row[columns] = predicted[0]
    job = qvn.from_norm(row, template=labels[first]["job"])
    qvn.write(out / "predicted.wav", qvn.render(job), RATE)
    qvn.write(out / "original.wav", qvn.render(labels[first]["job"]), RATE)
    print(json.dumps({
        "items": args.size, "epochs": args.epochs, "model": model,
        "seconds": round(time.time() - started, 1), "making_seconds": round(made, 1),
        "training_seconds": round(trained, 1),
        "mae": {k: round(float(v), 4) for k, v in zip(TARGETS, model_mae)},
        "baseline_mae": {k: round(float(v), 4) for k, v in zip(TARGETS, base_mae)},
        "lower_by_percent": round(overall, 1),
        "valid_mae": None if valid_mae is None else round(valid_mae, 4),
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
