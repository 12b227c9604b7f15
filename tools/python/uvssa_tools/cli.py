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


def add_input_options(group, match_help, budget_help):
    """The options that name a run's inputs (for the station and the
    provenance of its results) and override the station's name and position."""
    group.add_argument("--station-name",
                       help="name of the station (default: from the AERONET file's header)")
    for name, unit in (("latitude", "degrees north"), ("longitude", "degrees east"),
                       ("altitude", "metres above mean sea level")):
        group.add_argument(f"--{name}", type=float,
                           help=f"{name} of the station, {unit} (default: from the match file)")
    group.add_argument("--match", metavar="FILE", help=match_help)
    group.add_argument("--match-inputs", metavar="FILE",
                       help="inputs file of uvssa-match (the quality levels of every inversion "
                            "block; default: MATCH.inputs.csv beside the match file)")
    group.add_argument("--inversion", nargs="+", default=[], metavar="FILE",
                       help="AERONET inversion file(s) the match file was built from (site "
                            "name, PIs, SHA-256)")
    group.add_argument("--aod", nargs="+", default=[], metavar="FILE",
                       help="AERONET optical-thickness file(s) the match file was built from")
    group.add_argument("--radiometer", nargs="+", default=[], metavar="FILE",
                       help="UV-MFRSR measurement file(s) the match file was built from")
    group.add_argument("--budget", metavar="FILE", help=budget_help)


def named_inputs(args):
    """(role, path) of the measurement inputs that add_input_options named."""
    return ([("inversion", f) for f in args.inversion] + [("aod", f) for f in args.aod]
            + [("radiometer", f) for f in args.radiometer])


def check_inputs(args):
    """Raises OutputError (exit status 1) for a file add_input_options named that is
    not there, before any work."""
    for _, path in named_inputs(args) + [("budget", args.budget), ("match", args.match),
                                         ("match inputs", args.match_inputs)]:
        if path and not os.path.isfile(path):
            raise OutputError(f"{path}: no such file")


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
