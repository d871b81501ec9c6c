# When pictures and sound come, on the virtual clock: the cadence of
# pictures on 60 Hz and 50 Hz ticks, sound that starts after the pictures,
# seeks at the end of a file and past the last data of a cut one, and a
# picture stream that never decodes.
import collections

import pytest

import _videoplayer as vp
import orvan
import sonivo
import zelith
from conftest import FIXTURES, ROOT
from vpsupport import TextureWatcher, engine, reference_frames, tick  # noqa: F401

pytestmark = pytest.mark.usefixtures("engine")
State = vp.State
MS = 1_000_000
MEDIA = ROOT.parent / "shared" / "media"


class Run:
    """A player stepped on ticks of `step` ns; after every tick it records
    the media time and the picture in the texture (by content)."""

    def __init__(self, fixture, sink=None, step=16_666_667, path=None, looped=False):
        self.step = step
        self.watcher = TextureWatcher(fixture if path is None else path)
        self.errors = []
        stream = orvan.FileStream(str(path or FIXTURES / fixture))
        self.player = vp.VideoPlayer(stream, sink, 0, looped)
        self.player.on_error = self.errors.append
        self.player.on_create_textures = self.create_textures
        self.ticks = []  # (media time, index of the picture in the texture) per tick while playing

    def create_textures(self, player, width, height):
        texture = zelith.ZelTextureRes(width, height)
        player.bgra_texture = texture
        self.watcher.attach(texture)

    def tick(self):
        tick(self.step)
        self.watcher.look()
        if self.player.state >= State.PLAYING and self.watcher.shown:
            self.ticks.append((self.player.media_time, self.watcher.shown[-1]))

    def until(self, condition, limit=2000):
        for _ in range(limit):
            if condition():
                return True
            self.tick()
        return False

    def play_to_end(self):
        return self.until(lambda: self.player.state == State.DONE)

    def earliest(self):
        """How early the earliest picture went up, in ns (0 for none)."""
        stamps = [ts for ts, _ in self.watcher.reference]
        first = {}
        for time, index in self.ticks:
            first.setdefault(index, time)
        return max([stamps[i] - t for i, t in first.items()] + [0])


HZ60, HZ50 = 16_666_667, 20_000_000


@pytest.mark.parametrize("fps, step, counts", [
    (60, HZ60, {1}), (30, HZ60, {2}), (50, HZ60, {1, 2}),
    (50, HZ50, {1}), (30, HZ50, {1, 2}), (60, HZ50, {0, 1}),
])
def test_each_picture_is_shown_for_its_due_number_of_ticks(fps, step, counts):
    fixture = f"fps{fps}.webm"
    r = Run(fixture, step=step)
    assert r.play_to_end() and r.errors == [] and r.watcher.unmatched == 0
    total = len(reference_frames(fixture))
    shown = collections.Counter(index for _, index in r.ticks)
    # The last picture leaves at the end; the others each get their share.
    per_picture = [shown[i] for i in range(total - 1)]
    assert set(per_picture) == counts, per_picture
    # An even cadence: the rarer share never comes twice in a row.
    if len(counts) == 2:
        rare = min(counts, key=per_picture.count)
        assert all(a != rare or b != rare for a, b in zip(per_picture, per_picture[1:])), per_picture
    ticks_due = (total - 1) * (1_000_000_000 / fps) / step
    assert abs(sum(per_picture) - ticks_due) <= 1
    assert r.earliest() <= step // 2
    assert r.watcher.shown == sorted(r.watcher.shown)


def sinks():
    return {
        "none": lambda: None,
        "waveout": vp.WaveOutAudioSink,
        "sonivo": lambda: vp.SonivoSink(sonivo.GetDirectSoundPtr(), sonivo.GetStreamPositionPtr(), 0),
    }


@pytest.mark.parametrize("sink", ["waveout", "sonivo"])
def test_pictures_before_the_first_sound_are_shown_and_the_sound_waits_for_its_time(sink):
    orvan.set_audio_device("virtual")
    fixture = "late_sound.webm"
    r = Run(fixture, sinks()[sink]())
    played_before = []

    def sound_played():
        return sonivo.position(0) if sink == "sonivo" else None

    start = sonivo.position(0)
    assert r.until(lambda: r.player.state == State.PLAYING)
    assert r.until(lambda: (played_before.append(sound_played()) or r.player.media_time >= 950 * MS))
    assert r.play_to_end() and r.errors == []
    assert r.watcher.unmatched == 0
    assert r.watcher.shown == list(range(len(reference_frames(fixture))))
    assert r.earliest() <= r.step // 2
    # The clock ran from the first picture: every tick moved it by a tick,
    # also where the sink took over at the sound's start.
    times = [t for t, _ in r.ticks]
    assert times[0] < 20 * MS
    steps = [(a, b - a) for a, b in zip(times, times[1:]) if b < 1_990 * MS]
    odd = [(a, s) for a, s in steps if abs(s - r.step) > 4 * MS]
    assert odd == [], odd
    if sink == "sonivo":
        # Nothing went to the mixer before the sound's time; then its second
        # of sound did.
        assert set(played_before) == {start}
        assert sonivo.position(0) - start >= 2 * 47_000


