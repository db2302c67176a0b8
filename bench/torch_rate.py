#!/usr/bin/python3
"""Items per second of qvn.torch.IterableDataset through a PyTorch DataLoader
next to qvn-dataset making the same items into a folder (a report, never a
pass/fail check). Prints one JSON line per run and the load average:

    /usr/bin/python3 bench/torch_rate.py [--items 800] [--workers 8] [--batch 16] [--rounds 2]

The recipe is bench/recipes/one_shots_4s.json cut to one-second items
(0.8 s note, 0.2 s tail, 48 kHz). Runs alternate (program, loader, program,
loader, ...) so that a change in the machine's load hits both alike.
"items_per_second" counts the whole run, start-up included (the program's
start, the loader's worker processes); "steady_items_per_second" leaves out
the time to the first item (program) or first batch (loader).
"cpu_ms_per_item" is the processor time spent per item, every process and
thread of the run counted (the loader's main process included, also shown
alone): on a shared machine it moves far less with the load than the rates.
"""

import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))

import torch.utils.data  # noqa: E402

import qvn.torch  # noqa: E402


def recipe(items):
    one_shots = json.loads((ROOT / "bench" / "recipes" / "one_shots_4s.json").read_text())
    one_shots["size"] = items
    one_shots["note"].update(seconds=0.8, tail=0.2)
    return one_shots


def load():
    return os.getloadavg()[0]


def cpu_seconds(who):
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def program_run(set_recipe, workers, program):
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "recipe.json"
        path.write_text(json.dumps(set_recipe))
        out = pathlib.Path(folder) / "set"
        cpu = cpu_seconds(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        proc = subprocess.Popen([program, str(path), str(out), "--workers", str(workers),
                                 "--progress"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The progress line's first update marks the first finished item.
        first = None
        while proc.stderr.read(1):
            if first is None:
                first = time.perf_counter() - start
        if proc.wait() != 0:
            raise SystemExit(f"{program} failed with status {proc.returncode}")
        return time.perf_counter() - start, first, cpu_seconds(resource.RUSAGE_CHILDREN) - cpu


def loader_run(set_recipe, workers, batch):
    data = qvn.torch.IterableDataset(set_recipe)
    cpu = cpu_seconds(resource.RUSAGE_SELF), cpu_seconds(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    loader = torch.utils.data.DataLoader(data, batch_size=batch, num_workers=workers)
    first, count = None, 0
    for audio, norm, active in loader:
        if first is None:
            first = (time.perf_counter() - start, len(audio))
        count += len(audio)
    assert count == set_recipe["size"]
    wall = time.perf_counter() - start
    del loader  # its worker processes are joined, so their time counts as the children's
    return (wall, first, cpu_seconds(resource.RUSAGE_SELF) - cpu[0],
            cpu_seconds(resource.RUSAGE_CHILDREN) - cpu[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--items", type=int, default=800)
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--batch", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--program", default=str(ROOT / "build" / "qvn-dataset"))
    args = parser.parse_args()
    set_recipe = recipe(args.items)
    common = {"items": args.items, "workers": args.workers, "cores": os.cpu_count()}
    for round_ in range(args.rounds):
        before = load()
        wall, first, cpu = program_run(set_recipe, args.workers, args.program)
        print(json.dumps({
            "bench": "torch_rate", "run": "qvn-dataset", "round": round_, **common,
            "seconds": round(wall, 2), "items_per_second": round(args.items / wall, 1),
            "steady_items_per_second": round((args.items - 1) / (wall - first), 1),
            "cpu_ms_per_item": round(1000 * cpu / args.items, 2),
            "load_before": before, "load_after": load()}), flush=True)
        before = load()
        wall, (first, first_items), main_cpu, workers_cpu = loader_run(set_recipe, args.workers,
                                                                       args.batch)
        print(json.dumps({
            "bench": "torch_rate", "run": "DataLoader", "round": round_, **common,
            "batch": args.batch, "seconds": round(wall, 2),
            "items_per_second": round(args.items / wall, 1),
            "steady_items_per_second": round((args.items - first_items) / (wall - first), 1),
            "first_batch_seconds": round(first, 2),
            "cpu_ms_per_item": round(1000 * (main_cpu + workers_cpu) / args.items, 2),
            "main_cpu_ms_per_item": round(1000 * main_cpu / args.items, 2),
            "load_before": before, "load_after": load()}), flush=True)


if __name__ == "__main__":
    main()
