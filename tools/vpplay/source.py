"""Where vpplay reads the file from: a regular file through an
orvan.FileStream, or a pipe, a FIFO, standard input ("-") or a device
through an orvan.ProgressiveStream that vpplay feeds between ticks with
what has arrived, so that the playback buffers as a download does.
Nothing here waits: a FIFO is opened without waiting for its writer, and
reads take only what is there."""

import errno
import os
import select
import stat

import orvan

from . import webm_index

CHUNK = 65536
PUMP_LIMIT = 1 << 20  # bytes taken per tick at most


class InputError(Exception):
    """The input cannot be played at all (vpplay exits 2)."""


class FileInput:
    kind = "file"

    def __init__(self, path, name):
        try:
            self.stream = orvan.FileStream(path)
        except OSError as error:
            raise InputError(f"cannot open {name}: {error.strerror or error}") from None
        self.index = webm_index.read_index(path)
        self.error = None
        self.received = None

    def pump(self):
        pass

    def close(self):
        self.stream = None


class PipeInput:
    """Bytes that come once, in order, from a file descriptor opened
    non-blocking."""

    kind = "pipe"

    def __init__(self, fd, name, shared=False):
        self.fd = fd
        self.name = name
        self.shared = shared
        self.stream = orvan.ProgressiveStream()
        self.reader = webm_index.IndexReader()
        self.index = webm_index.PictureIndex([])
        self.received = 0
        self.ended = False
        self.error = None  # a read that failed, or a stream too long

    def pump(self):
        """Hands the stream what has arrived, up to PUMP_LIMIT bytes."""
        taken = 0
        while not self.ended and taken < PUMP_LIMIT:
            try:
                chunk = os.read(self.fd, CHUNK)
            except BlockingIOError:
                return
            except OSError as error:
                self.fail(f"cannot read {self.name}: {error.strerror}")
                return
            if not chunk:
                if self.writer_gone():
                    self.end()
                return
            try:
                self.stream.append(chunk)
            except OverflowError:
                self.fail(f"cannot read {self.name}: a stream holds at most 2147483647 bytes")
                return
            self.received += len(chunk)
            taken += len(chunk)
            self.index.add(self.reader.feed(chunk))
            self.index.audio_tracks = self.reader.audio_tracks

    def writer_gone(self):
        """An empty read is the end once a writer has come and gone; a FIFO
        that never had a writer reads empty too, and waits for one (Linux
        reports the hang-up only after a writer was there)."""
        if not stat.S_ISFIFO(os.fstat(self.fd).st_mode):
            return True
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        return any(events & select.POLLHUP for _, events in poller.poll(0))

    def fail(self, text):
        self.error = text
        self.end()

    def end(self):
        if not self.ended:
            self.ended = True
            self.stream.finish()
            self.reader.end()

    def close(self):
        if self.fd is not None:
            if self.shared:  # the open file is also the caller's standard input
                os.set_blocking(self.fd, True)
            os.close(self.fd)
            self.fd = None
        self.stream = None


def open_input(path):
    """A FileInput or a PipeInput for the command line's FILE ("-":
    standard input)."""
    if path == "-":
        name = "standard input"
        if os.isatty(0):
            raise InputError("standard input is a terminal: pipe a file into vpplay - or name one")
        mode = os.fstat(0).st_mode
        if stat.S_ISREG(mode):
            return FileInput("/dev/stdin", name)
        fd = os.dup(0)
        os.set_blocking(fd, False)
        return PipeInput(fd, name, shared=True)
    try:
        mode = os.stat(path).st_mode
    except OSError as error:
        raise InputError(f"cannot open {path}: {error.strerror}") from None
    if stat.S_ISREG(mode):
        return FileInput(path, path)
    if stat.S_ISDIR(mode):
        raise InputError(f"cannot open {path}: {os.strerror(errno.EISDIR)}")
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise InputError(f"cannot open {path}: {error.strerror}") from None
    return PipeInput(fd, path)
