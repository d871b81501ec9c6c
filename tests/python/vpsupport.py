# Helpers of the _videoplayer script tests: engine ticks on the virtual
# clock, reference pictures and sound from vpinspect (the module's own
# decoders, run without a clock), and a watcher that checks every picture
# a player writes into its texture.
import functools
import hashlib
import pathlib
import subprocess
import time
import wave

import pytest

import _videoplayer
import orvan
import sonivo
import zelith

from conftest import FIXTURES, PYTHON_DIR

VPINSPECT = PYTHON_DIR.parent / "bin" / "vpinspect"
TICK_NS = 16_000_000
DEADLINE_S = 20


def tick(step=TICK_NS):
    """One engine tick on the virtual clock; advancing the clock and the tick
    each return once the worker threads have settled."""
    orvan.advance_clock(step)
    orvan.tick()


def tick_until(condition, step=TICK_NS, deadline_s=DEADLINE_S):
    """Ticks until condition() holds; False when that takes longer than a
    generous real-time bound."""
    deadline = time.monotonic() + deadline_s
    while not condition():
        if time.monotonic() > deadline:
            return False
        tick(step)
    return True


def collect(memory_before, step=TICK_NS):
    """Ticks until every engine object has gone and tracked memory is back
    to `memory_before` (a destroyed player's teardown, with its stream and
    sink, is collected on a later tick)."""
    import gc
    gc.collect()
    return tick_until(lambda: not orvan.live_instances() and orvan.tracked_memory() == memory_before, step)


@pytest.fixture
def engine():
    """The virtual clock for the test; afterwards, ticks until everything the
    test made (players, their controllers, streams and sinks) has gone."""
    orvan.use_virtual_clock()
    memory = orvan.tracked_memory()
    yield memory
    orvan.use_virtual_clock()
    assert collect(memory), f"left: {orvan.live_instances()}, {orvan.tracked_memory()}"


@functools.cache
def reference_frames(name):
    """[(timestamp_ns, md5 of the BGRA pixels)] of a fixture's pictures (none
    for a file without video, or as far as a broken file could be read)."""
    out = subprocess.run([str(VPINSPECT), "frames", "--bgra", str(FIXTURES / name)],
                         capture_output=True, text=True).stdout
    return [(int(ts), md5) for ts, _, _, md5 in (line.split() for line in out.splitlines())]


@functools.cache
def reference_pcm(name, track=0, scratch=pathlib.Path("/tmp")):
    """(sample_rate, channels, interleaved 16-bit little-endian bytes) of a
    fixture's audio track, decoded without a clock."""
    target = scratch / f"vpsupport-{name}-{track}-{time.monotonic_ns()}.pcm"
    try:
        out = subprocess.run([str(VPINSPECT), "audio", str(FIXTURES / name), "--track", str(track),
                              "--out", str(target)], capture_output=True, text=True, check=True).stdout
        _, rate, channels = out.splitlines()[0].split()
        return int(rate), int(channels), target.read_bytes()
    finally:
        target.unlink(missing_ok=True)


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        return w.getframerate(), w.getnchannels(), w.readframes(w.getnframes())


class RecordedSink:
    """A sink whose sound is recorded into the WAV file `wav`: for "waveout"
    a WaveOutAudioSink on the virtual device, for any other kind a
    SonivoSink on mixer channel `channel`."""

    def __init__(self, kind, wav, channel=0):
        self.wav, self.channel, self.mixer = wav, channel, kind != "waveout"
        if self.mixer:
            self.sink = _videoplayer.SonivoSink(sonivo.GetDirectSoundPtr(), sonivo.GetStreamPositionPtr(), channel)
            sonivo.record_channel(channel, str(wav))
        else:
            orvan.set_audio_device("virtual")
            orvan.record_audio(str(wav))
            self.sink = _videoplayer.WaveOutAudioSink()

    def stop(self):
        """Ends the recording: (sample rate, channels, bytes) of what played."""
        if self.mixer:
            sonivo.record_channel(self.channel, None)
        else:
            orvan.record_audio(None)
        return read_wav(self.wav)


class TextureWatcher:
    """Looks at a texture after every tick: each new write is matched with
    the fixture's reference pictures. `shown` lists the indices of the
    pictures written, in the order written; `unmatched` counts writes that
    are no picture of the file."""

    def __init__(self, name):
        self.reference = reference_frames(name)
        self.index = {md5: i for i, (_, md5) in enumerate(self.reference)}
        self.texture = None
        self.writes = 0
        self.shown = []
        self.unmatched = 0

    def attach(self, texture):
        self.texture = texture
        self.writes = texture.write_count

    def look(self):
        t = self.texture
        if t is None or t.write_count == self.writes:
            return
        self.writes = t.write_count
        i = self.index.get(hashlib.md5(t.pixels).hexdigest())
        if i is None:
            self.unmatched += 1
        else:
            self.shown.append(i)

    def timestamps(self):
        return [self.reference[i][0] for i in self.shown]


def texture_for(player, width, height):
    """An on_create_textures body: a texture of the asked size, attached."""
    player.bgra_texture = zelith.ZelTextureRes(width, height)
