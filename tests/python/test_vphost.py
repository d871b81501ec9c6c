# BUILD/bin/vphost, the C++ host: its exit status and messages, and the
# per-picture trace on the virtual clock.
import re
import subprocess

import pytest

from conftest import FIXTURES, PYTHON_DIR

VPHOST = PYTHON_DIR.parent / "bin" / "vphost"

if not VPHOST.exists():
    pytest.skip("this build has no vphost", allow_module_level=True)


def vphost(*args):
    return subprocess.run([str(VPHOST), *map(str, args)], capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("args, status, stream, text", [
    (["--help"], 0, "stdout", "usage: vphost FILE"),
    ([FIXTURES / "vp8_vorbis.webm", "-h"], 0, "stdout", "--trace"),
    ([], 2, "stderr", "usage: vphost FILE"),
    ([FIXTURES / "vp8_vorbis.webm", "--bogus"], 2, "stderr", "usage: vphost FILE"),
    ([FIXTURES / "vp8_vorbis.webm", "--max-seconds", "x"], 2, "stderr", "usage: vphost FILE"),
    (["/nonexistent/file.webm", "--virtual"], 1, "stderr", "vphost: cannot open /nonexistent/file.webm: No such file"),
    ([FIXTURES / "garbage.bin", "--virtual", "--sink", "none"], 1, "stderr",
     "garbage.bin: video stream is invalid (could not read metadata)"),
    ([FIXTURES / "truncated_header.webm", "--virtual", "--sink", "none"], 1, "stderr",
     "video stream is invalid (could not read metadata)"),
])
def test_exit_status_and_message(args, status, stream, text):
    run = vphost(*args)
    assert run.returncode == status, run.stdout + run.stderr
    assert text in getattr(run, stream)


def test_a_file_that_plays_exits_0_and_only_the_trace_hashes_the_pictures():
    plain = vphost(FIXTURES / "vp8_vorbis.webm", "--virtual", "--sink", "none")
    assert plain.returncode == 0, plain.stderr
    assert re.search(r'^pictures 60 .* error ""$', plain.stdout, re.M) and "picture " not in plain.stdout
    traces = []
    for _ in range(2):
        run = vphost(FIXTURES / "vp8_vorbis.webm", "--virtual", "--sink", "none", "--trace")
        assert run.returncode == 0, run.stderr
        traces.append([line.split() for line in run.stdout.splitlines() if line.startswith("picture ")])
    assert len(traces[0]) == 60 and traces[0] == traces[1]
    assert len({hash_ for *_, hash_ in traces[0]}) == 60  # each picture's bytes hashed
