# Random sequences of what a script may do with players (__init__ again,
# ticks, pause, resume, seek, clear_textures, texture swaps and deaths,
# sink changes, rate changes, audio track switches, dropping the player) over
# healthy, truncated and corrupt files on the virtual clock. Whatever the sequence: no crash or hang, the
# state moves only along the controller's edges, the media time stays
# within the duration outside loop mode, failures reach the script only as
# VideoPlayerError with the player's texts, and everything made is gone
# after collection.
#
# By default a fixed set of examples runs (a few seconds' worth, the same
# every run); VP_HYPOTHESIS_EXAMPLES=N runs N random ones instead.
# VP_HYPOTHESIS_NO_SHRINK=1 reports a failing example as found, and
# VP_HYPOTHESIS_TRACE=1 prints every step as it runs.
import functools
import os
import random
import sys

import pytest
from hypothesis import HealthCheck, Phase, Verbosity, settings, strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, rule, run_state_machine_as_test

import _videoplayer as vp
import orvan
import sonivo
import zelith
from conftest import FIXTURES
from vpsupport import collect, tick

TRACE = bool(os.environ.get("VP_HYPOTHESIS_TRACE"))
EXAMPLES = int(os.environ.get("VP_HYPOTHESIS_EXAMPLES", "40"))
MS = 1_000_000
FILES = ["vp8_vorbis.webm", "vp9_vorbis.webm", "vp8_video_only.webm", "vorbis_audio_only.webm",
         "opus_short.webm", "odd_vp9.webm", "live.webm", "truncated.webm", "truncated_header.webm", "garbage.bin",
         "two_languages.webm"]
MESSAGES = {"video stream is invalid (could not read metadata)", "video stream is corrupt", "unexpected error",
            "audio codec is not supported", "video codec is not supported"}
INFO_MESSAGES = {"video not initialized", "video information is not yet parsed"}
# The controller's transitions; a seek adds the way back to INITIAL_BUFFERING.
EDGES = {0: set(), 1: {2, 6}, 2: {3}, 3: {4, 6}, 4: {5}, 5: {3}, 6: set()}
SEEK_EDGES = {3: {2}, 4: {2}, 5: {2}}


def in_host_step(method):
    """Runs the script's calls as a tick runs its listeners: on the virtual
    clock no worker thread runs beside them, so an example plays the same
    every time it is replayed."""
    @functools.wraps(method)
    def step(self, **arguments):
        if TRACE:
            print(f"  {method.__name__}({arguments})"[:200], file=sys.stderr, flush=True)
        result = []
        orvan.host_step(lambda: result.append(method(self, **arguments)))
        return result[0]
    return step


