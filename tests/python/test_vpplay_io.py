# vpplay as a command: where it reads from (files, pipes, FIFOs, standard
# input), what it writes (checked before playing, complete at every exit,
# a failed write an error), its terminal line and what it says.
import os
import pty
import re
import resource
import select
import signal
import subprocess
import time
import wave

import pytest

from conftest import FIXTURES
from test_vpplay import VPPLAY, media, read_framemd5, reference_frames

SAMPLE = FIXTURES / "vp8_vorbis.webm"  # 2 s, 60 pictures, Vorbis


def run(*args, stdin=None, input_=None, timeout=120, preexec_fn=None, quiet=True):
    return subprocess.run([str(VPPLAY), *map(str, args), *(["--quiet"] if quiet else [])], capture_output=True,
                          stdin=stdin, input=input_, timeout=timeout, preexec_fn=preexec_fn)


def summary_of(completed):
    return dict(line.split(": ", 1) for line in completed.stdout.decode().splitlines())


def assert_plays_every_picture(completed, framemd5, path=SAMPLE):
    assert completed.returncode == 0, completed.stderr.decode()
    reference = reference_frames(path)
    shown = read_framemd5(framemd5)
    assert [ts for ts, *_ in shown] == sorted(reference)
    assert all(reference[ts] == md5 for ts, _, _, md5 in shown)
    return summary_of(completed)


