"""The picture timestamps of a WebM file's first video track, read from the
block headers alone (payloads are skipped), so that vpplay can tell which
picture of the file a texture write holds and which pictures were never
shown.

Reading stops quietly at the first thing that is not a well-formed element:
a damaged or cut file gives the pictures before the damage.
"""

import bisect
import mmap

EBML = 0x1A45DFA3
SEGMENT = 0x18538067
INFO = 0x1549A966
TIMECODE_SCALE = 0x2AD7B1
TRACKS = 0x1654AE6B
TRACK_ENTRY = 0xAE
TRACK_NUMBER = 0xD7
TRACK_TYPE = 0x83
CLUSTER = 0x1F43B675
CLUSTER_TIMECODE = 0xE7
SIMPLE_BLOCK = 0xA3
BLOCK_GROUP = 0xA0
BLOCK = 0xA1
# Elements that end an unknown-size Cluster (or Segment).
TOP_LEVEL = {EBML, SEGMENT, 0x114D9B74, INFO, TRACKS, CLUSTER, 0x1C53BB6B, 0x1254C367, 0x1043A770, 0x1941A469}
VIDEO_TRACK = 1


class _Cut(Exception):
    pass


def _vint(data, pos, end):
    if pos >= end:
        raise _Cut
    first = data[pos]
    if first == 0:
        raise _Cut
    length = 9 - first.bit_length()
    if pos + length > end:
        raise _Cut
    value = first & ((1 << (8 - length)) - 1)
    for i in range(1, length):
        value = (value << 8) | data[pos + i]
    return value, length, value == (1 << (7 * length)) - 1


def _header(data, pos, end):
    """(id, payload start, payload end or None for an unknown size)."""
    if pos >= end:
        raise _Cut
    length = 9 - data[pos].bit_length()
    if length > 4 or pos + length > end:
        raise _Cut
    eid = int.from_bytes(data[pos:pos + length], "big")
    size, size_length, unknown = _vint(data, pos + length, end)
    start = pos + length + size_length
    return eid, start, None if unknown else start + size


def _children(data, start, end):
    """(id, payload start, payload end) of each child in [start, end); an
    unknown-size child runs to the next top-level element."""
    pos = start
    while pos < end:
        eid, body, stop = _header(data, pos, end)
        if stop is None:
            stop = end
            if eid in (SEGMENT, CLUSTER):
                yield eid, body, stop
                return
        if stop > end:
            raise _Cut
        yield eid, body, stop
        pos = stop


def _uint(data, start, stop):
    return int.from_bytes(data[start:stop], "big")


class PictureIndex:
    """Sorted picture timestamps (ns) of the first video track; empty when the
    file has no video track or cannot be read."""

    def __init__(self, timestamps):
        self.timestamps = sorted(set(timestamps))

    def __len__(self):
        return len(self.timestamps)

    def shown(self, after, media_time, pass_length):
        """The picture the player is showing at `media_time` when the picture
        shown before it had timestamp `after` (None: none yet, or a seek
        target minus one): the latest one due, or the first one after `after`
        when none is due yet. Returns (timestamp, pictures passed over
        between the two). In looped playback each pass of `pass_length` ns
        repeats the file's timestamps shifted by that length."""
        if not self.timestamps:
            return None, 0
        low = -1 if after is None else after
        due = self._at_or_before(media_time, pass_length)
        if due is not None and due > low:
            return due, self._count_between(low, due, pass_length)
        first = self._after(low, pass_length)
        return first, 0 if first is None else self._count_between(low, first, pass_length)

    def before(self, t, pass_length):
        """The picture just before t (t itself when there is none)."""
        earlier = self._at_or_before(t - 1, pass_length) if t > 0 else None
        return t if earlier is None else earlier

    def near_end(self, t, pass_length, count):
        """True when t is one of the last `count` pictures of its pass."""
        if not self.timestamps:
            return False
        within = t - self._shift(t, pass_length)
        return within >= self.timestamps[max(0, len(self.timestamps) - count)]

    def _shift(self, value, pass_length):
        if pass_length <= 0 or value < 0:
            return 0
        return value // pass_length * pass_length

    def _at_or_before(self, t, pass_length):
        base = self._shift(t, pass_length)
        i = bisect.bisect_right(self.timestamps, t - base)
        if i > 0:
            return base + self.timestamps[i - 1]
        if base > 0:
            return base - pass_length + self.timestamps[-1]
        return None

    def _after(self, t, pass_length):
        base = self._shift(t, pass_length)
        i = bisect.bisect_right(self.timestamps, t - base)
        if i < len(self.timestamps):
            return base + self.timestamps[i]
        if pass_length > 0:
            return base + pass_length + self.timestamps[0]
        return None

    def _count_between(self, low, high, pass_length):
        """Pictures strictly between low and high."""
        def rank(t):  # pictures with timestamps <= t
            if t < 0:
                return 0
            if pass_length <= 0:
                return bisect.bisect_right(self.timestamps, t)
            passes, rest = divmod(t, pass_length)
            return passes * len(self.timestamps) + bisect.bisect_right(self.timestamps, rest)
        return max(0, rank(high - 1) - rank(low))


