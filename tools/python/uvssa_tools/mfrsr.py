"""Reader of UV-MFRSR measurements in our CSV layout (docs/uv-mfrsr-csv.md).

One row per time and channel; a header line names the columns, in any
order, and columns it does not know are ignored. Required: time (UTC, ISO
8601), wavelength_nm, total, diffuse, direct_normal (the three signals in one
unit). Optional: v0 (same unit, at 1 AU), sza_deg, pressure_hpa, ozone_du,
no2_du, no2_uncertainty_du, no2_time_offset_h; an empty optional field is a
missing value.
"""

import csv
import datetime
from dataclasses import dataclass

from . import checks
from .checks import InputError

REQUIRED = ("time", "wavelength_nm", "total", "diffuse", "direct_normal")
OPTIONAL = ("v0", "sza_deg", "pressure_hpa", "ozone_du", "no2_du",
            "no2_uncertainty_du", "no2_time_offset_h")


@dataclass(slots=True)
class Measurement:
    time: datetime.datetime   # UTC
    wavelength_nm: float
    total: float
    diffuse: float
    direct_normal: float
    optional: dict            # name of OPTIONAL -> float or None
    source: str               # file:line


def parse_time(text):
    """An ISO 8601 time; without a zone it is UTC. ValueError if it is none (or lies
    beyond the calendar once taken to UTC)."""
    t = datetime.datetime.fromisoformat(text.strip().replace("Z", "+00:00"))
    if t.tzinfo is None:
        return t.replace(tzinfo=datetime.timezone.utc)
    try:
        return t.astimezone(datetime.timezone.utc)
    except OverflowError:
        raise ValueError(f"{text!r} lies outside the calendar in UTC") from None


def rows(reader, path, width=0):
    """(line number, fields) of each row of a CSV reader that is not blank; a
    row the csv module cannot split, or one of fewer than width fields (the
    header's), is InputError."""
    while True:
        try:
            fields = next(reader)
        except StopIteration:
            return
        except csv.Error as e:
            raise InputError(f"{path}:{reader.line_num}: {e}") from None
        if not any(x.strip() for x in fields):
            continue
        if len(fields) < width:
            raise InputError(f"{path}:{reader.line_num}: {len(fields)} fields, the header "
                             f"names {width}")
        yield reader.line_num, fields


def header(f, path, required):
    """A CSV reader over the open file f and the names of its header line,
    which must hold every required column."""
    reader = csv.reader(f)
    try:
        names = [n.strip() for n in next(reader)]
    except StopIteration:
        raise InputError(f"{path}:1: empty file, no header line") from None
    except csv.Error as e:
        raise InputError(f"{path}:1: {e}") from None
    for n in required:
        if n not in names:
            raise InputError(f"{path}:1: missing column {n!r}")
    return reader, names


def read(path):
    """All rows of one CSV file, in file order."""
    out = []
    # Bytes that are not UTF-8 become U+FFFD: a number holding one is "not a number".
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        reader, names = header(f, path, REQUIRED)
        col = {n: names.index(n) for n in REQUIRED + OPTIONAL if n in names}
        for line, fields in rows(reader, path, len(names)):

            def value(name, required):
                text = fields[col[name]].strip()
                if not text and not required:
                    return None
                v = checks.number(text, f"{path}:{line}", name)
                return checks.check(checks.MFRSR_RANGES[name], v, f"{path}:{line}",
                                    label=f"column {name!r}:")

            try:
                when = parse_time(fields[col["time"]])
            except ValueError:
                raise InputError(f"{path}:{line}: column 'time': not an ISO 8601 time: "
                                 f"{checks.short(fields[col['time']])!r}") from None
            checks.check_year(when, f"{path}:{line}")
            out.append(Measurement(
                when, value("wavelength_nm", True), value("total", True),
                value("diffuse", True), value("direct_normal", True),
                {n: value(n, False) for n in OPTIONAL if n in col}, f"{path}:{line}"))
    return out


def read_v0(path):
    """A per-channel calibration file: CSV with columns wavelength_nm and v0
    (the signal of the direct beam outside the atmosphere at 1 AU)."""
    out = []
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        reader, names = header(f, path, ("wavelength_nm", "v0"))
        iw, iv = names.index("wavelength_nm"), names.index("v0")
        for line, fields in rows(reader, path):
            where = f"{path}:{line}"
            try:
                wl, v0 = float(fields[iw]), float(fields[iv])
            except (ValueError, IndexError):
                raise InputError(f"{where}: expected two numbers wavelength_nm, v0") from None
            out.append((checks.check("wavelength", wl, where, label="wavelength_nm"),
                        checks.check("v0", v0, where, label="v0")))
    return out
