# The player's controls beside its basic face, driven from a script on the
# virtual clock: the time of the picture in the texture and stepping while
# paused.
import pytest

import _videoplayer as vp
import orvan
import sonivo
from conftest import FIXTURES
from test_videoplayer_playback import Script
from vpsupport import engine, reference_frames, tick  # noqa: F401

pytestmark = pytest.mark.usefixtures("engine")
State = vp.State
MS = 1_000_000


def test_picture_time_is_the_timestamp_of_every_picture_written():
    s = Script("vp8_vorbis.webm", vp.WaveOutAudioSink())
    assert s.player.picture_time == -1
    reference = reference_frames("vp8_vorbis.webm")
    seen = []

    def look():
        if s.watcher.shown and (not seen or len(seen) < len(s.watcher.shown)):
            seen.append((s.player.picture_time, reference[s.watcher.shown[-1]][0]))
        return s.player.state == State.DONE

    assert s.tick_until(look)
    assert len(seen) == len(reference) and all(got == want for got, want in seen)
    s.player.clear_textures()
    assert s.player.picture_time == -1


def test_picture_time_starts_again_with_a_new_init():
    s = Script("vp8_video_only.webm")
    assert s.tick_until(lambda: s.player.picture_time > 0)
    s.player.__init__(orvan.FileStream(str(FIXTURES / "vp8_video_only.webm")))
    assert s.player.picture_time == -1


def test_step_needs_a_paused_player():
    player = vp.VideoPlayer.__new__(vp.VideoPlayer)
    for p in (player, Script("vp8_video_only.webm").player):
        with pytest.raises(orvan.OrvanStdValueError, match="^the player is not paused$"):
            p.step()
    with pytest.raises(TypeError, match=r"^Function expects 0 arguments \(0 optional\)\.$"):
        player.step(1)


@pytest.mark.parametrize("sink", [None, "sonivo"])
def test_steps_while_paused_show_each_next_picture_and_resume_plays_on_from_there(sink):
    fixture = "vp8_vorbis.webm"
    audio = vp.SonivoSink(sonivo.GetDirectSoundPtr(), sonivo.GetStreamPositionPtr(), 0) if sink else None
    s = Script(fixture, audio)
    assert s.tick_until(lambda: s.player.media_time >= 400 * MS and s.watcher.shown)
    orvan.host_step(s.player.pause)
    # The mixer plays what it was handed before the pause.
    assert s.tick_until(lambda: sonivo.queued(0) == 0)
    start = s.watcher.shown[-1]
    played = sonivo.position(0)
    timestamps = [ts for ts, _ in reference_frames(fixture)]
    for k in range(1, 11):
        orvan.host_step(s.player.step)
        s.tick()  # the picture is in the texture after one tick
        assert s.watcher.shown[-1] == start + k
        assert s.player.picture_time == s.player.media_time == timestamps[start + k]
        assert s.player.is_paused
    assert s.watcher.shown[-10:] == list(range(start + 1, start + 11)) and s.watcher.unmatched == 0
    assert sonivo.position(0) == played  # not a sample played while stepping
    stepped = s.player.media_time
    orvan.host_step(s.player.resume)
    assert s.player.media_time == stepped
    before = len(s.watcher.shown)
    assert s.play_to_end()
    # Plays on from the stepped picture: every later picture once, in order.
    assert s.watcher.shown[before:] == list(range(start + 11, len(timestamps)))
    if sink:
        assert sonivo.position(0) > played


def passes_of(shown):
    """The indices shown, cut where they start again from a lower one."""
    passes, current = [], []
    for i in shown:
        if current and i < current[-1]:
            passes.append(current)
            current = []
        current.append(i)
    return passes + [current]


@pytest.mark.parametrize("fixture, duration_ms, sink", [
    ("vp8_alpha.webm", 1_003, "waveout"),   # the reader runs many passes ahead of the sound
    ("vp8_video_only.webm", 2_000, None),
])
def test_looping_turned_off_during_a_pass_ends_at_the_end_of_that_pass(fixture, duration_ms, sink):
    s = Script(fixture, vp.WaveOutAudioSink() if sink else None, looped=True)
    loops = []
    s.player.on_loop = lambda player: loops.append(player.media_time)
    duration = duration_ms * MS
    assert s.player.looped
    assert s.tick_until(lambda: s.player.media_time > duration + 300 * MS)
    s.player.looped = False
    assert not s.player.looped
    assert s.play_to_end()
    tick(10_000 * MS)  # the media time stops at the end of that pass
    assert s.player.media_time == 2 * duration
    assert len(loops) == 1 and duration <= loops[0] < duration + 50 * MS
    passes = passes_of(s.watcher.shown)
    n = len(reference_frames(fixture))
    assert s.watcher.unmatched == 0 and len(passes) == 2 and passes[1] == list(range(n))


