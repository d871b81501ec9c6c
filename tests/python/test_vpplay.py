# End-to-end runs of BUILD/bin/vpplay over the fixtures and, when the shared
# media folder is there, some real files: what reaches the texture and the
# sound device is checked against the module's own decoders run without a
# clock (vpinspect).
import hashlib
import os
import re
import subprocess
import wave

import pytest
from PIL import Image

from conftest import FIXTURES, PYTHON_DIR, ROOT

BIN = PYTHON_DIR.parent / "bin"
VPPLAY = BIN / "vpplay"
VPINSPECT = BIN / "vpinspect"
MEDIA = ROOT.parent / "shared" / "media"

if not list(PYTHON_DIR.glob("_videoplayer*.so")) or not VPPLAY.exists():
    pytest.skip("this build has no _videoplayer module or no vpplay", allow_module_level=True)


def vpplay(*args, timeout=300, env=None):
    return subprocess.run([str(VPPLAY), *map(str, args), "--quiet"], capture_output=True, text=True,
                          timeout=timeout, env=env)


def played(*args, **kwargs):
    """Runs vpplay, expecting success; returns its summary as a dict."""
    run = vpplay(*args, **kwargs)
    assert run.returncode == 0, run.stderr
    return dict(line.split(": ", 1) for line in run.stdout.splitlines())


def late_and_early(summary):
    """(largest late ms, early pictures, largest early ms)"""
    m = re.fullmatch(r"\d+, largest ([0-9.]+) ms; early: (\d+), largest ([0-9.]+) ms", summary["pictures late"])
    return float(m.group(1)), int(m.group(2)), float(m.group(3))


def ticks(summary):
    return int(re.search(r"(\d+) ticks", summary["main-thread time per tick (all)"]).group(1))


def read_framemd5(path):
    """[(timestamp, width, height, md5)]"""
    rows = []
    for line in path.read_text().splitlines():
        ts, w, h, md5, *average = line.split()
        assert len(average) == 4 and all(re.fullmatch(r"\d+\.\d{6}", a) for a in average)
        rows.append((int(ts), int(w), int(h), md5))
    return rows


def reference_frames(path):
    """{timestamp: md5 of the BGRA picture}, every picture decoded."""
    out = subprocess.run([str(VPINSPECT), "frames", "--bgra", str(path)], capture_output=True, text=True).stdout
    return {int(ts): md5 for ts, _, _, md5 in (line.split() for line in out.splitlines())}


def media(relative):
    path = MEDIA / relative
    if not path.exists():
        pytest.skip(f"{path} is not here")
    return path


# Fixtures: VP8 + Vorbis, VP9 with alpha and no sound, VP8 + Opus; real
# files: VP8 at 60 fps on 60 Hz and 120 Hz ticks (its timestamps, rounded
# to whole milliseconds, fall just after the 60 Hz ticks), VP9 + Opus, VP8
# + Vorbis over 6 s, VP9 alpha with a padded width.
VIRTUAL_FILES = [
    (FIXTURES / "sample.webm", 60),
    (FIXTURES / "vp9_alpha.webm", 60),
    (FIXTURES / "opus_audio.webm", 60),
    ("real/androidx-media_bbb_960x540_60fps_vp8.webm", 60),
    ("real/androidx-media_bbb_960x540_60fps_vp8.webm", 120),
    ("real/mediabunny_trim-buck-bunny.webm", 60),
    ("real/node-ebml_test.webm", 60),
    ("real/mediabunny_vp9-alpha-padded-width.webm", 60),
    ("libwebm/testdata/bbb_480p_vp9_opus_1second.webm", 60),
]


@pytest.mark.parametrize("file,hz", VIRTUAL_FILES, ids=lambda f: os.path.basename(str(f)))
def test_virtual_clock_shows_every_picture_when_due_and_repeats(file, hz, tmp_path):
    path = file if isinstance(file, os.PathLike) else media(file)
    reference = reference_frames(path)
    stamps = sorted(reference)
    runs = []
    for name in ("a", "b"):
        out = tmp_path / f"{name}.txt"
        summary = played(path, "--clock", "virtual", "--tick-hz", hz, "--framemd5", out)
        runs.append(read_framemd5(out))
        assert summary["pictures dropped"] == "0"
        assert summary["pictures presented"] == summary["pictures in the file"]
        # Each picture goes up at the tick whose interval it covers most of:
        # never more than half a tick early, and less than a tick late.
        late, early, early_ms = late_and_early(summary)
        assert late < 1000 / hz
        assert early_ms <= 500 / hz
    assert runs[0] == runs[1]
    assert [ts for ts, *_ in runs[0]] == stamps
    assert all(reference[ts] == md5 for ts, _, _, md5 in runs[0])


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        return w.getframerate(), w.getnchannels(), w.readframes(w.getnframes())


