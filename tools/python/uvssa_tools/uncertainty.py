"""Uncertainty of the retrieved k and single-scattering albedo.

The fit stops as soon as the calculated quantity q (the diffuse transmittance
for uvssa, the total transmittance for uvssa_var) is within its tolerance of
the measured one, and the outside program's result file keeps q to four
significant digits. Within that band every k gives an accepted fit, so to
first order in k

    dq_fit  = tol_q + 0.5 * 10**(floor(log10 q) - 3)
              tol_q = 0.001 * q_meas      (uvssa: relative test of the iteration)
              tol_q = 0.004               (uvssa_var: absolute test)
    u(k)    = sqrt(dq_fit**2 + u_q**2 + (dq/daot * u_aot)**2
                   + (dq/dalb * u_alb)**2) / |dq/dk|
    u(ssa)  = |dssa/dk| * u(k)

with the sensitivity dq/dk taken from the fit itself:

    uvssa      dq/dk = J * q0 / k0, J = jacobian_dd_k = ((q - q0)/q0) / ((k - k0)/k0)
               the relative secant sensitivity of the table, q0 and k0 the first
               calculation and the starting k of the convergence log (without
               the log: q0/k0 is replaced by meas_par/k_real)
    uvssa_var  dq/dk = the slope of the last trial in the convergence log,
               (q_n - q0) / (k_n - k0)

and dssa/dk the secant between the first calculation and the last trial
(uvssa: both in the log; uvssa_var: the log's first calculation and the
table's final values). u_q, u_aot and u_alb are stated measurement
uncertainties (fitted transmittance, optical thickness, surface albedo), all
optional; the programs compute no derivative of q with respect to the optical
thickness or the albedo, so those two enter only with a stated derivative.

Only fits that iterated to convergence have an uncertainty: a first-guess fit
(nit 0) made no trial, so no sensitivity exists for it.
"""

import math

import numpy as np

from . import layouts


def rounding(q):
    """Half a unit of the fourth significant digit of q."""
    if not q or not math.isfinite(q):
        return 0.0
    return 0.5 * 10.0 ** (math.floor(math.log10(abs(q))) - 3)


def fit_band(q_meas, layout):
    """The half-width in q of the fit's acceptance band."""
    tol_q = layout.tol * abs(q_meas) if layout.relative_tol else layout.tol
    return tol_q + rounding(q_meas)


def k_uncertainty(dq_dk, q_meas, layout, u_q=0.0, terms=()):
    """u(k) from the sensitivity dq/dk; terms are (dq/dx, u_x) pairs of further
    stated measurement uncertainties."""
    if dq_dk is None or not math.isfinite(dq_dk) or dq_dk == 0 or not math.isfinite(q_meas):
        return math.nan
    total = fit_band(q_meas, layout) ** 2 + u_q ** 2
    for derivative, u in terms:
        total += (derivative * u) ** 2
    return math.sqrt(total) / abs(dq_dk)


def sensitivities(row, layout, trace):
    """(dq/dk, dssa/dk) of one fit from its table row and its trace (None
    without the log)."""
    first = trace["first"] if trace else None
    trials = trace["trials"] if trace else []
    k, ssa = row["k_real"], row["ssa_mfrsr"]
    dq_dk = dssa_dk = math.nan
    if layout.program == "uvssa":
        j = row["jacobian_dd_k"]
        if first is not None and first["k"] > 0:
            dq_dk = j * first["calc"] / first["k"]
        elif k and math.isfinite(k) and k > 0:
            dq_dk = j * row["meas_par"] / k
        if first is not None and trials and trials[-1]["k"] != first["k"]:
            dssa_dk = (trials[-1]["ssa"] - first["ssa"]) / (trials[-1]["k"] - first["k"])
    else:
        if trials:
            dq_dk = trials[-1]["slope"]
        if first is not None and math.isfinite(k) and k != first["k"]:
            dssa_dk = (ssa - first["ssa"]) / (k - first["k"])
    return dq_dk, dssa_dk


