"""The status of every measurement, and the values a failed fit carries over
from an earlier measurement made missing.

A fit is judged from its table line (k, the iteration count nit, the
measured signals) and, when the convergence log is given, from the fit's
trace records before its summary line (the failure messages). Summaries that
know the match file add the measurements that the screens skipped.
"""

import math

import numpy as np
import pandas as pd

from . import layouts
from .layouts import TableError

# (code, name in flag_meanings, what it means)
STATUSES = (
    (0, "converged", "k iterated to convergence within the fit tolerance"),
    (1, "first_guess", "accepted at the first calculation (nit 0): k is the starting value "
                       "interpolated from the inversion's 440-670 nm k, not a retrieval"),
    (2, "k_impossible", "k cannot reach the measurement: at k = 0 the calculation is still "
                        "below it"),
    (3, "k_too_large", "the secant step reached k = 1 (uvssa only)"),
    (4, "out_of_trials", f"{layouts.MAX_ITER} trials without convergence"),
    (5, "result_file_missing", "a run of the outside program left no result file"),
    (6, "fit_failed", "the fit failed; the convergence log, not given, tells why"),
    (7, "zero_direct_signal", "the measured direct signal is zero: no measured "
                              "transmittance, the fit's values are meaningless"),
    (8, "skipped_negative_aot", "skipped: negative measured aerosol optical thickness"),
    (9, "skipped_solar_zenith_angle", "skipped: solar zenith angle above the limit "
                                      f"({layouts.UVSSA.sza_limit:g} degrees for uvssa, "
                                      f"{layouts.VAR.sza_limit:g} for uvssa_var)"),
    (10, "skipped_no2_correction", "skipped: the NO2-corrected optical thickness is "
                                   "negative (uvssa_var)"),
    (11, "skipped_zero_ozone", "skipped: ozone column 0 (uvssa_var)"),
    (12, "no_result_line", "passed the screens but wrote no result line (zero aerosol-free "
                           "direct irradiance, or the run stopped before it)"),
)
CODES = {name: code for code, name, _ in STATUSES}
MEANINGS = {name: text for _, name, text in STATUSES}
RETRIEVED = ("converged", "first_guess")

# Result values that a fit leaves from an earlier measurement when it fails
# (the radiances of the last fit that completed, the sensitivity and the last
# calculation), and what the measured direct signal of zero leaves meaningless.
_FAILED_CARRIED = ("zenith_ray", "zenith_ratio", "calc_par", "jacobian_dd_k")
_ZERO_DIRECT = ("k_real", "ssa_mfrsr", "asym", "calc_par", "meas_par", "jacobian_dd_k",
                "zenith_ray", "zenith_ratio", "e_dir_ray", "e_dir_ratio", "e_dif_ray",
                "e_dif_ratio")


def _fit_status(row, layout, trace):
    k = row["k_real"]
    nit = None if pd.isna(row["nit"]) else int(row["nit"])   # asterisks: unknown
    zero_direct = (pd.isna(row["trans_tot"]) and pd.isna(row["trans_dif"])
                   and (pd.isna(row["trans_dirn"]) or abs(row["trans_dirn"]) < layouts.MIN_DIRECT))
    if zero_direct:
        return "zero_direct_signal"
    if not pd.isna(k):
        return "first_guess" if nit == 0 else "converged"
    if trace is not None:
        if trace["missing_result"]:
            return "result_file_missing"
        if trace["too_large"]:
            return "k_too_large"
        if trace["impossible"]:
            return "k_impossible"
    if nit == layout.impossible_k:
        return "k_impossible"
    if nit == layout.out_of_trials:
        return "out_of_trials"
    return "fit_failed"


