# Whole playbacks driven from a script on the virtual clock: callbacks,
# textures made on request, pictures against the module's own decoding
# (vpinspect), the recorded sound against the decoded sound, seek, pause,
# loop, a second __init__ and players dropped mid-playback.
import array
import gc
import math
import random

import pytest

import _videoplayer as vp
import orvan
import sonivo
import zelith
from conftest import FIXTURES
from vpsupport import TextureWatcher, engine, read_wav, reference_frames, reference_pcm, tick, tick_until  # noqa: F401

pytestmark = pytest.mark.usefixtures("engine")
State = vp.State
MS = 1_000_000


class Script:
    """What a game script does with a player: on_create_textures makes a
    texture of the asked size, on_state_change and on_error record what
    they see; every tick the texture's new picture is matched."""

    def __init__(self, fixture, sink=None, looped=False, audio_stream=0):
        self.watcher = TextureWatcher(fixture)
        self.states, self.errors, self.requests = [], [], []
        self.player = vp.VideoPlayer(orvan.FileStream(str(FIXTURES / fixture)), sink, audio_stream, looped)
        self.player.on_state_change = self.state_changed
        self.player.on_error = self.errors.append
        self.player.on_create_textures = self.create_textures

    def state_changed(self, player):
        assert player is self.player
        self.states.append(player.state)

    def create_textures(self, player, width, height):
        assert player is self.player and type(width) is int and type(height) is int
        self.requests.append((width, height, self.watcher.writes))
        texture = zelith.ZelTextureRes(width, height)
        player.bgra_texture = texture
        self.watcher.attach(texture)

    def tick(self):
        tick()
        self.watcher.look()

    def tick_until(self, condition):
        """Ticks until condition() holds; False on an error or past the
        real-time bound."""
        def done():
            self.watcher.look()
            return condition() or self.errors
        return tick_until(done) and not self.errors

    def play_to_end(self):
        return self.tick_until(lambda: self.player.state == State.DONE)


def assert_pictures_in_order(script, fixture):
    """Every picture of the file is written once, in file order."""
    assert script.watcher.unmatched == 0
    assert script.watcher.shown == list(range(len(reference_frames(fixture))))


@pytest.mark.parametrize("fixture, with_sink", [
    ("vp8_vorbis.webm", True),
    ("vp9_vorbis.webm", True),
    ("vp8_vorbis.webm", False),
    ("vp8_video_only.webm", True),
])
def test_a_file_plays_to_the_end_into_a_texture_made_on_request(tmp_path, fixture, with_sink):
    orvan.set_audio_device("virtual")
    orvan.record_audio(str(tmp_path / "played.wav"))
    s = Script(fixture, vp.WaveOutAudioSink() if with_sink else None)
    assert s.play_to_end()
    orvan.record_audio(None)
    assert s.errors == [] and s.player.validate() is None
    # One request, and the texture made in it was written in the same tick.
    assert s.requests == [(320, 180, 0)] and s.watcher.shown[0] == 0
    assert_pictures_in_order(s, fixture)
    assert s.states[0] in (State.PARSING_METADATA, State.INITIAL_BUFFERING) and s.states[-1] == State.DONE
    assert State.PLAYING in s.states
    # After DONE the texture keeps the last picture written.
    last = s.watcher.texture.pixels
    for _ in range(5):
        s.tick()
    assert s.watcher.texture.pixels == last and s.watcher.shown[-1] == len(reference_frames(fixture)) - 1
    if with_sink and "vorbis" in fixture:
        rate, channels, pcm = reference_pcm(fixture)
        assert read_wav(tmp_path / "played.wav") == (rate, channels, pcm)


def lround(x):
    """C's lround: halves away from zero."""
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


@pytest.mark.parametrize("fixture, volume, channel", [("vp9_vorbis.webm", 1.0, 40), ("opus_audio.webm", 0.5, 41)])
def test_the_mixer_sink_plays_the_decoded_sound_at_the_scripts_volume(tmp_path, fixture, volume, channel):
    sink = vp.SonivoSink(sonivo.GetDirectSoundPtr(), sonivo.GetStreamPositionPtr(), channel)
    sink.volume = volume
    sonivo.record_channel(channel, str(tmp_path / "mixer.wav"))
    s = Script(fixture, sink)
    assert s.play_to_end()
    sonivo.record_channel(channel, None)
    assert_pictures_in_order(s, fixture)
    rate, channels, pcm = reference_pcm(fixture)
    assert (rate, channels) == (48000, 2)  # the mixer's own format: no resampling
    expected = array.array("h", (lround(v * volume) for v in array.array("h", pcm)))
    assert read_wav(tmp_path / "mixer.wav") == (48000, 2, expected.tobytes())


