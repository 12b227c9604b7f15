"""Writing an output file whole or not at all."""

import contextlib
import os
import tempfile


@contextlib.contextmanager
def replacing(path, prefix, newline=None):
    """A text file to write that becomes path only once it is complete: it is
    written as a temporary file in the same folder (named with prefix) and
    renamed over path at the end, readable by all; if the writing fails, the
    temporary file is removed and path is left as it was."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=prefix, dir=folder)
    try:
        with os.fdopen(fd, "w", newline=newline) as f:
            yield f
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
