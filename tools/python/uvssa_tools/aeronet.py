"""Readers of AERONET Version 3 text products, by column name.

Both flavours of the header are read: the download tool's (six free-text
lines, then the column names, the site in a `Site` column or none) and the
web service's (the same lines wrapped in HTML tags, `AERONET_Site` as the
first column). The column-name line is the first one naming the date and
time columns; every value is looked up by its name, never by its position,
since Version 3 orders its columns differently from product to product.
AERONET writes -999 for a missing value.
"""

import bisect
import csv
import datetime
import math
import re
from dataclasses import dataclass, field

from . import checks
from .checks import InputError

MISSING = -999.0
DATE = "Date(dd:mm:yyyy)"
TIME = "Time(hh:mm:ss)"
# The web service's HTML tags (column names hold a bare "<", as in
# Scattering_Angle_Bin_3.2_to_<6_degrees, so only these tags are removed).
_TAG = re.compile(r"</?(?:html|head|body|div|br|p|pre)\b[^>]*>", re.IGNORECASE)


def is_missing(v):
    return v is None or math.isnan(v) or abs(v - MISSING) < 1e-6


@dataclass
class Table:
    path: str
    names: list           # column names, as in the file
    rows: list            # (line number, list of fields)
    header_line: int = 0  # line number of the column names
    index: dict = field(default_factory=dict)

    def column(self, *candidates, required=True):
        """Index of the first candidate name present, or None."""
        for name in candidates:
            if name in self.index:
                return self.index[name]
        if required:
            raise InputError(f"{self.path}:{self.header_line}: missing column {candidates[0]!r}")
        return None


def read_table(path):
    """The column names and data rows of a Version 3 file."""
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        lines = [_TAG.sub("", line).rstrip("\r\n") for line in f]
    header = None
    for i, line in enumerate(lines):
        names = [n.strip() for n in line.split(",")]
        if DATE in names and TIME in names:
            header = i
            break
    if header is None:
        raise InputError(f"{path}:1: no column-name line with {DATE!r} and {TIME!r}: "
                         "not an AERONET Version 3 file")
    names = [n.strip() for n in lines[header].split(",")]
    rows = []
    for i in range(header + 1, len(lines)):
        if not lines[i].strip():
            continue
        try:
            fields = next(csv.reader([lines[i]]))
        except csv.Error as e:
            raise InputError(f"{path}:{i + 1}: {e}") from None
        if len(fields) < len(names) and fields and fields[-1] == "":
            fields = fields[:-1]
        if len(fields) < 3:
            continue  # trailing free text of the web service
        rows.append((i + 1, [x.strip() for x in fields]))
    t = Table(path, names, rows, header + 1)
    for k, n in enumerate(names):
        t.index.setdefault(n, k)
    return t


def number(table, line, fields, col):
    """The value of one field; -999 for missing; InputError if not a number."""
    if col is None or col >= len(fields) or fields[col] in ("", "N/A"):
        return MISSING
    return checks.number(fields[col], f"{table.path}:{line}", table.names[col])


def checked(table, line, key, col, v):
    """v if missing or in the range of the value `key` (checks.AERONET_RANGES)."""
    if not is_missing(v) and key in checks.AERONET_RANGES:
        checks.check(checks.AERONET_RANGES[key], v, f"{table.path}:{line}",
                     label=f"column {table.names[col]!r}:")
    return v


def timestamp(table, line, fields):
    di, ti = table.column(DATE), table.column(TIME)
    if max(di, ti) >= len(fields):
        raise InputError(f"{table.path}:{line}: {len(fields)} fields, no date and time "
                         f"(columns {di + 1} and {ti + 1})")
    d, t = fields[di], fields[ti]
    try:
        when = datetime.datetime.strptime(d + " " + t, "%d:%m:%Y %H:%M:%S").replace(
            tzinfo=datetime.timezone.utc)
    except ValueError:
        raise InputError(f"{table.path}:{line}: bad date or time: {checks.short(d)!r} "
                         f"{checks.short(t)!r}") from None
    return checks.check_year(when, f"{table.path}:{line}")


# ---------------------------------------------------------------------------
# Inversions (almucantar "all points" file, .all)