def decoded_pcm(path, tmp_path):
    pcm = tmp_path / "decoded.s16le"
    out = subprocess.run([str(VPINSPECT), "audio", str(path), "--out", str(pcm)], capture_output=True, text=True,
                         check=True).stdout
    _, rate, channels = out.splitlines()[0].split()
    return int(rate), int(channels), pcm.read_bytes()


@pytest.mark.parametrize("file", ["sample.webm", "opus_audio.webm"])
def test_wav_holds_the_decoded_sound(file, tmp_path):
    wav = tmp_path / "played.wav"
    played(FIXTURES / file, "--clock", "virtual", "--sink", "waveout", "--wav", wav)
    assert read_wav(wav) == decoded_pcm(FIXTURES / file, tmp_path)


def test_mixer_channel_plays_the_decoded_sound(tmp_path):
    # 48 kHz stereo, so the mixer takes the sound as it is: 16-bit samples
    # handed over as floats and recorded as 16-bit again.
    import numpy
    path = FIXTURES / "opus_audio.webm"
    wav = tmp_path / "mixer.wav"
    run = vpplay(path, "--clock", "virtual", "--sink", "sonivo", "--wav", wav)
    if "no SonivoSink" in run.stderr:
        pytest.skip("this build's _videoplayer has no SonivoSink")
    assert run.returncode == 0, run.stderr
    rate, channels, data = read_wav(wav)
    expected = decoded_pcm(path, tmp_path)
    assert (rate, channels) == expected[:2] == (48000, 2)
    got, want = numpy.frombuffer(data, "<i2").astype(int), numpy.frombuffer(expected[2], "<i2").astype(int)
    assert len(got) == len(want)
    assert numpy.abs(got - want).max() <= 1


@pytest.mark.parametrize("file,target", [
    (FIXTURES / "sample.webm", 2.5),
    # Lands on the picture showing at the target, from before it; some of
    # its pictures last less than a tick.
    ("real/ts-ebml_firefox53.webm", 4.9835),
], ids=["sample", "firefox53"])
def test_seek_shows_the_pictures_from_the_target_under_their_names(file, target, tmp_path):
    path = file if isinstance(file, os.PathLike) else media(file)
    reference = reference_frames(path)
    stamps = sorted(reference)
    out = tmp_path / "seek.txt"
    summary = played(path, "--clock", "virtual", "--seek", target, "--framemd5", out)
    shown = read_framemd5(out)
    first = stamps.index(shown[0][0])
    at_or_after = next(i for i, ts in enumerate(stamps) if ts >= target * 1e9)
    assert first in (at_or_after - 1, at_or_after)
    names = [ts for ts, *_ in shown]
    assert names == sorted(set(names)) and names[-1] == stamps[-1]
    # A picture lasting less than a tick (firefox53 has some of 12 ms) may
    # cover most of no tick's interval: it is passed over, and counted.
    passed = sorted(set(stamps[first:]) - set(names))
    assert all(stamps[stamps.index(ts) + 1] - ts < 1e9 / 60 for ts in passed)
    assert summary["pictures dropped"] == str(len(passed))
    assert all(reference[ts] == md5 for ts, _, _, md5 in shown)
    assert summary["seek to %.3f s" % target].startswith(f"first picture {shown[0][0] / 1e9:.6f} s")
    # The first picture after the seek is the one showing at the target, or
    # the next one: at most a tick late, and half a tick early.
    late, _, early_ms = late_and_early(summary)
    assert late < 1000 / 60 and early_ms <= 500 / 60


