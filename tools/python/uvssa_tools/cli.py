"""What every entry script shares: --version, the checks of output paths
that name the real cause, a closed pipe that ends the tool quietly, and the
exit statuses (1 for an unreadable input or an unwritable output, 2 for a
usage error, 70 for a fault of the tool itself)."""

import os
import signal
import sys

from . import __version__
from .layouts import TableError


class OutputError(Exception):
    """An output that cannot be written: exit status 1."""


def add_version(parser, tool):
    parser.add_argument("--version", action="version", version=f"{tool} {__version__}")


def check_output(path):
    """Raises OutputError naming why PATH cannot be written, before any work."""
    if path == "-":
        return
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.exists(folder):
        raise OutputError(f"cannot write {path}: the folder {folder} does not exist")
    if not os.path.isdir(folder):
        raise OutputError(f"cannot write {path}: {folder} is not a folder")
    if os.path.isdir(path):
        raise OutputError(f"cannot write {path}: it is a folder")
    if not os.access(folder, os.W_OK) or (os.path.exists(path) and not os.access(path, os.W_OK)):
        raise OutputError(f"cannot write {path}: permission denied")


def _drop_stdout():
    # Later writes, and the flush at exit, go nowhere instead of failing again.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


def say(*values):
    """Prints a line on standard output; a reader that has closed the pipe gets no
    more of it and the tool carries on."""
    try:
        print(*values, flush=True)
    except BrokenPipeError:
        _drop_stdout()


# Exit status of a fault of the tool itself (BSD's EX_SOFTWARE): one line on
# standard error instead of a traceback, and a status no input gives.
INTERNAL_ERROR = 70


def status_of(tool, main, usage_errors=(), input_errors=(), err=None):
    """Runs main() and returns its exit status: the tools' own errors in one
    line on standard error (or err), usage_errors with status 2, an unreadable
    input (input_errors, OSError) or an unwritable output with 1, an interrupt
    with 130, and a fault of the tool itself with INTERNAL_ERROR."""
    err = err or sys.stderr
    try:
        return main()
    except usage_errors as e:
        print(f"{tool}: {e}", file=err)
        return 2
    except (TableError, OutputError) + tuple(input_errors) as e:
        print(f"{tool}: {e}", file=err)
        return 1
    except KeyboardInterrupt:
        return 130
    except OSError as e:
        where = f"{e.filename}: " if getattr(e, "filename", None) else ""
        print(f"{tool}: {where}{e.strerror or e}", file=err)
        return 1
    except MemoryError:
        print(f"{tool}: out of memory", file=err)
        return 1
    except Exception as e:   # noqa: BLE001 -- a fault of ours; the message says so
        print(f"{tool}: internal error ({type(e).__name__}: {e}); please report it with "
              "the input that caused it", file=err)
        return INTERNAL_ERROR


def run(tool, main, usage_errors=(), input_errors=(), die_of_sigpipe=True):
    """Runs main() and exits with its status (status_of). With die_of_sigpipe
    False, a tool that writes to its children through pipes keeps Python's
    handling of a closed pipe and writes its own standard output through
    say()."""
    if die_of_sigpipe:
        # A reader that closes the pipe (| head) ends the tool as it ends cat.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(status_of(tool, main, usage_errors, input_errors))
