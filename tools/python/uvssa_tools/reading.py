"""The radiometer files uvssa-match reads, recognised by their content, and
what a reader hands back besides the measurements: the rows it excluded by
reason, the rows it kept with a flag, the site the file names, and notes for
the report (where the wavelengths came from).

Formats: ARM MFRSR-family NetCDF (arm), the UVMRP CSV data sets (uvmrp),
any CSV through a column mapping (columns), and our own CSV layout (mfrsr).
"""

import collections
import csv
from dataclasses import dataclass, field

from . import checks, mfrsr
from .checks import InputError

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
    with a column mapping through it, any other CSV in our layout. Every
    measurement's values are checked against their physical ranges
    (checks.MFRSR_RANGES), whichever reader gave them."""
    try:
        reading = _read(path, column_map)
    except csv.Error as e:      # a field beyond the CSV reader's limit, in any layout
        raise InputError(f"{path}: {e}") from None
    for m in reading.rows:
        check_measurement(m)
    return reading


def check_measurement(m):
    """InputError `file:line: ...` unless every value of a measurement lies in its range."""
    checks.check_year(m.time, m.source)
    for name in ("wavelength_nm", "total", "diffuse", "direct_normal"):
        checks.check(checks.MFRSR_RANGES[name], getattr(m, name), m.source,
                     label=f"{name}:")
    for name, v in m.optional.items():
        if v is not None and name in checks.MFRSR_RANGES:
            checks.check(checks.MFRSR_RANGES[name], v, m.source, label=f"{name}:")


def _read(path, column_map):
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
