# The sound's side of time, played from a script on the virtual clock: after
# a seek the sound (and the clock that follows it) goes on from the target,
# with or without sound after it; looped passes sound alike and keep the
# sound on the pictures' time.
import array

import pytest

import _videoplayer as vp
import orvan
import sonivo
from test_videoplayer_playback import Script
from vpsupport import TICK_NS, engine, read_wav, reference_frames, reference_pcm  # noqa: F401

pytestmark = pytest.mark.usefixtures("engine")
State = vp.State
MS = 1_000_000
CHANNEL = 47


class Recording:
    """The sound a sink plays from now on: the virtual waveOut device's or a
    mixer channel's, as 16-bit samples."""

    def __init__(self, kind, path):
        self.kind, self.path = kind, path
        if kind == "waveout":
            orvan.set_audio_device("virtual")

    def sink(self):
        if self.kind == "waveout":
            return vp.WaveOutAudioSink()
        return vp.SonivoSink(sonivo.GetDirectSoundPtr(), sonivo.GetStreamPositionPtr(), CHANNEL)

    def start(self):
        if self.kind == "waveout":
            orvan.record_audio(str(self.path))
        else:
            sonivo.record_channel(CHANNEL, str(self.path))

    def stop(self):
        """(rate, channels, samples as an array of int16)."""
        if self.kind == "waveout":
            orvan.record_audio(None)
        else:
            sonivo.record_channel(CHANNEL, None)
        if self.path.stat().st_size <= 44:
            return 0, 0, array.array("h")  # nothing played: no format either
        rate, channels, data = read_wav(self.path)
        return rate, channels, array.array("h", data)


def first_picture_at(fixture, target):
    timestamps = [ts for ts, _ in reference_frames(fixture)]
    return next(i for i, ts in enumerate(timestamps) if ts >= target), len(timestamps)


def seek_from(s, start, target):
    assert s.tick_until(lambda: s.player.media_time >= start and s.watcher.shown)
    orvan.host_step(lambda: s.player.seek(target))
    return len(s.watcher.shown)


# A seek into the stretch after the last sound: the clock goes on from the
# target without sound, every picture from the target on shows in order,
# and nothing from before the seek is heard once playback goes on (the
# mixer's channel is emptied when the sink starts again; what it plays
# while the player buffers belongs to pausing the mixer).
@pytest.mark.parametrize("fixture", ["silent_tail.webm", "silent_tail_opus.webm"])
@pytest.mark.parametrize("kind", ["waveout", "mixer"])
def test_a_seek_into_the_silent_tail_plays_the_pictures_on_to_the_end(tmp_path, fixture, kind):
    recording = Recording(kind, tmp_path / "after.wav")
    s = Script(fixture, recording.sink())
    target = 1_500 * MS
    before = seek_from(s, 300 * MS, target)
    if kind == "waveout":
        recording.start()  # the device is paused from the seek on
    assert s.tick_until(lambda: s.player.state == State.PLAYING)
    if kind == "mixer":
        recording.start()
    assert s.player.media_time >= target
    assert s.play_to_end()
    _, _, samples = recording.stop()
    first, count = first_picture_at(fixture, target)
    assert s.watcher.shown[before:] == list(range(first, count))
    assert s.player.media_time >= 1_950 * MS
    assert not any(samples), "sound from before the seek"


# A seek whose target lies inside a laced block (mkvmerge laces up to 8
# Vorbis packets, about 190 ms, into one block): the pictures from the
# target on all show, and the sound heard from the seek on is the file's
# from the target on (within the 2 ms by which mkvmerge's timestamps miss
# the sound's place); also just after a cluster start, inside a block that
# began in the cluster before.
@pytest.mark.parametrize("target", [700 * MS, 1_010 * MS, 1_234 * MS, 1_580 * MS])
def test_a_seek_into_a_laced_block_lands_at_the_target(tmp_path, target):
    fixture = "laced_xiph.webm"
    rate, channels, whole = reference_pcm(fixture)
    recording = Recording("waveout", tmp_path / "after.wav")
    s = Script(fixture, recording.sink())
    before = seek_from(s, 300 * MS, target)
    recording.start()
    assert s.play_to_end()
    got_rate, got_channels, samples = recording.stop()
    assert (got_rate, got_channels) == (rate, channels)
    first, count = first_picture_at(fixture, target)
    assert s.watcher.shown[before:] == list(range(first, count))
    # The whole decode begins with its first sample that plays: the file's
    # second packet, 128 samples (2.9 ms) in. The millisecond timestamps
    # may place the first sound a few samples after the run's start, with
    # silence before it.
    lead = 0
    while lead < 0.002 * rate and not any(samples[lead * channels:(lead + 1) * channels]):
        lead += 1
    body = samples[lead * channels:]
    at = whole.find(body[:1000].tobytes())
    assert at >= 0 and at % (2 * channels) == 0, "the sound after the seek is not the file's"
    landing = (at // (2 * channels) - lead + 128) / rate
    assert abs(landing - target / 1e9) <= 0.002
    assert whole[at:] == body.tobytes()


def passes_of(samples, channels, length):
    n = len(samples) // (channels * length)
    return [samples[k * channels * length:(k + 1) * channels * length] for k in range(n)]


# Fifty passes of a looped file with noise as its sound: every pass's
# samples equal the first's at the pass's own place (so no seam carries
# junk, no pass is longer or shorter, and the sound stays on the pictures'
# time), and the clock follows the sound heard to within a tick.
@pytest.mark.parametrize("fixture, duration, first_sound", [
    ("noise_loop_vorbis.webm", 2_003 * MS, 128),  # Vorbis: the first packet gives no sound
    ("noise_loop_opus.webm", 2_008 * MS, 0),      # Opus: the pre-skip
])
@pytest.mark.parametrize("kind", ["waveout", "mixer"])
def test_looped_passes_sound_alike_and_stay_on_the_pictures_time(tmp_path, fixture, duration, first_sound, kind):
    recording = Recording(kind, tmp_path / "loop.wav")
    recording.start()
    s = Script(fixture, recording.sink(), looped=True)
    passes = 50
    assert s.tick_until(lambda: s.player.media_time >= passes * duration + 300 * MS)
    clock = s.player.media_time
    rate, channels, samples = recording.stop()
    assert rate == 48000 and channels == 2
    length = duration * rate // 1_000_000_000
    got = passes_of(samples, channels, length)
    assert len(got) >= passes
    # The first pass is the file's sound (no junk before it), then silence
    # up to the next pass's first sound.
    sound = array.array("h", reference_pcm(fixture)[2])[:channels * length]
    assert got[0][:len(sound)] == sound and not any(got[0][len(sound):])
    for k, p in enumerate(got[1:], 1):
        assert p == got[0], f"pass {k} differs from the first"
    # Sound heard so far, laid on the media time, against the clock.
    heard = (first_sound + len(samples) // channels) * 1e9 / rate
    assert abs(clock - heard) <= TICK_NS
    assert s.watcher.unmatched == 0