# ---- inputs ------------------------------------------------------------------------
@pytest.mark.parametrize("how", ["pipe to -", "pipe as /dev/stdin", "fifo, writer late", "file on stdin"])
def test_pipes_fifos_and_standard_input_play_as_a_download(how, tmp_path):
    out = tmp_path / "frames.txt"
    args = ("--clock", "virtual", "--sink", "none", "--framemd5", out)
    if how.startswith("pipe"):
        cat = subprocess.Popen(["cat", str(SAMPLE)], stdout=subprocess.PIPE)
        completed = run("-" if how == "pipe to -" else "/dev/stdin", *args, stdin=cat.stdout)
        cat.stdout.close()  # a vpplay that stopped reading leaves cat to its SIGPIPE
        cat.wait()
        assert summary_of(completed)["input"] == f"read as it came, {SAMPLE.stat().st_size} bytes"
    elif how.startswith("fifo"):
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)
        player = subprocess.Popen([str(VPPLAY), str(fifo), *map(str, args), "--quiet"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        time.sleep(0.3)  # vpplay ticks on, waiting for a writer
        assert player.poll() is None
        with open(fifo, "wb") as writer:
            writer.write(SAMPLE.read_bytes())
        stdout, stderr = player.communicate(timeout=120)
        completed = subprocess.CompletedProcess(player.args, player.returncode, stdout, stderr)
    else:
        with open(SAMPLE, "rb") as f:
            completed = run("-", *args, stdin=f)
        assert "input" not in summary_of(completed)  # a regular file is read at will
    summary = assert_plays_every_picture(completed, out)
    assert summary["pictures in the file"] == "60" and summary["pictures dropped"] == "0"


@pytest.mark.parametrize("path,exit_code,message", [
    ("/nonexistent/x.webm", 2, "cannot open /nonexistent/x.webm: No such file or directory"),
    (str(FIXTURES), 2, f"cannot open {FIXTURES}: Is a directory"),
    ("/dev/zero", 1, "video stream is invalid (could not read metadata)"),
    ("/dev/null", 1, "video stream is invalid (could not read metadata)"),
])
def test_inputs_that_cannot_be_played_say_why(path, exit_code, message):
    completed = run(path, "--clock", "virtual", "--sink", "none", timeout=60)
    assert completed.returncode == exit_code
    assert completed.stderr.decode().strip().splitlines()[-1] == f"vpplay: {message}"


# ---- outputs -----------------------------------------------------------------------
@pytest.mark.parametrize("option,path,message", [
    ("--contact-sheet", "/nonexistent/x.png", "no such folder"),
    ("--contact-sheet", "{tmp}/sheet", "the name says no picture format"),
    ("--contact-sheet", "{tmp}", "Is a directory"),
    ("--framemd5", "/nonexistent/x.txt", "no such folder"),
    ("--framemd5", "/proc/x.txt", "cannot write into /proc"),
    ("--frames-dir", "/dev/null/frames", "not a folder"),
    ("--wav", "/dev/full", "No space left on device"),
])
def test_output_paths_are_checked_before_playing(option, path, message, tmp_path):
    path = path.format(tmp=tmp_path)
    started = time.monotonic()
    completed = run(SAMPLE, "--clock", "real", option, path, timeout=60)
    assert completed.returncode == 2
    err = completed.stderr.decode()
    assert "Traceback" not in err and message in err.strip().splitlines()[-1]
    assert time.monotonic() - started < 1.5  # the 2 s file was not played first
    assert os.listdir(tmp_path) == []


def limit_file_size(size):
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


@pytest.mark.parametrize("sink,option,name", [
    ("none", "--framemd5", "frames.txt"),
    ("waveout", "--wav", "sound.wav"),
    ("sonivo", "--wav", "sound.wav"),
    ("none", "--frames-dir", "frames"),
    ("none", "--contact-sheet", "sheet.png"),
])
def test_a_write_that_fails_is_an_error(sink, option, name, tmp_path):
    # A disk that fills up during the playback: every file stops at 2000 bytes.
    path = tmp_path / name
    completed = run(SAMPLE, "--clock", "virtual", "--sink", sink, option, path, preexec_fn=limit_file_size(2000))
    err = completed.stderr.decode()
    assert completed.returncode == 1, err
    assert "Traceback" not in err
    assert re.fullmatch(rf"vpplay: cannot write {re.escape(str(path))}\S*: File too large", err.strip().splitlines()[-1])
    assert summary_of(completed)["error"].startswith("cannot write")


def wait_for(condition, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline
        time.sleep(0.01)


@pytest.mark.parametrize("number,exit_code", [(signal.SIGTERM, 143), (signal.SIGINT, 130)])
def test_a_signal_ends_the_playback_with_every_output_complete(number, exit_code, tmp_path):
    frames, md5s, wav = tmp_path / "frames", tmp_path / "frames.txt", tmp_path / "sound.wav"
    player = subprocess.Popen([str(VPPLAY), str(SAMPLE), "--loop", "--clock", "virtual", "--wav", str(wav),
                               "--framemd5", str(md5s), "--frames-dir", str(frames), "--quiet"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wait_for(lambda: frames.is_dir() and len(os.listdir(frames)) >= 20)
    player.send_signal(number)
    stdout, stderr = player.communicate(timeout=60)
    assert player.returncode == exit_code, stderr.decode()
    summary = dict(line.split(": ", 1) for line in stdout.decode().splitlines())
    assert summary["stopped by"] == signal.Signals(number).name and summary["error"] == "none"
    presented = int(summary["pictures presented"])
    assert presented >= 20
    assert len(read_framemd5(md5s)) == len(os.listdir(frames)) == presented
    with wave.open(str(wav)) as w:  # a complete header that covers every sample written
        assert (w.getnchannels(), w.getframerate()) == (2, 44100)
        assert 44 + w.getnframes() * 4 == wav.stat().st_size > 44


# ---- the terminal ------------------------------------------------------------------
def test_the_progress_line_fits_the_terminal_and_shows_pause(tmp_path):
    # On a terminal 60 columns wide every redraw of the line stays within
    # 59 columns, so none wraps onto a new line.
    leader, follower = pty.openpty()
    player = subprocess.Popen([str(VPPLAY), str(SAMPLE), "--clock", "real", "--sink", "none", "--pause-at", "0.5:0.5"],
                              stdout=subprocess.DEVNULL, stderr=follower, env=dict(os.environ, COLUMNS="60"))
    os.close(follower)
    seen = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 30)
        assert ready
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the player has gone
            break
        if not chunk:
            break
        seen += chunk
    player.wait(timeout=30)
    os.close(leader)
    redraws = [part.replace(b"\x1b[K", b"").rstrip(b"\r\n") for part in seen.split(b"\r") if part.strip()]
    assert redraws and all(len(r.decode()) <= 59 for r in redraws)
    states = {r.split()[0] for r in redraws}
    assert {b"PLAYING", b"PAUSED"} <= states


# ---- what it says -------------------------------------------------------------------
def test_the_summary_names_the_sound_device_and_warns_about_a_missing_audio_track():
    completed = run(SAMPLE, "--clock", "virtual", "--audio-track", "3")
    assert completed.returncode == 0
    assert ("vpplay: warning: --audio-track 3: the file has 1 audio track (numbered from 0), so the first plays"
            in completed.stderr.decode())
    summary = summary_of(completed)
    assert summary["sound"] == "waveOut on the virtual device (no sound heard)"
    assert any(key.startswith("statistics VideoPlayer/initialBuffering (ms of each") for key in summary)
    help_ = run("--help", quiet=False)
    assert help_.returncode == 0
    assert "counting audio tracks only from 0 (vpinspect numbers all tracks together)" in " ".join(
        help_.stdout.decode().split())


def test_a_playback_without_a_picture_decoded_exits_1():
    path = media("real/androidx-media_invalid-bitstream.webm")
    completed = run(path, "--clock", "virtual", "--sink", "none")
    assert completed.returncode == 1
    assert summary_of(completed)["pictures presented"] == "0"
    assert completed.stderr.decode().strip().splitlines()[-1].startswith("vpplay: ")
