# Playback speed on the virtual clock: the clock at rate x real time, the
# pictures on that clock, the sound stretched to the rate at its own pitch
# (both sinks), a rate change while playing, and the values rate refuses.
import array
import math

import pytest

import _videoplayer as vp
import orvan
import sonivo
import zelith
from conftest import FIXTURES
from vpsupport import TICK_NS, RecordedSink, TextureWatcher, engine, reference_pcm, tick  # noqa: F401

pytestmark = pytest.mark.usefixtures("engine")
State = vp.State
MS = 1_000_000
FIXTURE = "vp8_vorbis.webm"  # 440 Hz on the left channel for its whole 2 s
LOUD = 2000  # the tone's samples are about 16000


class Playback:
    """A player at `rate` ticked on the virtual clock with a sink of `kind`
    (None, "waveout" or "mixer") whose sound is recorded; per tick while
    playing: (media time, timestamp of the picture in the texture, pairs the
    mixer has played)."""

    def __init__(self, tmp_path, kind, rate=1.0, fixture=FIXTURE):
        self.mixer_start = sonivo.position(0)
        self.recording = RecordedSink(kind, tmp_path / "played.wav") if kind else None
        sink = self.recording.sink if kind else None
        self.watcher = TextureWatcher(fixture)
        self.player = vp.VideoPlayer(orvan.FileStream(str(FIXTURES / fixture)), sink)
        self.player.on_create_textures = self.create_textures
        self.player.rate = rate
        self.ticks = []

    def create_textures(self, player, width, height):
        texture = zelith.ZelTextureRes(width, height)
        player.bgra_texture = texture
        self.watcher.attach(texture)

    def play(self, changes=None, limit=2000):
        """To the end; `changes` maps a media time to a rate set at the first
        tick at or past it."""
        changes = dict(changes or {})
        for _ in range(limit):
            if self.player.state == State.DONE:
                break
            tick()
            self.watcher.look()
            p = self.player
            for at in sorted(changes):
                if p.state == State.PLAYING and p.media_time >= at:
                    p.rate = changes.pop(at)
                    self.ticks.append(("rate", p.rate))
            if p.state == State.PLAYING and self.watcher.shown:
                self.ticks.append((p.media_time, self.watcher.timestamps()[-1],
                                   (sonivo.position(0) - self.mixer_start) // 2))
        return self.player.state == State.DONE

    def sound(self):
        """(sample rate, left channel) of what the sink played."""
        rate, channels, data = self.recording.stop()
        return rate, array.array("h", data)[::channels]

    def clock(self):
        return [t[0] for t in self.ticks if t[0] != "rate"]


def tone_span(samples):
    loud = [i for i, v in enumerate(samples) if abs(v) > LOUD]
    return loud[0], loud[-1]


def frequency(samples, rate):
    """By zero crossings over the middle 80 % of the tone."""
    first, last = tone_span(samples)
    begin, end = first + (last - first) // 10, last - (last - first) // 10
    crossings = sum(1 for i in range(begin + 1, end) if (samples[i - 1] < 0) != (samples[i] < 0))
    return crossings / 2 / ((end - begin - 1) / rate)


def reference_tone(fixture=FIXTURE):
    rate, channels, data = reference_pcm(fixture)
    return rate, array.array("h", data)[::channels]


@pytest.mark.parametrize("kind", [None, "waveout", "mixer"])
@pytest.mark.parametrize("rate", [0.5, 1.5, 2.0])
def test_at_a_rate_the_clock_the_pictures_and_the_sound_follow_it(tmp_path, kind, rate):
    p = Playback(tmp_path, kind, rate)
    assert p.player.rate == rate
    assert p.play()
    span = rate * TICK_NS  # the media time a tick covers
    # The clock runs at rate x real time, every tick.
    clock = p.clock()
    steps = [b - a for a, b in zip(clock, clock[1:]) if b < 1_990 * MS]
    assert all(abs(s - span) <= 4 * MS for s in steps), steps
    # Each tick shows the picture due on that clock: not more than half a
    # tick early, and not a tick late.
    stamps = [ts for ts, _ in p.watcher.reference]
    for now, shown, _ in (t for t in p.ticks if t[0] != "rate"):
        later = [ts for ts in stamps if ts > shown]
        assert shown <= now + span / 2 + MS and (not later or later[0] > now - span), (now, shown)
    assert p.watcher.unmatched == 0 and p.watcher.shown == sorted(p.watcher.shown)
    if rate < 1:
        assert p.watcher.shown == list(range(len(stamps)))
    if kind is None:
        return
    sample_rate, played = p.sound()
    source_rate, source = reference_tone()
    # The sound lasts 1 / rate as long (within a tick), at its own pitch.
    first, last = tone_span(played)
    source_first, source_last = tone_span(source)
    length = (last - first) / sample_rate
    assert abs(length - (source_last - source_first) / source_rate / rate) <= TICK_NS / 1e9
    assert abs(frequency(played, sample_rate) / frequency(source, source_rate) - 1) <= 0.01


# A low tone in each channel of a stereo pair (220 Hz left, 330 Hz right)
# keeps its pitch in both: the stretcher's splices find a matching place in
# both tones at once.
@pytest.mark.parametrize("kind", ["waveout", "mixer"])
@pytest.mark.parametrize("rate", [0.5, 2.0])
def test_a_low_stereo_tone_keeps_its_pitch_in_both_channels(tmp_path, kind, rate):
    fixture = "vp8_alpha.webm"
    p = Playback(tmp_path, kind, rate, fixture)
    assert p.play()
    sample_rate, channels, data = p.recording.stop()
    played = array.array("h", data)
    source_rate, source_channels, source = reference_pcm(fixture)
    source = array.array("h", source)
    for channel in range(2):
        heard = frequency(played[channel::channels], sample_rate)
        made = frequency(source[channel::source_channels], source_rate)
        assert abs(heard / made - 1) <= 0.0025, (channel, heard, made)


# A/V, by the mixer's own count of the pairs it played: when it plays the
# last sample of a tone that ends at 1.2 s, the clock reads that sample's
# media time, within the media time of a tick.
@pytest.mark.parametrize("rate", [0.5, 1.5, 2.0])
def test_at_a_rate_the_clock_reads_the_media_time_of_the_sound_playing(tmp_path, rate):
    fixture = "silent_tail.webm"
    p = Playback(tmp_path, "mixer", rate, fixture)
    assert p.play()
    sample_rate, played = p.sound()
    _, last = tone_span(played)
    rows = [(pairs, now) for now, _, pairs in p.ticks]
    at = next(n0 + (n1 - n0) * (last - p0) / (p1 - p0)
              for (p0, n0), (p1, n1) in zip(rows, rows[1:]) if p0 <= last <= p1 and p1 > p0)
    source_rate, source = reference_tone(fixture)
    _, source_last = tone_span(source)
    assert abs(at - source_last / source_rate * 1e9) <= rate * TICK_NS


@pytest.mark.parametrize("kind", [None, "waveout", "mixer"])
def test_a_rate_change_while_playing_keeps_the_clock_and_the_sound_going(tmp_path, kind):
    p = Playback(tmp_path, kind)
    assert p.play({400 * MS: 0.5, 1200 * MS: 2.0})
    clock = p.clock()
    # The clock never jumps or stands: every tick moves it by a tick at
    # one of the rates, or between them while the change comes through.
    steps = [b - a for a, b in zip(clock, clock[1:]) if b < 1_990 * MS]
    assert all(0.5 * TICK_NS - 4 * MS <= s <= 2.0 * TICK_NS + 4 * MS for s in steps), steps
    # Each rate is taken up: without a sink at the next tick; with the
    # wave-out device from the tick after (the sound handed to it is played
    # again at the new rate), and it holds from there; with the mixer a
    # tick later (the sound past the next tick's pair is handed again at
    # that tick).
    marks = [i for i, t in enumerate(p.ticks) if t[0] == "rate"]
    assert len(marks) == 2
    handed = {None: 0, "waveout": TICK_NS, "mixer": 2 * TICK_NS}[kind]
    for mark, rate in zip(marks, (0.5, 2.0)):
        after = [t[0] for t in p.ticks[mark + 1:] if t[0] != "rate"]
        moved = [b - a for a, b in zip(after, after[1:])]
        taken = next(i for i, s in enumerate(moved) if abs(s - rate * TICK_NS) <= 2 * MS)
        assert taken * TICK_NS <= handed, (taken, moved)
        held = moved[taken:taken + 10]
        assert all(abs(s - rate * TICK_NS) <= 2 * MS for s in held), held
    if kind is None:
        return
    sample_rate, played = p.sound()
    first, last = tone_span(played)
    # No gap: no run of silence longer than a tick inside the tone, and
    # the pitch stays.
    longest = run = 0
    for v in played[first:last]:
        run = run + 1 if abs(v) < 50 else 0
        longest = max(longest, run)
    assert longest < sample_rate * TICK_NS / 1e9 / 4
    source_rate, source = reference_tone()
    assert abs(frequency(played, sample_rate) / frequency(source, source_rate) - 1) <= 0.01


@pytest.mark.parametrize("value", [0.2499, 4.001, 0, -1, math.nan, math.inf, -math.inf, 10 ** 400, "2", None, [2]])
def test_a_rate_outside_a_quarter_to_4_or_not_a_number_is_the_engines_value_error(value):
    player = vp.VideoPlayer.__new__(vp.VideoPlayer)
    player.rate = 1.5
    with pytest.raises(orvan.OrvanStdValueError, match=r"^rate must be a number from 0.25 to 4, not ") as caught:
        player.rate = value
    assert isinstance(caught.value, ValueError)
    assert player.rate == 1.5


def test_the_rate_takes_its_whole_range_and_starts_at_1_with_each_init():
    player = vp.VideoPlayer.__new__(vp.VideoPlayer)
    assert player.rate == 1.0 and type(player.rate) is float
    for value, stored in [(0.25, 0.25), (4, 4.0), (True, 1.0), (1.75, 1.75)]:
        player.rate = value
        assert player.rate == stored and type(player.rate) is float
    with pytest.raises(AttributeError):
        del player.rate
    player.__init__(orvan.FileStream(str(FIXTURES / "vp8_video_only.webm")))
    assert player.rate == 1.0
    player.rate = 3
    player.__init__(orvan.FileStream(str(FIXTURES / "vp8_video_only.webm")))
    assert player.rate == 1.0
