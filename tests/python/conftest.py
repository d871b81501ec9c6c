# The script modules come from the build folder named by VP_PYTHON_DIR
# (default: build/python under the project), and nothing else is needed;
# the modules made for these tests alone sit next to it in python-tests.
import gc
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"
PYTHON_DIR = pathlib.Path(os.environ.get("VP_PYTHON_DIR", str(ROOT / "build" / "python")))
sys.path.insert(0, str(PYTHON_DIR))
sys.path.insert(1, str(PYTHON_DIR.parent / "python-tests"))  # modules of these tests only

import orvan  # noqa: E402


@pytest.fixture(autouse=True)
def engine_state():
    """Every test starts on the real clock with an empty log and must leave
    no engine object alive."""
    orvan.use_real_clock()
    orvan.clear_log()
    before = orvan.tracked_memory()
    yield
    gc.collect()
    orvan.use_real_clock()
    assert orvan.live_instances() == {}
    assert orvan.tracked_memory() == before
