# The volume of both audio sinks: the recorded sound at the volume (the
# virtual device's recording for the waveOut sink, the mixer channel's for
# the mixer sink), a change while playing heard within about a buffer, and
# the values a volume refuses.
import array
import math

import pytest

import _videoplayer as vp
import orvan
from conftest import FIXTURES
from vpsupport import TICK_NS, RecordedSink, engine, reference_pcm, tick, tick_until  # noqa: F401

pytestmark = pytest.mark.usefixtures("engine")
MS = 1_000_000
WAVE_OUT_FIXTURE = "vorbis_audio_only.webm"
MIXER_FIXTURE = "vp9_vorbis.webm"  # 48 kHz stereo: the mixer takes it unchanged
CHANNEL = 45


def wave_out_gain(sample, volume):
    """The device's gain: steps of 1/0x8000, rounded, clipped to 16 bits."""
    word = min(round(volume * 32768), 0xFFFF)
    return max(-32768, min(32767, (sample * word + 0x4000) >> 15))


def mixer_gain(sample, volume):
    """The mixer's float at the volume, recorded back to 16 bits."""
    value = max(-1.0, min(32767 / 32768, sample * volume / 32768))
    return int(math.copysign(math.floor(abs(value * 32768) + 0.5), value))


class Playback:
    """A player with the sink kind's sink, its sound recorded into tmp_path."""

    def __init__(self, kind, tmp_path, volume=None):
        self.recording = RecordedSink(kind, tmp_path / "played.wav", CHANNEL)
        self.sink = self.recording.sink
        fixture = WAVE_OUT_FIXTURE if kind == "waveout" else MIXER_FIXTURE
        if volume is not None:
            self.sink.volume = volume
        self.rate, self.channels, pcm = reference_pcm(fixture)
        self.reference = array.array("h", pcm)
        self.gain = wave_out_gain if kind == "waveout" else mixer_gain
        self.player = vp.VideoPlayer(orvan.FileStream(str(FIXTURES / fixture)), self.sink, 0, False)

    def finish(self):
        assert tick_until(lambda: self.player.state == vp.State.DONE)
        rate, channels, data = self.recording.stop()
        assert (rate, channels) == (self.rate, self.channels)
        return array.array("h", data)


@pytest.mark.parametrize("kind, volume", [
    ("waveout", 0.0), ("waveout", 0.5), ("waveout", 1.0), ("waveout", 1.75), ("waveout", 2.0),
    ("mixer", 0.0), ("mixer", 2.0),
])
def test_the_recorded_sound_is_the_decoded_sound_at_the_volume(tmp_path, kind, volume):
    p = Playback(kind, tmp_path, volume)
    assert p.sink.volume == volume
    recorded = p.finish()
    assert recorded == array.array("h", (p.gain(s, volume) for s in p.reference))
    if volume == 2.0:  # loud enough to clip somewhere, and clipped, not wrapped
        assert max(abs(s) for s in p.reference) > 16384 and max(recorded) == 32767


# How long after the change the sound is at the new volume (in values): the
# waveOut device's gain applies to what it plays next; the mixer sink sees
# the change at the next tick and hands the sound again at the tick after.
LATENCY = {"waveout": 0, "mixer": 2 * TICK_NS * 48000 // 1_000_000_000 * 2}


@pytest.mark.parametrize("kind", ["waveout", "mixer"])
def test_a_volume_change_while_playing_is_heard_within_a_buffer(tmp_path, kind):
    p = Playback(kind, tmp_path)
    assert tick_until(lambda: p.player.state == vp.State.PLAYING and p.player.media_time > 700 * MS)
    # The clock stands between ticks: the change is at this media time.
    change = p.player.media_time * p.rate // 1_000_000_000 * p.channels
    p.sink.volume = 0.25
    assert p.sink.volume == 0.25
    recorded = p.finish()
    assert len(recorded) == len(p.reference)
    # One Vorbis block of slack around the clock's reading.
    slack = 2048 * p.channels
    before, after = change - slack, change + LATENCY[kind] + slack
    assert after < len(recorded)
    assert recorded[:before] == p.reference[:before]
    assert recorded[after:] == array.array("h", (p.gain(s, 0.25) for s in p.reference[after:]))


def make_sink(kind):
    if kind == "waveout":
        return vp.WaveOutAudioSink()
    return vp.SonivoSink(0, 0, 0)


@pytest.mark.parametrize("kind", ["waveout", "mixer"])
@pytest.mark.parametrize("value", [-1, -0.001, 2.0001, 3, math.nan, math.inf, -math.inf, 10 ** 400])
def test_a_volume_outside_0_to_2_or_not_a_number_is_the_engines_value_error(kind, value):
    sink = make_sink(kind)
    sink.volume = 0.5
    with pytest.raises(orvan.OrvanStdValueError, match=r"^volume must be a number from 0 to 2, not ") as caught:
        sink.volume = value
    assert isinstance(caught.value, ValueError)
    assert sink.volume == 0.5


@pytest.mark.parametrize("kind", ["waveout", "mixer"])
def test_the_volume_takes_its_whole_range_and_only_numbers(kind):
    sink = make_sink(kind)
    for value, stored in [(0, 0.0), (2, 2.0), (True, 1.0), (1.25, 1.25), (-0.0, 0.0)]:
        sink.volume = value
        assert sink.volume == stored and type(sink.volume) is float
    with pytest.raises(TypeError):
        sink.volume = "1"
    with pytest.raises(AttributeError):
        del sink.volume
    assert sink.volume == 0.0
