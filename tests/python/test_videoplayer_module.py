# The _videoplayer module as scripts see it: its contents, the State
# enumeration, VideoPlayerError, docstrings, the argument checks and
# conversions of every method, and a player's values before and after
# __init__.
import re

import pytest

import _videoplayer as vp
import orvan
import sonivo
import zelith
from conftest import FIXTURES
from vpsupport import engine, tick, tick_until  # noqa: F401

VideoPlayer = vp.VideoPlayer


pytestmark = pytest.mark.usefixtures("engine")


def new_player():
    """A player that has not been initialised (__new__ runs no __init__).
    Tests hold their engine objects in locals alone, so that the objects
    are gone when the engine fixture collects them."""
    return VideoPlayer.__new__(VideoPlayer)


def new_stream(name="vp8_vorbis.webm"):
    return orvan.FileStream(str(FIXTURES / name))


def test_the_module_holds_its_classes_enumeration_exception_and_wrapper_and_no_functions():
    public = {name for name in dir(vp) if not name.startswith("__")}
    assert public == {"OrvanWrapper", "SonivoSink", "State", "VideoPlayer", "VideoPlayerError", "WaveOutAudioSink"}
    assert vp.OrvanWrapper is orvan.OrvanWrapper
    for cls in (VideoPlayer, vp.SonivoSink, vp.WaveOutAudioSink):
        assert issubclass(cls, orvan.OrvanWrapper) and cls.__module__ == "_videoplayer"
    assert not [name for name in public if type(getattr(vp, name)).__name__ == "builtin_function_or_method"]


def test_state_has_seven_members_with_their_values_and_docstrings():
    assert [(s.name, int(s), s.__doc__) for s in vp.State] == [
        ("UNINITIALIZED", 0, "Player has not been properly initialized"),
        ("PARSING_METADATA", 1, "Player is receiving stream meta data"),
        ("INITIAL_BUFFERING", 2, "Player performs initial buffering of data"),
        ("PLAYING", 3, "Player is playing video"),
        ("BUFFERING", 4, "Player is buffering"),
        ("FINISHING_BUFFERING", 5, "Player performs after-buffering pause"),
        ("DONE", 6, "Player has finished playing video"),
    ]
    assert vp.State.DONE == 6 and vp.State.__module__ == "_videoplayer"


def test_video_player_error_is_one_object_named_after_the_module_deriving_from_the_runtime_error():
    error = vp.VideoPlayerError
    assert error is vp.VideoPlayerError is getattr(vp, "VideoPlayerError")
    assert f"{error.__module__}.{error.__name__}" == "_videoplayer.VideoPlayerError"
    assert error.__bases__ == (orvan.OrvanStdRuntimeError,)


@pytest.mark.parametrize("name, doc", [
    ("__init__", "Initializes video player.\n\n"
                 ":param stream: opened input stream to the video (needs to be a orvan stream)\n"
                 ":param audio_sink: audio sink object (no audio output if omitted)\n"
                 ":param audio_stream: audio track index (0 if omitted)\n"
                 ":param looped: if the playback is looped (False by default)\n"),
    ("pause", "Pauses playback"),
    ("resume", "Resumes playback after pausing"),
    ("seek", "Changes play position to a specified time\n:param time: seek time (from video start) in nanoseconds"),
    ("get_video_info", ""),
    ("validate", "Raises exception if any errors have occured during playback"),
    ("clear_textures", "Clears channel textures to black"),
    ("state", "Current state of the player (read only). Member of State enum"),
    ("is_paused", "Is the playback paused (read only)"),
    ("bgra_texture", "BGRA8 output texture. Needs to be a valid zelith.ZelTextureRes texture\n"
                     "with the size matching video size"),
    ("media_time", "Media playback time in nanoseconds"),
    ("duration", "Total media duration in nanoseconds"),
    ("downloaded_media_time", "Media time downloaded from input stream in nanoseconds"),
    ("audio_sink", "Audio sink object"),
    ("on_state_change", "Callback function that is called whenever video player state changes.\n"
                        "The function is called with single parameter which is the player instance"),
    ("on_error", "Callback function that is called whenever error occurs during asyncronous playback.\n"
                 "The function is called with single parameter which is the player instance"),
    ("on_create_textures", "Callback function that is called when video player needs to change output texture "
                           "sizes.\nThe function is called with arguments player_instance, (y_width, y_height), "
                           "(uv_width, uv_height)"),
])
def test_methods_and_members_carry_their_docstrings(name, doc):
    # CPython shows an empty method docstring as None.
    assert VideoPlayer.__dict__[name].__doc__ == (doc or None)


