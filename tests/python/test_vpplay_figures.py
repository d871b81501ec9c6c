# vpplay's running figures: what the summary says of a long playback,
# in memory that does not grow with it.
import math
import random
import sys

import pytest

from conftest import ROOT

sys.path.insert(0, str(ROOT / "tools"))
from vpplay.figures import Offsets, Spread  # noqa: E402


def exact_percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, math.ceil(fraction * len(ordered)) - 1)]


@pytest.mark.parametrize("values", [
    [0],
    [5, 5, 5],
    list(range(1, 101)),
    [random.Random(7).randrange(20_000, 400_000) for _ in range(50_000)],  # tick times in ns
    [random.Random(8).expovariate(1e-5) // 1 for _ in range(20_000)] + [10**9],  # a long tail
])
def test_a_spread_gives_the_percentiles_within_one_percent(values):
    spread = Spread()
    for v in values:
        spread.add(int(v))
    assert (spread.count, spread.total, spread.largest) == (len(values), sum(map(int, values)), int(max(values)))
    for fraction in (0.5, 0.99, 1.0):
        exact = exact_percentile([int(v) for v in values], fraction)
        assert exact <= spread.percentile(fraction) <= max(exact * 1.01, exact + 1)
    assert len(spread.buckets) <= 2100  # whatever the count


def test_offsets_split_late_and_early():
    offsets = Offsets()
    for o in (-3, 0, 7, -10, 2):
        offsets.add(o)
    assert (offsets.count, offsets.largest_abs, offsets.mean_abs()) == (5, 10, 22 / 5)
    assert (offsets.late, offsets.largest_late, offsets.early, offsets.largest_early) == (3, 10, 2, 7)
