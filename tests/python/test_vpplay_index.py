# vpplay's reading of picture timestamps from block headers, and its choice
# of the picture a texture write holds.
import subprocess
import sys

import pytest

from conftest import FIXTURES, PYTHON_DIR, ROOT

sys.path.insert(0, str(ROOT / "tools"))
from vpplay.webm_index import PictureIndex, read_index  # noqa: E402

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


def test_index_of_a_missing_file_is_empty(tmp_path):
    assert len(read_index(tmp_path / "none.webm")) == 0


# Pictures at 0, 40, 80, 120 ms; a looped pass lasts 160 ms.
MS = 1_000_000
CASES = [
    # after, media time, pass length -> shown, passed over
    (None, 0, 0, 0, 0),             # the first picture, due
    (0, 39 * MS, 0, 40 * MS, 0),    # none due after the last shown: the next one, early
    (0, 85 * MS, 0, 80 * MS, 1),    # the latest due; the one at 40 ms was passed over
    (120 * MS, 500 * MS, 0, None, 0),  # past the last picture, nothing more
    (49 * MS, 50 * MS, 0, 80 * MS, 0),  # after a seek to 50 ms: the first at or after it
    (120 * MS, 170 * MS, 160 * MS, 160 * MS, 0),  # looped: the next pass's first picture
    (120 * MS, 250 * MS, 160 * MS, 240 * MS, 2),  # ... and two of it passed over
    (280 * MS, 300 * MS, 160 * MS, 320 * MS, 0),  # the second pass's last, then the third's first
]


@pytest.mark.parametrize("after,media_time,pass_length,shown,passed", CASES)
def test_shown_picture(after, media_time, pass_length, shown, passed):
    index = PictureIndex([120 * MS, 0, 40 * MS, 80 * MS, 40 * MS])
    assert index.shown(after, media_time, pass_length) == (shown, passed)