def test_the_class_has_exactly_its_methods_and_members():
    own = {name for name in VideoPlayer.__dict__ if not name.startswith("__") or name == "__init__"}
    assert own == {"__init__", "pause", "resume", "seek", "get_video_info", "validate", "clear_textures",
                   "state", "is_paused", "bgra_texture", "media_time", "duration", "downloaded_media_time",
                   "audio_sink", "on_state_change", "on_error", "on_create_textures"} | set(PLAYER_CONTROLS)
    assert {name for name in vp.WaveOutAudioSink.__dict__ if not name.startswith("__")} == set(WAVE_OUT_SINK_CONTROLS)
    assert {name for name in vp.SonivoSink.__dict__ if not name.startswith("__")} == {"volume"}


def test_the_sinks_carry_their_docstrings_and_are_made_as_their_init_says():
    assert vp.SonivoSink.__init__.__doc__ == (
        "Creates an audio sink for sonivo.\n"
        ":param audio_function: The magic thing you get from sonivo.GetDirectSoundPtr()\n"
        ":param audio_position_function: The magic thing you get from sonivo.GetStreamPositionPtr()\n"
        ":param channel: Audio channel index")
    assert vp.SonivoSink.volume.__doc__ == "Audio volume (from 0 to 1)"
    sink = vp.SonivoSink(0, 0, 0)  # accepted by conversion
    assert sink.volume == 1.0
    sink.volume = 0.5
    assert sink.volume == 0.5 and type(sink.volume) is float
    sink.__init__(sonivo.GetDirectSoundPtr(), sonivo.GetStreamPositionPtr(), 7)
    assert sink.volume == 0.5
    assert type(vp.WaveOutAudioSink()) is vp.WaveOutAudioSink
    with pytest.raises(TypeError):
        vp.WaveOutAudioSink(1)


@pytest.mark.parametrize("args, error, message", [
    ((), TypeError, "Function expects 3 arguments."),
    ((1, 2), TypeError, "Function expects 3 arguments."),
    ((1, 2, 3, 4), TypeError, "Function expects 3 arguments (0 optional)."),
    (("1", 2, 3), TypeError, "Argument 0: expected an integer, got str."),
    ((1, 2.5, 3), TypeError, "Argument 1: expected an integer, got float."),
    ((1, 2, 2 ** 31), OverflowError, "Argument 2: 2147483648 does not fit a 32-bit signed integer."),
    ((2 ** 63, 2, 3), OverflowError, "Argument 0: 9223372036854775808 does not fit a 64-bit signed integer."),
])
def test_sonivo_sink_init_is_checked_and_converted(args, error, message):
    with pytest.raises(error, match=f"^{re.escape(message)}$"):
        vp.SonivoSink(*args)
    assert "SonivoSink" not in orvan.live_instances()


def test_sonivo_sink_refuses_addresses_that_are_no_loaded_code():
    audio, position = sonivo.GetDirectSoundPtr(), sonivo.GetStreamPositionPtr()
    data = id(object())  # the interpreter's heap: mapped, but no code
    for args, name in [((4096, position, 0), "audio_function"), ((data, position, 0), "audio_function"),
                       ((audio, 4096, 0), "audio_position_function"), ((audio, -8, 0), "audio_position_function")]:
        with pytest.raises(orvan.OrvanStdValueError,
                           match=f"^{name} is not a function of a loaded library$") as caught:
            vp.SonivoSink(*args)
        assert isinstance(caught.value, ValueError)
    assert "SonivoSink" not in orvan.live_instances()
    vp.SonivoSink(audio, position, 0)
    vp.SonivoSink(0, 0, 0)