def test_loop_plays_on_past_the_duration(tmp_path):
    path = FIXTURES / "vp8_vorbis.webm"
    reference = reference_frames(path)
    out = tmp_path / "loop.txt"
    played(path, "--loop", "--until", "5", "--clock", "virtual", "--framemd5", out)
    shown = read_framemd5(out)
    stamps = [ts for ts, *_ in shown]
    assert stamps == sorted(set(stamps)) and stamps[-1] >= 4_900_000_000
    # Each pass shows the file's pictures again, later by whole passes.
    first_pass = sorted(reference)
    period = 2_003_000_000
    assert all(reference[ts % period] == md5 for ts, _, _, md5 in shown)
    assert len(shown) >= 2 * len(first_pass)


def test_pause_holds_the_pictures_back_for_its_duration(tmp_path):
    path = FIXTURES / "vp8_vorbis.webm"
    plain, paused = tmp_path / "plain.txt", tmp_path / "paused.txt"
    a = played(path, "--clock", "virtual", "--sink", "none", "--framemd5", plain)
    b = played(path, "--clock", "virtual", "--sink", "none", "--pause-at", "1:2", "--framemd5", paused)
    assert plain.read_text() == paused.read_text()
    assert ticks(b) - ticks(a) == pytest.approx(2 * 60, abs=2)


@pytest.mark.parametrize("file,message,pictures", [
    # a file cut in its last cluster still shows every picture before the cut
    ("truncated.webm", "video stream is corrupt", 32),
    ("truncated_header.webm", "video stream is invalid (could not read metadata)", 0),
    ("garbage.bin", "video stream is invalid (could not read metadata)", 0),
])
def test_damaged_files_end_with_the_error_text(file, message, pictures, tmp_path):
    md5 = tmp_path / "frames.txt"
    run = vpplay(FIXTURES / file, "--clock", "virtual", "--framemd5", md5)
    assert run.returncode == 1
    assert len(md5.read_text().splitlines()) == pictures
    assert run.stderr.strip().splitlines()[-1] == f"vpplay: {message}"
    assert f"error: {message}" in run.stdout


@pytest.mark.parametrize("args", [
    [FIXTURES / "missing.webm"],
    [FIXTURES / "sample.webm", "--sink", "speaker"],
    [FIXTURES / "sample.webm", "--pause-at", "3"],
    [FIXTURES / "sample.webm", "--tick-hz", "0"],
    [FIXTURES / "sample.webm", "--seek", "-1"],
    [FIXTURES / "sample.webm", "--audio-track", "-1"],
    [FIXTURES / "sample.webm", "--sink", "none", "--wav", "x.wav"],
    [FIXTURES / "sample.webm", "--sink", "none", "--volume", "0.5"],
    [FIXTURES / "sample.webm", "--sink", "sonivo", "--volume", "1.5"],
    [FIXTURES / "sample.webm", "--sink", "sonivo", "--volume", "nan"],
    [FIXTURES / "sample.webm", "--rate", "0.2"],
    [FIXTURES / "sample.webm", "--rate", "4.5"],
    [FIXTURES / "sample.webm", "--rate", "nan"],
])
def test_bad_arguments_and_missing_files_exit_2(args):
    assert vpplay(*args).returncode == 2


def test_picture_files_and_contact_sheet_hold_the_written_pictures(tmp_path):
    path = FIXTURES / "vp8_alpha.webm"  # a moving alpha ramp
    frames, sheet, md5s = tmp_path / "frames", tmp_path / "sheet.png", tmp_path / "md5.txt"
    played(path, "--clock", "virtual", "--framemd5", md5s, "--frames-dir", frames, "--contact-sheet", sheet)
    shown = read_framemd5(md5s)
    files = sorted(frames.glob("*.png"))
    assert [f.name for f in files] == [f"frame_{i:05d}_{ts}.png" for i, (ts, *_) in enumerate(shown)]
    for f, (_, _, _, md5) in zip(files, shown):
        assert hashlib.md5(Image.open(f).tobytes("raw", "BGRA")).hexdigest() == md5
    # 30 pictures: 16 of them, 4 by 4, each 320 pixels wide.
    assert Image.open(sheet).size[0] == 4 * 320
    assert Image.open(sheet).size[1] % 4 == 0


def test_real_clock_plays_in_real_time():
    # Offsets on the real clock are only reported; the run must end.
    summary = played(FIXTURES / "vp8_alpha.webm", "--clock", "real", "--sink", "none")
    assert int(summary["pictures presented"]) > 0
    assert float(summary["wall time"].split()[0]) >= 0.9


def test_window_runs_without_a_display(tmp_path):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    summary = played(FIXTURES / "vp9_alpha.webm", "--window", "--clock", "virtual", env=env)
    assert summary["pictures presented"] == "30"