# The inversion values the match file carries: key -> column name.
INVERSION_COLUMNS = {
    "aod_input_440": "AOD_Coincident_Input[440nm]",
    "aod_input_675": "AOD_Coincident_Input[675nm]",
    "aod_input_870": "AOD_Coincident_Input[870nm]",
    "aod_input_1020": "AOD_Coincident_Input[1020nm]",
    "aod_ext_440": "AOD_Extinction-Total[440nm]",
    "aod_ext_675": "AOD_Extinction-Total[675nm]",
    "aod_ext_870": "AOD_Extinction-Total[870nm]",
    "aod_ext_1020": "AOD_Extinction-Total[1020nm]",
    "ssa_440": "Single_Scattering_Albedo[440nm]",
    "ssa_675": "Single_Scattering_Albedo[675nm]",
    "ssa_870": "Single_Scattering_Albedo[870nm]",
    "ssa_1020": "Single_Scattering_Albedo[1020nm]",
    "n_440": "Refractive_Index-Real_Part[440nm]",
    "n_675": "Refractive_Index-Real_Part[675nm]",
    "n_870": "Refractive_Index-Real_Part[870nm]",
    "n_1020": "Refractive_Index-Real_Part[1020nm]",
    "k_440": "Refractive_Index-Imaginary_Part[440nm]",
    "k_675": "Refractive_Index-Imaginary_Part[675nm]",
    "k_870": "Refractive_Index-Imaginary_Part[870nm]",
    "k_1020": "Refractive_Index-Imaginary_Part[1020nm]",
    "volc_f": "VolC-F", "reff_f": "REff-F", "vmr_f": "VMR-F", "std_f": "Std-F",
    "volc_c": "VolC-C", "reff_c": "REff-C", "vmr_c": "VMR-C", "std_c": "Std-C",
    "albedo_440": "Surface_Albedo[440m]",
    "doy_fraction": "Day_of_Year(Fraction)",
}
OPTIONAL_INVERSION = {"reff_f", "reff_c", "albedo_440"}
SITE_COLUMNS = {
    "lat": ("Latitude(Degrees)", "Site_Latitude(Degrees)"),
    "lon": ("Longitude(Degrees)", "Site_Longitude(Degrees)"),
    "elevation_m": ("Elevation(m)", "Site_Elevation(m)"),
}

# What the retrieval needs of an inversion, by the reason its absence gives.
INVERSION_NEEDS = (
    ("refractive index missing", ("n_440", "n_675", "k_440", "k_675")),
    ("size modes missing", ("volc_f", "vmr_f", "std_f", "volc_c", "vmr_c", "std_c")),
    ("AOD 440 missing", ("aod_input_440",)),
)


@dataclass
class Inversion:
    time: datetime.datetime
    values: dict      # key of INVERSION_COLUMNS -> float (-999 missing)
    site: dict        # lat, lon, elevation_m (-999 missing)
    source: str       # file:line


def read_inversions(path):
    """All rows of an inversion file: (inversions, per-row problems) where
    problems maps 'file:line' to the reason a row cannot be used."""
    t = read_table(path)
    cols = {k: t.column(name, required=k not in OPTIONAL_INVERSION)
            for k, name in INVERSION_COLUMNS.items()}
    site_cols = {k: t.column(*names, required=False) for k, names in SITE_COLUMNS.items()}
    out = []
    for line, fields in t.rows:
        when = timestamp(t, line, fields)
        values = {k: checked(t, line, k, c, number(t, line, fields, c))
                  for k, c in cols.items()}
        site = {k: checked(t, line, k, c, number(t, line, fields, c))
                for k, c in site_cols.items()}
        out.append(Inversion(when, values, site, f"{path}:{line}"))
    return out


def inversion_problem(inv, need_albedo=True):
    """Why an inversion cannot be used by the retrieval, or None."""
    for reason, keys in INVERSION_NEEDS:
        if any(is_missing(inv.values[k]) for k in keys):
            return reason
    if need_albedo and is_missing(inv.values["albedo_440"]):
        return "surface albedo missing"
    return None


# ---------------------------------------------------------------------------
# Direct-sun AOD (.lev15, .lev20)

AOD_COLUMNS = {
    "aod_340": "AOD_340nm", "aod_380": "AOD_380nm", "aod_440": "AOD_440nm",
    "aod_500": "AOD_500nm", "ozone_du": "Ozone(Dobson)", "no2_du": "NO2(Dobson)",
}


@dataclass
class AodRecord:
    time: datetime.datetime
    values: dict


def read_aod(path):
    """The direct-sun records of a .lev15/.lev20 file with the values the
    match needs (a column the file lacks reads as missing)."""
    t = read_table(path)
    cols = {k: t.column(name, required=False) for k, name in AOD_COLUMNS.items()}
    out = []
    for line, fields in t.rows:
        out.append(AodRecord(timestamp(t, line, fields),
                             {k: checked(t, line, k, c, number(t, line, fields, c))
                              for k, c in cols.items()}))
    return out


class NearestIndex:
    """Per value the records that have it, sorted by time, for the lookup of
    the value nearest in time (the earlier of two equally near)."""

    def __init__(self, records):
        self._by_key = {}
        for r in sorted(records, key=lambda r: r.time):
            for k, v in r.values.items():
                if not is_missing(v):
                    entry = self._by_key.setdefault(k, ([], []))
                    entry[0].append(r.time.timestamp())
                    entry[1].append(v)

    def nearest(self, when, key, max_seconds):
        """The value `key` nearest in time to `when` within max_seconds, or None."""
        if key not in self._by_key:
            return None
        times, values = self._by_key[key]
        t = when.timestamp()
        i = bisect.bisect_left(times, t)
        best = None
        for j in (i - 1, i):
            if 0 <= j < len(times):
                dt = abs(times[j] - t)
                if dt <= max_seconds and (best is None or dt < best[0]):
                    best = (dt, values[j])
        return None if best is None else best[1]