def read_index(path):
    try:
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
            return PictureIndex(_timestamps(data))
    except (OSError, ValueError):
        return PictureIndex([])


def _timestamps(data):
    found = []
    end = len(data)
    scale = 1_000_000
    video_track = None
    try:
        pos = 0
        while pos < end:  # up to the first Segment
            eid, body, stop = _header(data, pos, end)
            if eid == SEGMENT:
                break
            if stop is None:
                return found
            pos = stop
        else:
            return found
        stop = end if stop is None else min(stop, end)
        pos = body
        while pos < stop:
            cid, cbody, cstop = _header(data, pos, stop)
            if cid == CLUSTER:
                pos = _cluster(data, cbody, stop if cstop is None else min(cstop, stop), video_track, scale, found)
                continue
            if cstop is None or cstop > stop:
                break
            if cid == INFO:
                for iid, ibody, istop in _children(data, cbody, cstop):
                    if iid == TIMECODE_SCALE:
                        scale = _uint(data, ibody, istop) or scale
            elif cid == TRACKS and video_track is None:
                video_track = _first_video_track(data, cbody, cstop)
            pos = cstop
    except (_Cut, IndexError):
        pass
    return found


def _first_video_track(data, start, stop):
    for eid, body, end in _children(data, start, stop):
        if eid != TRACK_ENTRY:
            continue
        number = kind = None
        for cid, cbody, cend in _children(data, body, end):
            if cid == TRACK_NUMBER:
                number = _uint(data, cbody, cend)
            elif cid == TRACK_TYPE:
                kind = _uint(data, cbody, cend)
        if kind == VIDEO_TRACK and number is not None:
            return number
    return None


def _cluster(data, start, stop, track, scale, found):
    """Reads one cluster's blocks; returns where the cluster ends (for an
    unknown size, at the next top-level element)."""
    timecode = 0
    pos = start
    while pos < stop:
        eid, body, end = _header(data, pos, stop)
        if eid in TOP_LEVEL:
            return pos
        if end is None or end > stop:
            raise _Cut
        if eid == CLUSTER_TIMECODE:
            timecode = _uint(data, body, end)
        elif track is None:
            pass
        elif eid == SIMPLE_BLOCK:
            _block(data, body, end, track, timecode, scale, found)
        elif eid == BLOCK_GROUP:
            for gid, gbody, gend in _children(data, body, end):
                if gid == BLOCK:
                    _block(data, gbody, gend, track, timecode, scale, found)
                    break
        pos = end
    return stop


def _block(data, start, stop, track, timecode, scale, found):
    number, length, _ = _vint(data, start, stop)
    if number != track or start + length + 2 > stop:
        return
    relative = int.from_bytes(data[start + length:start + length + 2], "big", signed=True)
    t = (timecode + relative) * scale
    if t >= 0:
        found.append(t)
