"""The studio's HTTP server: the page's files and the /api interface.

Built on the standard library's ThreadingHTTPServer: every request has its
own thread, and renders run on a fixed pool of render threads (each with its
own engine, the GIL released inside the library), so a long render never
holds up the page's other requests.

Safety model (any web page the user visits can send requests to 127.0.0.1):
the server binds 127.0.0.1 only; every /api request carries a 256-bit token
(query ``token=`` or header ``X-QVN-Token``, else 401 or 403); the Host
header must name 127.0.0.1:PORT or localhost:PORT (DNS rebinding); a foreign
Origin is refused; no CORS header is sent; bodies and render lengths are
capped; patches are read and written only as described in `patches`.
"""

import argparse
import concurrent.futures
import difflib
import hmac
import importlib.metadata
import json
import math
import os
import pathlib
import secrets
import shutil
import signal
import sys
import tempfile
import threading
import traceback
import urllib.parse
import webbrowser
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import qvn
from .._render import job_info, job_text, render
from .._wav import float_wav_bytes
from ..audio_file import FORMATS, output_path
from . import catalog, describe, patches, variations

STATIC = pathlib.Path(__file__).resolve().parent / "static"
PAGES = {"/": "index.html", "/index.html": "index.html", "/studio.js": "studio.js",
         "/studio.css": "studio.css"}
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8"}
HEAD_SECONDS = 0.5
VARIATIONS = 8


