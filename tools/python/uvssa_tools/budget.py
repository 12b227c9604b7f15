"""Reading an uncertainty budget (budget.csv): one row per measurement and
channel with its time (ISO 8601 UTC), `wavelength_nm`, `status`,
`retrievable` (true/false), `k`, `ssa`, the total standard uncertainties `u_k`
and `u_ssa`, and one `u_ssa_<source>` column per source of the budget.
"""

import numpy as np
import pandas as pd

from .layouts import TableError

REQUIRED = ("time", "wavelength_nm", "retrievable", "u_ssa")
_TRUE = {"true", "1", "yes", "t"}
_FALSE = {"false", "0", "no", "f"}


def read(path):
    """The budget as a DataFrame with a UTC `time`, `wavelength_nm` rounded to
    0.1 nm (as the table writes it), `retrievable` as booleans, and the
    sources listed in df.attrs["sources"]."""
    try:
        df = pd.read_csv(path, dtype={"status": str, "retrievable": str})
    except (OSError, ValueError, pd.errors.ParserError) as e:
        raise TableError(f"{path}: cannot read the budget: {e}")
    missing = [c for c in REQUIRED if c not in df.columns]
    if missing:
        raise TableError(f"{path}: the budget has no column {', '.join(missing)}")
    try:
        df["time"] = pd.to_datetime(df["time"], utc=True)
    except (ValueError, TypeError) as e:
        raise TableError(f"{path}: column time: {e}")
    df["wavelength_nm"] = pd.to_numeric(df["wavelength_nm"], errors="coerce").round(1)
    flags = df["retrievable"].astype(str).str.strip().str.lower()
    bad = ~flags.isin(_TRUE | _FALSE)
    if bad.any():
        line = int(np.argmax(bad.to_numpy())) + 2
        raise TableError(f"{path}:{line}: retrievable is {df['retrievable'].iloc[line - 2]!r}, "
                         "not true or false")
    df["retrievable"] = flags.isin(_TRUE)
    for c in df.columns:
        if c.startswith("u_") or c in ("k", "ssa"):
            df[c] = pd.to_numeric(df[c], errors="coerce")
    df.attrs["sources"] = [c[len("u_ssa_"):] for c in df.columns if c.startswith("u_ssa_")]
    df.attrs["source"] = path
    return df


def join(df, budget):
    """The budget's `retrievable` and `u_ssa` for every line of a table
    DataFrame, matched by time (to the second) and wavelength (0.1 nm):
    (retrievable as a float array, 1/0/NaN for no row; u_ssa; rows of the
    budget that match no line)."""
    t = pd.DatetimeIndex(df["time"]).tz_convert("UTC").floor("s")
    keys = list(zip(t, np.round(df["lam"].to_numpy(dtype=float), 1)))
    bt = pd.DatetimeIndex(budget["time"]).tz_convert("UTC").floor("s")
    index = {}
    for i, key in enumerate(zip(bt, budget["wavelength_nm"].to_numpy())):
        index.setdefault(key, i)
    retr = np.full(len(df), np.nan)
    u = np.full(len(df), np.nan)
    used = set()
    for i, key in enumerate(keys):
        j = index.get(key)
        if j is not None:
            retr[i] = float(budget["retrievable"].iloc[j])
            u[i] = budget["u_ssa"].iloc[j]
            used.add(j)
    return retr, u, len(budget) - len(used)
