"""The headless browser the page tests start never outlives them: killed
with SIGKILL mid-test, the test process takes its browser (and the
browser's helper processes) with it."""

import os
import signal
import subprocess
import sys
import time
import pathlib

import pytest

from chromium import find_chromium

TESTS = pathlib.Path(__file__).resolve().parent

STARTER = f"""
import sys, time
sys.path.insert(0, {str(TESTS)!r})
from chromium import Chromium, find_chromium
browser = Chromium(find_chromium()).__enter__()
print(browser.proc.pid, flush=True)
time.sleep(120)
"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"  # a zombie has died
    except FileNotFoundError:
        return False


def test_browser_dies_with_its_test():
    binary = find_chromium()
    if binary is None:
        pytest.skip("chromium is not installed (scripts/check_report.sh installs it)")
    test = subprocess.Popen([sys.executable, "-c", STARTER], stdout=subprocess.PIPE, text=True)
    try:
        browser = int(test.stdout.readline())
        group = os.getpgid(browser)
        assert alive(browser)
    finally:
        test.kill()
        test.wait()
    # The browser goes at once, its helpers (zygote, renderers) as soon as
    # they see it gone; if one lingers, stop it here so the check itself
    # leaves nothing behind.
    deadline = time.monotonic() + 20
    while (alive(browser) or group_members(group)) and time.monotonic() < deadline:
        time.sleep(0.1)
    left = group_members(group)
    if left:
        os.killpg(group, signal.SIGKILL)
    assert not alive(browser)
    assert left == []


def group_members(group):
    return [p for p in os.listdir("/proc") if p.isdigit() and alive(p) and _pgid(int(p)) == group]


def _pgid(pid):
    try:
        return os.getpgid(pid)
    except ProcessLookupError:
        return None
