"""Finds libqvn, loads it through ctypes and declares the C API's signatures.

The library is looked for, in this order:

1. the file named by the environment variable ``QVN_LIBRARY`` (and only that
   file when the variable is set);
2. ``libqvn.so.1`` inside this package, where ``pip install`` places it;
3. ``build/libqvn.so`` of the source tree this package sits in, so that the
   tests run against a fresh CMake build without installing anything.

ctypes releases the GIL during every foreign call, so renders on several
threads run in parallel.
"""

from __future__ import annotations

import ctypes
import os
import pathlib
import threading

ABI_VERSION = 1

# Statuses: QVN_STATUS_TABLE of include/qvn/qvn.h, value for value
# (tests/capi/status_test.cpp checks that these equal the header's).
QVN_OK = 0
QVN_E_INVALID_JSON = 1
QVN_E_JOB_INDEX = 2
QVN_E_NO_OUT = 3
QVN_E_TOO_LONG = 4
QVN_E_BUFFER = 5
QVN_E_NO_MEMORY = 6
QVN_E_WRITE = 7
QVN_E_STOPPED = 8
QVN_E_READ = 9
QVN_E_ARGUMENT = 10
QVN_E_REFUSED = 11
QVN_E_INTERNAL = 12

# Messages name files, so they get room for long paths.
ERR_LEN = 4096

# The most frames a WAV header can describe; a longer job is refused.
MAX_WAV_FRAMES = 536870907

_PACKAGE_DIR = pathlib.Path(__file__).resolve().parent
_SOURCE_BUILD = _PACKAGE_DIR.parent.parent / "build" / "libqvn.so"


class Error(Exception):
    """A job the library refused or failed to render.

    ``message`` is the library's one-line message, ``status`` its QVN_E_*
    code (see include/qvn/qvn.h). The library's failures raise the subclass
    of the status (`error`), each also a subclass of the built-in exception
    that fits it, so ``except ValueError`` and ``except OSError`` work too.
    """

    def __init__(self, message: str, status: int) -> None:
        # Both go into args, so the exception pickles (process pools).
        super().__init__(message, status)
        self.message = message
        self.status = status
        if isinstance(self, OSError):
            # No operating-system error number comes through the library.
            self.errno = None
            self.strerror = message

    def __str__(self) -> str:
        return self.message


class JobError(Error, ValueError):
    """The job or recipe is not valid: not JSON, no usable "out", too long."""


class JobIndexError(Error, IndexError):
    """No job (or data-set item) with that index."""


class ArgumentError(Error, ValueError):
    """An argument the library cannot use (a buffer too small, a NULL)."""


class ReadError(Error, OSError):
    """A job file could not be opened or read."""


class WriteError(Error, OSError):
    """An output file could not be created or written."""


class RefusedError(WriteError):
    """An output path refused: it names an input, or holds a NUL."""


class NoMemoryError(Error, MemoryError):
    """The library ran out of memory."""


class StoppedError(Error):
    """A render was stopped on request."""


class InternalError(Error, RuntimeError):
    """An unexpected failure inside the library."""


_ERRORS = {
    QVN_E_INVALID_JSON: JobError,
    QVN_E_NO_OUT: JobError,
    QVN_E_TOO_LONG: JobError,
    QVN_E_JOB_INDEX: JobIndexError,
    QVN_E_BUFFER: ArgumentError,
    QVN_E_ARGUMENT: ArgumentError,
    QVN_E_READ: ReadError,
    QVN_E_WRITE: WriteError,
    QVN_E_REFUSED: RefusedError,
    QVN_E_NO_MEMORY: NoMemoryError,
    QVN_E_STOPPED: StoppedError,
    QVN_E_INTERNAL: InternalError,
}


def error(message: str, status: int) -> Error:
    """The exception for a status the library returned, with its message."""
    return _ERRORS.get(status, Error)(message, status)


def check(status: int, err: ctypes.Array) -> None:
    """Raises the status's exception with the message in `err` unless it is QVN_OK."""
    if status != QVN_OK:
        raise error(message(err), status)


class JobInfo(ctypes.Structure):
    _fields_ = [
        ("frames", ctypes.c_int32),
        ("rate", ctypes.c_double),
        ("engine_rate", ctypes.c_double),
        ("out", ctypes.c_char_p),
    ]


def located(variable: str, folder: bool,
            candidates: tuple[pathlib.Path, ...]) -> pathlib.Path | None:
    """The file (or, with `folder`, the folder) the environment variable
    `variable` names, OSError when it names none; without the variable the
    first of `candidates` that is one; else None."""
    kind, exists = ("folder", os.path.isdir) if folder else ("file", os.path.isfile)
    env = os.environ.get(variable)
    if env:
        if not exists(env):
            raise OSError(f"{variable} names {env}, which is not a {kind}")
        return pathlib.Path(env)
    return next((c for c in candidates if exists(c)), None)


