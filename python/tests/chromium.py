"""Headless Chromium driven over the DevTools protocol on a pipe
(--remote-debugging-pipe: commands go in on the browser's file descriptor 3,
replies and events come out on 4, each message JSON ended by a NUL byte).
A pipe needs no port, so the browser can run in a network namespace of its
own (`unshare -n`) where there is no network at all, not even loopback, or
join the namespace of a local server under test (`netns`), where that server
is all there is. Standard library only."""

import base64
import ctypes
import fcntl
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time


_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """Runs in the child before exec: SIGKILL when the parent dies."""
    if ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL) != 0:
        os._exit(127)


class ChromiumError(Exception):
    pass


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def _network_namespace_works():
    unshare = shutil.which("unshare")
    if not unshare:
        return False
    return subprocess.run([unshare, "-n", "true"], capture_output=True).returncode == 0


class Chromium:
    """One headless browser with one page; use as a context manager."""

    def __init__(self, binary, width=1280, height=800, timeout=60.0, netns=None):
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="qvn-chromium-")
        self.isolated = netns is not None or _network_namespace_works()
        # Outside a namespace, names resolve nowhere and every request goes
        # to a proxy that does not exist; only 127.0.0.1, where a server
        # under test listens, is reached directly.
        cmd = [binary, "--headless", "--no-sandbox", "--disable-gpu",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--no-first-run", "--no-default-browser-check",
               "--mute-audio", "--autoplay-policy=no-user-gesture-required",
               "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
               "--proxy-server=http://0.0.0.0:9", "--proxy-bypass-list=127.0.0.1",
               f"--user-data-dir={self.profile}", "--remote-debugging-pipe"]
        if netns is not None:
            cmd = ["nsenter", f"--net={netns}"] + cmd
        elif self.isolated:
            cmd = ["unshare", "-n"] + cmd
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # The browser's ends become its descriptors 3 and 4; copies above 9
        # first, so that dup2 never overwrites the other end.
        high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
        high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
        os.close(to_browser_r)
        os.close(from_browser_w)
        shell = f'exec "$@" 3<&{high_r} 4>&{high_w} {high_r}<&- {high_w}>&-'
        self.stderr = tempfile.TemporaryFile()
        # The browser dies with this process (PR_SET_PDEATHSIG survives the
        # exec chain bash -> unshare/nsenter -> chromium), and leads a process
        # group of its own, which close() kills whole, helpers included: no
        # headless browser outlives a killed or finished test.
        self.proc = subprocess.Popen(["bash", "-c", shell, "bash"] + cmd, pass_fds=(high_r, high_w),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr, start_new_session=True,
                                     preexec_fn=_die_with_parent)
        os.close(high_r)
        os.close(high_w)
        self._next_id = 0
        self._replies = {}
        self._cond = threading.Condition()
        self.events = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.send("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable")
        self.call("Network.enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def _read(self):
        buf = b""
        while True:
            try:
                chunk = os.read(self._from_browser, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                with self._cond:
                    self._replies[None] = "closed"
                    self._cond.notify_all()
                return
            buf += chunk
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                msg = json.loads(raw)
                if "id" in msg:
                    with self._cond:
                        self._replies[msg["id"]] = msg
                        self._cond.notify_all()
                else:
                    self.events.put(msg)

    def send(self, method, params=None, session=None):
        """A command's result; ChromiumError for an error reply or no reply."""
        self._next_id += 1
        ident = self._next_id
        msg = {"id": ident, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self._to_browser, json.dumps(msg).encode() + b"\0")
        deadline = time.monotonic() + self.timeout
        with self._cond:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                if None in self._replies or left <= 0:
                    raise ChromiumError(f"{method}: no reply ({self.log()[-2000:]})")
                self._cond.wait(left)
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise ChromiumError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def call(self, method, params=None):
        return self.send(method, params, self.session)

    def evaluate(self, expression):
        """The value of a JavaScript expression (a promise is awaited)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                 "returnByValue": True})
        if "exceptionDetails" in result:
            raise ChromiumError(f"script failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def navigate(self, url):
        self.call("Page.navigate", {"url": url})
        self.evaluate("new Promise(r => document.readyState === 'complete' ? r() :"
                      " addEventListener('load', () => r()))")

    def key(self, key, code, key_code, text=None):
        """A key pressed and released, as a user's keyboard sends it."""
        down = {"type": "keyDown" if text else "rawKeyDown", "key": key, "code": code,
                "windowsVirtualKeyCode": key_code}
        if text:
            down["text"] = text
        self.call("Input.dispatchKeyEvent", down)
        self.call("Input.dispatchKeyEvent", {"type": "keyUp", "key": key, "code": code,
                                             "windowsVirtualKeyCode": key_code})

    def screenshot(self, clip=None):
        params = {"format": "png"}
        if clip:
            params["clip"] = dict(clip, scale=1)
        return base64.b64decode(self.call("Page.captureScreenshot", params)["data"])

    def requested_urls(self):
        urls = []
        while True:
            try:
                event = self.events.get_nowait()
            except queue.Empty:
                return urls
            if event.get("method") == "Network.requestWillBeSent":
                urls.append(event["params"]["request"]["url"])

    def log(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def close(self):
        try:
            self.send("Browser.close")
        except (ChromiumError, OSError):
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)  # whatever of the group is left
        except ProcessLookupError:
            pass
        self.proc.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)
        self.stderr.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
