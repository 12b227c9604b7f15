"""Files whole: an output written whole or not at all, and the SHA-256 of an
input."""

import contextlib
import hashlib
import os
import tempfile


def sha256(path):
    """The SHA-256 of a file's bytes, as hex digits."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


@contextlib.contextmanager
def replacing(path, prefix, newline=None):
    """A text file (UTF-8) to write that becomes path only once it is complete: it is
    written as a temporary file in the same folder (named with prefix) and
    renamed over path at the end, readable by all; if the writing fails, the
    temporary file is removed and path is left as it was."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=prefix, dir=folder)
    try:
        with os.fdopen(fd, "w", newline=newline, encoding="utf-8") as f:
            yield f
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
