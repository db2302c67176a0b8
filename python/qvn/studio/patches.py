"""Patches: the job files in the studio's folder, read and written safely.

A patch name is a relative path inside the folder, '/'-separated, ending in
".json". Names are refused when they are absolute, hold ".." or any part
starting with a dot, a backslash or a NUL byte; every part of the path that
exists must be a real folder or file, never a symbolic link, so nothing is
read or written outside the folder. Saves replace the whole file atomically
and carry the SHA-256 of the version they started from: a file that changed
on disk since is never overwritten.
"""

import hashlib
import json
import os
import stat

from .. import _atomic, _json

# Keys of a batch file's top level that its jobs inherit.
INHERITED = ("rate", "bpm", "raw_values")
MAX_LISTED = 2000


class PatchError(Exception):
    """A request about a patch that is refused; `status` is the HTTP status."""

    def __init__(self, message, status=400):
        super().__init__(message)
        self.status = status


def check_name(name):
    """The parts of a patch name; PatchError when the name may not be used."""
    if not isinstance(name, str) or not name:
        raise PatchError("a patch name is needed")
    if "\0" in name or "\\" in name:
        raise PatchError(f"patch name {name!r} holds a NUL byte or a backslash")
    if name.startswith("/"):
        raise PatchError(f"patch name {name!r} is absolute; names are relative to the folder")
    parts = name.split("/")
    for part in parts:
        if not part or part.startswith("."):
            raise PatchError(f"patch name {name!r}: no empty part, '..' or name starting with '.'")
    if not parts[-1].endswith(".json") or parts[-1] == ".json":
        raise PatchError(f"patch name {name!r} must end in .json")
    return parts


def _walk(folder, parts, create):
    """The absolute path of `parts` inside `folder`, each existing part checked
    with lstat (no symbolic links); missing folders made when `create`."""
    path = folder
    for i, part in enumerate(parts):
        path = os.path.join(path, part)
        last = i == len(parts) - 1
        try:
            mode = os.lstat(path).st_mode
        except FileNotFoundError:
            if last:
                return path
            if not create:
                raise PatchError(f"no patch {'/'.join(parts)} in the folder", 404) from None
            os.mkdir(path)
            continue
        if stat.S_ISLNK(mode):
            raise PatchError(f"{'/'.join(parts[:i + 1])} is a symbolic link; the studio follows none",
                             403)
        if last and not stat.S_ISREG(mode):
            raise PatchError(f"{'/'.join(parts)} is not a regular file")
        if not last and not stat.S_ISDIR(mode):
            raise PatchError(f"{'/'.join(parts[:i + 1])} is not a folder")
    return path


def digest(data):
    return hashlib.sha256(data).hexdigest()


def list_folder(folder):
    """Names of the *.json files in `folder` and its subfolders (no dot names,
    no symbolic links), sorted, at most MAX_LISTED."""
    names = []
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.islink(os.path.join(root, d)))
        rel = os.path.relpath(root, folder)
        for f in sorted(files):
            full = os.path.join(root, f)
            if f.startswith(".") or not f.endswith(".json") or os.path.islink(full):
                continue
            names.append(f if rel == "." else f"{rel.replace(os.sep, '/')}/{f}")
            if len(names) >= MAX_LISTED:
                return names
    return names


def jobs_of(doc):
    """The jobs a document holds, each with the batch's inherited keys."""
    if isinstance(doc.get("jobs"), list):
        top = {k: doc[k] for k in INHERITED if k in doc}
        return [dict(top, **job) for job in doc["jobs"] if isinstance(job, dict)]
    return [doc]


def read(folder, name):
    """{"name", "hash", "jobs"}: a patch file's jobs and the hash of its bytes."""
    path = _walk(folder, check_name(name), create=False)
    if not os.path.exists(path):
        raise PatchError(f"no patch {name} in the folder", 404)
    with open(path, "rb") as f:
        data = f.read()
    try:
        doc = json.loads(data)
    except ValueError as e:
        raise PatchError(f"{name}: not valid JSON ({e})") from None
    if not isinstance(doc, dict):
        raise PatchError(f"{name}: the top-level value is not an object")
    return {"name": name, "hash": digest(data), "jobs": jobs_of(doc)}


def _merged(old, new, inherited):
    """`new` as it goes into the file: keys of `old` that `new` lacks kept,
    values equal to the batch's inherited ones left to inheritance."""
    job = dict(old)
    job.update(new)
    for key in INHERITED:
        if key in inherited and job.get(key) == inherited[key] and key not in old:
            del job[key]
    return job


def text(doc):
    """A document as indented JSON the engine reads with the same meaning.

    The standard library escapes control characters as \\u00XX, which the
    engine reads differently, so a document holding any of them (other than
    the newline, tab and carriage return both understand) is written by the
    module's own writer on one line instead."""
    pretty = json.dumps(doc, indent=2, ensure_ascii=False, allow_nan=False) + "\n"
    if any(ord(c) < 0x20 and c not in "\n\t\r" for c in pretty) or "\\u" in pretty \
            or "\\b" in pretty or "\\f" in pretty:
        return _json.encode(doc) + b"\n"
    return pretty.encode("utf-8")


def write(folder, name, job, index=0, base_hash=None):
    """Saves `job` as job `index` of patch `name`. `base_hash` is the hash of
    the version the job was loaded from (None for a new file). Returns the
    new {"name", "hash", "jobs"}."""
    if not isinstance(job, dict):
        raise PatchError("the patch must be a JSON object (one job)")
    parts = check_name(name)
    path = _walk(folder, parts, create=True)
    if os.path.exists(path):
        with open(path, "rb") as f:
            data = f.read()
        if base_hash is None:
            raise PatchError(f"{name} exists; load it first to save over it", 409)
        if digest(data) != base_hash:
            raise PatchError(f"{name} changed on disk since it was loaded; not saved "
                             "(load it again, or save under another name)", 409)
        doc = json.loads(data)
    elif base_hash is not None:
        raise PatchError(f"{name} was deleted since it was loaded; not saved", 409)
    else:
        doc = None
    if isinstance(doc, dict) and isinstance(doc.get("jobs"), list):
        jobs = doc["jobs"]
        if not 0 <= index < len(jobs) or not isinstance(jobs[index], dict):
            raise PatchError(f"{name} has no job {index}")
        inherited = {k: doc[k] for k in INHERITED if k in doc}
        jobs[index] = _merged(jobs[index], job, inherited)
    elif isinstance(doc, dict):
        doc = _merged(doc, job, {})
    else:
        # A new file renders beside itself, whatever the job it came from named.
        doc = dict(job, out=parts[-1][:-len(".json")] + ".wav")
    data = text(doc)
    try:
        _atomic.write_bytes(path, data)
    except OSError as e:
        raise PatchError(f"cannot write {name}: {e.strerror}", 500) from None
    return {"name": name, "hash": digest(data), "jobs": jobs_of(doc)}