def library_path() -> pathlib.Path:
    """The libqvn file that will be loaded; OSError when there is none."""
    found = located("QVN_LIBRARY", False, (_PACKAGE_DIR / "libqvn.so.1", _SOURCE_BUILD))
    if found is not None:
        return found
    raise OSError(
        "libqvn not found: set QVN_LIBRARY, install the package with pip, or build "
        f"the source tree ({_SOURCE_BUILD})"
    )


_c = ctypes
_ERR = _c.POINTER(_c.c_char)
_SIGNATURES = {
    "qvn_abi_version": (_c.c_uint32, []),
    "qvn_version": (_c.c_uint32, []),
    "qvn_status_name": (_c.c_char_p, [_c.c_int]),
    "qvn_version_json": (_c.c_char_p, []),
    "qvn_values_json": (_c.c_char_p, []),
    "qvn_param_id": (_c.c_int32, [_c.c_char_p]),
    "qvn_param_to_real": (_c.c_float, [_c.c_int32, _c.c_float]),
    "qvn_param_to_stored": (_c.c_float, [_c.c_int32, _c.c_float]),
    "qvn_doc_parse_text": (
        _c.c_int,
        [_c.c_char_p, _c.c_size_t, _c.POINTER(_c.c_void_p), _ERR, _c.c_size_t],
    ),
    "qvn_doc_load": (_c.c_void_p, [_c.c_char_p, _c.POINTER(_c.c_int), _ERR, _c.c_size_t]),
    "qvn_doc_free": (None, [_c.c_void_p]),
    "qvn_doc_job_count": (_c.c_int32, [_c.c_void_p]),
    "qvn_doc_job_info": (
        _c.c_int,
        [_c.c_void_p, _c.c_int32, _c.POINTER(JobInfo), _ERR, _c.c_size_t],
    ),
    "qvn_renderer_new": (_c.c_void_p, []),
    "qvn_renderer_free": (None, [_c.c_void_p]),
    "qvn_render": (
        _c.c_int,
        [_c.c_void_p, _c.c_void_p, _c.c_int32, _c.c_void_p, _c.c_void_p, _c.c_int32,
         _c.POINTER(_c.c_int32), _ERR, _c.c_size_t],
    ),
    "qvn_render_file": (
        _c.c_int,
        [_c.c_void_p, _c.c_void_p, _c.c_int32, _c.c_char_p, _ERR, _c.c_size_t],
    ),
    "qvn_dataset_item": (
        _c.c_int,
        [_c.c_void_p, _c.c_char_p, _c.c_size_t, _c.c_int64, _c.POINTER(_c.c_void_p), _ERR,
         _c.c_size_t],
    ),
    "qvn_free": (None, [_c.c_void_p]),
    "qvn_parameters_json": (_c.c_char_p, []),
    "qvn_dataset_item_audio": (
        _c.c_int,
        [_c.c_void_p, _c.c_char_p, _c.c_size_t, _c.c_int64, _c.POINTER(_c.c_void_p),
         _c.POINTER(_c.POINTER(_c.c_float)), _c.POINTER(_c.c_int32), _ERR, _c.c_size_t],
    ),
    "qvn_param_to_norm": (_c.c_float, [_c.c_int32, _c.c_float]),
    "qvn_param_from_norm": (_c.c_float, [_c.c_int32, _c.c_float]),
    "qvn_param_map": (_c.c_int, [_c.c_int32, _c.c_int32, _c.c_void_p, _c.c_void_p, _c.c_size_t]),
    "qvn_math_log10": (_c.c_double, [_c.c_double]),
    "qvn_doc_active": (
        _c.c_int,
        [_c.c_void_p, _c.c_int32, _c.POINTER(_c.c_uint8), _ERR, _c.c_size_t],
    ),
    "qvn_presets_dir": (_c.c_char_p, []),
}

_loaded = None
_load_lock = threading.Lock()


def lib() -> ctypes.CDLL:
    """The loaded library, loaded on first use."""
    global _loaded
    if _loaded is None:
        with _load_lock:
            if _loaded is None:
                path = library_path()
                dll = ctypes.CDLL(str(path))
                for name, (restype, argtypes) in _SIGNATURES.items():
                    fn = getattr(dll, name)
                    fn.restype = restype
                    fn.argtypes = argtypes
                abi = dll.qvn_abi_version()
                if abi != ABI_VERSION:
                    raise OSError(f"{path} has ABI version {abi}; this module needs {ABI_VERSION}")
                _loaded = dll
    return _loaded


def err_buffer() -> ctypes.Array:
    return ctypes.create_string_buffer(ERR_LEN)


def message(buf: ctypes.Array) -> str:
    # Messages carry paths byte for byte; decode them as the OS's file names are.
    return os.fsdecode(buf.value)