def test_looping_turned_on_while_playing_goes_on_into_the_next_passes_and_off_again_ends_there():
    fixture, duration = "vp8_vorbis.webm", 2_003 * MS
    s = Script(fixture, vp.WaveOutAudioSink())
    loops = []
    s.player.on_loop = lambda player: loops.append(player.media_time)
    assert s.tick_until(lambda: s.player.media_time > 500 * MS)
    s.player.looped = True
    assert s.tick_until(lambda: s.player.media_time > 2 * duration + 300 * MS)
    assert State.DONE not in s.states and len(loops) == 2
    assert [p // duration for p in loops] == [1, 2]
    s.player.looped = False
    assert s.play_to_end()
    tick(10_000 * MS)
    assert s.player.media_time == 3 * duration and len(loops) == 2
    passes = passes_of(s.watcher.shown)
    n = len(reference_frames(fixture))
    assert s.watcher.unmatched == 0 and len(passes) == 3 and passes[1] == passes[2] == list(range(n))


def test_a_seek_does_not_count_as_a_loop():
    s = Script("vp8_alpha.webm", None, looped=True)
    loops = []
    s.player.on_loop = lambda player: loops.append(player.media_time)
    assert s.tick_until(lambda: s.player.state == State.PLAYING)
    orvan.host_step(lambda: s.player.seek(3_500 * MS))
    assert s.tick_until(lambda: s.player.media_time > 4_100 * MS)
    assert len(loops) == 1 and loops[0] // (1_003 * MS) == 4


# ffprobe -select_streams 2 -show_entries packet=pts_time,duration_time,data -show_data
# tests/fixtures/subtitles.webm (the English subtitle track):
FFPROBE_CUES = [("First cue", 312 * MS, 800 * MS), ("Second cue\nover two lines", 1_512 * MS, 500 * MS),
                ("Third cue", 2_412 * MS, 500 * MS)]
TICK = 16 * MS


def test_subtitle_cues_are_reported_at_their_start_with_the_times_ffprobe_lists():
    s = Script("subtitles.webm", vp.WaveOutAudioSink())
    reported, texts = [], set()
    s.player.on_subtitle = lambda player, text, start, end: reported.append((text, start, end, player.media_time))
    assert s.player.subtitle == ""

    def look():
        texts.add((s.player.media_time // MS, s.player.subtitle))
        return s.player.state == State.DONE

    assert s.tick_until(look)
    assert [(text, start, end - start) for text, start, end, _ in reported] == FFPROBE_CUES
    assert all(0 <= at - start < TICK for _, start, _, at in reported)
    # The member shows each cue's text while it shows, and "" between cues.
    for ms, text in texts:
        showing = [t for t, start, length in FFPROBE_CUES if start <= ms * MS < start + length]
        assert text == (showing[0] if showing else ""), (ms, text)
    assert s.player.get_video_info() == {"width": 160, "height": 90, "hasAlpha": 0, "subtitles": [
        {"kind": "subtitles", "language": "eng"}, {"kind": "captions", "language": "ger"}]}


def test_after_a_seek_into_a_cue_that_cue_is_reported():
    s = Script("subtitles.webm", None)
    reported = []
    s.player.on_subtitle = lambda player, text, start, end: reported.append((text, start, end))
    second = ("Second cue\nover two lines", 1_512 * MS, 2_012 * MS)
    assert s.tick_until(lambda: len(reported) == 2 and s.player.media_time > 1_700 * MS)
    # Back into the cue showing now, then forward into one not reached yet.
    orvan.host_step(lambda: s.player.seek(1_600 * MS))
    assert s.tick_until(lambda: len(reported) == 3) and reported[2] == second
    assert s.player.subtitle == second[0]
    orvan.host_step(lambda: s.player.seek(2_600 * MS))
    assert s.tick_until(lambda: len(reported) == 4) and reported[3] == ("Third cue", 2_412 * MS, 2_912 * MS)


def test_on_subtitle_holds_a_callable_or_none_and_its_errors_go_to_the_log():
    s = Script("subtitles.webm", None)
    assert s.player.on_subtitle is None
    with pytest.raises(TypeError, match="^a callback must be callable or None, not int$"):
        s.player.on_subtitle = 5

    def fails(player, text, start, end):
        raise ValueError("no " + text)

    s.player.on_subtitle = fails
    assert s.player.on_subtitle is fails
    assert s.tick_until(lambda: s.player.media_time > 400 * MS)
    assert "VideoPlayer: on_subtitle raised no First cue" in orvan.log_lines()
    s.player.on_subtitle = None
    assert s.player.on_subtitle is None
