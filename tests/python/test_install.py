# `cmake --install` of the build under test into a temporary prefix: the
# installed vpplay plays a file named relative to another folder, with
# nothing of the source tree or the build, after the prefix has been moved.
import os
import re
import shutil
import subprocess

import pytest

from conftest import FIXTURES, PYTHON_DIR, ROOT
from vpsupport import read_wav, reference_frames, reference_pcm

BUILD = PYTHON_DIR.parent

if not (BUILD / "cmake_install.cmake").exists() or not (BUILD / "bin" / "vpplay").exists():
    pytest.skip("this build has no install rules or no vpplay", allow_module_level=True)


def verbose(line):
    """A line of the dynamic linker's trace (PID: ...)."""
    return re.match(r"\s*\d+:", line) is not None


def test_the_installed_vpplay_plays_a_file_from_any_folder_without_the_source_tree(tmp_path):
    run = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(tmp_path / "staged")],
                         capture_output=True, text=True)
    assert run.returncode == 0 and (tmp_path / "staged" / "bin" / "vpplay").exists(), run.stdout + run.stderr
    prefix = tmp_path / "moved"  # every path inside is relative to where the tree lies
    (tmp_path / "staged").rename(prefix)
    assert {p.name for p in (prefix / "bin").iterdir()} >= {"vpplay", "vpinspect"}

    media = tmp_path / "media"
    media.mkdir()
    shutil.copy(FIXTURES / "vp8_vorbis.webm", media / "clip.webm")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    # Python names every module it loads, the dynamic linker every library.
    env.update(PYTHONVERBOSE="1", LD_DEBUG="libs")
    run = subprocess.run([str(prefix / "bin" / "vpplay"), "clip.webm", "--clock", "virtual", "--wav", "played.wav",
                          "--framemd5", "frames.txt", "--quiet"], cwd=media, env=env, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, "\n".join([line for line in run.stderr.splitlines()
                                           if not line.startswith(("#", "import ")) and not verbose(line)][-20:])
    loaded = [line for line in run.stderr.splitlines() if str(prefix) in line]
    assert any("_videoplayer" in line for line in loaded) and any("liborvan.so" in line for line in loaded)
    assert any("vpplay/player.py" in line for line in loaded)
    from_tree = [line for line in run.stderr.splitlines() if str(ROOT) in line or str(BUILD) in line]
    assert not from_tree, from_tree[:5]

    frames = [line.split() for line in (media / "frames.txt").read_text().splitlines()]
    assert [(int(ts), md5) for ts, _, _, md5, *_ in frames] == reference_frames("vp8_vorbis.webm")
    assert read_wav(media / "played.wav") == reference_pcm("vp8_vorbis.webm")
    inspected = subprocess.run([str(prefix / "bin" / "vpinspect"), "info", "clip.webm"], cwd=media, env=env,
                               capture_output=True, text=True)
    assert inspected.returncode == 0 and '"type": "video"' in inspected.stdout