# The player's controls beside its basic face, after it in the record:
# name: (kind, access, served straight from the field, interface id) for a
# member, the signature for a method.
PLAYER_CONTROLS = {"step": ("None", [], 0, 0), "picture_time": (1, 1, False, None),
                   "looped": (4, 3, False, None), "on_loop": (33, 3, True, None),
                   "subtitle": (0, 1, False, None), "on_subtitle": (33, 3, False, None),
                   "rate": (2, 3, False, None), "audio_stream": (1, 3, False, None)}
PLAYER_CONTROL_MEMBERS = {n: v for n, v in PLAYER_CONTROLS.items() if isinstance(v[0], int)}
PLAYER_CONTROL_METHODS = {n: v for n, v in PLAYER_CONTROLS.items() if isinstance(v[0], str)}
# The waveOut sink's controls, its record having no specified members.
WAVE_OUT_SINK_CONTROLS = {"volume": (2, 3, False, None)}
POINTER = 8
# name: (kind, access, served straight from the field, interface id)
VIDEO_PLAYER_MEMBERS = {
    "state": (1, 1, False, None), "is_paused": (4, 1, False, None),
    "bgra_texture": (6, 3, False, "IZelTextureRes"), "media_time": (9, 1, False, None),
    "duration": (9, 1, False, None), "downloaded_media_time": (9, 1, False, None),
    "audio_sink": (6, 1, True, "IAudioSinkExposed"), "on_state_change": (33, 3, True, None),
    "on_error": (33, 3, True, None), "on_create_textures": (33, 3, True, None),
    **PLAYER_CONTROL_MEMBERS,
}


@pytest.mark.parametrize("make, name, interfaces, members, signatures", [
    (lambda: VideoPlayer.__new__(VideoPlayer), "VideoPlayer", ["IRoot", "VideoPlayer"], VIDEO_PLAYER_MEMBERS, {
        "__init__": ("None", ["IOrvanStream| None", "IAudioSinkExposed| None", "int", "bool"], 4, 3),
        "pause": ("None", [], 0, 0), "resume": ("None", [], 0, 0), "seek": ("None", ["long"], 1, 0),
        "get_video_info": ("dict[basestring, int]", [], 0, 0), "validate": ("None", [], 0, 0),
        "clear_textures": ("None", [], 0, 0), **PLAYER_CONTROL_METHODS}),
    (lambda: vp.SonivoSink(0, 0, 0), "SonivoSink", ["IRoot", "SonivoSink", "IAudioSinkExposed"],
     {"volume": (2, 3, True, None)}, {"__init__": ("None", ["long", "long", "int"], 3, 0)}),
    (vp.WaveOutAudioSink, "WaveOutAudioSink", ["IRoot", "WaveOutAudioSink", "IAudioSinkExposed"],
     WAVE_OUT_SINK_CONTROLS, {}),
])
def test_class_records_carry_the_script_face_in_order(make, name, interfaces, members, signatures):
    obj = make()
    record = orvan.class_record(obj)
    assert (record["clsid"], record["iid"], record["docstring"]) == (("_videoplayer", name), name, "")
    assert record["interfaces"] == [(iid, 0) for iid in interfaces]
    assert record["type"] is type(obj) is getattr(vp, name)
    assert record["reserved"] == (0, 0, 0) and record["words"] == (0, 0)
    assert [m["name"] for m in record["members"]] == list(members)
    for m in record["members"]:
        kind, access, direct, iid = members[m["name"]]
        assert (m["kind"], m["access"], m["iid"], m["getter"], m["setter"]) == (
            kind, access, iid, not direct, not direct and access == 3)
        assert (m["offset"] > 0, m["size"]) == ((True, 4 if kind == 2 else POINTER) if direct else (False, 0))
        assert m["doc"] == getattr(vp, name).__dict__[m["name"]].__doc__
    assert [m for m, _ in record["methods"]] == list(signatures) and {f for _, f in record["methods"]} <= {1}
    assert record["signatures"] == signatures


