# The file's audio tracks and switching between them while playing, on the
# virtual clock: the sound recorded by either sink changes tone within a
# tick of the switch and keeps its time, the pictures go on as before.
import array
import json
import math

import pytest

import _videoplayer as vp
import orvan
from conftest import FIXTURES
from test_videoplayer_playback import Script
from vpsupport import TICK_NS, RecordedSink, engine, reference_frames, reference_pcm, tick  # noqa: F401

pytestmark = pytest.mark.usefixtures("engine")
MS = 1_000_000
FIXTURE = "two_languages.webm"  # track 0: 440 Hz, track 1: 660 Hz, both mono 48 kHz
TONES = (440, 660)
CHANNEL = 46


class Recording:
    """A player of `fixture` with a sink of `kind` whose sound is recorded."""

    def __init__(self, kind, tmp_path, fixture=FIXTURE):
        self.recording = RecordedSink(kind, tmp_path / "played.wav", CHANNEL)
        self.script = Script(fixture, self.recording.sink)

    def finish(self):
        assert self.script.play_to_end()
        rate, channels, data = self.recording.stop()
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


def tone(samples, rate):
    """The frequency of a sine from its upward zero crossings; 0 for silence."""
    ups = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(ups) < 2 or max(abs(s) for s in samples) < 1000:
        return 0
    return rate * (len(ups) - 1) / (ups[-1] - ups[0])


def test_a_switch_to_a_track_of_another_format_reopens_the_sound_at_its_format(tmp_path):
    # two_audio: track 0 stereo 44.1 kHz (440 Hz on the left), track 1 mono
    # 48 kHz at 880 Hz; the mixer records 48 kHz pairs whatever it is given.
    r = Recording("mixer", tmp_path, "two_audio.webm")
    s = r.script
    assert s.tick_until(lambda: s.player.state == vp.State.PLAYING and s.player.media_time >= 400 * MS)
    at = s.player.media_time * 48 // MS
    s.player.audio_stream = 1
    rate, left = r.finish()
    window = rate // 100  # 10 ms
    tones = [round(tone(left[i:i + window], rate)) for i in range(0, len(left) - window, window)]
    seam = next(i for i, f in enumerate(tones) if abs(f - 440) > 5)
    # 440 Hz up to the window of the switch, 880 Hz from the next one on,
    # no silence between.
    assert at // window <= seam <= (at + TICK_NS * rate // 1_000_000_000) // window + 1
    assert all(abs(f - 880) <= 9 for f in tones[seam + 1:])
    assert s.watcher.unmatched == 0 and s.watcher.shown == list(range(len(reference_frames("two_audio.webm"))))


def test_the_audio_tracks_are_listed_as_ffprobe_and_mkvinfo_list_them():
    expected = json.loads((FIXTURES / "ref" / "two_languages.audio.json").read_text())
    s = Script(FIXTURE)  # without a sink too
    assert s.tick_until(lambda: s.player.state >= vp.State.INITIAL_BUFFERING)
    tracks = s.player.get_video_info()["audio_tracks"]
    # LanguageBCP47 where the track has one (both do here), else Language.
    assert tracks == [dict(t, language=lang) for t, lang in zip(expected["ffprobe"], expected["bcp47"])]
    assert [t["language"] for t in tracks] == ["en", "de-CH"]
    assert s.player.audio_stream == 0
    # A file with one audio track lists none (there is nothing to choose).
    one = Script("vp8_vorbis.webm")
    assert one.tick_until(lambda: one.player.state >= vp.State.INITIAL_BUFFERING)
    assert "audio_tracks" not in one.player.get_video_info() and one.player.audio_stream == 0


NO_TRACK = "^audio_stream must be the index of one of the file's audio tracks$"


@pytest.mark.parametrize("value", [2, -1, 10 ** 30, 1.0, "1", True, None])
def test_a_value_outside_the_audio_tracks_is_a_value_error_and_changes_nothing(value):
    s = Script(FIXTURE, vp.WaveOutAudioSink(), audio_stream=1)
    assert s.tick_until(lambda: s.player.state == vp.State.PLAYING)
    assert s.player.audio_stream == 1
    with pytest.raises(orvan.OrvanStdValueError, match=NO_TRACK):
        s.player.audio_stream = value
    assert s.player.audio_stream == 1


def test_without_a_file_there_is_no_audio_stream_and_setting_one_is_a_value_error():
    player = vp.VideoPlayer.__new__(vp.VideoPlayer)
    assert player.audio_stream == -1
    with pytest.raises(orvan.OrvanStdValueError, match="^the player has no file$"):
        player.audio_stream = 0
    video_only = Script("vp8_video_only.webm", vp.WaveOutAudioSink())
    assert video_only.tick_until(lambda: video_only.player.state == vp.State.PLAYING)
    assert video_only.player.audio_stream == -1
    with pytest.raises(orvan.OrvanStdValueError, match=NO_TRACK):
        video_only.player.audio_stream = 0


def test_a_looped_playback_keeps_its_audio_track():
    s = Script(FIXTURE, vp.WaveOutAudioSink(), looped=True)
    assert s.tick_until(lambda: s.player.state == vp.State.PLAYING)
    with pytest.raises(orvan.OrvanStdValueError, match="^a looped playback keeps its audio track$"):
        s.player.audio_stream = 1
    assert s.player.audio_stream == 0