def open_window(monkeypatch):
    monkeypatch.setenv("SDL_VIDEODRIVER", "dummy")
    import sys
    sys.path.insert(0, str(ROOT / "tools"))
    from vpplay.window import Window
    return Window("test")


def post_key(pg, name):
    pg.event.post(pg.event.Event(pg.KEYDOWN, key=getattr(pg, "K_" + name), mod=0, unicode="", scancode=0))


def test_window_keys(monkeypatch):
    window = open_window(monkeypatch)
    try:
        pg = window.pg
        for key in ("SPACE", "LEFT", "RIGHT", "DOWN", "UP", "f", "q", "ESCAPE", "a", "PERIOD", "v", "9", "0", "m",
                    "LEFTBRACKET", "RIGHTBRACKET"):
            post_key(pg, key)
        # "#" as most layouts give it: a shifted 3 whose text is "#".
        pg.event.post(pg.event.Event(pg.KEYDOWN, key=pg.K_3, mod=pg.KMOD_SHIFT, unicode="#", scancode=0))
        assert window.events() == ["toggle", ("seek", -5_000_000_000), ("seek", 5_000_000_000),
                                   ("seek", -60_000_000_000), ("seek", 60_000_000_000), "fullscreen", "quit", "quit",
                                   "step", "subtitles", ("volume", -0.1), ("volume", 0.1), "mute",
                                   ("rate", -1), ("rate", 1), "audio"]
    finally:
        window.close()


def play_with_keys(monkeypatch, args, keys, probe=None):
    """Plays in this process with the window on SDL's dummy driver on the
    virtual clock; `keys` {tick: [key names]} are pressed before those
    ticks' keys are read, `probe(session)` runs after every tick."""
    monkeypatch.setenv("SDL_VIDEODRIVER", "dummy")
    import sys
    sys.path.insert(0, str(ROOT / "tools"))
    from vpplay import player
    session = player.Session(player.parse_args([*map(str, args), "--window", "--clock", "virtual", "--quiet"]))
    after_tick, ticks = session.after_tick, [0]

    def tick():
        ticks[0] += 1
        for key in keys.get(ticks[0], ()):
            post_key(session.window.pg, key)
        wrote = after_tick()
        if probe:
            probe(session)
        return wrote

    session.after_tick = tick
    try:
        session.open()
        session.run()
    finally:
        session.close()
    assert session.final_error() is None
    return session


@pytest.mark.parametrize("sink", ["none", "waveout"])
def test_the_period_key_pauses_then_shows_one_picture_more_each_time(sink, monkeypatch, tmp_path):
    path = FIXTURES / "vp8_vorbis.webm"
    reference = reference_frames(path)
    stamps = sorted(reference)
    out = tmp_path / "frames.txt"
    seen = []  # (tick, paused, picture_time, media_time)
    play_with_keys(monkeypatch, [path, "--sink", sink, "--framemd5", out],
                   {30: ["PERIOD"], 40: ["PERIOD"], 50: ["PERIOD"], 60: ["PERIOD"], 70: ["SPACE"]},
                   lambda s: seen.append((len(seen) + 1, s.player.is_paused, s.player.picture_time,
                                          s.player.media_time)))
    paused = [row for row in seen if row[1]]
    assert (paused[0][0], paused[-1][0]) == (30, 69)
    at_pause = stamps.index(paused[0][2])
    # A key is read after a tick: each step puts the next picture into the
    # texture in the next tick and moves the media time to it; nothing else
    # moves while paused.
    changes = [(tick, picture) for tick, _, picture, _ in paused if picture != paused[0][2]]
    assert sorted({p for _, p in changes}) == stamps[at_pause + 1:at_pause + 4]
    assert [min(t for t, p in changes if p == q) for q in stamps[at_pause + 1:at_pause + 4]] == [41, 51, 61]
    assert all(media == picture for tick, _, picture, media in paused if tick > 40 and tick % 10)
    # Played on from there: every picture once, in order (with a sink the
    # resume seeks to the stepped picture, which may go up once more).
    shown = read_framemd5(out)
    names = [ts for ts, *_ in shown]
    assert sorted(set(names)) == stamps and names == sorted(names)
    assert len(names) - len(stamps) <= 1
    assert all(reference[ts] == md5 for ts, _, _, md5 in shown)