def reachable(start, end, seeked):
    seen, todo = {start}, [start]
    while todo:
        state = todo.pop()
        for nxt in EDGES[state] | (SEEK_EDGES.get(state, set()) if seeked else set()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return end in seen


# (file name, None) plays a fixture as it is; (file name, (offset, seed))
# overwrites 16 bytes at offset (a fraction of the file after its first
# kilobyte) with bytes made from seed.
sources = st.tuples(st.sampled_from(FILES),
                    st.none() | st.tuples(st.floats(0, 1), st.integers(0, 2 ** 32 - 1)))


def source_bytes(source):
    name, corruption = source
    data = bytearray((FIXTURES / name).read_bytes())
    if corruption and len(data) > 1100:
        fraction, seed = corruption
        at = 1024 + int(fraction * (len(data) - 1024 - 16))
        data[at:at + 16] = random.Random(seed).randbytes(16)
    return bytes(data)


class PlayerMachine(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        if TRACE:
            print("example:", file=sys.stderr, flush=True)
        self.player = None
        self.textures = []
        self.texture_mode = "make"
        self.channel = 60
        self.problems = []  # seen inside callbacks, whose errors the engine only logs

    # ---- what the script does ------------------------------------------------
    def new_player(self):
        self.player = vp.VideoPlayer.__new__(vp.VideoPlayer)
        self.player.on_state_change = self.state_changed
        self.player.on_error = lambda p: None
        self.player.on_create_textures = self.create_textures
        self.player.on_loop = self.looped_once
        self.last = 0
        self.looped = False
        self.seeked = False
        self.rate = 1.0

    def state_changed(self, player):
        if player is not self.player:
            self.problems.append(("on_state_change for another player", player))
        try:
            self.observe()
        except AssertionError as e:
            self.problems.append(("on_state_change", str(e)))

    def looped_once(self, player):
        if player is not self.player or not self.looped:
            self.problems.append(("on_loop", player.media_time))

    def create_textures(self, player, width, height):
        if player is not self.player or width <= 0 or height <= 0:
            self.problems.append(("on_create_textures", width, height))
        if self.texture_mode == "none":
            return
        extra = 1 if self.texture_mode == "wrong" else 0
        self.keep(zelith.ZelTextureRes(width + extra, height))
        player.bgra_texture = self.textures[-1]

    def keep(self, texture):
        self.textures = self.textures[-2:] + [texture]

    @rule(source=sources, sink=st.sampled_from(["none", "waveout", "sonivo", "keep"]),
          audio_stream=st.integers(0, 2), looped=st.booleans())
    @in_host_step
    def init(self, source, sink, audio_stream, looped):
        if self.player is None:
            self.new_player()
        if sink == "waveout":
            sink = vp.WaveOutAudioSink()
        elif sink == "sonivo":
            self.channel += 1
            sink = vp.SonivoSink(sonivo.GetDirectSoundPtr(), sonivo.GetStreamPositionPtr(), self.channel)
        elif sink == "keep":
            sink = self.player.audio_sink
        else:
            sink = None
        self.player.__init__(orvan.BytesStream(source_bytes(source)), sink, audio_stream, looped)
        assert self.player.audio_sink is sink and self.player.state == vp.State.PARSING_METADATA
        assert self.player.rate == 1.0
        self.last, self.looped, self.seeked, self.rate = 1, looped, False, 1.0

    @rule(count=st.integers(1, 12), step=st.sampled_from([1 * MS, 16 * MS, 100 * MS, 1000 * MS]))
    def ticks(self, count, step):
        if TRACE:
            print(f"  ticks({count}, {step})", file=sys.stderr, flush=True)
        for _ in range(count):
            tick(step)
            self.observe()

    @rule()
    @in_host_step
    def pause(self):
        if self.player is not None:
            self.player.pause()
            assert self.player.is_paused == (self.player.state != 0)

    @rule()
    @in_host_step
    def resume(self):
        if self.player is not None:
            self.player.resume()
            self.seeked = True  # after steps with a sink, it seeks to the stepped picture

    @rule()
    @in_host_step
    def step(self):
        if self.player is None:
            return
        if self.player.is_paused:
            self.player.step()
        else:
            with pytest.raises(orvan.OrvanStdValueError):
                self.player.step()

    @rule(looped=st.booleans())
    @in_host_step
    def set_looped(self, looped):
        if self.player is None:
            return
        self.player.looped = looped
        # Gets to the end of the pass through a seek when reading is past it.
        self.seeked = True
        self.looped = self.looped or looped
        if self.player.state not in (0, 6):
            assert self.player.looped == looped

    @rule(rate=st.sampled_from([0.25, 0.5, 1, 1.5, 2.0, 4, 0.2, 4.5, float("nan")]))
    @in_host_step
    def set_rate(self, rate):
        if self.player is None:
            return
        if 0.25 <= rate <= 4:
            self.player.rate = rate
            self.rate = float(rate)
        else:
            with pytest.raises(orvan.OrvanStdValueError):
                self.player.rate = rate
        assert self.player.rate == self.rate

    @rule(volume=st.sampled_from([0.0, 0.25, 1.0, 2.0]))
    @in_host_step
    def set_volume(self, volume):
        sink = self.player.audio_sink if self.player is not None else None
        if sink is not None:
            sink.volume = volume
            assert sink.volume == volume

    @rule(time=st.integers(0, 3000 * MS))
    @in_host_step
    def seek(self, time):
        if self.player is not None:
            self.player.seek(time)
            self.seeked = True
            self.observe()

    @rule(index=st.integers(-1, 2) | st.sampled_from([True, 1.5, None]))
    @in_host_step
    def set_audio_stream(self, index):
        if self.player is None:
            return
        before = self.player.audio_stream
        try:
            self.player.audio_stream = index
        except orvan.OrvanStdValueError:
            assert self.player.audio_stream == before
            return
        assert type(index) is int and self.player.audio_stream == index

    @rule()
    @in_host_step
    def clear_textures(self):
        if self.player is not None:
            self.player.clear_textures()

    @rule(kind=st.sampled_from(["right", "wrong", "none", "unready"]))
    @in_host_step
    def set_texture(self, kind):
        if self.player is None:
            return
        if kind == "none":
            self.player.bgra_texture = None
            return
        texture = zelith.ZelTextureRes(320 if kind != "wrong" else 17, 180)
        texture.ready = kind != "unready"
        self.keep(texture)
        self.player.bgra_texture = texture

    @rule()
    @in_host_step
    def texture_dies(self):
        if self.textures:
            self.textures.pop()

    @rule(mode=st.sampled_from(["make", "wrong", "none"]))
    def texture_requests(self, mode):
        self.texture_mode = mode

    @rule()
    @in_host_step
    def drop_player(self):
        self.player = None

    # ---- what must hold -------------------------------------------------------
    def observe(self):
        p = self.player
        if p is None:
            return
        state = p.state
        assert 0 <= state <= 6
        assert reachable(self.last, state, self.seeked), (self.last, state, self.seeked)
        if state != self.last:
            self.seeked = False
        self.last = state

    @invariant()
    @in_host_step
    def the_player_reads_sound_values(self):
        assert not self.problems
        assert not [line for line in orvan.log_lines() if "raised" in line]
        p = self.player
        if p is None:
            return
        self.observe()
        assert type(p.is_paused) is bool
        assert type(p.picture_time) is int and p.picture_time >= -1
        assert p.rate == self.rate
        assert type(p.audio_stream) is int and p.audio_stream >= -1
        if not self.looped and p.duration:
            assert p.media_time <= p.duration, (p.media_time, p.duration)
        assert p.bgra_texture is None or any(p.bgra_texture is t for t in self.textures)
        try:
            p.validate()
        except vp.VideoPlayerError as e:
            assert str(e) in MESSAGES
        try:
            info = p.get_video_info()
            assert set(info) - {"audio_tracks"} == {"width", "height", "hasAlpha"} and info["hasAlpha"] in (0, 1)
            assert all(set(t) == {"codec", "channels", "rate", "language"} for t in info.get("audio_tracks", []))
        except vp.VideoPlayerError as e:
            assert str(e) in INFO_MESSAGES

    def teardown(self):
        self.player = None
        self.textures = []
        assert collect(self.memory), (orvan.live_instances(), orvan.tracked_memory())


def test_random_script_sequences_keep_the_player_sound():
    class Machine(PlayerMachine):
        def __init__(self):
            orvan.use_virtual_clock()
            self.memory = orvan.tracked_memory()
            super().__init__()

    run_state_machine_as_test(Machine, settings=settings(
        verbosity=Verbosity.verbose if os.environ.get("VP_HYPOTHESIS_VERBOSE") else Verbosity.normal,
        max_examples=EXAMPLES, stateful_step_count=25, deadline=None, database=None,
        derandomize="VP_HYPOTHESIS_EXAMPLES" not in os.environ,
        suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
        phases=[Phase.explicit, Phase.reuse, Phase.generate] + ([] if os.environ.get("VP_HYPOTHESIS_NO_SHRINK") else [Phase.shrink])))
