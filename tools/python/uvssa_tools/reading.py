"""The radiometer files uvssa-match reads, recognised by their content, and
what a reader hands back besides the measurements: the rows it excluded by
reason, the rows it kept with a flag, the site the file names, and notes for
the report (where the wavelengths came from).

Formats: ARM MFRSR-family NetCDF (arm), the UVMRP CSV data sets (uvmrp),
any CSV through a column mapping (columns), and our own CSV layout (mfrsr).
"""

import collections
from dataclasses import dataclass, field

from . import mfrsr

NETCDF_MAGIC = (b"CDF\x01", b"CDF\x02", b"CDF\x05", b"\x89HDF\r\n\x1a\n")


@dataclass
class Site:
    name: str            # as the file names it
    lat: float = None    # degrees north
    lon: float = None    # degrees east
    alt: float = None    # m above sea level
    source: str = ""     # the file


@dataclass
class Reading:
    rows: list                                                   # mfrsr.Measurement
    excluded: collections.Counter = field(default_factory=collections.Counter)
    flagged: collections.Counter = field(default_factory=collections.Counter)
    site: Site = None
    notes: list = field(default_factory=list)
    signal_unit: str = ""                                        # unit of the three signals

    def merge(self, other):
        self.rows.extend(other.rows)
        self.excluded.update(other.excluded)
        self.flagged.update(other.flagged)
        self.notes.extend(other.notes)


def is_netcdf(path):
    with open(path, "rb") as f:
        head = f.read(8)
    return any(head.startswith(m) for m in NETCDF_MAGIC)


def read(path, column_map=None):
    """One radiometer file, by its content: NetCDF is read as an ARM file, a
    CSV whose header has the UVMRP date columns as a UVMRP data set, a CSV
    with a column mapping through it, any other CSV in our layout."""
    if is_netcdf(path):
        from . import arm
        return arm.read(path)
    if column_map is not None:
        from . import columns
        return columns.read(path, column_map)
    from . import uvmrp
    if uvmrp.looks_like(path):
        return uvmrp.read(path)
    return Reading(mfrsr.read(path))