# The stated uncertainties by the names of the tools' options (--u-trans,
# --u-aot, --dq-daot, --u-albedo, --dq-dalbedo), and the older keyword names
# that callers may still use.
STATED = ("u_trans", "u_aot", "dq_daot", "u_albedo", "dq_dalbedo")
_OLD_NAMES = {"u_q": "u_trans", "u_alb": "u_albedo", "dq_dalb": "dq_dalbedo"}


def stated_values(**given):
    """The five stated values by their option names (0 when not given); the
    older names u_q, u_alb and dq_dalb are accepted too."""
    out = dict.fromkeys(STATED, 0.0)
    for key, value in given.items():
        name = _OLD_NAMES.get(key, key)
        if name not in out:
            raise TypeError(f"unknown stated uncertainty {key!r} (expected one of "
                            f"{', '.join(STATED)})")
        if key in _OLD_NAMES and name in given:
            raise TypeError(f"both {key} and {name} given")
        out[name] = float(value or 0.0)
    return out


def add_uncertainties(df, log=None, **stated):
    """A copy of an assessed DataFrame (status.assess) with `k_uncertainty`
    and `ssa_uncertainty`, missing except for converged fits. The stated
    uncertainties are keywords named as the options: u_trans (of the fitted
    transmittance), u_aot with dq_daot, u_albedo with dq_dalbedo."""
    s = stated_values(**stated)
    u_q, u_aot, dq_daot = s["u_trans"], s["u_aot"], s["dq_daot"]
    u_alb, dq_dalb = s["u_albedo"], s["dq_dalbedo"]
    layout = layouts.layout_of(df.attrs["program"])
    out = df.copy()
    out.attrs.update(df.attrs)
    uk, us = np.full(len(df), np.nan), np.full(len(df), np.nan)
    terms = [(dq_daot, u_aot), (dq_dalb, u_alb)]
    for i, row in enumerate(df.to_dict("records")):
        if row["status"] != "converged":
            continue
        trace = log[i]["trace"] if log is not None else None
        dq_dk, dssa_dk = sensitivities(row, layout, trace)
        uk[i] = k_uncertainty(dq_dk, row["meas_par"], layout, u_q, terms)
        if math.isfinite(uk[i]) and math.isfinite(dssa_dk):
            us[i] = abs(dssa_dk) * uk[i]
    out["k_uncertainty"] = uk
    out["ssa_uncertainty"] = us
    out.attrs["stated"] = s
    out.attrs["uncertainty_inputs"] = " ".join(f"{k}={v:g}" for k, v in s.items())
    return out


def results(table_path, log_path="auto", **stated):
    """read_table, assess and add_uncertainties in one: the table with status
    and uncertainties (stated: u_trans, u_aot, dq_daot, u_albedo, dq_dalbedo). log_path "auto" takes the convergence log beside the
    table (DIR/convergence.* for DIR/DATA/output.*) when it is there; None
    reads no log."""
    from .table import read_table, read_log, find_log
    from .status import assess
    import sys
    from .layouts import TableError
    df = read_table(table_path)
    program = df.attrs["program"]
    auto = log_path == "auto"
    if auto:
        log_path = find_log(table_path, program)
    log = read_log(log_path, program) if log_path else None
    try:
        assessed = assess(df, log)
    except TableError as e:
        if not auto:
            raise TableError(f"{log_path}: {e}")
        # A log found beside the table that belongs to another run is left
        # out: the table alone still gives the status of most fits.
        print(f"warning: {log_path}: {e}; reading the table without it", file=sys.stderr)
        log_path, log = None, None
        assessed = assess(df, None)
    out = add_uncertainties(assessed, log, **stated)
    out.attrs["log"] = log_path
    out.attrs["table_path"] = table_path
    out.attrs["log_entries"] = log
    return out
