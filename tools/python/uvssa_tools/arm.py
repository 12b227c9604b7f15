"""Reader of ARM MFRSR-family NetCDF files (MFRSR, MFR, UV-MFRSR ingests:
b1 at the nominal lamp calibration, c1 Langley calibrated).

Per filter N the file holds `hemisp_narrowband_filterN` (total horizontal),
`diffuse_hemisp_narrowband_filterN` and `direct_normal_narrowband_filterN`
(an `alltime_` prefix marks the forms that run through the night; they are
taken when the daylight forms are absent). Each has a `qc_` companion whose
bits are described by `bit_N_description` and `bit_N_assessment` on the QC
variable, or by the global `qc_bit_N_...` attributes, or by the newer
`flag_masks` / `flag_assessments` pair. A bit assessed "Bad" (or with no
assessment) excludes the measurement; "Indeterminate" keeps it and counts it
as flagged.

The centre wavelength of a filter comes from the file itself: the global
`filterN_CWL_measured`, else the variable's `centroid_wavelength` or
`actual_wavelength`; the nominal one (`filterN_CWL_nominal`, or the number in
`explanation_of_narrowband_channel`) only when the file gives no measured
one, and the report says so. The time is `base_time` + `time_offset`, else
`time` with its CF units; the site is `lat`, `lon`, `alt`.
"""

import datetime
import math
import re

import numpy as np

from . import mfrsr
from .aeronet import InputError
from .reading import Reading, Site

ROLES = (("total", "hemisp_narrowband_filter{}"),
         ("diffuse", "diffuse_hemisp_narrowband_filter{}"),
         ("direct_normal", "direct_normal_narrowband_filter{}"))
MAX_FILTERS = 10
_NUMBER = re.compile(r"[-+]?\d+(?:\.\d*)?")


def _open(path):
    import netCDF4
    try:
        return netCDF4.Dataset(path)
    except OSError as e:
        raise InputError(f"{path}:1: not a readable NetCDF file ({e})") from None


def _attr(obj, name):
    return getattr(obj, name) if name in obj.ncattrs() else None


def _number_of(text):
    """The first number of an attribute ("413.3 nm" -> 413.3), or None."""
    if text is None:
        return None
    if isinstance(text, (int, float, np.number)):
        return float(text)
    if isinstance(text, np.ndarray) and text.size:
        return float(text.flat[0])
    m = _NUMBER.search(str(text))
    return float(m.group()) if m else None


def wavelength_of(ds, n, var):
    """(wavelength [nm], the attribute it came from, measured?) of filter n."""
    for where, obj, name in (("global", ds, f"filter{n}_CWL_measured"),
                             ("variable", var, "centroid_wavelength"),
                             ("variable", var, "actual_wavelength")):
        x = _number_of(_attr(obj, name))
        if x is not None and x > 0:
            return x, name, True
    x = _number_of(_attr(ds, f"filter{n}_CWL_nominal"))
    if x is not None:
        return x, f"filter{n}_CWL_nominal", False
    text = _attr(var, "explanation_of_narrowband_channel")
    m = re.search(r"nominal center wavelength is\s*([\d.]+)", str(text or ""))
    if m:
        return float(m.group(1)), "explanation_of_narrowband_channel", False
    return None, None, False


def qc_bits(ds, qc):
    """[(mask, assessment, description)] of a QC variable."""
    out = []
    masks = _attr(qc, "flag_masks")
    if masks is not None:
        masks = np.atleast_1d(masks)
        assess = str(_attr(qc, "flag_assessments") or "").split()
        meanings = str(_attr(qc, "flag_meanings") or "").split()
        for i, mask in enumerate(masks):
            out.append((int(mask), assess[i] if i < len(assess) else "",
                        meanings[i] if i < len(meanings) else f"mask {int(mask)}"))
        return out
    for bit in range(1, 33):
        a = _attr(qc, f"bit_{bit}_assessment")
        d = _attr(qc, f"bit_{bit}_description")
        if a is None:
            a = _attr(ds, f"qc_bit_{bit}_assessment")
            d = _attr(ds, f"qc_bit_{bit}_description") if d is None else d
        if a is not None or d is not None:
            out.append((1 << (bit - 1), str(a or ""), str(d or f"bit {bit}")))
    return out


