"""Reader of the UV-MFRSR data sets of the USDA UV-B Monitoring and Research
Program (UVMRP), as the program's data-set description lays them out.

A comma-separated file whose column-name line holds `ID` (the station),
`UTC Date` (date and time, or the date with a `UTC Time` column beside it),
`Local Date`, `Local DOY` and `QC`, and one column per channel and signal,
found by name: the signal word (`Total` or `Global`, `Diffuse`, `Direct`)
and the nominal wavelength (`300nm`, `311 nm`) in one name, e.g.
`Total Horizontal 300nm`, `Diffuse 311nm`, `Direct Normal 368nm`. The unit
is read from the name, in parentheses or brackets, or from a unit line right
below the names (`W/m^2/nm` for the calibrated irradiances, `mV` for the
cosine-corrected voltages, which need V0 from --v0 or --langley). Optional
columns: `Pressure` (mb, hPa) and `Latitude`, `Longitude`, `Elevation`.
Lines before the column names (a title, a station line) are skipped.

QC codes (several in one field, separated by blanks, `;` or `|`):
`s#` saturation of channel #, `f#` failure of channel # (channel 1 the
shortest wavelength of the file), `htl` / `hth` head temperature low / high
(every channel of the time), `bf` barometer failure (the file's pressure of
that time is not used). Missing values: empty, -9999, -999, NaN.
"""

import collections
import csv
import datetime
import math
import re

from . import mfrsr
from .aeronet import InputError
from .reading import Reading, Site

DATE_COLUMNS = ("UTC Date", "Local Date", "Local DOY")
REQUIRED = ("ID", "UTC Date", "QC")
ROLE_WORDS = (("total", ("total", "global")), ("diffuse", ("diffuse",)),
              ("direct_normal", ("direct",)))
_WL = re.compile(r"(\d{3}(?:\.\d+)?)\s*nm\b", re.IGNORECASE)
_UNIT = re.compile(r"[(\[]([^)\]]+)[)\]]")
MISSING = {"", "-9999", "-9999.0", "-9999.00", "-999", "-999.0", "nan", "NaN", "-99.99"}
IRRADIANCE_UNITS = ("w/m^2/nm", "w/m2/nm", "w m-2 nm-1", "w/(m^2 nm)", "w/m²/nm")
VOLTAGE_UNITS = ("mv",)
TIME_FORMATS = ("%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y/%m/%d %H:%M:%S", "%Y/%m/%d %H:%M",
                "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %H:%M", "%Y-%m-%dT%H:%M:%S")


def _split(line):
    return [x.strip() for x in next(csv.reader([line]))]


def _find_header(lines):
    for i, line in enumerate(lines[:50]):
        names = _split(line) if line.strip() else []
        if "UTC Date" in names and any(n in names for n in ("ID",) + DATE_COLUMNS[1:]):
            return i, names
    return None, None


