"""The studio (python3 -m qvn.studio): its HTTP interface and safety rules
against a server in this process, its command line, and the page driven in
headless Chromium with the network off.

The browser test needs Debian's chromium; it is skipped without it unless
QVN_STUDIO_BROWSER=require (scripts/check_studio.sh sets it). With
QVN_UPDATE_SCREENSHOT=1 it also rewrites docs/studio-screenshot.png.
"""

import base64
import http.client
import json
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import qvn
from qvn.studio import Server, Studio

sys.path.insert(0, os.path.dirname(__file__))
from chromium import Chromium, find_chromium  # noqa: E402
from conftest import SOURCE_TREE, python_env  # noqa: E402

SCREENSHOT = SOURCE_TREE / "docs" / "studio-screenshot.png"
PHRASE = {"beats": 4, "bpm": 120, "values": {"flt_cutoff": 900, "flt_res": 30},
          "notes": [{"start": 0, "duration": 0.75, "pitch": 48},
                    {"start": 1, "duration": 0.75, "pitch": 55, "vel": 0.5},
                    {"start": 2, "duration": 1.5, "pitch": 60, "slide": 1}],
          "locks": [{"beat": 1.5, "values": {"flt_cutoff": 3000}}]}


class Client:
    """Raw HTTP requests to a studio, with any path, Host and headers."""

    def __init__(self, server, folder):
        self.port = server.studio.port
        self.token = server.studio.token
        self.folder = folder

    def request(self, method, path, body=None, token=True, host=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        sent = {"Host": host or f"127.0.0.1:{self.port}"}
        if token:
            sent["X-QVN-Token"] = self.token if token is True else token
        sent.update(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        conn.putrequest(method, path, skip_host=True)
        for k, v in sent.items():
            conn.putheader(k, v)
        data = body.encode() if isinstance(body, str) else body
        if data is not None:
            conn.putheader("Content-Length", str(len(data)))
        conn.endheaders(data)
        reply = conn.getresponse()
        payload = reply.read()
        conn.close()
        return reply.status, dict(reply.getheaders()), payload

    def json(self, method, path, body=None, **kw):
        status, headers, payload = self.request(method, path, body, **kw)
        return status, json.loads(payload)


def serve(folder, **options):
    studio = Studio(folder, **options)
    server = Server(studio)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


@pytest.fixture
def studio(tmp_path):
    folder = tmp_path / "patches"
    folder.mkdir()
    server = serve(folder, max_seconds=60, max_body=1 << 20)
    yield Client(server, folder)
    server.shutdown()
    server.server_close()
    server.studio.close()


def test_every_api_call_needs_the_token_the_own_host_and_no_foreign_origin(studio):
    port = studio.port
    cases = [
        ({"token": False}, 401),
        ({"token": "x" * 43}, 403),
        ({"host": f"attacker.example:{port}"}, 403),
        ({"host": "127.0.0.1"}, 403),
        ({"host": f"127.0.0.1:{port + 1}"}, 403),
        ({"headers": {"Origin": "http://attacker.example"}}, 403),
        ({"host": f"localhost:{port}"}, 200),
        ({"headers": {"Origin": f"http://127.0.0.1:{port}"}}, 200),
        ({}, 200),
    ]
    for options, expected in cases:
        status, headers, payload = studio.request("GET", "/api/parameters", **options)
        assert status == expected, options
        assert not any(k.lower().startswith("access-control") for k in headers)
        if status != 200:
            assert "error" in json.loads(payload)
    status, _, payload = studio.request("GET", f"/api/parameters?token={studio.token}",
                                        token=False)
    assert status == 200 and len(json.loads(payload)["parameters"]) == len(qvn.params())
    # The page itself: no token needed, but the Host check and the policy hold.
    status, headers, page = studio.request("GET", "/", token=False)
    assert status == 200 and headers["Content-Security-Policy"] == "default-src 'self'"
    assert b"<script src=\"studio.js\"" in page and b"<script>" not in page
    assert studio.request("GET", "/", token=False, host="evil.example")[0] == 403


def test_render_is_byte_for_byte_the_file_qvn_render_writes(studio, tmp_path, qvn_render):
    elsewhere = tmp_path / "elsewhere.wav"
    jobs = [
        dict(PHRASE, out=str(elsewhere)),
        dict(PHRASE, rate=44100.5, bpm=97),
        {"beats": 1, "rate": 22050, "values": {"mode": 1}, "notes": [{"pitch": 36}]},
        {"beats": 0.5, "raw_values": True, "values": {"flt_cutoff": 0.3}, "notes": [{}]},
    ]
    for i, job in enumerate(jobs):
        status, headers, wav = studio.request("POST", "/api/render", job)
        assert status == 200 and headers["Content-Type"] == "audio/wav", wav[:200]
        job_file = tmp_path / f"job{i}.json"
        job_file.write_text(json.dumps(dict(job, out=str(tmp_path / f"expected{i}.wav"))))
        subprocess.run([qvn_render, "render", str(job_file)], check=True, capture_output=True)
        assert wav == (tmp_path / f"expected{i}.wav").read_bytes(), job
        # The first half second on its own: exactly the start of the whole.
        status, headers, head = studio.request("POST", "/api/render?head=1", job)
        assert status == 200
        frames = int(headers["X-QVN-Frames"])
        if headers["X-QVN-Head"] == "1":
            assert len(head) - 44 < frames * 8
            assert head[44:] == wav[44:len(head)]
        else:
            assert head == wav
    assert not elsewhere.exists()


def test_export_gives_the_file_qvn_write_makes_in_each_format(studio, tmp_path):
    pytest.importorskip("soundfile")
    samples = qvn.render(PHRASE)
    for fmt in ("wav-float", "wav-pcm24", "wav-pcm16", "flac24", "flac16"):
        status, headers, data = studio.request("POST", f"/api/export?format={fmt}", PHRASE)
        assert status == 200, data[:200]
        written = qvn.write(tmp_path / f"expected-{fmt}.wav", samples, 48000, format=fmt)
        assert data == pathlib.Path(written["path"]).read_bytes(), fmt
        assert os.path.basename(written["path"]).replace("expected-" + fmt, "patch") in \
            headers["Content-Disposition"]
    status, reply = studio.json("POST", "/api/export?format=mp3", PHRASE)
    assert status == 400 and "wav-float" in reply["error"]


def test_refused_jobs_and_bodies_get_their_error_and_the_server_keeps_serving(tmp_path):
    folder = tmp_path / "patches"
    folder.mkdir()
    # A render cap above the WAV limit lets the engine's own refusal through.
    server = serve(folder, max_seconds=1e6, max_body=1000)
    client = Client(server, folder)
    try:
        cases = [
            ("{not json", 400, "not valid JSON"),
            ("[1, 2]", 400, "one job"),
            ({"beats": 60000, "notes": [{}]}, 400, "job too long"),
            ({"beats": 1, "notes": [{}], "values": {"x": float("nan")}}, 400, "NaN"),
            ({"beats": 1, "comment": "x" * 2000}, 413, "more than the studio's cap"),
        ]
        for body, status, words in cases:
            if isinstance(body, dict) and "values" in body:
                body = json.dumps(body)  # NaN as Python writes it
            got, reply = client.json("POST", "/api/render", body)
            assert got == status and words in reply["error"], (body, reply)
        assert client.json("GET", "/api/nothing")[0] == 404
    finally:
        server.shutdown()
        server.server_close()
        server.studio.close()
    capped = serve(folder, max_seconds=10)
    client = Client(capped, folder)
    try:
        status, reply = client.json("POST", "/api/render", {"beats": 40, "bpm": 60})
        assert status == 413 and "render cap of 10 s" in reply["error"]
        assert client.request("POST", "/api/render", PHRASE)[0] == 200
    finally:
        capped.shutdown()
        capped.server_close()
        capped.studio.close()


def test_patches_are_written_only_as_json_files_inside_the_folder(studio, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (studio.folder / "real").mkdir()
    os.symlink(outside, studio.folder / "link")
    os.symlink(outside / "x.json", studio.folder / "file-link.json")
    before = sorted(p.name for p in tmp_path.rglob("*"))
    bad = ["../x.json", "%2e%2e/x.json", "real/../../x.json", "//tmp/x.json", ".hidden.json",
           "real/.git/x.json", "x.txt", "x", "link/x.json", "file-link.json", "a\\b.json",
           "real//x.json", "%00.json"]
    for name in bad:
        status, reply = studio.json("PUT", f"/api/patches/{name}", {"beats": 1})
        assert 400 <= status < 500 and reply["error"], name
        assert 400 <= studio.json("GET", f"/api/patches/{name}")[0] < 500, name
    assert sorted(p.name for p in tmp_path.rglob("*")) == before
    assert list(outside.iterdir()) == []
    status, reply = studio.json("PUT", "/api/patches/new/deeper/p.json", PHRASE)
    assert status == 200 and (studio.folder / "new" / "deeper" / "p.json").is_file()
    assert studio.json("GET", "/api/patches")[1]["patches"] == ["new/deeper/p.json"]


def test_saving_keeps_other_jobs_and_unknown_keys_and_refuses_a_changed_file(studio):
    batch = {"rate": 44100, "comment": "mine", "jobs": [
        {"out": "a.wav", "beats": 1, "notes": [{}]},
        {"out": "b.wav", "beats": 2, "notes": [{}], "author": "me", "values": {"flt_res": 10}}]}
    path = studio.folder / "batch.json"
    path.write_text(json.dumps(batch))
    status, loaded = studio.json("GET", "/api/patches/batch.json")
    assert status == 200 and loaded["jobs"][1]["rate"] == 44100
    edited = dict(loaded["jobs"][1], values={"flt_res": 60})
    del edited["author"]  # a key the editor did not send is still kept
    status, saved = studio.json("PUT", f"/api/patches/batch.json?index=1&base={loaded['hash']}",
                                edited)
    assert status == 200
    on_disk = json.loads(path.read_text())
    assert on_disk["comment"] == "mine" and on_disk["jobs"][0] == batch["jobs"][0]
    assert on_disk["jobs"][1] == dict(batch["jobs"][1], values={"flt_res": 60})
    # The hash of the version loaded no longer matches: refused, file kept.
    status, reply = studio.json("PUT", f"/api/patches/batch.json?index=1&base={loaded['hash']}",
                                edited)
    assert status == 409 and "changed on disk" in reply["error"]
    path.write_text(path.read_text() + " ")
    status, reply = studio.json("PUT", f"/api/patches/batch.json?index=1&base={saved['hash']}",
                                edited)
    assert status == 409
    assert studio.json("PUT", "/api/patches/batch.json", edited)[0] == 409
    # A saved patch renders as the studio rendered it, through its own writer.
    job = dict(PHRASE, name="caf\u00e9 \u201cquote\u201d \\ \t", out="elsewhere.wav")
    assert studio.json("PUT", "/api/patches/one.json", job)[0] == 200
    saved_job = json.loads((studio.folder / "one.json").read_text())
    assert saved_job["out"] == "one.wav"
    status, _, wav = studio.request("POST", "/api/render", job)
    rendered = qvn.render(saved_job)
    assert np.array_equal(np.frombuffer(wav[44:], "<f4").reshape(-1, 2).T.view("<u4"),
                          rendered.view("<u4"))


def test_active_answers_the_librarys_mask_with_its_reasons(studio):
    cases = [
        ({"values": {"osc1_type": 0}}, {"osc1_fm_ratio", "osc1_fm_index", "osc1_bank"}, set()),
        ({"values": {"osc1_type": 3, "osc1_fm_index": 2}}, set(), {"osc1_fm_ratio"}),
    ]
    for job, off, on in cases:
        status, reply = studio.json("POST", "/api/active", job)
        assert status == 200
        inactive = reply["inactive"]
        assert off <= set(inactive) and not on & set(inactive), inactive
        expected = {p["key"] for p, m in zip(qvn.params(), qvn.active(job)) if not m}
        assert set(inactive) == expected and all(inactive.values())
    assert "FM" in studio.json("POST", "/api/active", cases[0][0])[1]["inactive"]["osc1_fm_ratio"]


def test_mutate_copies_one_section_from_a_donor(studio, tmp_path, monkeypatch):
    # The folder's one patch is the only donor: an empty preset library.
    (tmp_path / "no-presets").mkdir()
    monkeypatch.setenv("QVN_PRESETS_DIR", str(tmp_path / "no-presets"))
    donor = {"beats": 1, "values": {"flt_cutoff": 321, "flt_res": 77, "amp_atk": 444}}
    (studio.folder / "donor.json").write_text(json.dumps(donor))
    request = {"kind": "mutate", "job": PHRASE, "sections": ["filter", "amp_envelope"],
               "locked": ["flt_res"], "seed": 5}
    status, reply = studio.json("POST", "/api/variations", request)
    assert status == 200 and len(reply["variations"]) == 8
    sections = {p["key"]: p["section"] for p in studio.json("GET", "/api/parameters")[1]["parameters"]}
    defaults = {p["key"]: p["def_real"] for p in qvn.params()}
    for v in reply["variations"]:
        section = v["note"].split(" from ")[0]
        assert section in ("filter", "amp_envelope") and v["note"].endswith("donor.json")
        values = v["job"]["values"]
        for key in sections:
            if sections[key] == section and key != "flt_res":
                assert values[key] == donor["values"].get(key, defaults[key]), key
            else:
                assert values.get(key) == PHRASE["values"].get(key), key
        assert v["job"]["notes"] == PHRASE["notes"]
    assert studio.json("POST", "/api/variations", request)[1] == reply  # seeded
    assert studio.json("POST", "/api/variations", dict(request, sections=[]))[0] == 400
    assert studio.json("POST", "/api/variations", dict(request, kind="shuffle"))[0] == 400


JITTER_PATCH = {"beats": 4, "bpm": 120, "rate": 44100,
                "values": {"osc1_type": 3, "osc1_fm_index": 2, "flt_cutoff": 900, "flt_res": 30,
                           "flt_type": 2, "amp_dec": 420, "fenv_dec": 300},
                "notes": [{"start": 0, "duration": 0.75, "pitch": 48},
                          {"start": 1, "duration": 0.75, "pitch": 55.5, "vel": 0.5},
                          {"start": 2, "duration": 1.5, "pitch": 60, "slide": 1,
                           "values": {"flt_cutoff": 2000}}]}


def _raw(job):
    raw = json.loads(json.dumps(job))
    raw["values"] = {k: qvn.to_stored(k, v) for k, v in job["values"].items()}
    for note in raw["notes"]:
        note["values"] = {k: qvn.to_stored(k, v) for k, v in note.get("values", {}).items()}
    return dict(raw, raw_values=True)


@pytest.mark.parametrize("job", [JITTER_PATCH, _raw(JITTER_PATCH)], ids=["real", "raw"])
def test_jitter_moves_only_the_chosen_values_through_the_librarys_sampler(studio, job):
    params = {p["key"]: p for p in studio.json("GET", "/api/parameters")[1]["parameters"]}
    sections, locked, spread = ["oscillator", "filter"], ["flt_res"], 0.1
    request = {"kind": "jitter", "job": job, "sections": sections, "locked": locked,
               "spread": spread, "seed": 7, "name": "fm.json"}
    status, reply = studio.json("POST", "/api/variations", request)
    assert status == 200, reply
    moves = [p["key"] for p in params.values()
             if p["section"] in sections and p["kind"] == "cont" and p["key"] not in locked]
    raw = job.get("raw_values", False)

    def stored(values, key):
        value = values.get(key, params[key]["def"] if raw else params[key]["def_real"])
        return value if raw else qvn.to_stored(key, value)

    moved = set()
    for i, variation in enumerate(reply["variations"]):
        varied = variation["job"]
        # Pinned keys, switches (osc1_type, flt_type) and other sections
        # keep the patch's values exactly; the phrase is untouched.
        assert {k: v for k, v in varied.items() if k != "values"} == \
            {k: v for k, v in job.items() if k != "values"}
        for key in params:
            if key not in moves:
                assert varied["values"].get(key) == job["values"].get(key), key
                continue
            before, after = stored(job["values"], key), stored(varied["values"], key)
            assert abs(qvn.normalise(key, after) - qvn.normalise(key, before)) <= spread + 1e-6
            if after != before:
                moved.add(key)
        # The variation is item i of the recipe the reply gives, as the
        # library's sampler draws it (no second sampler in the studio).
        label = qvn.sample(reply["recipe"], i)
        assert label["preset"] == "fm.json" and sorted(label["sampled"]) == sorted(moves)
        assert all(varied["values"][k] == label["stored" if raw else "values"][k] for k in moves)
        if raw:  # stored values exactly: the very samples of the recipe's item
            assert np.array_equal(qvn.render(label["job"]).view("<u4"),
                                  qvn.render(varied).view("<u4")), i
        # Its own recipe makes a data set around it.
        around = variation["recipe"]
        assert around["presets"][0]["values"] == varied["values"] and around["size"] >= 8
        assert qvn.sample(around, 0)["preset"] == f"fm.json variation {i + 1}"
    assert moved == set(moves)
    assert studio.json("POST", "/api/variations", request)[1] == reply  # seeded
    assert studio.json("POST", "/api/variations", dict(request, seed=8))[1] != reply
    for wrong in ({"spread": 0}, {"spread": 1.5}, {"spread": None}, {"seed": -1},
                  {"sections": ["drum"], "locked": ["choke_ms", "flam_ms", "penv_mid", "body_dec"]}):
        status, reply = studio.json("POST", "/api/variations", dict(request, **wrong))
        assert status == 400 and reply["error"], wrong


def test_command_line_prints_the_url_opens_a_private_file_and_stops_on_ctrl_c(tmp_path):
    folder = tmp_path / "patches"
    folder.mkdir()
    seen = tmp_path / "browser.txt"
    browser = tmp_path / "browser.sh"
    # Stands in for the browser: records its arguments, the file's mode and content.
    browser.write_text(f'#!/bin/sh\n{{ echo "$@"; stat -c %a "${{1#file://}}"; '
                       f'cat "${{1#file://}}"; }} > {seen}\n')
    browser.chmod(0o755)
    proc = subprocess.Popen([sys.executable, "-m", "qvn.studio", str(folder)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=python_env(BROWSER=str(browser)))
    try:
        line = proc.stdout.readline()
        match = re.fullmatch(r"qvn studio: http://127\.0\.0\.1:(\d+)/\?token=([\w-]+)\n", line)
        assert match, line
        assert len(match.group(2)) * 6 >= 128
        deadline = time.monotonic() + 20
        while not (seen.exists() and seen.read_text().count("\n") >= 3):
            assert time.monotonic() < deadline, "the browser was not opened"
            time.sleep(0.05)
        args, mode, page = seen.read_text().split("\n", 2)
        assert match.group(2) not in args and mode == "600"
        assert line.split(": ", 1)[1].strip() in page
        conn = http.client.HTTPConnection("127.0.0.1", int(match.group(1)), timeout=10)
        conn.request("GET", "/api/patches", headers={"X-QVN-Token": match.group(2)})
        assert conn.getresponse().status == 200
        conn.close()
    finally:
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=20)
    assert proc.returncode == 0, err
    assert "stopped" in err and "Traceback" not in err
    assert not os.path.exists(args.split()[0][len("file://"):])


@pytest.mark.parametrize("args, status, words", [
    (["--wrokers", "2"], 2, "unknown option '--wrokers' (did you mean '--workers'?)"),
    (["--port", "70000"], 2, "--port: takes a whole number from 0 to 65535"),
    (["MISSING"], 1, "qvn-studio: cannot use MISSING: No such file or directory"),
])
def test_command_line_mistakes_get_one_line_and_the_conventional_status(tmp_path, args, status,
                                                                         words):
    run = subprocess.run([sys.executable, "-m", "qvn.studio", "--no-browser"] + args,
                         capture_output=True, text=True, env=python_env(), cwd=tmp_path,
                         timeout=30)
    assert run.returncode == status and words in run.stderr and run.stdout == ""
    assert run.stderr.count("\n") == 1


# ---------------------------------------------------------------- the page

class NetnsStudio:
    """`python3 -m qvn.studio` in a network namespace of its own with only
    loopback up (when the machine allows it), for the browser to join."""

    def __init__(self, folder):
        cmd = [sys.executable, "-m", "qvn.studio", str(folder), "--no-browser"]
        self.netns = None
        if shutil.which("unshare") and shutil.which("ip") and \
                subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0:
            cmd = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + cmd
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=python_env())
        ready, _, _ = select.select([self.proc.stdout], [], [], 30)
        assert ready, "the studio did not start"
        line = self.proc.stdout.readline()
        assert line.startswith("qvn studio: "), line + self.proc.stderr.read()
        self.url = line.split(": ", 1)[1].strip()
        if cmd[0] == "unshare":
            self.netns = f"/proc/{self.proc.pid}/ns/net"

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            return self.proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.communicate()


def wait_for(browser, expression, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        value = browser.evaluate(expression)
        if value:
            return value
        if time.monotonic() > deadline:
            state = browser.evaluate("JSON.stringify({status: document.getElementById('status')"
                                     ".textContent, renders: qvnStudio.renders})")
            raise AssertionError(f"timed out waiting for {expression} ({state})")
        time.sleep(0.05)


def click(browser, selector):
    box = browser.evaluate(f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                           " e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                           " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
    for kind in ("mousePressed", "mouseReleased"):
        browser.call("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                  "button": "left", "clickCount": 1})


def type_into(browser, selector, text):
    click(browser, selector)
    browser.evaluate(f"document.querySelector({json.dumps(selector)}).select()")
    browser.call("Input.insertText", {"text": text})
    browser.key("Enter", "Enter", 13, "\r")


def page_samples(browser):
    data = base64.b64decode(browser.evaluate(
        "(() => { const b = new Uint8Array(qvnStudio.lastWav); let s = '';"
        " for (let i = 0; i < b.length; i += 8192) s += String.fromCharCode(...b.subarray(i, i + 8192));"
        " return btoa(s); })()"))
    return np.frombuffer(data[44:], "<f4").reshape(-1, 2).T


# A Web MIDI input the page can attach to; the test plays it by calling the
# handler the page registers on it.
FAKE_MIDI = """
(() => {
  const input = {id: 'test', name: 'test keyboard', onmidimessage: null};
  window.testMidiInput = input;
  const access = {inputs: new Map([['test', input]]), outputs: new Map(), onstatechange: null};
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess',
                        {value: () => Promise.resolve(access), configurable: true});
})();
"""


def check_ab_compare(browser):
    """A and B each bring back the patch stored there, and the page renders it."""
    cutoff = "JSON.parse(qvnStudio.lastJob).values.flt_cutoff"
    click(browser, "#store-a")
    type_into(browser, ".ctl[data-key=flt_cutoff] .val", "567")
    wait_for(browser, f"{cutoff} === 567")
    click(browser, "#store-b")
    for slot, value in (("a", 1234), ("b", 567), ("a", 1234)):
        click(browser, f"#recall-{slot}")
        wait_for(browser, f"{cutoff} === {value} && parseFloat(document.querySelector("
                          f"'.ctl[data-key=flt_cutoff] .val').value) === {value}")


def check_midi_notes(browser):
    """Note-ons on any channel play the patch at their pitch and velocity (1 is
    the softest, not full scale); note-offs, note-ons of velocity 0 and
    controllers play nothing."""
    cases = [([0x90, 60, 100], (60, 100)), ([0x9F, 72, 1], (72, 1)), ([0x90, 67, 127], (67, 127)),
             ([0x90, 64, 0], None), ([0x80, 62, 64], None), ([0xB0, 64, 127], None)]
    assert wait_for(browser, "window.testMidiInput.onmidimessage !== null")
    for message, played in cases:
        before = browser.evaluate("qvnStudio.auditions")
        browser.evaluate(f"testMidiInput.onmidimessage({{data: new Uint8Array({message})}})")
        if played is None:
            assert browser.evaluate("qvnStudio.auditions") == before, message
            continue
        assert browser.evaluate("qvnStudio.auditions") == before + 1, message
        job = json.loads(browser.evaluate("qvnStudio.lastAudition"))
        note, = job["notes"]
        # A job's "vel" up to 1 is a fraction of full scale, rounded to 1..127.
        vel = round(note["vel"] * 127) if note["vel"] <= 1 else round(note["vel"])
        assert (note["pitch"], vel) == played, message
        assert job["values"]["flt_cutoff"] == 1234  # the current patch
    wait_for(browser, "qvnStudio.errors === 0 && !document.querySelector('#status.error')")


def test_studio_page_in_headless_chromium_with_the_network_off(tmp_path):
    binary = find_chromium()
    if binary is None:
        if os.environ.get("QVN_STUDIO_BROWSER") == "require":
            pytest.fail("chromium is not installed (scripts/check_studio.sh installs it)")
        pytest.skip("chromium is not installed")
    folder = tmp_path / "patches"
    folder.mkdir()
    hostile = folder / "<img src=x onerror=alert(1)>.json"
    hostile.write_text(json.dumps({"beats": 1}))
    server = NetnsStudio(folder)
    try:
        with Chromium(binary, width=1440, height=900, netns=server.netns) as browser:
            browser.call("Runtime.enable")
            # Headless Chromium has no MIDI device: the page is offered one fake input.
            browser.call("Page.addScriptToEvaluateOnNewDocument", {"source": FAKE_MIDI})
            browser.navigate(server.url)
            wait_for(browser, "document.body.dataset.ready === '1' && qvnStudio.renders >= 1")
            # The hostile file name is listed as text, not markup.
            assert browser.evaluate("document.querySelectorAll('#patch-list img').length") == 0
            assert "<img" in browser.evaluate("document.getElementById('patch-list').textContent")
            # Gone before the page loads again, so the screenshot lists ordinary patches.
            hostile.unlink()

            # The FM ratio does nothing with the default oscillator: dimmed, with the reason.
            wait_for(browser, "document.querySelector('.ctl[data-key=osc1_fm_ratio]')"
                              ".classList.contains('inactive')")
            assert "FM" in browser.evaluate(
                "document.querySelector('.ctl[data-key=osc1_fm_ratio]').title")
            assert not browser.evaluate(
                "document.querySelector('.ctl[data-key=flt_cutoff]').classList.contains('inactive')")

            # Change the filter cutoff through its control and wait for that render.
            renders = browser.evaluate("qvnStudio.renders")
            type_into(browser, ".ctl[data-key=flt_cutoff] .val", "1234")
            wait_for(browser, f"qvnStudio.renders > {renders} && "
                              "JSON.parse(qvnStudio.lastJob).values.flt_cutoff === 1234")
            # Dragging the resonance moves it along its curve and renders again.
            box = browser.evaluate("(() => { const r = document.querySelector("
                                   "'.ctl[data-key=flt_res] .bar').getBoundingClientRect();"
                                   " return [r.x + 2, r.y + r.height / 2, r.width]; })()")
            for kind, x in (("mousePressed", box[0]), ("mouseMoved", box[0] + box[2] * 0.4),
                            ("mouseReleased", box[0] + box[2] * 0.4)):
                browser.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": box[1],
                                                          "button": "left", "clickCount": 1})
            wait_for(browser, "(v => v > 35 && v < 45)(JSON.parse(qvnStudio.lastJob).values.flt_res)")
            # Undo takes the drag back, redo brings it again.
            click(browser, "#undo")
            wait_for(browser, "JSON.parse(qvnStudio.lastJob).values.flt_res === undefined")
            click(browser, "#redo")
            wait_for(browser, "JSON.parse(qvnStudio.lastJob).values.flt_res > 35")
            # Locks drawn on the lane: the cutoff falls over the second half.
            lane = browser.evaluate("(() => { const r = document.getElementById('locks')"
                                    ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height];"
                                    " })()")
            points = [(0.55, 0.2), (0.7, 0.4), (0.85, 0.6)]
            for i, (fx, fy) in enumerate(points):
                kind = "mousePressed" if i == 0 else "mouseMoved"
                browser.call("Input.dispatchMouseEvent", {
                    "type": kind, "x": lane[0] + fx * lane[2], "y": lane[1] + fy * lane[3],
                    "button": "left", "clickCount": 1})
            browser.call("Input.dispatchMouseEvent", {"type": "mouseReleased", "x": lane[0],
                                                      "y": lane[1], "button": "left",
                                                      "clickCount": 1})
            wait_for(browser, "(l => l.length === 3 && l.every(x => x.values.flt_cutoff > 20)"
                              " && l[0].values.flt_cutoff > l[2].values.flt_cutoff)"
                              "(JSON.parse(qvnStudio.lastJob).locks || [])")

            type_into(browser, "#name", "bright/cutoff-test")
            click(browser, "#save")
            wait_for(browser, "document.getElementById('status').textContent"
                              " === 'saved bright/cutoff-test.json'")
            saved = json.loads((folder / "bright" / "cutoff-test.json").read_text())
            assert saved["values"]["flt_cutoff"] == 1234

            # A fresh page finds the patch in the browser and loads it.
            browser.navigate(server.url)
            wait_for(browser, "document.body.dataset.ready === '1' && qvnStudio.renders >= 1")
            index = browser.evaluate("[...document.querySelectorAll('#patch-list li')]"
                                     ".findIndex(li => li.textContent === 'bright/cutoff-test.json')")
            assert index >= 0
            click(browser, f"#patch-list li:nth-child({index + 1})")
            wait_for(browser, "document.querySelector('.ctl[data-key=flt_cutoff] .val').value"
                              " === '1234' && JSON.parse(qvnStudio.lastJob).values.flt_cutoff === 1234")
            assert np.array_equal(page_samples(browser).view("<u4"), qvn.render(saved).view("<u4"))
            wait_for(browser, "qvnStudio.dragToSound.length > 0")

            check_ab_compare(browser)
            check_midi_notes(browser)

            assert browser.evaluate("qvnStudio.errors") == 0, browser.evaluate("qvnStudio.lastError")
            origin = server.url.split("/?")[0]
            events = []
            while not browser.events.empty():
                events.append(browser.events.get_nowait())
            assert all(e["params"]["request"]["url"].startswith(origin) for e in events
                       if e.get("method") == "Network.requestWillBeSent")
            assert not [e for e in events if e.get("method") == "Runtime.exceptionThrown"]
            # Mutate: eight variations, each drawn and playable.
            click(browser, "#mutate")
            wait_for(browser, "document.querySelectorAll('#var-tiles .tile').length === 8")
            assert browser.evaluate("qvnStudio.errors") == 0, browser.evaluate("qvnStudio.lastError")
            # Jitter: eight more, each with its recipe; Use makes one the patch.
            type_into(browser, "#var-spread", "20")
            click(browser, "#jitter")
            wait_for(browser, "document.querySelectorAll('#var-tiles .tile').length === 8 && "
                              "S.variations.every(v => v.recipe && v.recipe.spread === 0.2)")
            assert browser.evaluate("qvnStudio.errors") == 0, browser.evaluate("qvnStudio.lastError")
            browser.evaluate("document.getElementById('var-tiles').scrollIntoView({block: 'end'})")
            time.sleep(0.5)  # the tiles' pictures
            shot = browser.screenshot()
            click(browser, "#var-tiles .tile:nth-child(3) button:nth-of-type(2)")  # Use
            wait_for(browser, "JSON.stringify(JSON.parse(qvnStudio.lastJob).values) === "
                              "JSON.stringify(S.variations[2].job.values)")
    finally:
        out, err = server.stop()
    assert server.proc.returncode == 0, err
    assert shot[:8] == b"\x89PNG\r\n\x1a\n"
    if os.environ.get("QVN_UPDATE_SCREENSHOT") == "1":
        SCREENSHOT.parent.mkdir(exist_ok=True)
        SCREENSHOT.write_bytes(shot)