def times_of(ds, path):
    """UTC datetimes of the records."""
    if "base_time" in ds.variables and "time_offset" in ds.variables:
        base = float(ds["base_time"][...])
        offs = np.asarray(ds["time_offset"][:], dtype=float)
        epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
        return [epoch + datetime.timedelta(seconds=base + o) for o in offs]
    if "time" in ds.variables and "units" in ds["time"].ncattrs():
        import netCDF4
        t = ds["time"]
        vals = netCDF4.num2date(t[:], t.units, getattr(t, "calendar", "standard"),
                                only_use_cftime_datetimes=False,
                                only_use_python_datetimes=True)
        return [v.replace(tzinfo=datetime.timezone.utc) for v in vals]
    raise InputError(f"{path}:1: no base_time/time_offset and no time with units")


def _values(var):
    """Float array with missing_value, _FillValue and masked entries as NaN."""
    raw = var[:]
    a = np.ma.filled(np.ma.asarray(raw, dtype=float), np.nan)
    for name in ("missing_value", "_FillValue"):
        mv = _attr(var, name)
        if mv is not None:
            a[np.isin(a, np.atleast_1d(np.asarray(mv, dtype=float)))] = np.nan
    return a


def _scalar(ds, name):
    if name not in ds.variables:
        return None
    raw = np.ma.filled(np.ma.asarray(ds[name][...]), np.nan).ravel()
    if not raw.size or not math.isfinite(float(raw[0])):
        return None
    # A single-precision value as written (36.881, not 36.88100051879883).
    return float(str(raw[0])) if raw.dtype == np.float32 else float(raw[0])


def read(path):
    """The measurements of one ARM file: one per record and filter, with the
    QC of the three signals applied."""
    ds = _open(path)
    ds.set_auto_mask(False)
    try:
        return _read(ds, path)
    finally:
        ds.close()