# After a seek the clock runs on from the first tick that plays: no tick
# waits for a sink to take up its sound.
@pytest.mark.parametrize("sink", ["none", "waveout", "sonivo"])
def test_the_clock_runs_on_from_the_first_tick_after_a_seek(sink):
    orvan.set_audio_device("virtual")
    r = Run("sample.webm", sinks()[sink]())
    assert r.until(lambda: r.player.state == State.PLAYING and r.player.media_time >= 300 * MS)
    orvan.host_step(lambda: r.player.seek(2_500 * MS))
    assert r.until(lambda: r.player.state == State.PLAYING)
    times = [r.player.media_time]
    for _ in range(6):
        r.tick()
        times.append(r.player.media_time)
    assert 2_500 * MS <= times[0] <= 2_504 * MS, times
    steps = [b - a for a, b in zip(times, times[1:])]
    assert all(abs(s - r.step) <= 1 * MS for s in steps), (times, steps)


@pytest.mark.parametrize("sink", ["none", "waveout", "sonivo"])
@pytest.mark.parametrize("fixture, target, picture", [
    # Past the end, into the last 13 ms, into the last picture's interval
    # (at 1967 ms): the last picture.
    ("vp8_vorbis.webm", 5_000 * MS, 59),
    ("vp8_vorbis.webm", 1_990 * MS, 59),
    ("vp8_vorbis.webm", 1_975 * MS, 59),
    # Exactly to the last picture, the Duration 0.3 us short of it.
    ("short_duration.webm", 1_967 * MS, 59),
    ("vp8_video_only.webm", 1_967 * MS, 59),
])
def test_a_seek_at_the_end_ends_at_the_right_time(sink, fixture, target, picture):
    orvan.set_audio_device("virtual")
    r = Run(fixture, sinks()[sink]())
    assert r.until(lambda: r.player.state == State.PLAYING and r.player.media_time >= 300 * MS)
    shown = len(r.watcher.shown)
    orvan.host_step(lambda: r.player.seek(target))
    first = len(r.ticks)
    assert r.play_to_end() and r.errors == []
    # DONE at the media time the run ended at: from the target (or the
    # end, for one past it) to the end.
    duration = r.player.duration
    assert min(target, duration) <= r.player.media_time <= duration
    # No tick after the seek reports a time from before it.
    assert all(t >= min(target, duration) - 40 * MS for t, _ in r.ticks[first:]), r.ticks[first:first + 3]
    assert r.watcher.shown[shown:] == [picture]


@pytest.mark.parametrize("sink", ["none", "waveout", "sonivo"])
@pytest.mark.parametrize("looped", [False, True])
def test_a_seek_past_the_last_data_of_a_cut_file_does_not_hang(sink, looped):
    orvan.set_audio_device("virtual")
    r = Run("truncated.webm", sinks()[sink](), looped=looped)
    assert r.until(lambda: r.player.state == State.PLAYING)
    orvan.host_step(lambda: r.player.seek(1_500 * MS))
    if looped:
        # A later pass plays on.
        assert r.until(lambda: r.player.state == State.PLAYING and r.player.media_time > 2_000 * MS)
    else:
        assert r.play_to_end()
        assert r.player.media_time >= 1_500 * MS
    with pytest.raises(vp.VideoPlayerError, match="^video stream is corrupt$"):
        r.player.validate()


# A file cut inside its first picture has no picture at all: the playback
# ends (in loop mode too: no pass brings a picture), without spinning.
@pytest.mark.parametrize("sink, looped", [("none", False), ("none", True), ("waveout", False), ("sonivo", False)])
def test_a_file_without_a_whole_picture_ends(sink, looped):
    orvan.set_audio_device("virtual")
    r = Run("truncated_picture.webm", sinks()[sink](), looped=looped)
    assert r.until(lambda: r.player.state == State.DONE, limit=300)
    assert r.watcher.shown == []


def test_a_picture_stream_that_never_decodes_reports_the_error():
    path = MEDIA / "real" / "androidx-media_invalid-bitstream.webm"
    if not path.exists():
        pytest.skip(f"{path} is not here")
    player = vp.VideoPlayer(orvan.FileStream(str(path)), None, 0, False)
    errors = []
    player.on_error = errors.append
    for _ in range(400):
        if player.state == State.DONE:
            break
        tick(HZ60)
    assert player.state == State.DONE and len(errors) == 1
    with pytest.raises(vp.VideoPlayerError, match="^video codec is not supported$"):
        player.validate()