def looks_like(path):
    """Whether a CSV file is a UVMRP data set (its header names the UVMRP
    date columns)."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [f.readline() for _ in range(50)]
        return _find_header(lines)[0] is not None
    except (OSError, csv.Error):    # the reader of the file's layout says why
        return False


def _role(name):
    low = name.lower()
    for role, words in ROLE_WORDS:
        if any(re.search(rf"\b{w}", low) for w in words):
            return role
    return None


def _unit_kind(unit, path, line):
    u = unit.lower().replace(" ", "") if unit else ""
    if u in (x.replace(" ", "") for x in IRRADIANCE_UNITS):
        return "irradiance"
    if u in VOLTAGE_UNITS:
        return "voltage"
    raise InputError(f"{path}:{line}: unit {unit!r} of the channel columns: expected "
                     "W/m^2/nm (calibrated irradiance) or mV (cosine-corrected voltage)")


def parse_time(date_text, time_text, path, line):
    text = date_text.strip() + ("" if time_text is None else " " + time_text.strip())
    for fmt in TIME_FORMATS:
        try:
            return datetime.datetime.strptime(text, fmt).replace(tzinfo=datetime.timezone.utc)
        except ValueError:
            pass
    raise InputError(f"{path}:{line}: column 'UTC Date': not a UTC date and time: {text!r}")


def qc_codes(text, path, line):
    """{'row': [reasons], channel number: [reasons], 'pressure': [reasons]}."""
    out = collections.defaultdict(list)
    for code in re.split(r"[\s;|]+", text.strip()):
        if not code or code in ("0", "-"):
            continue
        c = code.lower()
        m = re.fullmatch(r"([sf])(\d+)", c)
        if m:
            out[int(m.group(2))].append("saturation" if m.group(1) == "s" else "channel failure")
        elif c == "htl":
            out["row"].append("head temperature low (htl)")
        elif c == "hth":
            out["row"].append("head temperature high (hth)")
        elif c == "bf":
            out["pressure"].append("barometer failure (bf)")
        else:
            out["row"].append(f"unknown code {code!r}")
    return out


def read(path):
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    h, names = _find_header(lines)
    if h is None:
        raise InputError(f"{path}:1: no column-name line with 'UTC Date' and 'ID': "
                         "not a UVMRP data set")
    for n in REQUIRED:
        if n not in names:
            raise InputError(f"{path}:{h + 1}: missing column {n!r}")
    col = {n: names.index(n) for n in names[::-1]}
    first_data = h + 1
    unit_row = None
    if first_data < len(lines):
        probe = _split(lines[first_data]) if lines[first_data].strip() else []
        k = col["UTC Date"]
        if probe and ((k < len(probe) and probe[k] == "") or
                      probe[0].lower() in ("units", "unit")):
            unit_row = probe
            first_data += 1
    # Channel columns: (role, wavelength) -> (index, unit).
    channels = {}
    for k, n in enumerate(names):
        role, m = _role(n), _WL.search(n)
        if role is None or m is None:
            continue
        u = _UNIT.search(n)
        unit = u.group(1) if u else (unit_row[k] if unit_row and k < len(unit_row) else "")
        channels[(role, float(m.group(1)))] = (k, unit)
    wavelengths = sorted({wl for _, wl in channels})
    if not wavelengths:
        raise InputError(f"{path}:{h + 1}: no channel columns (Total/Diffuse/Direct with a "
                         "wavelength in nm)")
    for wl in wavelengths:
        missing = [r for r, _ in ROLE_WORDS if (r, wl) not in channels]
        if missing:
            raise InputError(f"{path}:{h + 1}: channel {wl:g} nm has no {', '.join(missing)} "
                             "column")
    kinds = {_unit_kind(u, path, h + 1) for _, u in channels.values()}
    if len(kinds) != 1:
        raise InputError(f"{path}:{h + 1}: the channel columns mix irradiances and voltages")
    out = Reading([])
    out.signal_unit = "W m-2 nm-1" if kinds == {"irradiance"} else "mV"
    what = "calibrated irradiance" if kinds == {"irradiance"} else "cosine-corrected voltage"
    out.notes.append(f"{path}: UVMRP {what} data set, channels "
                     f"{', '.join(f'{w:g}' for w in wavelengths)} nm")
    pressure_col = next((k for k, n in enumerate(names) if n.lower().startswith("pressure") or
                         "barometric" in n.lower()), None)
    pos_cols = [next((k for k, n in enumerate(names) if n.lower().startswith(w)), None)
                for w in ("latitude", "longitude", "elevation")]
    time_col = col.get("UTC Time")
    site_name = None
    for i in range(first_data, len(lines)):
        line_no = i + 1
        if not lines[i].strip():
            continue
        fields = _split(lines[i])
        if len(fields) < len(names):
            raise InputError(f"{path}:{line_no}: {len(fields)} fields, the header names "
                             f"{len(names)}")
        when = parse_time(fields[col["UTC Date"]],
                          None if time_col is None else fields[time_col], path, line_no)
        if site_name is None:
            site_name = fields[col["ID"]]
            pos = []
            for k in pos_cols:
                pos.append(_number(fields, k, path, line_no, names) if k is not None else None)
            out.site = Site(site_name, pos[0], pos[1], pos[2], path)
        elif fields[col["ID"]] != site_name:
            raise InputError(f"{path}:{line_no}: station {fields[col['ID']]!r} in a file of "
                             f"station {site_name!r}")
        qc = qc_codes(fields[col["QC"]], path, line_no)
        pressure = _number(fields, pressure_col, path, line_no, names) \
            if pressure_col is not None else None
        if qc.get("pressure") and pressure is not None:
            out.flagged["QC barometer failure (bf): the file's pressure not used"] += 1
            pressure = None
        for number, wl in enumerate(wavelengths, start=1):
            reasons = qc.get("row", []) + qc.get(number, [])
            if reasons:
                out.excluded[f"QC {reasons[0]}" + ("" if reasons[0].startswith(("head", "unknown"))
                                                   else f" of channel {number}")] += 1
                continue
            v = [_number(fields, channels[(r, wl)][0], path, line_no, names)
                 for r, _ in ROLE_WORDS]
            if any(x is None for x in v):
                out.excluded["missing value in the file"] += 1
                continue
            opt = {"channel": float(number)}
            if pressure is not None:
                opt["pressure_hpa"] = pressure
            out.rows.append(mfrsr.Measurement(when, wl, v[0], v[1], v[2], opt,
                                              f"{path}:{line_no}"))
    return out


def _number(fields, k, path, line, names):
    text = fields[k].strip()
    if text in MISSING:
        return None
    try:
        v = float(text)
    except ValueError:
        raise InputError(f"{path}:{line}: column {names[k]!r}: not a number: {text!r}") from None
    if not math.isfinite(v):
        return None
    return v
