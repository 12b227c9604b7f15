"""Any CSV table through a column mapping (`--columns`), so that a site's
own export needs no conversion.

The mapping names, for each quantity, the column that holds it, with an
optional unit after a colon: `time=Timestamp,wavelength_nm=Lambda:um,
total=GHI,diffuse=DHI,direct_normal=DNI,pressure_hpa=P:kPa`. A table with
one row per time and the channels side by side maps each channel's signals
with the wavelength after an `@`: `total@332=G332,diffuse@332=D332,
direct_normal@332=N332,...` (no wavelength_nm then). `time` may be given
with `date`, two columns joined by a blank. Quantities: those of our CSV
layout (docs/uv-mfrsr-csv.md). Units: pressure hPa (default), mb, mbar, Pa,
kPa, atm; ozone and NO2 DU (default), atm-cm, matm-cm, mol/m2; wavelength nm
(default), um; zenith angle deg (default), rad; time ISO 8601 (default) or
unix (seconds since 1970-01-01 UTC). The signals and v0 share one unit of
the user's choice, unconverted: only their ratios are used.
"""

import datetime
import math

from . import checks, mfrsr
from .aeronet import InputError
from .reading import Reading

QUANTITIES = ("time", "date", "wavelength_nm") + mfrsr.REQUIRED[2:] + mfrsr.OPTIONAL
SIGNALS = ("total", "diffuse", "direct_normal", "v0")
UNITS = {
    "pressure_hpa": {"hpa": 1.0, "mb": 1.0, "mbar": 1.0, "pa": 0.01, "kpa": 10.0,
                     "atm": 1013.25},
    "ozone_du": {"du": 1.0, "atm-cm": 1000.0, "matm-cm": 1.0, "mol/m2": 1.0 / 4.4615e-4},
    "no2_du": {"du": 1.0, "atm-cm": 1000.0, "matm-cm": 1.0, "mol/m2": 1.0 / 4.4615e-4},
    "no2_uncertainty_du": {"du": 1.0, "atm-cm": 1000.0, "matm-cm": 1.0},
    "wavelength_nm": {"nm": 1.0, "um": 1000.0, "µm": 1000.0},
    "sza_deg": {"deg": 1.0, "degree": 1.0, "degrees": 1.0, "rad": 180.0 / math.pi},
    "no2_time_offset_h": {"h": 1.0, "min": 1.0 / 60.0, "s": 1.0 / 3600.0},
}
TIME_UNITS = ("iso", "unix")


def parse(text):
    """The mapping of --columns: {quantity or (signal, wavelength): (column, unit)}."""
    out = {}
    for item in filter(None, (x.strip() for x in text.split(","))):
        key, sep, value = item.partition("=")
        if not sep or not value:
            raise ValueError(f"{item!r}: expected QUANTITY=COLUMN[:UNIT]")
        key = key.strip()
        name, _, unit = value.partition(":")
        name, unit = name.strip(), unit.strip().lower()
        wl = None
        if "@" in key:
            key, _, w = key.partition("@")
            if key not in SIGNALS:
                raise ValueError(f"{item!r}: only {', '.join(SIGNALS)} take a wavelength")
            try:
                wl = float(w)
            except ValueError:
                raise ValueError(f"{item!r}: not a wavelength: {w!r}") from None
        if key not in QUANTITIES:
            raise ValueError(f"{item!r}: unknown quantity {key!r} "
                             f"(known: {', '.join(QUANTITIES)})")
        if unit:
            if key == "time" and unit not in TIME_UNITS:
                raise ValueError(f"{item!r}: time unit must be one of {', '.join(TIME_UNITS)}")
            if key in SIGNALS:
                raise ValueError(f"{item!r}: the signals take no unit (only their ratios "
                                 "are used; give them all in one unit)")
            if key in UNITS and unit not in UNITS[key]:
                raise ValueError(f"{item!r}: unit {unit!r} of {key}: one of "
                                 f"{', '.join(UNITS[key])}")
        out[(key, wl) if wl is not None else key] = (name, unit)
    if "time" not in out:
        raise ValueError("the mapping needs time=COLUMN")
    wide = sorted({k[1] for k in out if isinstance(k, tuple)})
    if wide:
        for wl in wide:
            for s in SIGNALS[:3]:
                if (s, wl) not in out:
                    raise ValueError(f"channel {wl:g} nm: no {s}@{wl:g}=COLUMN")
    else:
        for q in ("wavelength_nm",) + SIGNALS[:3]:
            if q not in out:
                raise ValueError(f"the mapping needs {q}=COLUMN (or per channel "
                                 f"{q}@WAVELENGTH=COLUMN)")
    return out


def read(path, mapping):
    out = Reading([])
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        reader, names = mfrsr.header(f, path, ())
        index = {}
        for key, (name, _) in mapping.items():
            if name not in names:
                label = key if isinstance(key, str) else f"{key[0]}@{key[1]:g}"
                raise InputError(f"{path}:1: missing column {name!r} (--columns {label})")
            index[key] = names.index(name)
        wide = sorted({k[1] for k in mapping if isinstance(k, tuple)})
        for line, fields in mfrsr.rows(reader, path, len(names)):
            def value(key, required):
                name, unit = mapping[key]
                text = fields[index[key]].strip()
                if not text:
                    if required:
                        raise InputError(f"{path}:{line}: column {name!r}: empty")
                    return None
                v = checks.number(text, f"{path}:{line}", name, shorten=False)
                q = key if isinstance(key, str) else key[0]
                return v * UNITS[q][unit] if unit and q in UNITS else v

            when = _time(fields, index, mapping, path, line)
            opt = {q: value(q, False) for q in mfrsr.OPTIONAL if q in mapping and q != "v0"}
            if wide:
                for wl in wide:
                    v0 = value(("v0", wl), False) if ("v0", wl) in mapping else None
                    o = dict(opt, v0=v0) if v0 is not None else dict(opt)
                    out.rows.append(mfrsr.Measurement(
                        when, wl, value(("total", wl), True), value(("diffuse", wl), True),
                        value(("direct_normal", wl), True), o, f"{path}:{line}"))
            else:
                if "v0" in mapping:
                    opt["v0"] = value("v0", False)
                out.rows.append(mfrsr.Measurement(
                    when, value("wavelength_nm", True), value("total", True),
                    value("diffuse", True), value("direct_normal", True), opt, f"{path}:{line}"))
    return out


def _time(fields, index, mapping, path, line):
    name, unit = mapping["time"]
    text = fields[index["time"]].strip()
    if "date" in mapping:
        text = fields[index["date"]].strip() + " " + text
    try:
        if unit == "unix":
            return datetime.datetime.fromtimestamp(float(text), datetime.timezone.utc)
        return mfrsr.parse_time(text)
    except (ValueError, OverflowError):
        raise InputError(f"{path}:{line}: column {name!r}: not a time: {text!r}") from None
