#!/usr/bin/python3
"""Learn to hear parameters: predict a sound's normalised parameters from
audio features, then render the prediction back to a sound.

    /usr/bin/python3 examples/train_inverse.py [--size N] [--epochs E] [--out DIR]

Makes N items of a data-set recipe in this process (qvn.sample renders them
exactly as qvn-dataset would), describes each by a small set of features
(log energies of 32 frequency bands, their spread over time, and the loudness
envelope), and trains a small network (PyTorch when present, else a ridge
regression in NumPy) to predict the continuous parameters the recipe draws.
It prints, per parameter, the mean absolute error on the test split against
predicting the training mean, and renders the first test item's predicted
patch next to the original (OUT/predicted.wav, OUT/original.wav). The last
line is a JSON summary.
"""

import argparse
import json
import pathlib
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
import qvn  # noqa: E402

RATE = 24000
TARGETS = ["flt_cutoff", "flt_res", "osc1_shape", "amp_atk", "amp_dec", "flt_env", "osc1_level"]


def recipe(size):
    return {
        "seed": 29, "size": size, "rate": RATE,
        "note": {"pitch": 48, "velocity": 100, "seconds": 0.6, "tail": 0.2},
        "base": {"osc1_type": 0, "fenv_dec": 150},
        "sample": {
            "flt_cutoff": {"real": [80, 12000]}, "flt_res": {"stored": [0, 0.9]},
            "osc1_shape": {}, "amp_atk": {"real": [0.5, 250]}, "amp_dec": {"real": [20, 3000]},
            "flt_env": {"real": [-48, 48]}, "osc1_level": {"real": [30, 100]},
        },
        "split": {"valid": 0.1, "test": 0.2},
    }


def features(audio):
    """Log band energies (mean and spread over time) and the loudness envelope."""
    mono = audio.mean(axis=0).astype(np.float64)
    frame, hop = 512, 256
    count = 1 + (len(mono) - frame) // hop
    frames = np.stack([mono[i * hop:i * hop + frame] for i in range(count)]) * np.hanning(frame)
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    edges = np.unique(np.geomspace(2, power.shape[1] - 1, 33).astype(int))
    bands = np.stack([power[:, a:b].sum(axis=1) for a, b in zip(edges[:-1], edges[1:])], axis=1)
    logb = np.log10(bands + 1e-10)
    envelope = np.log10(np.array([np.mean(s ** 2) for s in np.array_split(mono, 24)]) + 1e-10)
    centroid = (power * np.arange(power.shape[1])).sum(axis=1) / (power.sum(axis=1) + 1e-12)
    return np.concatenate([logb.mean(axis=0), logb.std(axis=0), envelope,
                           np.log10(centroid[:: max(1, count // 12)][:12] + 1)])


def make_items(size):
    set_recipe = recipe(size)
    with ThreadPoolExecutor() as pool:
        labels = list(pool.map(lambda i: qvn.sample(set_recipe, i), range(size)))
    audio = qvn.render_many([label["job"] for label in labels])
    x = np.stack([features(a) for a in audio])
    keys = [p["key"] for p in qvn.params()]
    stored = np.array([[label["stored"][k] for k in keys] for label in labels], np.float32)
    return labels, x, qvn.normalise(None, stored)


def fit_predict(x_train, y_train, x_test, epochs):
    """A small MLP with PyTorch, or ridge regression without it."""
    try:
        import torch
    except ImportError:
        torch = None
    if torch is None:
        a = np.hstack([x_train, np.ones((len(x_train), 1))])
        w = np.linalg.solve(a.T @ a + 1.0 * np.eye(a.shape[1]), a.T @ y_train)
        return np.hstack([x_test, np.ones((len(x_test), 1))]) @ w, "ridge regression (NumPy)"
    torch.manual_seed(0)
    model = torch.nn.Sequential(
        torch.nn.Linear(x_train.shape[1], 256), torch.nn.ReLU(),
        torch.nn.Linear(256, 256), torch.nn.ReLU(),
        torch.nn.Linear(256, y_train.shape[1]), torch.nn.Sigmoid())
    opt = torch.optim.Adam(model.parameters(), lr=2e-3, weight_decay=1e-5)
    xt = torch.tensor(x_train, dtype=torch.float32)
    yt = torch.tensor(y_train, dtype=torch.float32)
    for _ in range(epochs):
        for batch in torch.randperm(len(xt)).split(64):
            opt.zero_grad()
            loss = torch.nn.functional.l1_loss(model(xt[batch]), yt[batch])
            loss.backward()
            opt.step()
    with torch.no_grad():
        return model(torch.tensor(x_test, dtype=torch.float32)).numpy(), "MLP 256-256 (PyTorch)"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=4000, help="items to make (default 4000)")
    parser.add_argument("--epochs", type=int, default=150, help="training epochs (default 150)")
    parser.add_argument("--out", default="train_inverse_out", help="folder for the two WAV files")
    args = parser.parse_args(argv)

    started = time.time()
    labels, x, norm = make_items(args.size)
    made = time.time() - started
    split = np.array([label["split"] for label in labels])
    train, test = split != "test", split == "test"
    mean, std = x[train].mean(axis=0), x[train].std(axis=0) + 1e-9
    x = (x - mean) / std
    columns = [qvn.param_id(k) for k in TARGETS]
    y = norm[:, columns]
    predicted, model = fit_predict(x[train], y[train], x[test], args.epochs)
    predicted = np.clip(predicted, 0, 1)

    model_mae = np.abs(predicted - y[test]).mean(axis=0)
    base_mae = np.abs(y[train].mean(axis=0) - y[test]).mean(axis=0)
    print(f"{args.size} items made in {made:.1f} s; {model}; test items: {int(test.sum())}")
    print(f"{'parameter':<12} {'model MAE':>10} {'mean MAE':>10} {'lower by':>9}")
    for key, m, b in zip(TARGETS, model_mae, base_mae):
        print(f"{key:<12} {m:>10.4f} {b:>10.4f} {100 * (1 - m / b):>8.1f}%")
    overall = 100 * (1 - model_mae.mean() / base_mae.mean())
    print(f"{'all':<12} {model_mae.mean():>10.4f} {base_mae.mean():>10.4f} {overall:>8.1f}%")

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
        "items": args.size, "model": model, "seconds": round(time.time() - started, 1),
        "mae": {k: round(float(v), 4) for k, v in zip(TARGETS, model_mae)},
        "baseline_mae": {k: round(float(v), 4) for k, v in zip(TARGETS, base_mae)},
        "lower_by_percent": round(overall, 1),
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
