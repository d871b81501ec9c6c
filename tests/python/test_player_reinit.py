# Players and other script threads: calls made from a second thread while
# the main thread ticks on the virtual clock, __init__ again over a stream
# that stopped delivering bytes, and players dropped on a stalled download.
# What could hang runs in a child interpreter with a timeout, so that a
# regression fails the test instead of hanging the suite.
import os
import subprocess
import sys
import textwrap

import pytest

import _videoplayer as vp
import orvan

from conftest import FIXTURES, PYTHON_DIR
from vpsupport import engine, tick, tick_until  # noqa: F401  (engine is a fixture)

CHILD_TIMEOUT_S = 120

PRELUDE = f"""
import sys, threading, time
sys.path.insert(0, {str(PYTHON_DIR)!r})
import orvan, _videoplayer as vp
FIXTURES = {str(FIXTURES)!r} + "/"
orvan.use_virtual_clock()
sys.setswitchinterval(0.0001)  # the lock passes often between the threads

stepping = threading.Event()  # set while the main thread is inside a tick's step

def busy():
    # Python work inside a tick: the interpreter passes its lock to other
    # threads in the middle of it.
    stepping.set()
    total = 0
    for i in range(20_000):
        total += i
    stepping.clear()
    return total

def main_tick():
    orvan.advance_clock(16_000_000)
    orvan.host_step(busy)
    orvan.tick()

def stalled_stream(fraction=0.5):
    data = open(FIXTURES + "vp8_vorbis.webm", "rb").read()
    stream = orvan.ProgressiveStream()
    stream.append(data[:int(len(data) * fraction)])
    return stream
"""


def run_child(body):
    script = PRELUDE + textwrap.dedent(body)
    try:
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              timeout=CHILD_TIMEOUT_S)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the child hung: {e.stdout!r}")
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_calls_from_another_thread_while_the_main_thread_ticks_finish():
    out = run_child("""
        ROUNDS = 50
        for r in range(ROUNDS):
            player = vp.VideoPlayer(orvan.FileStream(FIXTURES + "vp8_vorbis.webm"), vp.WaveOutAudioSink())
            player.on_state_change = lambda p: busy()

            def other():
                # A second __init__ with its own stream and sink, one that
                # keeps the sink, calls through host_step, a player of its
                # own dropped, and the plain members and methods; each
                # begun while the main thread is inside a step.
                calls = [
                    lambda: player.__init__(orvan.FileStream(FIXTURES + "vp9_vorbis.webm"), vp.WaveOutAudioSink()),
                    lambda: player.__init__(orvan.FileStream(FIXTURES + "vp8_vorbis.webm"), player.audio_sink),
                    lambda: orvan.host_step(lambda: player.__init__(stalled_stream(), player.audio_sink)),
                    lambda: orvan.host_step(lambda: player.seek(300_000_000)),
                    lambda: vp.VideoPlayer(stalled_stream(), vp.WaveOutAudioSink()),  # dropped at once
                    player.pause,
                    player.resume,
                    lambda: (player.media_time, player.state, player.duration),
                    lambda: player.__init__(orvan.FileStream(FIXTURES + "vp9_vorbis.webm"), player.audio_sink),
                ]
                for call in calls:
                    stepping.wait()
                    call()

            thread = threading.Thread(target=other)
            thread.start()
            while thread.is_alive():  # the game's frame loop
                main_tick()
                time.sleep(0.0005)
            thread.join()
            del player
        deadline = time.monotonic() + 30
        while orvan.live_instances() and time.monotonic() < deadline:
            main_tick()
        print("rounds", ROUNDS, "left", orvan.live_instances())
    """)
    assert out.split() == ["rounds", "50", "left", "{}"]


def test_init_again_over_a_stalled_stream_returns_at_once():
    # The old controller's reader waits inside the stream for bytes that
    # never come: with another stream, with the same sink, with the same
    # stream.
    out = run_child("""
        for case in ("other", "same sink", "same stream"):
            stream = stalled_stream()
            player = vp.VideoPlayer(stream, vp.WaveOutAudioSink())
            for _ in range(10):
                main_tick()
            if case == "other":
                player.__init__(orvan.FileStream(FIXTURES + "vp8_vorbis.webm"), vp.WaveOutAudioSink())
            elif case == "same sink":
                player.__init__(orvan.FileStream(FIXTURES + "vp8_vorbis.webm"), player.audio_sink)
            else:
                player.__init__(stream, player.audio_sink)
                stream.finish()
            for _ in range(300):
                main_tick()
            print(case, vp.State(player.state).name)
            del player, stream
            for _ in range(10):
                main_tick()
        print("left", orvan.live_instances())
    """)
    assert out.splitlines() == ["other DONE", "same sink DONE", "same stream DONE", "left {}"]


def thread_count():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.parametrize("fraction", [0.0, 0.5])  # nothing yet, and stalled inside a cluster
def test_a_player_dropped_on_a_stalled_download_leaves_nothing(engine, fraction):  # noqa: F811
    threads = thread_count()
    data = (FIXTURES / "vp8_vorbis.webm").read_bytes()
    stream = orvan.ProgressiveStream()  # never finished
    stream.append(data[:int(len(data) * fraction)])
    player = vp.VideoPlayer(stream, vp.WaveOutAudioSink())
    for _ in range(10):
        tick()
    assert thread_count() > threads
    del player, stream
    assert tick_until(lambda: not orvan.live_instances() and orvan.tracked_memory() == engine)
    assert tick_until(lambda: thread_count() == threads)