@pytest.mark.parametrize("picture,screen,window", [
    ((1280, 720), (1280, 800), (1280, 720)),  # fits as it is below a title bar
    ((1920, 1080), (1280, 800), (1280, 720)),
    ((640, 480), (1280, 800), (640, 480)),  # never scaled up
    ((1280, 720), (1024, 768), (1024, 576)),
])
def test_the_window_fits_the_picture_on_the_screen(picture, screen, window, monkeypatch):
    import zelith
    w = open_window(monkeypatch)
    try:
        w.screen_size = screen
        w.show(zelith.ZelTextureRes(*picture))
        assert w.screen.get_size() == window
        w.toggle_fullscreen()  # the picture fills the screen's height or width, centred
        rect, full = w.picture_rect(), w.screen.get_rect()
        assert abs(rect.centerx - full.centerx) <= 1 and abs(rect.centery - full.centery) <= 1
        assert full.contains(rect) and (rect.width == full.width or rect.height == full.height)
        w.toggle_fullscreen()
        assert w.screen.get_size() == window
    finally:
        w.close()


def test_the_on_screen_display_shows_after_a_key_and_while_paused(monkeypatch):
    import zelith
    w = open_window(monkeypatch)
    try:
        w.show(zelith.ZelTextureRes(320, 180))
        band = (10, w.screen.get_height() - 30)  # the display's dark band at the bottom
        picture = w.screen.get_at(band)
        w.update(30_000_000_000, 60_000_000_000, False, 0)
        assert w.screen.get_at(band) == picture
        w.poke()
        assert w.screen.get_at(band) != picture
        bar = [w.screen.get_at((x, w.screen.get_height() - 34 + 6)) for x in (12, w.screen.get_width() - 12)]
        assert bar[0] != bar[1]  # half the bar done
        w.update(30_000_000_000, 60_000_000_000, False, 2_500_000_000)  # gone after 2 s
        assert w.screen.get_at(band) == picture
        w.update(30_000_000_000, 60_000_000_000, True, 2_600_000_000)  # and shown while paused
        assert w.screen.get_at(band) != picture
    finally:
        w.close()


@pytest.mark.parametrize("sink", ["sonivo", "waveout"])
def test_volume_keys_turn_the_sinks_volume_down_up_and_mute_it(sink, monkeypatch):
    import _videoplayer
    kind = {"sonivo": "SonivoSink", "waveout": "WaveOutAudioSink"}[sink]
    if not hasattr(getattr(_videoplayer, kind, None), "volume"):
        pytest.skip(f"this build's {kind} has no volume")
    levels = []
    keys = {10: ["0"], 20: ["9"], 30: ["9", "9"], 40: ["m"], 50: ["0"], 60: ["m"], 70: ["0"] * 8}
    play_with_keys(monkeypatch, [FIXTURES / "vp8_vorbis.webm", "--sink", sink, "--volume", "0.5"], keys,
                   lambda s: levels.append(s.sink.volume) if not levels or s.sink.volume != levels[-1] else None)
    # Steps of 0.1 from --volume, muted (a step while muted keeps it muted),
    # at most 1.
    assert levels == pytest.approx([0.5, 0.6, 0.5, 0.3, 0.0, 0.4, 1.0], abs=1e-6)


# --rate sets the speed; [ and ] step it down and up through the speeds,
# stopping at the ends, for either sink.
@pytest.mark.parametrize("sink", ["none", "waveout", "sonivo"])
def test_rate_option_and_bracket_keys_set_the_players_speed(sink, monkeypatch):
    rates = []
    keys = {10: ["RIGHTBRACKET"], 14: ["RIGHTBRACKET"], 18: ["LEFTBRACKET"] * 3, 22: ["LEFTBRACKET"] * 9,
            26: ["RIGHTBRACKET"] * 20}
    play_with_keys(monkeypatch, [FIXTURES / "sample.webm", "--sink", sink, "--rate", "1.5", "--until", "2"], keys,
                   lambda s: rates.append(s.player.rate) if not rates or s.player.rate != rates[-1] else None)
    assert rates == [1.5, 2.0, 3.0, 1.25, 0.25, 4.0]


