"""MIDI files made here with mido render to the expected notes."""

import json
import math
import subprocess
import sys

import mido
import numpy as np
import pytest

import qvn
from qvn import _render

from conftest import python_env, samples_bits

RELEASE_MS = 5  # short, so that every note has died before the next starts


def make_song(path, tempos):
    """Type 1: tempo map in track 0, a melody on channel 1 (velocities 1, 64
    and 127; the last note ended by a note-on of velocity 0) and one drum hit
    on channel 10 in track 2. Times are in ticks at 480 per beat."""
    mid = mido.MidiFile(type=1, ticks_per_beat=480)

    def track(events):
        t = mido.MidiTrack()
        now = 0
        for tick, msg in events:
            t.append(msg.copy(time=tick - now))
            now = tick
        mid.tracks.append(t)

    track([(tick, mido.MetaMessage("set_tempo", tempo=tempo)) for tick, tempo in tempos])
    track([
        (0, mido.Message("note_on", note=60, velocity=1)),
        (240, mido.Message("note_off", note=60)),
        (960, mido.Message("note_on", note=64, velocity=64)),
        (1200, mido.Message("note_off", note=64, velocity=30)),
        (1440, mido.Message("note_on", note=67, velocity=127)),
        (1680, mido.Message("note_on", note=67, velocity=0)),
    ])
    track([(480, mido.Message("note_on", channel=9, note=36, velocity=100)),
           (600, mido.Message("note_off", channel=9, note=36))])
    mid.save(path)


def engine_velocity(vel):
    # How a job reads "vel": (0, 1] is a fraction of full scale.
    return round(vel * 127) if 0 < vel <= 1 else round(vel)


def onsets(samples, quiet):
    """Frames where sound starts after at least `quiet` silent frames."""
    loud = np.nonzero(np.abs(samples).max(axis=0))[0]
    return [int(f) for i, f in enumerate(loud) if i == 0 or f - loud[i - 1] > quiet]


# tempo map -> (job bpm, start frames, last note-off in seconds)
CASES = [
    ([(0, 500000), (960, 250000)], 120, [0, 24000, 48000, 60000], 1.375),
    ([(0, 600000), (960, 300000)], 100, [0, 28800, 57600, 72000], 1.65),
    ([], 120, [0, 24000, 48000, 72000], 1.75),
]


@pytest.mark.parametrize("tempos,bpm,starts,last_off", CASES)
def test_notes_start_where_the_tempo_map_puts_them(tmp_path, tempos, bpm, starts, last_off):
    song = tmp_path / "song.mid"
    make_song(song, tempos)
    job = qvn.job_from_midi(song, values={"amp_rel": RELEASE_MS})
    assert job["bpm"] == bpm and job["rate"] == 48000 and "out" not in job
    seconds_per_beat = 60 / bpm
    frames = [round(n["start"] * seconds_per_beat * 48000) for n in job["notes"]]
    assert frames == starts
    assert [n["pitch"] for n in job["notes"]] == [60, 36, 64, 67]
    assert [engine_velocity(n["vel"]) for n in job["notes"]] == [1, 100, 64, 127]

    release = qvn.to_real("amp_rel", qvn.to_stored("amp_rel", RELEASE_MS)) / 1000
    assert _render.job_info(job)["frames"] == math.ceil((last_off + release) * 48000)
    assert onsets(qvn.render(job), quiet=RELEASE_MS * 48) == starts


def test_drums_take_channel_10_in_drum_mode(tmp_path):
    song = tmp_path / "song.mid"
    make_song(song, CASES[0][0])
    job = qvn.job_from_midi(song, values={"amp_rel": RELEASE_MS, "mode": 0}, drums=True,
                            out="kit.wav", rate=44100)
    assert job["values"]["mode"] == 1 and job["out"] == "kit.wav" and job["rate"] == 44100
    assert [(n["pitch"], n["start"], n["duration"]) for n in job["notes"]] == [(36, 1.0, 0.25)]


def test_default_release_is_the_parameters_default(tmp_path):
    song = tmp_path / "song.mid"
    make_song(song, [])
    default = qvn.to_real("amp_rel", qvn.params()[qvn.param_id("amp_rel")]["def"]) / 1000
    assert qvn.job_from_midi(song)["beats"] == pytest.approx((1.75 + default) * 2)


def test_command_prints_a_job_that_renders_in_one_pipe(tmp_path, qvn_render):
    song = tmp_path / "song.mid"
    make_song(song, CASES[0][0])
    patch = tmp_path / "patch.json"
    patch.write_text(json.dumps({"out": "ignored.wav", "values": {"amp_rel": RELEASE_MS}}))
    command = [sys.executable, "-m", "qvn.midi", str(song), "--values", str(patch)]

    printed = subprocess.run(command + ["--out", "sóng.wav"], check=True, capture_output=True,
                             env=python_env(), cwd=tmp_path).stdout
    job = json.loads(printed)
    assert job == qvn.job_from_midi(song, values={"amp_rel": RELEASE_MS}, out="sóng.wav")
    subprocess.run([qvn_render, "render", "/dev/stdin"], input=printed, check=True,
                   capture_output=True, cwd=tmp_path)
    written = np.frombuffer((tmp_path / "sóng.wav").read_bytes()[44:], "<f4")
    assert np.array_equal(samples_bits(written.reshape(-1, 2).T.copy()),
                          samples_bits(qvn.render(job)))

    default_out = subprocess.run(command, check=True, capture_output=True, env=python_env(),
                                 cwd=tmp_path).stdout
    assert json.loads(default_out)["out"] == "song.wav"
    failed = subprocess.run([sys.executable, "-m", "qvn.midi", str(tmp_path / "none.mid")],
                            capture_output=True, env=python_env(), cwd=tmp_path)
    assert failed.returncode == 1 and b"none.mid" in failed.stderr and not failed.stdout
