"""Tools around uvssa and uvssa_var: the one description of their output
tables and convergence logs, a reader that turns a table into a pandas
DataFrame, the status and uncertainty of every measurement, the CF-NetCDF
dataset with the absorption quantities, CSV output, plots and the HTML
report of a run.

    import uvssa_tools
    df = uvssa_tools.read_table("DATA/output.dd332nm_hwlt.test070820101240_n")
"""

import os


def _read_version():
    try:
        from ._version import __version__ as v    # written at installation
        return v
    except ImportError:
        pass
    here = os.path.dirname(os.path.realpath(__file__))
    try:
        with open(os.path.join(here, "..", "..", "..", "VERSION")) as f:
            return f.read().strip()
    except OSError:
        return "unknown"


__version__ = _read_version()

from .layouts import LAYOUTS, layout_of, TableError            # noqa: E402

_TABLE = ("read_table", "read_log", "to_xarray", "find_log")


def __getattr__(name):
    # The reader (pandas, numpy) is imported when first used, so that the batch
    # runner and the other tools that only need the layouts start at once.
    if name in _TABLE:
        from . import table
        return getattr(table, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

__all__ = ["__version__", "LAYOUTS", "layout_of", "TableError", "read_table", "read_log",
           "to_xarray", "find_log"]
