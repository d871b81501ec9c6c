# The file's audio tracks and switching between them while playing, on the
# virtual clock: the sound recorded by either sink changes tone within a
# tick of the switch and keeps its time, the pictures go on as before.
import array
import json
import math

import pytest

import _videoplayer as vp
import orvan
import sonivo
from conftest import FIXTURES
from test_videoplayer_playback import Script
from vpsupport import TICK_NS, engine, read_wav, reference_frames, reference_pcm, tick  # noqa: F401

pytestmark = pytest.mark.usefixtures("engine")
MS = 1_000_000
FIXTURE = "two_languages.webm"  # track 0: 440 Hz, track 1: 660 Hz, both mono 48 kHz
TONES = (440, 660)
CHANNEL = 46


class Recording:
    """A player of `fixture` with a sink of `kind` whose sound is recorded."""

    def __init__(self, kind, tmp_path, fixture=FIXTURE):
        self.kind, self.wav = kind, tmp_path / "played.wav"
        if kind == "waveout":
            orvan.set_audio_device("virtual")
            orvan.record_audio(str(self.wav))
            sink = vp.WaveOutAudioSink()
        else:
            sink = vp.SonivoSink(sonivo.GetDirectSoundPtr(), sonivo.GetStreamPositionPtr(), CHANNEL)
            sonivo.record_channel(CHANNEL, str(self.wav))
        self.script = Script(fixture, sink)

    def finish(self):
        assert self.script.play_to_end()
        if self.kind == "waveout":
            orvan.record_audio(None)
        else:
            sonivo.record_channel(CHANNEL, None)
        rate, channels, data = read_wav(self.wav)
        return rate, array.array("h", data)[::channels]


def splice_point(recorded, first, second, rate):
    """(k, d) when the recording is `first` up to sample k and `second` from
    its sample k + d on to its end (both references decoded without a
    clock; |d| within 1 ms, the files' timestamp step), else None."""
    k = 0
    while k < len(recorded) and k < len(first) and recorded[k] == first[k]:
        k += 1
    step = rate // 1000
    for d in range(-step, step + 1):
        if len(recorded) - k == len(second) - (k + d) and recorded[k:] == second[k + d:]:
            return k, d
    return None


@pytest.mark.parametrize("kind", ["waveout", "mixer"])
def test_a_switch_changes_the_tone_within_a_tick_and_keeps_time_and_pictures(tmp_path, kind):
    r = Recording(kind, tmp_path)
    s = r.script
    assert s.tick_until(lambda: s.player.state == vp.State.PLAYING and s.player.media_time >= 600 * MS)
    assert s.player.audio_stream == 0
    # The clock stands between ticks: the switch is at this media time.
    switched = s.player.media_time
    s.player.audio_stream = 1
    assert s.player.audio_stream == 1
    rate, recorded = r.finish()
    first, second = (array.array("h", reference_pcm(FIXTURE, track)[2]) for track in (0, 1))
    # The first track's sound up to the seam, the second's from there at
    # its own place: nothing lost, nothing played twice, no silence.
    splice = splice_point(recorded, first, second, rate)
    at = switched * rate // 1_000_000_000
    print(f"switched at {at}, splice {splice}, rate {rate}")
    assert splice is not None and at <= splice[0] <= at + TICK_NS * rate // 1_000_000_000
    assert s.watcher.unmatched == 0
    assert s.watcher.shown == list(range(len(reference_frames(FIXTURE))))
