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


# tempo map -> (job bpm, start frames, last note-off in seconds); the drum hit
# on channel 10 is not among the pitched notes.
CASES = [
    ([(0, 500000), (960, 250000)], 120, [0, 48000, 60000], 1.375),
    ([(0, 600000), (960, 300000)], 100, [0, 57600, 72000], 1.65),
    ([], 120, [0, 48000, 72000], 1.75),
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
    assert [n["pitch"] for n in job["notes"]] == [60, 64, 67]
    assert [engine_velocity(n["vel"]) for n in job["notes"]] == [1, 64, 127]

    release = qvn.to_real("amp_rel", qvn.to_stored("amp_rel", RELEASE_MS)) / 1000
    assert _render.job_info(job)["frames"] == math.ceil((last_off + release) * 48000)
    assert onsets(qvn.render(job), quiet=RELEASE_MS * 48) == starts


def test_drums_take_channel_10_in_drum_mode(tmp_path):
    song = tmp_path / "song.mid"
    make_song(song, CASES[0][0])
    job = qvn.job_from_midi(song, values={"amp_rel": RELEASE_MS, "mode": 0}, drums=True,
                            out="kit.wav", rate=44100)
    assert job["values"]["mode"] == 1 and job["out"] == "kit.wav" and job["rate"] == 44100
    assert job["values"]["amp_rel"] == RELEASE_MS  # the patch's values over the kit's
    assert [(n["pitch"], n["start"], n["duration"]) for n in job["notes"]] == [(36, 1.0, 0.25)]


def test_channel_and_track_choose_the_notes(tmp_path):
    song = tmp_path / "song.mid"
    make_song(song, [])
    pitches = {
        (): [60, 64, 67],                    # every channel but 10
        (("channel", 1),): [60, 64, 67],
        (("channel", 10),): [36],            # pitched, as asked
        (("channel", 2),): [],
        (("track", 1),): [60, 64, 67],
        (("track", 2),): [],                 # its only note is on channel 10
        (("track", 2), ("channel", 10)): [36],
        (("track", 1), ("channel", 10)): [],
    }
    for options, want in pitches.items():
        job = qvn.job_from_midi(song, **dict(options))
        assert [n["pitch"] for n in job["notes"]] == want, options
    for bad in ({"channel": 0}, {"channel": 17}, {"track": 3}, {"track": "no such"}):
        with pytest.raises(ValueError):
            qvn.job_from_midi(song, **bad)


def drum_song(path, keys):
    """One hit per key on channel 10, a beat apart, at 120 bpm."""
    mid = mido.MidiFile(type=0, ticks_per_beat=480)
    track = mido.MidiTrack()
    for key in keys:
        track.append(mido.Message("note_on", channel=9, note=key, velocity=100, time=0))
        track.append(mido.Message("note_off", channel=9, note=key, time=480))
    mid.tracks.append(track)
    mid.save(path)


def test_general_midi_drum_map_and_tails(tmp_path):
    song = tmp_path / "kit.mid"
    # kick, snare, closed hat, open hat, low tom, an unmapped key (cowbell), crash
    drum_song(song, [36, 38, 42, 46, 45, 56, 49])
    job = qvn.job_from_midi(song, drums=True)
    voices = [(n["pitch"], n.get("values")) for n in job["notes"]]
    want = [qvn.midi.DRUM_MAP[k] for k in (36, 38, 42, 46, 45, 49)]
    assert voices == [(pitch, values or None) for _, pitch, values in want]
    assert [n["start"] for n in job["notes"]] == [0, 1, 2, 3, 4, 6]
    assert qvn.midi.unmapped_drum_keys(song) == {56: 1}

    # The crash rings on after its note-off: the job lasts until it has
    # decayed, and nothing audible is left after its end.
    audio = qvn.render(job)
    assert job["beats"] > 7
    quiet = 10 ** (-96 / 20)
    assert np.abs(audio[:, -48:]).max() > quiet  # still ringing at the end
    longer = qvn.render(dict(job, beats=job["beats"] + 4))
    assert np.abs(longer[:, audio.shape[1]:]).max() <= quiet


def test_ramp_writes_the_locks_of_a_sweep():
    locks = qvn.ramp("flt_cutoff", 1, 3, 200, 3200, 4)
    assert [lock["beat"] for lock in locks] == [1, 1.5, 2, 2.5, 3]
    cutoffs = [lock["values"]["flt_cutoff"] for lock in locks]
    # Along the cutoff's own curve: equal ratios between steps.
    assert cutoffs[0] == 200 and cutoffs[-1] == 3200
    assert cutoffs == pytest.approx([200, 400, 800, 1600, 3200], rel=1e-3)
    assert [lock["values"]["osc1_shape"] for lock in qvn.ramp("osc1_shape", 0, 1, 0, 1, 2)] == \
        [0, 0.5, 1]
    job = {"beats": 4, "notes": [{"pitch": 48, "duration": 4}], "locks": locks}
    assert np.any(qvn.render(job) != qvn.render(dict(job, locks=[])))
    for bad in (dict(steps=0), dict(end=0)):
        with pytest.raises(ValueError):
            qvn.ramp("flt_cutoff", 1, bad.get("end", 3), 200, 3200, bad.get("steps", 4))
    with pytest.raises(KeyError):
        qvn.ramp("flt_cutof", 0, 1, 200, 3200, 4)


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

    # --render writes the same file itself, --job writes the job printed.
    subprocess.run(command + ["--out", "r.wav", "--render", "--job", "r.json"], check=True,
                   env=python_env(), cwd=tmp_path)
    assert (tmp_path / "r.wav").read_bytes() == (tmp_path / "sóng.wav").read_bytes()
    assert json.loads((tmp_path / "r.json").read_text())["out"] == "r.wav"

    default_out = subprocess.run(command, check=True, capture_output=True, env=python_env(),
                                 cwd=tmp_path).stdout
    assert json.loads(default_out)["out"] == "song.wav"
    failed = subprocess.run([sys.executable, "-m", "qvn.midi", str(tmp_path / "none.mid")],
                            capture_output=True, env=python_env(), cwd=tmp_path)
    assert failed.returncode == 1 and b"none.mid" in failed.stderr and not failed.stdout