@pytest.mark.parametrize("call, error, message", [
    # argument counts
    (lambda p, s: p.__init__(), TypeError, "Function expects 4 arguments."),
    (lambda p, s: p.__init__(s, None, 0, False, 5), TypeError, "Function expects 1 arguments (3 optional)."),
    (lambda p, s: p.seek(), TypeError, "Function expects 1 argument."),
    (lambda p, s: p.seek(1, 2), TypeError, "Function expects 1 argument (0 optional)."),
    (lambda p, s: p.pause(1), TypeError, "Function expects 0 arguments (0 optional)."),
    (lambda p, s: p.resume(1), TypeError, "Function expects 0 arguments (0 optional)."),
    (lambda p, s: p.get_video_info(1), TypeError, "Function expects 0 arguments (0 optional)."),
    (lambda p, s: p.validate(1, 2), TypeError, "Function expects 0 arguments (0 optional)."),
    (lambda p, s: p.clear_textures(None), TypeError, "Function expects 0 arguments (0 optional)."),
    # engine objects, by argument index
    (lambda p, s: p.__init__(5), TypeError, "Could not match argument 0 to expected type: struct IOrvanStream."),
    (lambda p, s: p.__init__(zelith.ZelTextureRes(1, 1)), TypeError,
     "Could not match argument 0 to expected type: struct IOrvanStream."),
    (lambda p, s: p.__init__(s, s), TypeError,
     "Could not match argument 1 to expected type: struct IAudioSinkExposed."),
    (lambda p, s: setattr(p, "bgra_texture", 5), TypeError,
     "Could not match argument 2 to expected type: struct IZelTextureRes."),
    (lambda p, s: setattr(p, "bgra_texture", s), TypeError,
     "Could not match argument 2 to expected type: struct IZelTextureRes."),
    # numbers and bools through the engine's converters
    (lambda p, s: p.__init__(s, None, "0"), TypeError, "Argument 2: expected an integer, got str."),
    (lambda p, s: p.__init__(s, None, -1), OverflowError, "Argument 2: -1 does not fit a 32-bit unsigned integer."),
    (lambda p, s: p.__init__(s, None, 0, "yes"), TypeError, "Argument 3: expected a bool, got str."),
    (lambda p, s: p.seek("0"), TypeError, "Argument 0: expected an integer, got str."),
    (lambda p, s: p.seek(-1), OverflowError, "Argument 0: -1 does not fit a 64-bit unsigned integer."),
    # a failing operation: the kind's standard error, or VideoPlayerError
    (lambda p, s: p.__init__(None), orvan.OrvanStdValueError, "need a valid stream"),
    (lambda p, s: p.get_video_info(), vp.VideoPlayerError, "video not initialized"),
])
def test_script_calls_are_checked_and_converted(call, error, message):
    player, stream = new_player(), new_stream()
    with pytest.raises(error, match=f"^{re.escape(message)}$") as caught:
        call(player, stream)
    assert type(caught.value) is error
    assert player.state == 0 and player.audio_sink is None  # the player is unchanged


def test_a_player_before_init_reads_empty_values_and_its_commands_do_nothing():
    player = new_player()
    assert (player.state, player.is_paused, player.media_time, player.duration, player.downloaded_media_time,
            player.bgra_texture, player.audio_sink) == (0, False, 0, 0, 0, None, None)
    assert type(player.state) is int and type(player.is_paused) is bool
    for command in (player.pause, player.resume, player.validate, player.clear_textures):
        assert command() is None
    assert player.seek(0) is None and player.seek(2 ** 64 - 1) is None
    assert (player.state, player.is_paused) == (0, False)


@pytest.mark.parametrize("name", ["state", "is_paused", "media_time", "duration", "downloaded_media_time",
                                  "audio_sink"])
def test_read_only_attributes_refuse_writes(name):
    player = new_player()
    with pytest.raises(AttributeError):
        setattr(player, name, getattr(player, name))


