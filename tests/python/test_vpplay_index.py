# vpplay's reading of picture timestamps from block headers, and its count
# of the pictures passed over between two texture writes.
import subprocess
import sys

import pytest

from conftest import FIXTURES, PYTHON_DIR, ROOT

sys.path.insert(0, str(ROOT / "tools"))
from vpplay.webm_index import IndexReader, PictureIndex, read_index  # noqa: E402

VPINSPECT = PYTHON_DIR.parent / "bin" / "vpinspect"


def decoded_timestamps(path):
    out = subprocess.run([str(VPINSPECT), "frames", str(path)], capture_output=True, text=True).stdout
    return [int(line.split()[0]) for line in out.splitlines()]


# Plain clusters, unknown-size Segment and clusters, laced audio beside
# video, BlockGroups with BlockAdditions, a file cut inside a block, a
# Segment cut inside Tracks, no WebM at all.
@pytest.mark.parametrize("name", ["sample.webm", "live.webm", "laced_ebml.webm", "vp8_alpha.webm",
                                  "truncated.webm", "truncated_header.webm", "garbage.bin"])
def test_index_lists_the_pictures_the_decoder_makes(name):
    assert read_index(FIXTURES / name).timestamps == decoded_timestamps(FIXTURES / name)


# Bytes as a pipe brings them: the same timestamps and audio track count
# as from the whole file, whatever the pieces, keeping only the bytes of
# the element being read.
@pytest.mark.parametrize("name,audio_tracks", [("sample.webm", 1), ("live.webm", 1), ("laced_ebml.webm", 1),
                                               ("vp8_video_only.webm", 0), ("two_audio.webm", 2),
                                               ("truncated.webm", 1), ("garbage.bin", None)])
@pytest.mark.parametrize("piece", [1, 7, 4096, 1 << 20])
def test_index_read_as_the_bytes_come_matches_the_whole_file(name, audio_tracks, piece):
    data = (FIXTURES / name).read_bytes()
    whole = read_index(FIXTURES / name)
    reader, found, kept = IndexReader(), [], 0
    for at in range(0, len(data), piece):
        found += reader.feed(data[at:at + piece])
        kept = max(kept, len(reader.data))
    reader.end()
    assert found == reader.timestamps() and sorted(set(found)) == whole.timestamps
    assert reader.audio_tracks == whole.audio_tracks == audio_tracks
    if len(data) > 4 * 65536 and piece < 65536:
        assert kept < len(data) // 2


def test_index_of_a_missing_file_is_empty(tmp_path):
    assert len(read_index(tmp_path / "none.webm")) == 0


# Pictures at 0, 40, 80, 120 ms; a looped pass lasts 160 ms.
MS = 1_000_000
CASES = [
    # last shown, shown now, pass length -> pictures passed over between
    (-1, 0, 0, 0),               # the first picture
    (0, 40 * MS, 0, 0),          # the next one
    (0, 120 * MS, 0, 2),         # 40 and 80 ms passed over
    (40 * MS, 40 * MS, 0, 0),    # the same picture written again
    (80 * MS, 40 * MS, 0, 0),    # back: none
    (49 * MS, 80 * MS, 0, 0),    # after a seek to 50 ms: the first at or after it
    (49 * MS, 40 * MS, 0, 0),    # ... or the one showing at the target
    (120 * MS, 160 * MS, 160 * MS, 0),  # looped: the next pass's first picture
    (120 * MS, 240 * MS, 160 * MS, 2),  # ... and two of it passed over
    (80 * MS, 440 * MS, 160 * MS, 8),   # 120; 160 to 280; 320 to 400 ms
]


@pytest.mark.parametrize("low,high,pass_length,passed", CASES)
def test_pictures_passed_over_between_two_writes(low, high, pass_length, passed):
    index = PictureIndex([120 * MS, 0, 40 * MS, 80 * MS, 40 * MS])
    assert index.count_between(low, high, pass_length) == passed
