"""vpplay's output files: every path is checked before the playback starts,
and a write that fails later becomes an OutputError with its text."""

import os
import tempfile


class OutputPathError(Exception):
    """An output path that cannot be written (vpplay exits 2)."""


class OutputError(Exception):
    """A write to an output that failed during or after the playback."""


def write_failure(path, error):
    return OutputError(f"cannot write {path}: {error.strerror or error}")


def _probe_folder(folder, option, path):
    """Makes and removes a file in the folder: what the outputs will do."""
    if not os.path.isdir(folder):
        reason = "no such folder" if not os.path.exists(folder) else "not a folder"
        raise OutputPathError(f"{option} {path}: {reason}: {folder}")
    try:
        with tempfile.TemporaryFile(dir=folder):
            pass
    except OSError as error:
        raise OutputPathError(f"{option} {path}: cannot write into {folder}: {error.strerror}") from None


def check_file(option, path):
    """A file the option will write: an existing one must be a writable
    file (a device such as /dev/null is taken as it is), a new one needs a
    folder it can be made in."""
    if os.path.isdir(path):
        raise OutputPathError(f"{option} {path}: {os.strerror(21)}")
    if os.path.exists(path):
        if not os.access(path, os.W_OK):
            raise OutputPathError(f"{option} {path}: {os.strerror(13)}")
        return
    _probe_folder(os.path.dirname(path) or ".", option, path)


def check_picture_file(option, path):
    """A picture file: also its name must say a format Pillow writes."""
    from PIL import Image
    check_file(option, path)
    extension = os.path.splitext(path)[1].lower()
    format_ = Image.registered_extensions().get(extension)
    if format_ is None or format_ not in Image.SAVE:
        raise OutputPathError(f"{option} {path}: the name says no picture format Pillow writes"
                              " (end it in .png, .jpg, .webp, ...)")


def check_folder(option, path):
    """A folder the option will fill (made when missing, with its parents)."""
    if os.path.exists(path):
        _probe_folder(path, option, path)
        return
    parent = os.path.dirname(os.path.abspath(path))
    while not os.path.exists(parent):
        parent = os.path.dirname(parent)
    _probe_folder(parent, option, path)


class Framemd5:
    """The framemd5 file: one line per picture."""

    def __init__(self, path):
        self.path = path
        try:
            self.file = open(path, "w")
        except OSError as error:
            raise OutputPathError(f"--framemd5 {path}: {error.strerror}") from None

    def write(self, line):
        try:
            self.file.write(line)
        except OSError as error:
            raise write_failure(self.path, error) from None

    def close(self):
        if self.file is None:
            return
        file, self.file = self.file, None
        try:
            file.close()
        except OSError as error:
            raise write_failure(self.path, error) from None
