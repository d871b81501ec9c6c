"""The picture timestamps of a WebM file's first video track, read from the
block headers alone (payloads are skipped), so that vpplay can tell how
many pictures the file has and which of them were never shown.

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
AUDIO_TRACK = 2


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
        self.audio_tracks = None

    def __len__(self):
        return len(self.timestamps)

    def add(self, timestamps):
        """More timestamps, as a file still arriving shows them."""
        for t in timestamps:
            i = bisect.bisect_left(self.timestamps, t)
            if i == len(self.timestamps) or self.timestamps[i] != t:
                self.timestamps.insert(i, t)

    def count_between(self, low, high, pass_length):
        """Pictures with timestamps strictly between low and high. In looped
        playback each pass of `pass_length` ns repeats the file's timestamps
        shifted by that length."""
        def rank(t):  # pictures with timestamps <= t
            if t < 0:
                return 0
            if pass_length <= 0:
                return bisect.bisect_right(self.timestamps, t)
            passes, rest = divmod(t, pass_length)
            return passes * len(self.timestamps) + bisect.bisect_right(self.timestamps, rest)
        return max(0, rank(high - 1) - rank(low))


def read_index(path):
    """The PictureIndex of a whole file, with `audio_tracks` set (None when
    the file's Tracks could not be read)."""
    try:
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
            reader = IndexReader(data)
            index = PictureIndex(reader.timestamps())
            index.audio_tracks = reader.audio_tracks
            return index
    except (OSError, ValueError):
        return PictureIndex([])


class _More(Exception):
    """The element under the read position is not all there yet."""


# The longest element header: a 4-byte id and an 8-byte size.
LONGEST_HEADER = 12


class IndexReader:
    """Reads the picture timestamps from a whole file (`data`, never copied)
    or from bytes as they come (feed, then end), keeping only the bytes of
    the element under the read position: Clusters are read block by block
    and what is not needed is skipped unread. A block counts once all of it
    is there."""

    def __init__(self, data=None):
        self.whole = data is not None
        self.data = data if self.whole else bytearray()
        self.ended = self.whole
        self.pos = 0  # the read position, in self.data (beyond its end: bytes to skip)
        self.segment_end = None  # in self.data; None: to the end of the stream
        self.cluster_end = None  # None: up to the next top-level element
        self.phase = "top"  # top (before the Segment), segment, cluster, done
        self.scale = 1_000_000
        self.video_track = None
        self.audio_tracks = None  # known once the Tracks are read
        self.timecode = 0
        self.found = []
        if self.whole:
            self._read()

    def timestamps(self):
        return self.found

    def feed(self, chunk):
        """Reads what the new bytes complete; returns the timestamps found
        in them."""
        before = len(self.found)
        if self.phase != "done":
            self.data += chunk
            self._read()
            self._drop_read_bytes()
        return self.found[before:]

    def end(self):
        self.ended = True
        self._read()
        self.data = bytearray()

    def _drop_read_bytes(self):
        drop = min(self.pos, len(self.data))
        if drop < 65536:
            return
        del self.data[:drop]
        self.pos -= drop
        if self.segment_end is not None:
            self.segment_end -= drop
        if self.cluster_end is not None:
            self.cluster_end -= drop

    def _read(self):
        try:
            while self.phase != "done":
                if self.phase == "top":
                    self._top()
                elif self.phase == "segment":
                    self._segment()
                else:
                    self._cluster()
        except _More:
            if self.ended:
                self.phase = "done"
        except (_Cut, IndexError):
            self.phase = "done"

    def _header(self, limit):
        """(id, payload start, payload end or None) of the element at the
        read position, within `limit` (the parent's end, None: unknown)."""
        available = len(self.data)
        bound = available if limit is None else min(limit, available)
        try:
            return _header(self.data, self.pos, bound)
        except _Cut:
            if bound == available and (limit is None or limit > available) \
                    and available - self.pos < LONGEST_HEADER:
                raise _More from None
            raise

    def _need(self, stop):
        if stop > len(self.data):
            raise _More

    def _top(self):
        eid, body, stop = self._header(None)
        if eid == SEGMENT:
            self.phase, self.segment_end, self.pos = "segment", stop, body
        elif stop is None:
            self.phase = "done"
        else:
            self.pos = stop

    def _segment(self):
        stop = self.segment_end
        if stop is not None and self.pos >= stop:
            self.phase = "done"
            return
        cid, body, end = self._header(stop)
        if cid == CLUSTER:
            self.phase, self.timecode, self.pos = "cluster", 0, body
            self.cluster_end = end if end is None or stop is None else min(end, stop)
            return
        if end is None or (stop is not None and end > stop):
            self.phase = "done"
            return
        if cid == INFO:
            self._need(end)
            for iid, ibody, istop in _children(self.data, body, end):
                if iid == TIMECODE_SCALE:
                    self.scale = _uint(self.data, ibody, istop) or self.scale
        elif cid == TRACKS and self.audio_tracks is None:
            self._need(end)
            self.video_track, self.audio_tracks = _tracks(self.data, body, end)
        self.pos = end

    def _cluster(self):
        stop = self.cluster_end if self.cluster_end is not None else self.segment_end
        if stop is not None and self.pos >= stop:
            self.phase = "segment"
            return
        eid, body, end = self._header(stop)
        if eid in TOP_LEVEL:
            self.phase = "segment"
            return
        if end is None or (stop is not None and end > stop):
            raise _Cut
        data, track = self.data, self.video_track
        if eid == CLUSTER_TIMECODE:
            self._need(end)
            self.timecode = _uint(data, body, end)
        elif track is None:
            pass
        elif eid == SIMPLE_BLOCK:
            self._need(end)  # a block cut short holds no picture
            _block(data, body, end, track, self.timecode, self.scale, self.found)
        elif eid == BLOCK_GROUP:
            self._need(end)
            for gid, gbody, gend in _children(data, body, end):
                if gid == BLOCK:
                    _block(data, gbody, gend, track, self.timecode, self.scale, self.found)
                    break
        self.pos = end


def _tracks(data, start, stop):
    """(number of the first video track or None, count of audio tracks)."""
    video, audio = None, 0
    for eid, body, end in _children(data, start, stop):
        if eid != TRACK_ENTRY:
            continue
        number = kind = None
        for cid, cbody, cend in _children(data, body, end):
            if cid == TRACK_NUMBER:
                number = _uint(data, cbody, cend)
            elif cid == TRACK_TYPE:
                kind = _uint(data, cbody, cend)
        if kind == VIDEO_TRACK and number is not None and video is None:
            video = number
        elif kind == AUDIO_TRACK:
            audio += 1
    return video, audio


def _block(data, start, stop, track, timecode, scale, found):
    number, length, _ = _vint(data, start, stop)
    if number != track or start + length + 2 > stop:
        return
    relative = int.from_bytes(data[start + length:start + length + 2], "big", signed=True)
    t = (timecode + relative) * scale
    if t >= 0:
        found.append(t)
