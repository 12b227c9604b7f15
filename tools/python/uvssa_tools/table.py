"""Reading the output table and the convergence log of uvssa and uvssa_var.

The table lines are fixed-format records: every field is read from the
columns that the program's line format gives it, so that a field of
asterisks or a value that fills its whole width never runs into its
neighbour. Marker values and fields of asterisks become missing values.
"""

import math
import os
import re

import numpy as np
import pandas as pd

from . import layouts
from .layouts import TableError

_EXPONENT_WITHOUT_E = re.compile(r"^([+-]?[0-9.]+)([+-][0-9]+)$")


def _is_marker(value, field, marks):
    for m in marks:
        if field.kind == "E":
            step = 10.0 ** (math.floor(math.log10(abs(m))) + 1 - field.decimals)
        else:
            step = 10.0 ** -field.decimals
        if abs(value - m) <= 0.51 * step:
            return True
    return False


def read_field(text, field, marks=()):
    """The value of one field's text, or None for a missing one (blank,
    asterisks, NaN, a marker value)."""
    s = text.strip()
    if not s or set(s) == {"*"}:
        return None
    if field.kind == "I":
        return int(s)
    m = _EXPONENT_WITHOUT_E.match(s)
    value = float(m.group(1) + "e" + m.group(2)) if m else float(s.replace("D", "E"))
    if not math.isfinite(value) or _is_marker(value, field, marks):
        return None
    return value


def _read_lines(path):
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        raise TableError(f"{path}: no such file")
    except IsADirectoryError:
        raise TableError(f"{path}: is a directory, not a table")
    except PermissionError:
        raise TableError(f"{path}: permission denied")
    except OSError as e:
        raise TableError(f"{path}: cannot read: {e.strerror or e}")


def parse_record(line, names, fields, where):
    """The values of one fixed-format record, by name."""
    out = {}
    for name, field in zip(names, fields):
        text = line[field.start:field.start + field.width]
        try:
            out[name] = read_field(text, field, layouts.markers(name))
        except ValueError:
            raise TableError(f"{where}: column {name} (characters "
                             f"{field.start + 1}-{field.start + field.width}): "
                             f"{text.strip()!r} is not a number")
    return out


def measurement_times(df):
    """The UTC time of each measurement: the inversion's date with the
    measurement's clock time, moved by a day when it lies more than 12 hours
    from the inversion's time (a match across midnight). NaT where a field is
    missing."""
    def col(name):
        return pd.to_numeric(df[name], errors="coerce").astype(float)
    day = pd.to_datetime(pd.DataFrame({"year": col("invr_yyyy"), "month": col("invr_month"),
                                       "day": col("invr_dd")}), errors="coerce", utc=True)
    inv = day + pd.to_timedelta(col("invr_hh") * 3600 + col("invr_mm") * 60 + col("invr_ss"),
                                unit="s")
    t = day + pd.to_timedelta(col("hh") * 3600 + col("mm") * 60 + col("sec"), unit="s")
    half = pd.Timedelta(hours=12)
    t = t.where(~(t - inv > half), t - pd.Timedelta(days=1))
    t = t.where(~(inv - t > half), t + pd.Timedelta(days=1))
    return t


def _frame(rows, names, fields):
    data = {}
    for name, field in zip(names, fields):
        values = [r[name] for r in rows]
        if field.kind == "I":
            data[name] = pd.array(values, dtype="Int64")
        else:
            data[name] = np.array([np.nan if v is None else v for v in values], dtype=float)
    df = pd.DataFrame(data, columns=list(names))
    df.insert(0, "time", measurement_times(df) if len(df) else
              pd.Series([], dtype="datetime64[ns, UTC]"))
    return df