def test_a_sound_only_file_plays_its_sound_and_asks_for_no_texture(tmp_path):
    orvan.set_audio_device("virtual")
    orvan.record_audio(str(tmp_path / "played.wav"))
    s = Script("vorbis_audio_only.webm", vp.WaveOutAudioSink())
    assert s.play_to_end()
    orvan.record_audio(None)
    assert s.requests == [] and s.watcher.texture is None
    assert read_wav(tmp_path / "played.wav") == reference_pcm("vorbis_audio_only.webm")
    assert s.player.media_time >= 2_000 * MS


@pytest.mark.parametrize("start, target, paused", [
    (300 * MS, 1500 * MS, False),
    (1500 * MS, 400 * MS, False),
    (300 * MS, 1200 * MS, True),
])
def test_a_seek_goes_on_from_the_picture_at_the_target(start, target, paused):
    fixture = "vp8_vorbis.webm"
    s = Script(fixture, vp.WaveOutAudioSink())
    assert s.tick_until(lambda: s.player.media_time >= start and s.watcher.shown)
    # As a script's tick handler would: inside a host step.
    def seek():
        if paused:
            s.player.pause()
        s.player.seek(target)
    orvan.host_step(seek)
    assert s.player.state == State.INITIAL_BUFFERING and s.player.media_time == target
    before = len(s.watcher.shown)
    if paused:
        assert s.tick_until(lambda: s.player.state == State.PLAYING)
        at = s.player.media_time
        for _ in range(20):
            s.tick()
        assert s.player.is_paused and s.player.media_time == at
        orvan.host_step(s.player.resume)
    assert s.play_to_end()
    after = s.watcher.shown[before:]
    timestamps = [ts for ts, _ in reference_frames(fixture)]
    first = next(i for i, ts in enumerate(timestamps) if ts >= target)
    # Every picture from the first at or after the target on, in order.
    assert after == list(range(first, len(timestamps)))


def test_pause_holds_the_clock_and_the_picture_and_resume_goes_on():
    s = Script("vp8_video_only.webm")
    assert s.tick_until(lambda: s.player.media_time >= 500 * MS)
    orvan.host_step(s.player.pause)
    assert s.player.is_paused
    at, shown = s.player.media_time, len(s.watcher.shown)
    for _ in range(30):
        s.tick()
    assert (s.player.media_time, len(s.watcher.shown), s.player.state) == (at, shown, State.PLAYING)
    orvan.host_step(s.player.pause)  # a second pause changes nothing
    orvan.host_step(s.player.resume)
    assert not s.player.is_paused
    assert s.play_to_end()
    assert_pictures_in_order(s, "vp8_video_only.webm")


def test_a_looped_playback_goes_on_past_the_end_with_growing_time():
    s = Script("vp8_alpha.webm", vp.WaveOutAudioSink(), looped=True)
    duration = 1_003 * MS
    assert s.tick_until(lambda: s.player.media_time > 2 * duration + 300 * MS)
    assert State.DONE not in s.states and s.player.state != State.DONE
    # The pictures of every pass are the file's, each pass in order.
    passes, current = [], []
    for i in s.watcher.shown:
        if current and i < current[-1]:
            passes.append(current)
            current = []
        current.append(i)
    passes.append(current)
    assert s.watcher.unmatched == 0 and len(passes) >= 3
    assert all(p == sorted(set(p)) for p in passes)
    # A whole pass shows every picture.
    assert passes[1] == list(range(len(reference_frames("vp8_alpha.webm"))))


def test_a_second_init_replaces_the_controller_and_plays_the_new_file():
    s = Script("vp8_vorbis.webm", vp.WaveOutAudioSink())
    assert s.tick_until(lambda: s.player.media_time >= 500 * MS)
    old_sink, texture = s.player.audio_sink, s.watcher.texture
    s.watcher = TextureWatcher("vp9_vorbis.webm")
    s.watcher.attach(texture)
    new_sink = vp.WaveOutAudioSink()
    s.player.__init__(orvan.FileStream(str(FIXTURES / "vp9_vorbis.webm")), new_sink)
    assert s.player.state == State.PARSING_METADATA and s.player.media_time == 0
    assert s.player.audio_sink is new_sink
    del old_sink
    # The first controller shares nothing with the new playback: its
    # teardown runs on another thread, and its sink goes on a later tick.
    assert orvan.live_instances()["WaveOutAudioSink"] == 2
    assert tick_until(lambda: orvan.live_instances()["WaveOutAudioSink"] == 1)
    assert s.play_to_end()
    assert_pictures_in_order(s, "vp9_vorbis.webm")