class RequestError(Exception):
    """A refused request: its HTTP status and a one-line message."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class Superseded(Exception):
    pass


class Studio:
    """What the handlers share: the folder, the token, the render pool."""

    def __init__(self, folder, max_seconds=600.0, max_body=4 << 20, workers=None):
        self.folder = os.path.realpath(folder)
        self.token = secrets.token_urlsafe(32)
        self.max_seconds = max_seconds
        self.max_body = max_body
        workers = workers or max(1, min(8, os.cpu_count() or 1))
        self.pool = concurrent.futures.ThreadPoolExecutor(workers, thread_name_prefix="qvn-render")
        self.description = describe.parameters()
        self._newest = {}
        self._lock = threading.Lock()
        self.port = None

    def close(self):
        self.pool.shutdown(wait=True, cancel_futures=True)

    # Renders -------------------------------------------------------------

    def _claim(self, stream, seq):
        """Records a render request of a page; an older one is dropped."""
        if stream is None:
            return
        with self._lock:
            if seq >= self._newest.get(stream, -1):
                self._newest.pop(stream, None)
                self._newest[stream] = seq
                if len(self._newest) > 64:  # pages long gone
                    del self._newest[next(iter(self._newest))]

    def _stale(self, stream, seq):
        with self._lock:
            return stream is not None and self._newest.get(stream, -1) > seq

    def _checked(self, job):
        """(job without "out", its job_info) for a job within the caps."""
        if not isinstance(job, dict):
            raise RequestError(400, "the body must be one job (a JSON object)")
        job = {k: v for k, v in job.items() if k != "out"}
        try:
            info = job_info(job)
        except qvn.Error as e:
            raise RequestError(400, e.message) from None
        except (ValueError, TypeError) as e:
            raise RequestError(400, str(e)) from None
        seconds = info["frames"] / info["engine_rate"]
        if seconds > self.max_seconds:
            raise RequestError(413, f"the job lasts {seconds:.1f} s, more than the studio's render "
                                    f"cap of {self.max_seconds:g} s (--max-seconds)")
        return job, info, seconds

    def render_wav(self, job, head=False, stream=None, seq=0):
        """(wav bytes, full frames, head?): the float WAV qvn-render writes
        for `job` ("out" ignored); with `head`, only its first half second
        (the same samples as the start of the whole render)."""
        job, info, seconds = self._checked(job)
        cut = head and seconds > HEAD_SECONDS
        if cut:
            job["beats"] = HEAD_SECONDS / _seconds_per_beat(job)
        self._claim(stream, seq)
        text = job_text(job)

        def work():
            if self._stale(stream, seq):
                raise Superseded()
            return render(text)

        try:
            samples = self.pool.submit(work).result()
        except Superseded:
            raise RequestError(409, "superseded by a newer render") from None
        except qvn.Error as e:
            raise RequestError(400, e.message) from None
        try:
            return float_wav_bytes(samples, info["rate"]), info["frames"], cut
        except ValueError as e:  # a rate no WAV header can carry
            raise RequestError(400, str(e)) from None

    def export(self, job, fmt):
        if fmt not in FORMATS:
            raise RequestError(400, f"format must be one of {', '.join(FORMATS)}, not {fmt!r}")
        if fmt == "wav-float":
            return self.render_wav(job)[0], "patch.wav"
        job, info, _ = self._checked(job)
        try:
            samples = self.pool.submit(render, job_text(job)).result()
        except qvn.Error as e:
            raise RequestError(400, e.message) from None
        folder = tempfile.mkdtemp(prefix="qvn-studio-export-")
        try:
            try:
                written = qvn.write(os.path.join(folder, "patch.wav"), samples,
                                    info["rate"], format=fmt)
            except ImportError as e:
                raise RequestError(400, str(e)) from None
            with open(written["path"], "rb") as f:
                return f.read(), os.path.basename(output_path("patch.wav", fmt))
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    # Variations ----------------------------------------------------------

    def _donors(self, exclude):
        donors = [(p["name"], lambda n=p["name"]: catalog.preset(n)) for p in catalog.presets()]
        for name in patches.list_folder(self.folder):
            if name != exclude:
                donors.append((name, lambda n=name: patches.read(self.folder, n)["jobs"][0]))
        return donors

    def variations(self, request):
        job = request.get("job")
        if not isinstance(job, dict):
            raise RequestError(400, "variations need the current patch as \"job\"")
        known = [s["key"] for s in self.description["sections"]]
        sections = [s for s in request.get("sections") or [] if s in known]
        if not sections:
            raise RequestError(400, "choose at least one section to vary")
        locked = set(request.get("locked") or [])
        seed = request.get("seed", 0)
        if isinstance(seed, bool) or not isinstance(seed, int) or not 0 <= seed < 2**53:
            raise RequestError(400, "the seed must be a whole number from 0 to 2^53 - 1")
        kind = request.get("kind", "mutate")
        try:
            if kind == "jitter":
                self._checked(job)
                name = request.get("name") or "current patch"
                return variations.jitter(job, self.description, sections, locked,
                                         request.get("spread"), seed, VARIATIONS, str(name),
                                         lambda f, items: list(self.pool.map(f, items)))
            if kind == "mutate":
                return {"variations": variations.mutate(job, self.description, sections, locked,
                                                        self._donors(request.get("name")),
                                                        VARIATIONS, seed)}
        except (variations.VariationError, qvn.Error, KeyError, patches.PatchError) as e:
            raise RequestError(400, str(e)) from None
        raise RequestError(400, f"kind must be \"jitter\" or \"mutate\", not {kind!r}")


def _seconds_per_beat(job):
    bpm = job.get("bpm", 120)
    if isinstance(bpm, bool) or not isinstance(bpm, (int, float)) or not math.isfinite(bpm):
        bpm = 120
    return 60.0 if bpm <= 1 else 60.0 / bpm


class Handler(BaseHTTPRequestHandler):
    server_version = "qvn-studio"
    sys_version = ""
    protocol_version = "HTTP/1.1"
    # Headers and body go out as two writes; without this the body's last
    # segment could wait for the client to acknowledge the headers.
    disable_nagle_algorithm = True

    @property
    def studio(self):
        return self.server.studio

    def log_message(self, format, *args):
        # The default log would print request lines, tokens included.
        pass

    # Replies -------------------------------------------------------------

    def _send(self, status, body, content_type, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Security-Policy", "default-src 'self'")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Referrer-Policy", "no-referrer")
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status, value):
        self._send(status, json.dumps(value, allow_nan=False).encode(), "application/json")

    def _error(self, status, message):
        self._json(status, {"error": message})

    # Checks ------------------------------------------------------------

    def _check_host(self):
        port = self.studio.port
        if self.headers.get("Host") not in (f"127.0.0.1:{port}", f"localhost:{port}"):
            raise RequestError(403, "this server answers only to 127.0.0.1 and localhost "
                                    "with its own port in the Host header")
        origin = self.headers.get("Origin")
        if origin is not None and origin not in (f"http://127.0.0.1:{port}",
                                                 f"http://localhost:{port}"):
            raise RequestError(403, "requests from other pages are refused")

    def _check_token(self, query):
        given = self.headers.get("X-QVN-Token") or (query.get("token") or [None])[0]
        if not given:
            raise RequestError(401, "the studio's token is missing (query token= or header "
                                    "X-QVN-Token)")
        if not hmac.compare_digest(given.encode(), self.studio.token.encode()):
            raise RequestError(403, "wrong token")

    def _body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            self.close_connection = True
            raise RequestError(411, "send the body with a Content-Length")
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if length < 0:
            self.close_connection = True
            raise RequestError(400, "bad Content-Length")
        if length > self.studio.max_body:
            self.close_connection = True
            raise RequestError(413, f"the body has {length} bytes, more than the studio's cap of "
                                    f"{self.studio.max_body} bytes")
        return self.rfile.read(length)

    def _json_body(self):
        data = self._body()
        try:
            return json.loads(data)
        except (ValueError, RecursionError) as e:
            raise RequestError(400, f"the body is not valid JSON: {e}") from None

    # Routing -------------------------------------------------------------

    def _handle(self):
        try:
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            self._check_host()
            if not url.path.startswith("/api/"):
                return self._page(url.path)
            self._check_token(query)
            return self._api(url.path[len("/api/"):], query)
        except RequestError as e:
            self._error(e.status, str(e))
        except patches.PatchError as e:
            self._error(e.status, str(e))
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        except Exception as e:  # a fault of the studio: said, and the server goes on
            traceback.print_exc()
            self._error(500, f"internal error: {e!r}")

    do_GET = do_POST = do_PUT = do_HEAD = _handle

    def _page(self, path):
        if self.command not in ("GET", "HEAD"):
            raise RequestError(405, f"{self.command} {path}: the page's files are read only")
        name = PAGES.get(path)
        if name is None:
            raise RequestError(404, f"no such file: {path}")
        data = (STATIC / name).read_bytes()
        self._send(200, data, TYPES[pathlib.Path(name).suffix])

    def _api(self, route, query):
        method = self.command
        studio = self.studio
        if route == "parameters" and method == "GET":
            return self._json(200, dict(studio.description, limits={
                "max_seconds": studio.max_seconds, "max_body": studio.max_body}))
        if route == "render" and method == "POST":
            job = self._json_body()
            try:
                seq = int(self.headers.get("X-QVN-Seq", "0"))
            except ValueError:
                seq = 0
            data, frames, cut = studio.render_wav(job, head="head" in query,
                                                  stream=self.headers.get("X-QVN-Stream"), seq=seq)
            return self._send(200, data, "audio/wav", [("X-QVN-Frames", str(frames)),
                                                      ("X-QVN-Head", "1" if cut else "0")])
        if route == "active" and method == "POST":
            job = self._json_body()
            try:
                return self._json(200, {"inactive": describe.inactive(job, studio.description)})
            except (qvn.Error, ValueError, TypeError) as e:
                raise RequestError(400, str(e)) from None
        if route == "export" and method == "POST":
            fmt = (query.get("format") or ["wav-float"])[0]
            data, name = studio.export(self._json_body(), fmt)
            return self._send(200, data, "application/octet-stream",
                              [("Content-Disposition", f'attachment; filename="{name}"')])
        if route == "variations" and method == "POST":
            request = self._json_body()
            if not isinstance(request, dict):
                raise RequestError(400, "the body must be a JSON object")
            return self._json(200, studio.variations(request))
        if route == "patches" and method == "GET":
            return self._json(200, {"patches": patches.list_folder(studio.folder),
                                    "presets": catalog.presets()})
        if route.startswith("patches/"):
            name = urllib.parse.unquote(route[len("patches/"):])
            if method == "GET":
                return self._json(200, patches.read(studio.folder, name))
            if method == "PUT":
                job = self._json_body()
                index = int((query.get("index") or ["0"])[0])
                base = (query.get("base") or [None])[0]
                return self._json(200, patches.write(studio.folder, name, job, index, base))
        if route.startswith("presets/") and method == "GET":
            name = urllib.parse.unquote(route[len("presets/"):])
            try:
                job = catalog.preset(name)
            except (KeyError, ValueError):
                raise RequestError(404, f"no preset {name}") from None
            return self._json(200, {"name": name, "hash": None, "jobs": [job], "preset": True})
        raise RequestError(404, f"no such call: {method} /api/{route}")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, studio, port=0):
        self.studio = studio
        super().__init__(("127.0.0.1", port), Handler)
        studio.port = self.server_address[1]

    def handle_error(self, request, client_address):
        # A page closed or reloaded in the middle of a request is no fault.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)

    def url(self):
        return f"http://127.0.0.1:{self.studio.port}/?token={self.studio.token}"


def open_browser(url, folder):
    """Opens `url` through a private redirect file, so the token never
    appears on a command line (where other users could read it)."""
    path = os.path.join(folder, "open-studio.html")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(f'<!doctype html><meta charset="utf-8"><meta http-equiv="refresh" '
                f'content="0; url={url}"><title>qvn studio</title>\n')
    webbrowser.open(pathlib.Path(path).as_uri())


class _Parser(argparse.ArgumentParser):
    """argparse with the companion programs' conventions: no abbreviations,
    an unknown option named with the nearest valid one, status 2."""

    def error(self, message):
        if "unrecognized arguments" in message:
            given = message.split(": ", 1)[1].split()[0].split("=")[0]
            known = [o for a in self._actions for o in a.option_strings if o.startswith("--")]
            near = difflib.get_close_matches(given, known, 1)
            hint = f" (did you mean '{near[0]}'?)" if near else ""
            message = f"unknown option '{given}'{hint}"
        self.exit(2, f"{self.prog}: {message} ({self.prog} --help lists the options)\n")


def _version():
    release = getattr(qvn, "__version__", None)
    if release is None:
        try:
            release = importlib.metadata.version("qvn")
        except importlib.metadata.PackageNotFoundError:
            release = "(source tree)"
    engine = qvn.version()
    return f"qvn-studio {release} (engine {engine['uid']}, description version {engine['version']})"


def _arguments(argv):
    parser = _Parser(
        prog="qvn-studio", allow_abbrev=False,
        description="A local patch editor in the browser that renders with the engine on "
                    "every change. Prints 'qvn studio: URL' first, then opens the page.")
    parser.add_argument("folder", nargs="?", default=".",
                        help="where patches are listed, loaded and saved (default: here)")
    parser.add_argument("--port", type=int, default=0,
                        help="port on 127.0.0.1 (default 0: a free one)")
    parser.add_argument("--no-browser", action="store_true", help="do not open a browser")
    parser.add_argument("--max-seconds", type=float, default=600.0,
                        help="longest render in seconds of audio (default 600)")
    parser.add_argument("--max-body-mb", type=float, default=4.0,
                        help="largest request body in MB (default 4)")
    parser.add_argument("--workers", type=int, default=None,
                        help="render threads (default: the cores, at most 8)")
    parser.add_argument("--version", action="version", version=_version())
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("--port: takes a whole number from 0 to 65535")
    if not args.max_seconds > 0 or not args.max_body_mb > 0:
        parser.error("--max-seconds and --max-body-mb take a number above 0")
    if args.workers is not None and not 1 <= args.workers <= 256:
        parser.error("--workers: takes a whole number from 1 to 256")
    return args


def main(argv=None):
    args = _arguments(argv)
    if not os.path.isdir(args.folder):
        reason = "Not a directory" if os.path.exists(args.folder) else "No such file or directory"
        print(f"qvn-studio: cannot use {args.folder}: {reason}", file=sys.stderr)
        return 1
    studio = Studio(args.folder, args.max_seconds, int(args.max_body_mb * (1 << 20)),
                    args.workers)
    try:
        server = Server(studio, args.port)
    except OSError as e:
        print(f"qvn-studio: cannot listen on 127.0.0.1:{args.port}: {e.strerror}",
              file=sys.stderr)
        return 1
    print(f"qvn studio: {server.url()}", flush=True)
    private = tempfile.mkdtemp(prefix="qvn-studio-")
    # SIGTERM stops it as Ctrl-C does.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    try:
        if not args.no_browser:
            open_browser(server.url(), private)
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        studio.close()
        shutil.rmtree(private, ignore_errors=True)
    print("qvn studio: stopped", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
