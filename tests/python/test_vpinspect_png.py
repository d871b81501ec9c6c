# vpinspect's PNG files: compressed, and the very BGRA pixels it checksums.
import hashlib
import subprocess

from PIL import Image

from conftest import FIXTURES, PYTHON_DIR

VPINSPECT = PYTHON_DIR.parent / "bin" / "vpinspect"


def test_png_files_hold_the_converted_pictures(tmp_path):
    # vp8_alpha: a moving alpha ramp, so a lost or swapped channel shows.
    path = FIXTURES / "vp8_alpha.webm"
    out = subprocess.run([str(VPINSPECT), "frames", str(path), "--bgra", "--png", str(tmp_path), "--every", "7"],
                         capture_output=True, text=True, check=True).stdout
    digests = [line.split()[3] for line in out.splitlines()]
    files = sorted(tmp_path.glob("frame_*.png"))
    assert [f.name for f in files] == [f"frame_{i:05d}.png" for i in range(0, len(digests), 7)]
    for f in files:
        image = Image.open(f)
        assert image.mode == "RGBA" and image.size == (320, 180)
        bgra = image.tobytes("raw", "BGRA")
        assert hashlib.md5(bgra).hexdigest() == digests[int(f.stem[6:])]
        assert f.stat().st_size < len(bgra) // 2  # deflate, not stored blocks
