"""The one way the Python module writes a file: whole or not at all.

The new contents go to a temporary in the target's folder, created
exclusively (no existing file or planted link is ever opened) under a short,
unpredictable name, so a target name of any valid length works. The
temporary is written, flushed, synced and closed with every error checked,
then renamed over the target. On any failure the temporary is removed, the
earlier file stays as it was and OSError names the target with the system's
reason (a full disk, a file-size limit, a missing folder).
"""

from __future__ import annotations

import os
import tempfile
from typing import BinaryIO, Callable


def replace(path: str | os.PathLike, write: Callable[[BinaryIO], object]) -> None:
    """Calls `write(f)` with `f` a binary file object on the temporary, then
    puts the temporary in place of `path`, with the mode a new file gets
    (0666 less the umask)."""
    target = os.fspath(path)
    try:
        fd, temp = tempfile.mkstemp(prefix=".qvn-tmp-", dir=os.path.dirname(target) or ".")
    except OSError as e:
        raise _naming(e, target) from e
    try:
        with os.fdopen(fd, "wb") as f:
            write(f)
            f.flush()
            os.fchmod(f.fileno(), 0o666 & ~_umask())
            os.fsync(f.fileno())
        # Leaving the `with` closed the file; a late error (a quota, a
        # network file system) raised there.
        os.replace(temp, target)
    except BaseException as e:
        try:
            os.unlink(temp)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise _naming(e, target) from e
        raise


def write_bytes(path: str | os.PathLike, data: bytes | memoryview) -> None:
    """`path` holds exactly `data` afterwards, or is left as it was."""
    replace(path, lambda f: f.write(data))


def _naming(error: OSError, target: str) -> OSError:
    """The same error (the same OSError subclass) about the target rather than
    the temporary."""
    if error.errno is None:
        return error
    return OSError(error.errno, error.strerror, target)


def _umask() -> int:
    # Read, not set: setting it to learn it would change it for a moment for
    # every thread of the process.
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    return 0o022
