"""Stand-in for the Python module qvn with the calls qvn.dask uses, so the Dask
machinery can be exercised before the real module exists. A job's samples are
deterministic numbers derived from its JSON text. Delete this folder once the
real module is built. QVN_STANDIN_SLEEP=S sleeps S seconds per render."""
import hashlib
import json
import os
import pkgutil
import time

import numpy

# qvn.dask and the other submodules live in the repository's python/qvn.
__path__ = pkgutil.extend_path(__path__, __name__)


def render(job):
    job = json.loads(job) if isinstance(job, str) else dict(job)
    job.pop("out", None)  # where a job is written does not change its sound
    text = json.dumps(job, sort_keys=True)
    time.sleep(float(os.environ.get("QVN_STANDIN_SLEEP", "0")))
    seed = int.from_bytes(hashlib.sha256(text.encode()).digest()[:8], "little")
    return numpy.random.Generator(numpy.random.Philox(seed)).random((2, 4800), numpy.float32)


def render_file(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    jobs = doc["jobs"] if "jobs" in doc else [doc]
    for job in jobs:
        samples = render(json.dumps(job, ensure_ascii=False))
        tmp = job["out"] + ".tmp"
        with open(tmp, "wb") as f:
            f.write(b"RIFF" + samples.T.tobytes())
        os.replace(tmp, job["out"])
    return len(jobs)
