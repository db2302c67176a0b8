#!/usr/bin/env python3
"""Throughput of qvn.render_many at 1 and 8 worker threads (a report, never a
pass/fail check). Prints one JSON line per worker count:

    /usr/bin/python3 bench/python_render_many.py [--jobs 64] [--seconds 2] [--workers 1,8]

Each job is a chord of four notes of the default patch through a supersaw and
the ladder filter, a different root per job; "realtime" is seconds of audio
rendered per second of wall time.
"""

import argparse
import json
import os
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))

import qvn  # noqa: E402


def make_jobs(count, seconds):
    beats = seconds * 2  # at 120 bpm
    return [
        {
            "rate": 48000, "bpm": 120, "beats": beats,
            "values": {"osc1_type": 1, "osc1_unison": 5, "flt_type": 2, "flt_res": 40},
            "notes": [{"start": 0, "duration": beats * 0.75, "pitch": 36 + i % 24 + step}
                      for step in (0, 7, 12, 16)],
        }
        for i in range(count)
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=2.0, help="audio seconds per job")
    parser.add_argument("--workers", default="1,8", help="comma-separated worker counts")
    args = parser.parse_args()
    jobs = make_jobs(args.jobs, args.seconds)
    qvn.render(jobs[0])  # loads the library outside the timing
    audio_seconds = args.jobs * args.seconds
    for workers in (int(w) for w in args.workers.split(",")):
        start = time.perf_counter()
        results = qvn.render_many(jobs, workers=workers)
        wall = time.perf_counter() - start
        assert len(results) == len(jobs)
        print(json.dumps({
            "bench": "python_render_many", "workers": workers, "jobs": args.jobs,
            "audio_seconds": audio_seconds, "wall_seconds": round(wall, 3),
            "jobs_per_second": round(args.jobs / wall, 2),
            "realtime": round(audio_seconds / wall, 1),
            "cores": len(os.sched_getaffinity(0)),
        }), flush=True)


if __name__ == "__main__":
    main()