def assess(df, log=None):
    """A copy of a read_table() DataFrame with a `status` column and the
    carried-over values of failed and first-guess fits made missing. `log` is
    the read_log() list of the same run (one entry per table line)."""
    program = df.attrs.get("program")
    layout = layouts.layout_of(program)
    if log is not None and len(log) != len(df):
        raise TableError(f"the convergence log has {len(log)} summary lines for "
                         f"{len(df)} table lines: not the log of this table")
    out = df.copy()
    out.attrs.update(df.attrs)
    status = []
    for i in range(len(df)):
        trace = log[i]["trace"] if log is not None else None
        row = df.iloc[i]
        s = _fit_status(row, layout, trace)
        status.append(s)
        masked = ()
        if s == "first_guess":
            masked = ("jacobian_dd_k",)           # no secant step: the previous fit's value
        elif s == "zero_direct_signal":
            masked = _ZERO_DIRECT
        elif s not in RETRIEVED:
            masked = _FAILED_CARRIED
            if s == "result_file_missing" and not trace["started"]:
                # The first radiative-transfer run left nothing: the measured
                # value and the iteration count are an earlier fit's too.
                masked += ("meas_par", "nit")
        for name in masked:
            if name in out.columns:
                out.iloc[i, out.columns.get_loc(name)] = pd.NA if name == "nit" else np.nan
    out["status"] = pd.Categorical(status, categories=[n for _, n, _ in STATUSES])
    out.attrs["assessed_with_log"] = log is not None
    return out


# ---------------------------------------------------------------------------
# Measurements of a match file and the screens

def _match_records(path, program):
    """The measurement records of a match file, each as a list of values
    (1-based positions in the list at index position - 1), in file order.
    Reads as the programs do: each record from a new line, the rest of the
    line holding its last value skipped."""
    n_inv, n_meas = layouts.RECORD_VALUES[program]
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise TableError(f"{path}: cannot read the match file: {e.strerror or e}")
    pos = 0

    def take(n):
        nonlocal pos
        values = []
        while len(values) < n:
            if pos >= len(lines):
                return None
            tokens = lines[pos].replace(",", " ").split()
            pos += 1
            values += [float(t.replace("D", "E")) for t in tokens]
        return values[:n]

    out = []
    while True:
        inv = take(n_inv)
        if inv is None:
            return out
        count = take(1)
        if count is None:
            return out
        for _ in range(max(0, int(count[0]))):
            rec = take(n_meas)
            if rec is None:
                return out
            out.append(rec)


def _channel_no2(lam_nm):
    """The NO2 coefficient of the channel of a wavelength, chosen as the
    programs do (truncated to whole nanometres), or None outside them."""
    if not math.isfinite(lam_nm):
        return None
    nm = int(lam_nm)
    for lo, hi, coef in layouts.CHANNELS:
        if lo <= nm <= hi:
            return coef
    return None


def screen(record, program):
    """The screen that skips a measurement record, as a status name, or None
    when it passes every screen."""
    layout = layouts.layout_of(program)

    def p(i):
        return record[i - 1]
    if p(layouts.MEAS_AOT) < 0:
        return "skipped_negative_aot"
    coef = _channel_no2(p(layouts.MEAS_LAM))
    sza = p(layouts.MEAS_SZA)
    if program == "uvssa_var":
        if p(layouts.MEAS_OZONE) == 0:
            return "skipped_zero_ozone"
        per_du = layouts.ATM_CM_PER_DU
        no2 = max(0.0, per_du * p(layouts.MEAS_NO2))
        if coef is not None and p(layouts.MEAS_AOT) - (no2 - per_du * p(layouts.MEAS_NO2_ALT)) \
                * coef < 0:
            return "skipped_no2_correction"
    if sza > layout.sza_limit or (layout.skip_nan_sza and math.isnan(sza)):
        return "skipped_solar_zenith_angle"
    return None


def match_screens(path, program):
    """Per measurement record of a match file: its clock time (hh, mm, sec as
    integers), the channel wavelength (nm) and the screen that skips it (None
    when it passes)."""
    out = []
    for rec in _match_records(path, program):
        out.append({"hh": int(rec[layouts.MEAS_HH - 1]), "mm": int(rec[layouts.MEAS_MM - 1]),
                    "sec": int(rec[layouts.MEAS_SEC - 1]), "lam": rec[layouts.MEAS_LAM - 1],
                    "sza": rec[layouts.MEAS_SZA - 1], "screen": screen(rec, program)})
    return out