def _read(ds, path):
    times = times_of(ds, path)
    out = Reading([])
    site_name = " ".join(str(_attr(ds, a)) for a in ("site_id", "facility_id")
                         if _attr(ds, a) is not None) or str(_attr(ds, "datastream") or path)
    pos = [_scalar(ds, n) for n in ("lat", "lon", "alt")]
    out.site = Site(site_name, *pos, path)
    units = set()
    found = 0
    for n in range(1, MAX_FILTERS + 1):
        names = {}
        for role, pattern in ROLES:
            name = pattern.format(n)
            if name not in ds.variables and "alltime_" + name in ds.variables:
                name = "alltime_" + name
            if name in ds.variables:
                names[role] = name
        if not names:
            continue
        missing = [r for r, _ in ROLES if r not in names]
        if missing:
            raise InputError(f"{path}:1: filter {n} has no {', '.join(missing)} variable")
        found += 1
        var = {r: ds[v] for r, v in names.items()}
        wl, attr, measured = wavelength_of(ds, n, var["direct_normal"])
        if wl is None:
            raise InputError(f"{path}:1: filter {n}: no wavelength attribute "
                             "(filterN_CWL_measured, centroid_wavelength, actual_wavelength)")
        cal = _scalar(ds, f"nominal_calibration_factor_filter{n}")
        out.notes.append(f"{path}: filter{n} {wl:g} nm ({attr}"
                         f"{'' if measured else ', nominal: the file gives no measured one'})")
        unit = {str(_attr(v, "units") or "") for v in var.values()}
        if len(unit) != 1:
            raise InputError(f"{path}:1: filter {n}: the three signals have different units "
                             f"({', '.join(sorted(unit))})")
        units |= unit
        for v in list(var.values()) + [ds["qc_" + names[r]] for r in names
                                       if "qc_" + names[r] in ds.variables]:
            if v.dimensions != ("time",) and v.shape != (len(times),):
                raise InputError(f"{path}:1: variable {v.name}: dimensions "
                                 f"{v.dimensions}, expected (time,)")
            if v.shape != (len(times),):
                raise InputError(f"{path}:1: variable {v.name}: {v.shape[0]} records, the "
                                 f"time has {len(times)}")
        vals = {r: _values(v) for r, v in var.items()}
        bad = np.zeros(len(times), bool)
        reason = [None] * len(times)
        flag = [None] * len(times)
        for role, _ in ROLES:
            qname = "qc_" + names[role]
            if qname not in ds.variables:
                continue
            q = np.asarray(np.ma.filled(ds[qname][:], 0), dtype=np.int64)
            for mask, assessment, description in qc_bits(ds, ds[qname]):
                hit = (q & mask) != 0
                if not hit.any():
                    continue
                severity = assessment.strip().lower()
                bit = int(math.log2(mask)) + 1 if mask & (mask - 1) == 0 else mask
                label = f"{role} bit {bit} {assessment or 'without assessment'}: {description}"
                for i in np.nonzero(hit)[0]:
                    if severity == "indeterminate":
                        if flag[i] is None:
                            flag[i] = label
                    elif not bad[i]:
                        bad[i] = True
                        reason[i] = label
        for i, t in enumerate(times):
            if bad[i]:
                out.excluded[f"QC {reason[i]}"] += 1
                continue
            v = [vals[r][i] for r, _ in ROLES]
            if any(not math.isfinite(x) for x in v):
                out.excluded["missing value in the file"] += 1
                continue
            opt = {"filter": float(n)}
            if cal is not None:
                opt["nominal_cal"] = cal
            if flag[i] is not None:
                out.flagged[f"QC {flag[i]}"] += 1
                opt["qc_indeterminate"] = 1.0
            out.rows.append(mfrsr.Measurement(
                t, wl, v[0], v[1], v[2], opt, f"{path}:filter{n}:record {i}"))
    if not found:
        raise InputError(f"{path}:1: no hemisp/diffuse/direct_normal narrowband filter "
                         "variables: not an ARM MFRSR-family file")
    out.signal_unit = units.pop() if len(units) == 1 else ""
    return out


def read_io(path):
    """V0 per filter from an ARM calibration file: the variables or global
    attributes Io_filterN of a NetCDF file, or lines `Io_filterN value` (an
    `=` or `,` between them allowed) of a text file. Returns ({N: V0}, unit)."""
    table, unit = {}, ""
    from .reading import is_netcdf
    if is_netcdf(path):
        ds = _open(path)
        try:
            for n in range(1, MAX_FILTERS + 1):
                name = f"Io_filter{n}"
                if name in ds.variables:
                    x = np.ma.filled(np.ma.asarray(ds[name][...], dtype=float), np.nan).ravel()
                    unit = str(_attr(ds[name], "units") or unit)
                    if x.size and math.isfinite(x[0]):
                        table[n] = float(x[0])
                elif _attr(ds, name) is not None:
                    table[n] = _number_of(_attr(ds, name))
        finally:
            ds.close()
    else:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line_no, line in enumerate(f, 1):
                m = re.match(r"\s*Io_filter(\d+)\s*[=:,]?\s*(\S+)", line)
                if not m:
                    continue
                try:
                    table[int(m.group(1))] = float(m.group(2).rstrip(","))
                except ValueError:
                    raise InputError(f"{path}:{line_no}: Io_filter{m.group(1)}: not a number: "
                                     f"{m.group(2)!r}") from None
    if not table:
        raise InputError(f"{path}:1: no Io_filterN value")
    return table, unit


def is_io_file(path):
    """Whether a --v0 file is an ARM calibration (Io_filterN) rather than our CSV."""
    from .reading import is_netcdf
    if is_netcdf(path):
        return True
    with open(path, encoding="utf-8", errors="replace") as f:
        return any(re.match(r"\s*Io_filter\d+", line) for line in f)
