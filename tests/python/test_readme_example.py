# The README's example script, run as the README says: from the project's
# root, with the build's script modules on PYTHONPATH.
import os
import re
import subprocess
import sys

from conftest import PYTHON_DIR, ROOT
from vpsupport import read_wav, reference_pcm


def readme_example():
    text = (ROOT / "README.md").read_text()
    section = text[text.index("## The `_videoplayer` script module"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_readme_example_plays_its_file_with_sound_into_a_texture(tmp_path):
    script = tmp_path / "play.py"
    script.write_text(readme_example())
    (ROOT / "build").mkdir(exist_ok=True)
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    run = subprocess.run([sys.executable, str(script)], cwd=ROOT, env=env, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert "texture: 320 x 180" in lines and "error:" not in run.stdout
    states = [line.split(": ")[1] for line in lines if line.startswith("state: ")]
    assert states[-1] == "DONE" and "PLAYING" in states
    assert re.fullmatch(r"played 2\.003 s; last picture's average colour: [0-9., ]+", lines[-1])
    assert read_wav(ROOT / "build" / "played.wav") == reference_pcm("vp8_vorbis.webm")
