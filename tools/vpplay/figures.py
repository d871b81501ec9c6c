"""Running figures of fixed size for vpplay's summary, so that a playback
of any length (a loop left on for hours) keeps the same memory."""

import math

# Spread keeps its values in buckets 1 % wide: a percentile it gives is
# within 1 % of the true one.
BUCKET_RATIO = 1.01
_LOG_RATIO = math.log(BUCKET_RATIO)


class Spread:
    """Count, sum, largest and percentiles of whole non-negative values."""

    def __init__(self):
        self.count = 0
        self.total = 0
        self.largest = 0
        self.buckets = {}  # bucket -> values in it; a bucket b > 0 holds [RATIO^(b-1), RATIO^b)

    def add(self, value):
        value = max(0, value)
        self.count += 1
        self.total += value
        self.largest = max(self.largest, value)
        bucket = 0 if value < 1 else int(math.log(value) / _LOG_RATIO) + 1
        self.buckets[bucket] = self.buckets.get(bucket, 0) + 1

    def mean(self):
        return self.total / self.count if self.count else 0.0

    def percentile(self, fraction):
        """The value below which `fraction` of the values lie (the upper
        bound of its bucket, never above the largest value)."""
        if not self.count:
            return 0
        rank = max(1, math.ceil(fraction * self.count))
        seen = 0
        for bucket in sorted(self.buckets):
            seen += self.buckets[bucket]
            if seen >= rank:
                return min(self.largest, 0 if bucket == 0 else BUCKET_RATIO ** bucket)
        return self.largest


class Offsets:
    """Picture timestamp - media time at each write (ns): positive when the
    picture went up before its time, negative when late."""

    def __init__(self):
        self.count = 0
        self.total_abs = 0
        self.largest_abs = 0
        self.late = 0
        self.largest_late = 0
        self.early = 0
        self.largest_early = 0

    def add(self, offset):
        self.count += 1
        self.total_abs += abs(offset)
        self.largest_abs = max(self.largest_abs, abs(offset))
        if offset <= 0:
            self.late += 1
            self.largest_late = max(self.largest_late, -offset)
        else:
            self.early += 1
            self.largest_early = max(self.largest_early, offset)

    def mean_abs(self):
        return self.total_abs / self.count if self.count else 0.0
