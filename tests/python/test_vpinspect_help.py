# vpinspect's usage: --help exits 0 and names every command and every option
# its sources accept; a wrong call exits 2 with the usage on stderr.
import re
import subprocess

import pytest

from conftest import FIXTURES, PYTHON_DIR, ROOT

VPINSPECT = PYTHON_DIR.parent / "bin" / "vpinspect"
SOURCES = ROOT / "tools" / "vpinspect"


def accepted():
    """(commands, options) as the sources compare them."""
    text = "".join(path.read_text() for path in sorted(SOURCES.glob("*.cpp")))
    commands = re.findall(r'\{"(\w+)", Command\w+\}', text)
    options = set(re.findall(r'strcmp\(argv\[i\], "(--[\w-]+)"\)', text))
    return commands, options


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["help"], ["frames", str(FIXTURES / "sample.webm"), "--help"]])
def test_help_exits_0_and_lists_every_command_and_option(args):
    commands, options = accepted()
    assert len(commands) == 5 and {"--png", "--every", "--seek", "--wav"} <= options
    run = subprocess.run([str(VPINSPECT), *args], capture_output=True, text=True)
    assert run.returncode == 0 and run.stderr == ""
    usage = run.stdout
    assert all(f"vpinspect {command} FILE" in usage for command in commands)
    assert [option for option in sorted(options) if option not in usage] == []


@pytest.mark.parametrize("args", [[], ["bogus"], ["frames"], ["frames", "--every", "0", "x.webm"]])
def test_a_wrong_call_exits_2_with_the_usage(args):
    run = subprocess.run([str(VPINSPECT), *args], capture_output=True, text=True)
    assert run.returncode == 2 and "usage: vpinspect" in run.stderr and run.stdout == ""
