#!/usr/bin/env python3
"""How live the studio is (a report, never a pass/fail check):

    /usr/bin/python3 bench/studio_latency.py [--renders 50] [--browser]

1. Control change to audio ready through the HTTP interface: a 2-second,
   4-note phrase of the default patch at 48 kHz, rendered --renders times
   with one parameter changed each time, timed from sending the request to
   holding the samples as a NumPy array. The studio runs as its own process
   (python3 -m qvn.studio --no-browser), as a user runs it. Each job is
   also rendered in this process right after (qvn.render, no HTTP): on a
   busy machine the render's own time moves with the load, and the
   difference is what the studio adds.
2. When the preset library is there: the heaviest preset of each category
   (the longest in-process render), timed whole and for its first half
   second alone (what the page asks for first when renders are slow).
3. With --browser: the time in the page from a drag event on the cutoff
   control to the new sound starting (the page's own record, in headless
   Chromium).

Prints one JSON line per measurement and a summary.
"""

import argparse
import http.client
import json
import os
import pathlib
import select
import signal
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(HERE / "python"))
sys.path.insert(0, str(HERE / "python" / "tests"))

import numpy as np  # noqa: E402

import qvn  # noqa: E402

PHRASE = {"rate": 48000, "bpm": 120, "beats": 4, "values": {},
          "notes": [{"start": i, "duration": 0.75, "pitch": p} for i, p in enumerate((48, 55, 60, 63))]}
# One parameter changed per render, walking through values a drag passes.
CHANGES = [("flt_cutoff", 200.0 * 1.08 ** i) for i in range(25)] + \
          [("flt_res", 2.0 * i) for i in range(25)]


def percentile(xs, q):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(q / 100 * (len(xs) - 1))))]


def summary(name, ms):
    return {"measure": name, "n": len(ms), "p50_ms": round(percentile(ms, 50), 2),
            "p95_ms": round(percentile(ms, 95), 2), "max_ms": round(max(ms), 2)}


def start_studio(folder, netns=False):
    cmd = [sys.executable, "-m", "qvn.studio", str(folder), "--no-browser"]
    if netns:
        cmd = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + cmd
    env = dict(os.environ, PYTHONPATH=str(HERE / "python"))
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    ready, _, _ = select.select([proc.stdout], [], [], 30)
    if not ready:
        proc.kill()
        raise SystemExit("the studio did not start")
    url = proc.stdout.readline().split(": ", 1)[1].strip()
    return proc, url


def stop(proc):
    proc.send_signal(signal.SIGINT)
    proc.communicate(timeout=20)


def timed_render(conn, token, job, head=False):
    body = json.dumps(job).encode()
    t0 = time.perf_counter()
    conn.request("POST", "/api/render?head=1" if head else "/api/render", body,
                 {"X-QVN-Token": token, "Content-Type": "application/json"})
    reply = conn.getresponse()
    data = reply.read()
    if reply.status != 200:
        raise SystemExit(f"render failed: {data[:300]!r}")
    samples = np.frombuffer(data, "<f4", offset=44).reshape(-1, 2).T
    return (time.perf_counter() - t0) * 1000.0, samples.shape[1]


def heaviest_presets():
    listing = getattr(qvn, "presets", None)
    if listing is None:
        return []
    by_category = {}
    for item in listing():
        name = item if isinstance(item, str) else item["name"]
        category = (item.get("category") if isinstance(item, dict) else None) or name.rpartition("/")[0]
        job = qvn.preset(name)
        t0 = time.perf_counter()
        qvn.render(job)
        spent = time.perf_counter() - t0
        if spent > by_category.get(category, (0, None, None))[0]:
            by_category[category] = (spent, name, job)
    return [(category, name, job) for category, (_, name, job) in sorted(by_category.items())]


def browser_drag(folder, moves):
    from chromium import Chromium, find_chromium

    binary = find_chromium()
    if binary is None:
        return None
    proc, url = start_studio(folder, netns=True)
    try:
        with Chromium(binary, width=1440, height=900, netns=f"/proc/{proc.pid}/ns/net") as b:
            b.navigate(url)
            deadline = time.monotonic() + 30
            while not b.evaluate("document.body.dataset.ready === '1' && qvnStudio.renders >= 1"):
                if time.monotonic() > deadline:
                    raise SystemExit("the page did not start")
                time.sleep(0.05)
            box = b.evaluate("(() => { const e = document.querySelector('.ctl[data-key=flt_cutoff]"
                             " .bar'); e.scrollIntoView({block: 'center'}); const r ="
                             " e.getBoundingClientRect(); return [r.x + 2, r.y + r.height / 2,"
                             " r.width]; })()")
            b.evaluate("qvnStudio.dragToSound.length = 0")
            b.call("Input.dispatchMouseEvent", {"type": "mousePressed", "x": box[0], "y": box[1],
                                                "button": "left", "clickCount": 1})
            for i in range(moves):
                # One move a frame at most, as a hand drags; each waits for its sound.
                done = b.evaluate("qvnStudio.dragToSound.length")
                x = box[0] + box[2] * (0.2 + 0.6 * (i % 20) / 20)
                b.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": box[1],
                                                    "button": "left"})
                deadline = time.monotonic() + 5
                while b.evaluate("qvnStudio.dragToSound.length") <= done:
                    if time.monotonic() > deadline:
                        break
                    time.sleep(0.002)
            b.call("Input.dispatchMouseEvent", {"type": "mouseReleased", "x": box[0], "y": box[1],
                                                "button": "left", "clickCount": 1})
            return b.evaluate("qvnStudio.dragToSound")
    finally:
        stop(proc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--renders", type=int, default=50)
    parser.add_argument("--browser", action="store_true",
                        help="also time drag to sound in headless Chromium")
    args = parser.parse_args()
    import tempfile

    folder = pathlib.Path(tempfile.mkdtemp(prefix="qvn-studio-bench-"))
    proc, url = start_studio(folder)
    port = int(url.split(":")[2].split("/")[0])
    token = url.split("token=")[1]
    results = []
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        timed_render(conn, token, PHRASE)  # warm: library loaded, pool threads made
        ms, alone = [], []
        for i in range(args.renders):
            key, value = CHANGES[i % len(CHANGES)]
            job = dict(PHRASE, values={key: round(value, 3)})
            ms.append(timed_render(conn, token, job)[0])
            # The same render in this process right after, so that a busy
            # machine's share of the figure shows apart from the studio's.
            t0 = time.perf_counter()
            qvn.render(job)
            alone.append((time.perf_counter() - t0) * 1000.0)
        results.append(summary("phrase 2 s, 4 notes, 48 kHz, one change per render", ms))
        results.append(summary("the same renders in process, no HTTP (for comparison)", alone))
        for category, name, job in heaviest_presets():
            whole = [timed_render(conn, token, job)[0] for _ in range(5)]
            head = [timed_render(conn, token, job, head=True)[0] for _ in range(5)]
            seconds = qvn._render.job_info(job)["frames"] / qvn._render.job_info(job)["engine_rate"]
            results.append(dict(summary(f"heaviest {category}: {name} ({seconds:.1f} s) whole", whole)))
            results.append(dict(summary(f"heaviest {category}: {name} first 0.5 s", head)))
        conn.close()
    finally:
        stop(proc)
    if args.browser:
        drags = browser_drag(folder, 40)
        if drags:
            results.append(summary("page: drag event to new sound starting (Chromium)", drags))
    for r in results:
        print(json.dumps(r))
    load = os.getloadavg()
    print(f"# load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}; "
          f"{os.cpu_count()} cores", file=sys.stderr)


if __name__ == "__main__":
    main()