def read_table(path):
    """The output table of uvssa or uvssa_var (recognised from its header) as a
    DataFrame: a UTC `time` column, then one typed column per field in table
    order (integers as nullable Int64, the rest float64), missing values for
    marker values and asterisks. df.attrs holds `program` and `source`.

    The values are those the program wrote: carried-over values are still in;
    status.assess() marks them missing and adds `status`."""
    lines = _read_lines(path)
    if not lines:
        raise TableError(f"{path}: the file is empty (no header line)")
    try:
        layout = layouts.detect(lines[0])
    except TableError as e:
        raise TableError(f"{path}: {e}")
    rows = []
    for number, line in enumerate(lines[1:], start=2):
        line = line.rstrip("\r")
        if not line.strip():
            continue
        if len(line) != layout.length:
            raise TableError(f"{path}:{number}: {len(line)} characters; a {layout.program} "
                             f"table line has {layout.length}")
        rows.append(parse_record(line, layout.names, layout.fields, f"{path}:{number}"))
    df = _frame(rows, layout.names, layout.fields)
    df.attrs.update(program=layout.program, source=os.path.basename(path))
    return df


# ---------------------------------------------------------------------------
# Convergence log

def _free_form_numbers(line):
    out = []
    for token in line.split():
        try:
            out.append(float(token.replace("D", "E")))
        except ValueError:
            return None
    return out


def _trace(layout, lines):
    """What the trace records before one summary line tell about its fit."""
    info = {"missing_result": False, "impossible": False, "too_large": False,
            "failed": False, "first": None, "trials": [], "started": False}
    section = None
    for line in lines:
        text = line[1:] if line.startswith(" ") else line
        if text.startswith(layouts.LOG_FIT_MODE):
            info.update(first=None, trials=[], started=True)
            section = "fit"
            continue
        if text.startswith(layouts.LOG_MISSING_RESULT):
            info["missing_result"] = True
        elif text.startswith(layouts.LOG_IMPOSSIBLE):
            info["impossible"] = True
        elif text.startswith(layouts.LOG_TOO_LARGE):
            info["too_large"] = True
        elif text.startswith(layouts.LOG_FAILED.rstrip()):
            info["failed"] = True
        if section != "fit":
            continue
        values = _free_form_numbers(line)
        if not values or len(values) < 6:
            continue
        n = int(values[0])
        rec = {"n_iter": n, "n": values[1], "k": values[2], "calc": values[3],
               "meas": values[4], "last": values[5]}
        if n == 0 and info["first"] is None:
            rec["ssa"] = values[5]
            info["first"] = rec
        elif n >= 1 and not info["failed"]:
            if layout.program == "uvssa":
                rec["ssa"] = values[5]
            else:
                rec["slope"] = values[5]
            info["trials"].append(rec)
    return info


def read_log(path, program):
    """The convergence log as a list, one entry per summary line in order: the
    summary line's values (`line`) and what the fit's trace records before it
    say (`trace`: failure messages, the first calculation and the trials)."""
    layout = layouts.layout_of(program)
    lines = _read_lines(path)
    out, pending = [], []
    for number, line in enumerate(lines, start=1):
        if len(line) == layout.log_length and line[:4].strip().isdigit():
            try:
                values = parse_record(line, layout.log_names, layout.log_fields,
                                      f"{path}:{number}")
            except TableError:
                values = None
            if values is not None:
                out.append({"line": values, "trace": _trace(layout, pending)})
                pending = []
                continue
        pending.append(line)
    return out


def find_log(table_path, program):
    """The convergence log beside a table at DIR/DATA/output.*, if it exists."""
    layout = layouts.layout_of(program)
    folder = os.path.dirname(os.path.dirname(os.path.abspath(table_path)))
    path = os.path.join(folder, layout.log_file)
    return path if os.path.isfile(path) else None


def to_xarray(df, **attrs):
    """The DataFrame (uncertainty.results) as the CF dataset by `time` and
    `wavelength`, with the inversion's spectra, the absorption quantities and
    the provenance attributes (the keywords of netcdf.dataset)."""
    from . import netcdf
    return netcdf.dataset(df, **attrs)