def test_callbacks_hold_any_callable_and_refuse_other_values():
    player = new_player()
    for name in ("on_state_change", "on_error", "on_create_textures"):
        assert getattr(player, name) is None
        f = lambda *args: None  # noqa: E731
        setattr(player, name, f)
        assert getattr(player, name) is f
        with pytest.raises(TypeError):
            setattr(player, name, 5)
        assert getattr(player, name) is f
        setattr(player, name, None)
        assert getattr(player, name) is None


def test_bgra_texture_is_held_weakly():
    player = new_player()
    texture = zelith.ZelTextureRes(4, 2)
    player.bgra_texture = texture
    assert player.bgra_texture is texture
    player.bgra_texture = None  # empties the holder
    assert player.bgra_texture is None
    player.bgra_texture = texture
    del texture  # the player does not keep it alive
    assert player.bgra_texture is None and "ZelTextureRes" not in orvan.live_instances()


def test_clear_textures_writes_black_into_the_texture_once():
    player = new_player()
    texture = zelith.ZelTextureRes(3, 2)
    player.clear_textures()  # no texture: nothing
    player.bgra_texture = texture
    player.clear_textures()
    assert texture.write_count == 1 and texture.pixels == bytes(24) and texture.average_color == (0, 0, 0, 0)


def test_init_keeps_the_stream_and_sink_and_get_video_info_follows_the_header():
    # The file's bytes arrive only after the first look, so the header
    # cannot have been parsed then, however the threads are scheduled.
    player, stream = new_player(), orvan.ProgressiveStream()
    sink = vp.WaveOutAudioSink()
    assert player.__init__(stream, sink) is None
    assert player.audio_sink is sink and player.state == vp.State.PARSING_METADATA
    with pytest.raises(vp.VideoPlayerError, match="^video information is not yet parsed$"):
        player.get_video_info()
    stream.append((FIXTURES / "vp8_vorbis.webm").read_bytes())
    stream.finish()
    assert tick_until(lambda: player.state >= vp.State.INITIAL_BUFFERING)
    info = player.get_video_info()
    assert info == {"width": 320, "height": 180, "hasAlpha": 0} and list(info) == ["hasAlpha", "height", "width"]
    assert all(type(v) is int for v in info.values())
    assert player.get_video_info() is not info
    assert player.duration == 2_003_000_000 and player.downloaded_media_time > 0
    del sink  # the player holds it
    assert orvan.live_instances()["WaveOutAudioSink"] == 1


@pytest.mark.parametrize("make_sink", [vp.WaveOutAudioSink, lambda: vp.SonivoSink(0, 0, 0), lambda: None])
def test_either_sink_or_none_is_accepted(make_sink):
    sink = make_sink()
    player = VideoPlayer(new_stream(), sink)
    assert player.audio_sink is sink and player.state == vp.State.PARSING_METADATA


def test_get_video_info_reports_alpha():
    player = new_player()
    player.__init__(new_stream("vp8_alpha.webm"))
    assert tick_until(lambda: player.state >= vp.State.INITIAL_BUFFERING)
    assert player.get_video_info() == {"width": 320, "height": 180, "hasAlpha": 1}


@pytest.mark.parametrize("fixture, message", [
    ("truncated_header.webm", "video stream is invalid (could not read metadata)"),
    ("garbage.bin", "video stream is invalid (could not read metadata)"),
])
def test_a_playback_error_is_reported_once_and_validate_raises_it_every_time(fixture, message):
    player = new_player()
    errors = []
    player.on_error = lambda p: errors.append(p)
    player.__init__(new_stream(fixture))
    assert player.validate() is None
    assert tick_until(lambda: errors)
    for _ in range(5):
        tick()
    assert errors == [player] and errors[0] is player
    for _ in range(3):
        with pytest.raises(vp.VideoPlayerError, match=f"^{re.escape(message)}$"):
            player.validate()
    with pytest.raises(vp.VideoPlayerError, match="^video information is not yet parsed$"):
        player.get_video_info()