@pytest.mark.parametrize("sink", ["waveout", "sonivo"])
def test_the_hash_key_goes_on_to_the_next_audio_track_and_says_its_language(sink, monkeypatch, capsys):
    streams, notes = [], []

    def probe(s):
        if not streams or s.player.audio_stream != streams[-1]:
            streams.append(s.player.audio_stream)
        note = getattr(s.window, "note", "")
        if note and (not notes or notes[-1] != note):
            notes.append(note)

    play_with_keys(monkeypatch, [FIXTURES / "two_languages.webm", "--sink", sink], {30: ["HASH"], 60: ["HASH"]},
                   probe)
    # After the last track the first again.
    assert streams == [0, 1, 0]
    assert notes == ["audio 1: de-CH (vorbis, 1 ch, 48000 Hz)", "audio 0: en (vorbis, 1 ch, 48000 Hz)"]
    assert [line for line in capsys.readouterr().err.splitlines() if line.startswith("vpplay: audio")] == [
        "vpplay: " + note for note in notes]


SUBTITLE_LINES = ["subtitle 0.312-1.112 s: First cue",
                  "subtitle 1.512-2.012 s: Second cue", "                        over two lines",
                  "subtitle 2.412-2.912 s: Third cue"]


# The English track's cues as ffprobe lists them; after a seek into a cue,
# that cue first.
@pytest.mark.parametrize("seek,lines", [(None, SUBTITLE_LINES), (1.6, SUBTITLE_LINES[1:]), (2.95, [])])
def test_subtitles_are_printed_as_they_start(seek, lines):
    run = vpplay(FIXTURES / "subtitles.webm", "--clock", "virtual", "--subtitles",
                 *(["--seek", seek] if seek is not None else []))
    assert run.returncode == 0, run.stderr
    out = run.stdout.splitlines()
    assert out[:next(i for i, line in enumerate(out) if line.startswith("pictures presented: "))] == lines


def test_the_v_key_turns_the_subtitles_in_the_window_off_and_on(monkeypatch):
    cues = [("First cue", 312, 1_112), ("Second cue\nover two lines", 1_512, 2_012), ("Third cue", 2_412, 2_912)]
    seen = []  # (tick, media time ms, text drawn)
    play_with_keys(monkeypatch, [FIXTURES / "subtitles.webm", "--sink", "none"], {40: ["v"], 100: ["v"]},
                   lambda s: seen.append((len(seen) + 1, s.player.media_time // 1_000_000,
                                          s.window.shown_subtitle())))
    if not any(text for *_, text in seen):
        pytest.skip("no font: the window draws no text")
    for tick, ms, text in seen:
        showing = [t for t, start, end in cues if start <= ms < end]
        assert text == (showing[0] if showing and not 40 <= tick < 100 else ""), (tick, ms)


def test_a_subtitle_is_drawn_over_the_picture(monkeypatch):
    import zelith
    w = open_window(monkeypatch)
    try:
        if w.font is None:
            pytest.skip("no font: the window draws no text")
        w.show(zelith.ZelTextureRes(320, 180))
        before = w.pg.image.tostring(w.screen, "RGB")
        w.update(0, 10_000_000_000, False, 0, "A cue\nof two lines")
        drawn = w.pg.image.tostring(w.screen, "RGB")
        assert drawn != before
        w.toggle_subtitles()
        assert w.pg.image.tostring(w.screen, "RGB") == before
    finally:
        w.close()


def shared_files():
    folders = [MEDIA / "real", MEDIA / "libwebm" / "testdata", MEDIA / "libwebm" / "invalid"]
    return sorted(p for folder in folders if folder.is_dir() for p in folder.iterdir()
                  if p.suffix in (".webm", ".mkv"))


def test_every_shared_file_ends_with_done_or_an_error_text():
    files = shared_files()
    if not files:
        pytest.skip(f"{MEDIA} is not here")
    from concurrent.futures import ThreadPoolExecutor

    def play(path):
        return path, vpplay(path, "--clock", "virtual", "--sink", "none", "--until", "20")

    with ThreadPoolExecutor(4) as pool:
        for path, run in pool.map(play, files):
            assert run.returncode in (0, 1), f"{path.name}: {run.returncode} {run.stderr[-2000:]}"
            assert "Traceback" not in run.stderr, f"{path.name}: {run.stderr[-2000:]}"
            if run.returncode == 1:
                assert re.fullmatch(r"vpplay: [a-z][^\n]*", run.stderr.strip().splitlines()[-1]), path.name
