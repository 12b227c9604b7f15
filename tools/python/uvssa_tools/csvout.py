"""The table as CSV: an ISO 8601 UTC `time` column, then the table's columns
in order, then status and the uncertainties when known; missing values are
empty cells."""

import sys

import pandas as pd


def frame(df):
    out = df.copy()
    t = pd.DatetimeIndex(out["time"]).tz_convert("UTC")
    out["time"] = [("" if pd.isna(x) else x.strftime("%Y-%m-%dT%H:%M:%SZ")) for x in t]
    return out


def write(df, path):
    f = frame(df)
    if path == "-":
        f.to_csv(sys.stdout, index=False, lineterminator="\n", float_format="%.10g")
        sys.stdout.flush()
    else:
        f.to_csv(path, index=False, lineterminator="\n", float_format="%.10g")
