# The mixer stand-in, called through the addresses a script hands to a
# sink, on the virtual clock: 48 000 pairs (96 000 values) per second.
import array
import ctypes
import wave

import pytest

import orvan
import sonivo

AUDIO = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.POINTER(ctypes.c_float), ctypes.c_int32, ctypes.c_int32)(
    sonivo.GetDirectSoundPtr())
POSITION = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_int32)(sonivo.GetStreamPositionPtr())
ROOM = 4 * 16384


def write(channel, values):
    block = (ctypes.c_float * len(values))(*values)
    return AUDIO(block, len(values), channel)


@pytest.fixture
def channel(request):
    """A channel of its own for each test, on the virtual clock."""
    orvan.use_virtual_clock(10 ** 9)
    number = 100 + len(request.node.name)
    AUDIO(None, -1, number)
    sonivo.set_counter(number, 0)
    return number


def test_a_channel_plays_96000_values_a_second_and_stalls_when_dry(channel):
    assert AUDIO(None, 0, channel) == ROOM
    assert write(channel, [0.0] * 2000) == ROOM - 2000
    orvan.advance_clock(10_000_000)  # 10 ms: 480 pairs
    assert POSITION(channel) == 960 and sonivo.queued(channel) == 1040
    orvan.advance_clock(10 ** 9)
    assert POSITION(channel) == 2000
    orvan.advance_clock(10 ** 9)  # dry: the counter stands still ...
    assert POSITION(channel) == 2000
    write(channel, [0.0] * 96)
    orvan.advance_clock(500_000)  # ... and new values start from now
    assert POSITION(channel) == 2048


def test_reset_empties_the_queue_and_keeps_the_counter(channel):
    write(channel, [0.0] * 1000)
    orvan.advance_clock(5_000_000)
    AUDIO(None, -1, channel)
    assert sonivo.queued(channel) == 0 and POSITION(channel) == 480
    assert write(channel, [0.0] * (ROOM + 10)) == 0  # as much as there is room for
    assert sonivo.queued(channel) == ROOM


def test_the_counter_wraps_at_32_bits(channel):
    sonivo.set_counter(channel, 2 ** 32 - 10)
    write(channel, [0.0] * 20)
    orvan.advance_clock(10 ** 9)
    assert POSITION(channel) == 10


def test_a_recording_holds_what_the_channel_played(channel, tmp_path):
    path = tmp_path / "channel.wav"
    sonivo.record_channel(channel, str(path))
    values = [0.5, -0.5, 1.0, -1.0, 0.25, 0.0] * 100
    write(channel, values)
    orvan.advance_clock(10 ** 9)
    assert POSITION(channel) == len(values)
    sonivo.record_channel(channel, None)
    with wave.open(str(path)) as w:
        assert (w.getnchannels(), w.getframerate(), w.getsampwidth()) == (2, 48000, 2)
        samples = array.array("h", w.readframes(w.getnframes()))
    assert list(samples) == [16384, -16384, 32767, -32768, 8192, 0] * 100
    with pytest.raises(OSError):
        sonivo.record_channel(channel, str(tmp_path / "no" / "such.wav"))