@pytest.mark.parametrize("until", [State.PARSING_METADATA, State.INITIAL_BUFFERING, State.PLAYING])
def test_players_dropped_mid_playback_are_collected_on_later_ticks(engine, until):
    scripts = [Script(f, vp.WaveOutAudioSink()) for f in ("vp8_vorbis.webm", "vp9_vorbis.webm")]
    assert all(s.tick_until(lambda s=s: s.player.state >= until) for s in scripts)
    scripts.clear()  # the players go (their callbacks refer back to them) ...
    gc.collect()
    assert "VideoPlayer" not in orvan.live_instances()
    # ... and their teardowns, streams and sinks on later ticks.
    assert tick_until(lambda: not orvan.live_instances() and orvan.tracked_memory() == engine)


@pytest.mark.parametrize("sink", [None, "waveout"])
def test_the_media_time_stops_at_the_duration_however_long_the_ticks(sink):
    s = Script("vp8_vorbis.webm", vp.WaveOutAudioSink() if sink else None)
    assert s.tick_until(lambda: s.player.state == State.PLAYING)
    for _ in range(5):
        tick(700 * MS)  # ticks longer than a picture, past the end
        assert s.player.media_time <= s.player.duration
    assert s.tick_until(lambda: s.player.state == State.DONE)
    tick(10_000 * MS)
    assert s.player.media_time == s.player.duration == 2_003 * MS


def test_a_mixer_sink_without_the_mixers_functions_plays_on_the_clock_to_the_end():
    s = Script("vp8_vorbis.webm", vp.SonivoSink(0, 0, 0))
    assert s.play_to_end()
    assert_pictures_in_order(s, "vp8_vorbis.webm")
    assert s.player.media_time == s.player.duration


def test_a_looped_file_whose_sound_cannot_be_decoded_leaves_no_thread_spinning():
    # Codec data overwritten: the decoder rejects it and nothing reads the
    # parser's queue; the looped replay must wait instead of dropping frames
    # into the closed queue as fast as it can.
    data = bytearray((FIXTURES / "vorbis_audio_only.webm").read_bytes())
    data[1024:1040] = random.Random(42074).randbytes(16)
    player = vp.VideoPlayer(orvan.BytesStream(bytes(data)), vp.WaveOutAudioSink(), 0, True)
    for _ in range(3):
        tick(100 * MS)
    with pytest.raises(vp.VideoPlayerError, match="^audio codec is not supported$"):
        player.validate()
    assert not [line for line in orvan.log_lines() if "did not settle" in line]


def test_a_looped_file_whose_pictures_all_fail_to_decode_leaves_no_thread_spinning():
    # Every chunk fails, so no picture fills the decoder's output to make it
    # wait; the parser replays the file without end.
    data = bytearray((FIXTURES / "odd_vp9.webm").read_bytes())
    data[1024:1040] = random.Random(0).randbytes(16)
    player = vp.VideoPlayer(orvan.BytesStream(bytes(data)), None, 0, True)
    for _ in range(3):
        tick(100 * MS)
    assert player.state == State.INITIAL_BUFFERING
    assert not [line for line in orvan.log_lines() if "did not settle" in line]


def test_a_playback_on_the_virtual_clock_is_the_same_every_run(tmp_path):
    """Tick by tick the same state, media time and picture, and the same
    sound, run after run (a seek made from a host step on the way)."""
    orvan.set_audio_device("virtual")

    def run(number):
        wav = tmp_path / f"played{number}.wav"
        orvan.record_audio(str(wav))
        s = Script("vp8_vorbis.webm", vp.WaveOutAudioSink())
        trace = []
        for n in range(1000):
            if s.player.state == State.DONE:
                break
            if n == 40:
                orvan.host_step(lambda: s.player.seek(300 * MS))
            s.tick()
            trace.append((s.player.state, s.player.media_time, len(s.watcher.shown), s.watcher.shown[-1:]))
        orvan.record_audio(None)
        assert s.player.state == State.DONE
        return trace, wav.read_bytes()

    first = run(0)
    assert first[0] and len(first[1]) > 44
    for number in (1, 2):
        assert run(number) == first
