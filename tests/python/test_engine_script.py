# The stand-in engine's script machinery and its `orvan` and `zelith`
# modules, from a script's side.
import errno
import os
import threading

import pytest

import orvan
import zelith
from conftest import FIXTURES

FIXTURE = FIXTURES / "cues_front.webm"


def test_wrappers_keep_their_object_and_wrap_it_once():
    seen = []
    listener = orvan.TickListener(lambda me, tick: seen.append((me, tick)))
    assert isinstance(listener, orvan.OrvanWrapper)
    orvan.tick()
    orvan.tick()
    assert [tick for _, tick in seen] == [1, 2]
    assert all(me is listener for me, _ in seen)
    assert seen[0][0] == listener and hash(seen[0][0]) == hash(listener)
    seen.clear()

    texture = zelith.ZelTextureRes(2, 2)
    assert texture == texture and texture != listener
    view = memoryview(texture)  # keeps the wrapper, hence the texture
    del texture
    assert orvan.live_instances() == {"TickListener": 1, "ZelTextureRes": 1}
    assert view.nbytes == 16
    view.release()
    del view, listener
    assert orvan.live_instances() == {}


@pytest.mark.parametrize("name, base", [
    ("OrvanStdIndexError", IndexError), ("OrvanStdKeyError", KeyError),
    ("OrvanStdAssertionError", AssertionError), ("OrvanStdAttributeError", AttributeError),
    ("OrvanStdEofError", EOFError), ("OrvanStdIOError", OSError),
    ("OrvanStdMemoryError", MemoryError), ("OrvanStdOSError", OSError),
    ("OrvanStdOverflowError", OverflowError), ("OrvanStdRuntimeError", RuntimeError),
    ("OrvanStdTypeError", TypeError), ("OrvanStdValueError", ValueError),
])
def test_standard_exceptions_derive_from_the_builtin_ones(name, base):
    exception = getattr(orvan, name)
    assert issubclass(exception, base)
    assert exception.__name__ == name and exception.__module__ == "orvan"
    with pytest.raises(base):
        raise exception("caught by an ordinary except clause")


@pytest.mark.parametrize("call, error, text", [
    (lambda: zelith.ZelTextureRes("4", 2), TypeError, "Argument 0: expected an integer, got str."),
    (lambda: zelith.ZelTextureRes(4, 2.0), TypeError, "Argument 1: expected an integer, got float."),
    (lambda: zelith.ZelTextureRes(2 ** 31, 2), OverflowError, "does not fit a 32-bit signed integer"),
    (lambda: zelith.ZelTextureRes(4, -2 ** 31 - 1), OverflowError, "Argument 1:"),
    (lambda: zelith.ZelTextureRes(0, 2), ValueError, "0 x 2"),
    (lambda: orvan.advance_clock(-1), OverflowError, "does not fit a 64-bit unsigned integer"),
    (lambda: orvan.advance_clock(2 ** 64), OverflowError, "does not fit a 64-bit unsigned integer"),
    (lambda: orvan.advance_clock(None), TypeError, "expected an integer, got NoneType"),
    (lambda: setattr(zelith.ZelTextureRes(1, 1), "ready", "yes"), TypeError, "expected a bool, got str"),
    (lambda: orvan.TickListener(5), TypeError, "must be callable"),
])
def test_argument_conversion_errors(call, error, text):
    orvan.use_virtual_clock()
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)


def test_integer_arguments_at_their_limits_are_taken():
    orvan.use_virtual_clock(0)
    orvan.advance_clock(2 ** 64 - 1)
    assert orvan.now_ns() == 2 ** 64 - 1
    texture = zelith.ZelTextureRes(True, 3)  # bool counts as an integer
    assert (texture.width, texture.height) == (1, 3)
    texture.ready = 0
    assert texture.ready is False


def test_a_raising_callback_is_logged_and_the_tick_goes_on(capfd):
    def fail(me, tick):
        raise ValueError(f"boom at {tick}")

    calls = []
    failing = orvan.TickListener(fail)
    counting = orvan.TickListener(lambda me, tick: calls.append(tick))
    orvan.tick()
    orvan.tick()
    assert calls == [1, 2]
    assert failing.raised == 2 and counting.raised == 0
    log = orvan.log_lines()
    assert len(log) == 2
    assert "ValueError: boom at 1" in log[0] and "in fail" in log[0]
    # the engine's console shows the traceback too
    assert capfd.readouterr().err.count("ValueError: boom at") == 2

    failing.callback = None  # unset: not called, nothing raised
    orvan.tick()
    assert failing.ticks == 3 and failing.raised == 2 and failing.callback is None


def test_a_callback_may_replace_itself_during_its_call():
    seen = []

    def first(me, tick):
        me.callback = lambda me, tick: seen.append(("second", tick))
        seen.append(("first", tick))

    listener = orvan.TickListener(first)
    orvan.tick()
    orvan.tick()
    assert seen == [("first", 1), ("second", 2)]


def test_file_and_bytes_streams_read_and_seek():
    data = FIXTURE.read_bytes()
    for stream in (orvan.FileStream(str(FIXTURE)), orvan.FileStream(FIXTURE), orvan.BytesStream(data)):
        assert stream.size == len(data)
        assert stream.read(4) == data[:4]
        assert stream.seek(10, 2) == len(data) - 10  # back from the end
        assert stream.read() == data[-10:]
        assert stream.read(5) == b""
        assert stream.seek(3) == 3 and stream.tell() == 3
        with pytest.raises(OSError):
            stream.seek(len(data) + 1)
        assert stream.tell() == 3
    assert isinstance(orvan.BytesStream(bytearray(b"xy")), orvan.Stream)


@pytest.mark.parametrize("path,error", [("/nonexistent/file.webm", errno.ENOENT), (str(FIXTURES), errno.EISDIR),
                                        ("/dev/zero", errno.ESPIPE), ("FIFO", errno.ESPIPE)])
def test_a_file_stream_that_cannot_be_opened_raises_oserror(path, error, tmp_path):
    if path == "FIFO":  # no writer: the open must not wait for one
        path = str(tmp_path / "fifo")
        os.mkfifo(path)
    with pytest.raises(OSError) as raised:
        orvan.FileStream(path)
    assert raised.value.filename == path and raised.value.errno == error
    if error == errno.ESPIPE:
        assert "not a regular file" in str(raised.value)


def test_a_progressive_stream_reader_waits_for_appended_bytes():
    stream = orvan.ProgressiveStream()
    got = []
    reader = threading.Thread(target=lambda: got.append(stream.read(6)))
    reader.start()
    stream.append(b"abc")
    while stream.waiting_readers == 0 and reader.is_alive():
        reader.join(0.001)
    assert got == []
    stream.append(b"def")
    reader.join()
    assert got == [b"abcdef"]

    reader = threading.Thread(target=lambda: got.append(stream.read()))
    reader.start()
    stream.append(b"gh")
    stream.finish()
    reader.join()
    assert got[1] == b"gh"
    with pytest.raises(orvan.OrvanStdValueError, match="append after finish"):
        stream.append(b"refused after finish")
    assert stream.size == 8


def test_virtual_clock_moves_only_when_advanced():
    orvan.use_virtual_clock(start_ns=1000)
    assert orvan.now_ns() == 1000
    orvan.advance_clock(500)
    assert orvan.now_ns() == 1500
    orvan.use_virtual_clock()
    assert orvan.now_ns() == 0
    orvan.use_real_clock()
    with pytest.raises(RuntimeError):
        orvan.advance_clock(1)
    first = orvan.now_ns()
    while orvan.now_ns() == first:
        pass


def test_audio_device_choice_and_recording_errors(tmp_path):
    with pytest.raises(ValueError):
        orvan.set_audio_device("speakers")
    for kind in ("virtual", "alsa", "auto"):
        orvan.set_audio_device(kind)
    with pytest.raises(OSError):
        orvan.record_audio(str(tmp_path / "missing" / "out.wav"))
    with pytest.raises(OSError) as raised:
        orvan.record_audio("/dev/full")
    assert raised.value.errno == errno.ENOSPC
    orvan.record_audio(str(tmp_path / "out.wav"))
    orvan.record_audio(None)
    assert (tmp_path / "out.wav").read_bytes()[:4] == b"RIFF"


def test_texture_faces():
    texture = zelith.ZelTextureRes(width=3, height=2)
    assert (texture.width, texture.height, texture.ready) == (3, 2, True)
    assert texture.pixels == bytes(24)
    assert bytes(memoryview(texture)) == bytes(24)
    assert memoryview(texture).readonly
    assert texture.average_color == (0.0, 0.0, 0.0, 0.0)
    assert texture.write_count == 0
    texture.ready = False
    assert texture.ready is False
    with pytest.raises(AttributeError):
        texture.width = 5
