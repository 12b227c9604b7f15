"""Plots of retrieved k and single-scattering albedo: wavelength by colour,
program by marker, uncertainty bars, and the status of every measurement
visible (a first guess as an open marker, failed and skipped measurements as
crosses on a strip of their own). The output format follows the file name:
PNG, SVG or PDF."""

import os

import numpy as np

PROGRAM_MARKERS = {"uvssa": "o", "uvssa_var": "s"}
# A small offset along x keeps one program's markers from covering the other's.
PROGRAM_OFFSET = {"uvssa": -0.12, "uvssa_var": 0.12}


def _pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def wavelength_colours(lams):
    import matplotlib
    values = sorted({round(float(x), 1) for x in lams if np.isfinite(x)})
    cmap = matplotlib.colormaps["tab10"]
    return {v: cmap(i % 10) for i, v in enumerate(values)}


def log_axis(ax, axis, values):
    """A log axis with labelled ticks at 1, 2 and 5 of every decade and limits
    that keep every point off the frame."""
    from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter
    v = np.asarray([x for x in values if np.isfinite(x) and x > 0])
    set_scale = ax.set_yscale if axis == "y" else ax.set_xscale
    set_lim = ax.set_ylim if axis == "y" else ax.set_xlim
    target = ax.yaxis if axis == "y" else ax.xaxis
    set_scale("log")
    if len(v):
        lo, hi = np.log10(v.min()), np.log10(v.max())
        pad = max(0.08 * (hi - lo), 0.06)
        set_lim(10 ** (lo - pad), 10 ** (hi + pad))
    target.set_major_locator(LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
    target.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
    target.set_minor_locator(LogLocator(base=10, subs=np.arange(1, 10)))
    target.set_minor_formatter(NullFormatter())


def _save(fig, out):
    fmt = os.path.splitext(out)[1].lstrip(".").lower() or "png"
    if fmt not in ("png", "svg", "pdf"):
        fmt = "png"
    fig.savefig(out, format=fmt, dpi=110)


_STATUS_COLOURS = ("black", "tab:red", "tab:purple", "tab:brown", "tab:gray", "tab:olive",
                   "tab:pink", "tab:cyan")


def _strip(ax, x, labels):
    """Crosses along the bottom of an axis for measurements without a value,
    one colour per status, named in the legend with their count."""
    x = np.asarray(x)
    labels = np.asarray(labels, dtype=object)
    if not len(x):
        return
    tr = ax.get_xaxis_transform()
    for i, name in enumerate(sorted(set(labels))):
        m = labels == name
        ax.plot(x[m], np.full(int(m.sum()), 0.035 + 0.03 * (i % 4)), "x",
                color=_STATUS_COLOURS[i % len(_STATUS_COLOURS)], ms=7, mew=1.5, transform=tr,
                clip_on=False, label=f"no k: {name} ({int(m.sum())})")


def _series(ax, x, y, err, df, xkey_time, log):
    colours = wavelength_colours(df["lam"])
    program = df.attrs.get("program", "uvssa")
    marker = PROGRAM_MARKERS.get(program, "o")
    status = df["status"].astype(str).to_numpy() if "status" in df else \
        np.where(np.isfinite(y), "converged", "fit_failed")
    for lam, colour in colours.items():
        sel = np.isclose(df["lam"].to_numpy(dtype=float), lam)
        for st, face, label in (("converged", colour, f"{program} {lam:g} nm"),
                                ("first_guess", "none",
                                 f"{program} {lam:g} nm first guess (not retrieved)")):
            m = sel & (status == st) & np.isfinite(y)
            if not m.any():
                continue
            e = np.nan_to_num(err[m]) if err is not None else None
            ax.errorbar(x[m], y[m], yerr=e, fmt=marker, ms=5, mfc=face, mec=colour,
                        ecolor=colour, elinewidth=1, capsize=2, label=label, alpha=0.9)
    bad = ~np.isfinite(y) | ~np.isin(status, ("converged", "first_guess"))
    _strip(ax, x[bad], [s for s in status[bad]])
    if log:
        log_axis(ax, "y", y[np.isfinite(y) & ~bad])


def plot_tables(dfs, out, title=""):
    """k and single-scattering albedo against time, k against the optical
    thickness, and the iterations of each fit, for one or more assessed tables
    (uncertainty.results)."""
    import matplotlib.dates as mdates
    from matplotlib.ticker import MaxNLocator
    plt = _pyplot()
    fig, ax = plt.subplots(2, 2, figsize=(13, 8.5), constrained_layout=True)
    total = failed = 0
    for df in dfs:
        have_time = df["time"].notna().any()
        x = (df["time"].dt.tz_convert("UTC").dt.tz_localize(None).to_numpy()
             if have_time else np.arange(len(df), dtype=float))
        k = df["k_real"].to_numpy(dtype=float)
        ssa = df["ssa_mfrsr"].to_numpy(dtype=float)
        uk = df["k_uncertainty"].to_numpy(dtype=float) if "k_uncertainty" in df else None
        us = df["ssa_uncertainty"].to_numpy(dtype=float) if "ssa_uncertainty" in df else None
        _series(ax[0, 0], x, k, uk, df, have_time, log=True)
        _series(ax[0, 1], x, ssa, us, df, have_time, log=False)
        _series(ax[1, 0], df["aot_mfrsr"].to_numpy(dtype=float), k, uk, df, False, log=True)
        nit = df["nit"].astype("float64").to_numpy()
        program = df.attrs.get("program", "uvssa")
        st = df["status"].astype(str).to_numpy() if "status" in df else np.array([""] * len(df))
        for name, colour in (("converged", "tab:green"), ("first_guess", "tab:orange")):
            m = st == name
            if m.any():
                ax[1, 1].plot(x[m], nit[m], PROGRAM_MARKERS.get(program, "o"), color=colour,
                              mfc=colour if name == "converged" else "none",
                              label=f"{program}: {name}")
        m = ~np.isin(st, ("converged", "first_guess")) & np.isfinite(nit)
        if m.any():
            ax[1, 1].plot(x[m], nit[m], "x", color="black", label=f"{program}: failed")
        total += len(df)
        failed += int((~np.isin(st, ("converged",))).sum())
        if have_time:
            for a in (ax[0, 0], ax[0, 1], ax[1, 1]):
                loc = mdates.AutoDateLocator()
                a.xaxis.set_major_locator(loc)
                a.xaxis.set_major_formatter(mdates.ConciseDateFormatter(loc))
    ax[0, 0].set_title("retrieved imaginary refractive index k")
    ax[0, 0].set_ylabel("k")
    ax[0, 1].set_title("retrieved single-scattering albedo")
    ax[0, 1].set_ylabel("single-scattering albedo")
    ax[1, 0].set_title("k against aerosol optical thickness")
    ax[1, 0].set_xlabel("aerosol optical thickness (aot_mfrsr)")
    ax[1, 0].set_ylabel("k")
    ax[1, 1].set_title("iterations of the fit (nit)")
    ax[1, 1].set_ylabel("nit")
    ax[1, 1].yaxis.set_major_locator(MaxNLocator(integer=True))
    for a in (ax[0, 0], ax[0, 1], ax[1, 1]):
        a.set_xlabel("time (UTC)")
    for a in ax.flat:
        a.grid(True, which="major", alpha=0.3)
        handles, labels = a.get_legend_handles_labels()
        if handles:
            a.legend(fontsize="x-small", loc="best")
        if not total:
            a.text(0.5, 0.5, "no measurements", ha="center", va="center",
                   transform=a.transAxes)
    fig.suptitle(f"{title}: {total} measurements, {failed} not iterated to convergence "
                 "(open markers: first guess, not a retrieval; crosses: no k)")
    _save(fig, out)
    plt.close(fig)


def plot_example(entries, out):
    """Retrieved against true k and single-scattering albedo for the example:
    entries are dicts with program, lam, k_true, ssa_true, k, ssa, k_unc,
    ssa_unc and status."""
    plt = _pyplot()
    fig, (a1, a2) = plt.subplots(1, 2, figsize=(12.5, 5.2), constrained_layout=True)
    colours = wavelength_colours([e["lam"] for e in entries])
    for program, marker in PROGRAM_MARKERS.items():
        mine = [e for e in entries if e["program"] == program]
        for lam, colour in colours.items():
            for first in (False, True):
                sel = [e for e in mine if round(e["lam"], 1) == lam and np.isfinite(e["k"])
                       and (e["status"] == "first_guess") == first
                       and e["status"] in ("converged", "first_guess")]
                if not sel:
                    continue
                shift = 10 ** (0.012 * (1 if program == "uvssa_var" else -1))
                label = f"{program} {lam:g} nm" + (" first guess (not retrieved)" if first else "")
                a1.errorbar([e["k_true"] * shift for e in sel], [e["k"] for e in sel],
                            yerr=np.nan_to_num([e["k_unc"] for e in sel]), fmt=marker, ms=6,
                            mfc="none" if first else colour, mec=colour, ecolor=colour,
                            capsize=2, label=label)
                a2.errorbar([e["ssa_true"] + 0.0015 * np.log10(shift) / 0.012 for e in sel],
                            [e["ssa"] for e in sel], yerr=np.nan_to_num([e["ssa_unc"] for e in sel]),
                            fmt=marker, ms=6, mfc="none" if first else colour, mec=colour,
                            ecolor=colour, capsize=2, label=label)
    ks = [e["k_true"] for e in entries] + [e["k"] for e in entries if np.isfinite(e["k"])]
    log_axis(a1, "x", ks)
    log_axis(a1, "y", ks)
    lo, hi = a1.get_xlim()
    a1.plot([lo, hi], [lo, hi], "k:", lw=1)
    a1.set_xlim(lo, hi)
    a1.set_ylim(lo, hi)
    a1.set_xlabel("true k")
    a1.set_ylabel("retrieved k")
    a1.set_title("imaginary refractive index")
    ws = [e["ssa_true"] for e in entries] + [e["ssa"] for e in entries if np.isfinite(e["ssa"])]
    lo, hi = min(ws) - 0.01, max(ws) + 0.01
    a2.plot([lo, hi], [lo, hi], "k:", lw=1)
    a2.set_xlim(lo, hi)
    a2.set_ylim(lo, hi)
    a2.set_xlabel("true single-scattering albedo")
    a2.set_ylabel("retrieved single-scattering albedo")
    a2.set_title("single-scattering albedo")
    missing = [e for e in entries if e["status"] not in ("converged", "first_guess")]
    if missing:
        _strip(a1, [e["k_true"] for e in missing],
               [f"{e['program']}: {e['status']}" for e in missing])
    for a in (a1, a2):
        a.grid(True, which="major", alpha=0.3)
        a.legend(fontsize="x-small", loc="upper left")
    fig.suptitle("Retrieval of the bundled synthetic measurements (dotted: retrieved = true; "
                 "open markers: first guess; crosses: no k)")
    _save(fig, out)
    plt.close(fig)


# ---------------------------------------------------------------------------
# Campaign plots: the time series day by day and the absorption spectrum

MAX_DAY_PANELS = 8      # longer campaigns are shown by hour of the day
MAX_SPECTRA = 16


def spectrum_path(out):
    """Where the spectrum plot of `uvssa-table plot -o OUT` goes: OUT-spectrum.EXT."""
    stem, ext = os.path.splitext(out)
    return f"{stem}-spectrum{ext or '.png'}"


def classes(df, retrievable=None):
    """Per line: "retrieved" (converged, and retrievable by the budget when one
    is given), "not_retrievable" (a value that is no retrieval: a first guess,
    or the budget's verdict) or "failed" (no value)."""
    status = df["status"].astype(str).to_numpy() if "status" in df else \
        np.where(np.isfinite(df["ssa_mfrsr"].to_numpy(dtype=float)), "converged", "fit_failed")
    ssa = df["ssa_mfrsr"].to_numpy(dtype=float)
    out = np.where(status == "converged", "retrieved",
                   np.where(status == "first_guess", "not_retrievable", "failed"))
    if retrievable is not None:
        out = np.where((out == "retrieved") & (retrievable == 0), "not_retrievable", out)
    return np.where(np.isfinite(ssa) | (out == "failed"), out, "failed")


def _title(site, times, program, n):
    t = times.dropna()
    span = "no measurement times"
    if len(t):
        a, b = t.min().strftime("%Y-%m-%d"), t.max().strftime("%Y-%m-%d")
        span = a if a == b else f"{a} to {b}"
    return f"{site or 'unnamed station'}, {span}: {program}, {n} measurements"


def _points(ax, x, y, err, lam, cls, colours, marker):
    for wl, colour in colours.items():
        sel = np.isclose(lam, wl)
        for name, face, label in (("retrieved", colour, f"{wl:g} nm"),
                                  ("not_retrievable", "none", f"{wl:g} nm not retrievable")):
            m = sel & (cls == name) & np.isfinite(y)
            if m.any():
                e = None if err is None else np.where(np.isfinite(err[m]), err[m], 0.0)
                ax.errorbar(x[m], y[m], yerr=e, fmt=marker, ms=6, mfc=face, mec=colour,
                            ecolor=colour, elinewidth=1.6, capsize=3.5, capthick=1.4,
                            label=label, zorder=3)
    bad = cls == "failed"
    if bad.any():
        _strip(ax, x[bad], ["failed"] * int(bad.sum()))


def _one_legend(axes, loc):
    """One legend on the first panel for the labels of all panels (each once)."""
    handles, labels = [], []
    for a in axes.flat:
        for h, lab in zip(*a.get_legend_handles_labels()):
            if lab not in labels:
                handles.append(h)
                labels.append(lab)
    if handles:
        axes[0, 0].legend(handles, labels, fontsize="x-small", loc=loc)


def plot_results(df, out, budget=None, site=None):
    """The time series of the retrieved single-scattering albedo (and k) with
    one panel per day (per hour of the day, UTC, when the campaign spans more
    than MAX_DAY_PANELS days), and the spectrum of every inversion beside its
    UV retrievals (spectrum_path(out)). Returns the two paths."""
    import matplotlib.dates as mdates
    from . import budget as budget_mod
    plt = _pyplot()
    program = df.attrs.get("program", "uvssa")
    marker = PROGRAM_MARKERS.get(program, "o")
    retr, u_budget = None, None
    if budget is not None:
        retr, u_budget, _ = budget_mod.join(df, budget)
    cls = classes(df, retr)
    ssa = df["ssa_mfrsr"].to_numpy(dtype=float)
    k = df["k_real"].to_numpy(dtype=float)
    u_ssa = u_budget if u_budget is not None else (
        df["ssa_uncertainty"].to_numpy(dtype=float) if "ssa_uncertainty" in df else None)
    u_k = df["k_uncertainty"].to_numpy(dtype=float) if "k_uncertainty" in df else None
    lam = df["lam"].to_numpy(dtype=float)
    colours = wavelength_colours(lam)
    times = pd_times(df)
    title = _title(site, times, program, len(df))
    diurnal, groups, key, names = panel_groups(times)
    rows = 1 if diurnal else 2
    ncols = max(1, min(len(groups), 6 if diurnal else MAX_DAY_PANELS))
    nrows_groups = max(1, -(-len(groups) // ncols))
    fig, axes = plt.subplots(rows * nrows_groups, ncols, figsize=(3.2 * ncols + 1.5,
                                                                  3.3 * rows * nrows_groups + 0.8),
                             squeeze=False, constrained_layout=True)
    x_all = times.dt.tz_localize(None).to_numpy() if len(df) else np.array([])
    for gi, group in enumerate(groups or [None]):
        r0, c = (gi // ncols) * rows, gi % ncols
        m = key == group if group is not None else np.zeros(len(df), bool)
        a_ssa = axes[r0, c]
        _points(a_ssa, x_all[m], ssa[m], None if u_ssa is None else u_ssa[m], lam[m], cls[m],
                colours, marker)
        a_ssa.set_title(names[gi] if group is not None else "no measurements")
        a_ssa.set_ylabel("single-scattering albedo" if c == 0 else "")
        panels = [a_ssa]
        if not diurnal:
            a_k = axes[r0 + 1, c]
            _points(a_k, x_all[m], k[m], None if u_k is None else u_k[m], lam[m], cls[m],
                    colours, marker)
            good = k[m][np.isfinite(k[m]) & (k[m] > 0)]
            if len(good):
                log_axis(a_k, "y", good)
            a_k.set_ylabel("k" if c == 0 else "")
            panels.append(a_k)
        for a in panels:
            a.grid(True, alpha=0.3)
            if m.any():
                loc = mdates.AutoDateLocator(minticks=2, maxticks=5)
                a.xaxis.set_major_locator(loc)
                a.xaxis.set_major_formatter(mdates.DateFormatter("%m-%d" if diurnal else "%H:%M"))
            a.set_xlabel("date (UTC)" if diurnal else "time (UTC)")
    for r in range(axes.shape[0]):
        for c in range(axes.shape[1]):
            gi = (r // rows) * ncols + c
            if gi >= max(1, len(groups)):
                axes[r, c].set_visible(False)
    _one_legend(axes, "best")
    if not len(df):
        axes[0, 0].text(0.5, 0.5, "no measurements", ha="center", va="center",
                        transform=axes[0, 0].transAxes)
    counts = {n: int((cls == n).sum()) for n in ("retrieved", "not_retrievable", "failed")}
    fig.suptitle(f"{title}\nfilled: retrieved ({counts['retrieved']}); open: not retrievable "
                 f"({counts['not_retrievable']}); crosses: no value ({counts['failed']}); "
                 "bars: " + ("uncertainty budget u_ssa" if u_budget is not None else
                             "fit uncertainty") + (" - by hour of the day" if diurnal else ""))
    _save(fig, out)
    plt.close(fig)
    spectrum_out = spectrum_path(out)
    plot_spectra(df, spectrum_out, cls, u_ssa, site=site, title=title)
    return out, spectrum_out


def panel_groups(times):
    """(diurnal, groups, group of every line, panel titles): one panel per UTC
    day, or per hour of the day when the times span more than MAX_DAY_PANELS
    days."""
    days = sorted({t.date() for t in times.dropna()})
    if len(days) > MAX_DAY_PANELS:
        groups = sorted({t.hour for t in times.dropna()})
        key = np.array([-1 if _isnat(t) else t.hour for t in times])
        return True, groups, key, [f"{h:02d}:00-{h:02d}:59 UTC" for h in groups]
    key = np.array([None if _isnat(t) else t.date() for t in times], dtype=object)
    return False, days, key, [d.isoformat() for d in days]


def _isnat(t):
    import pandas as pd
    return t is None or pd.isna(t)


def pd_times(df):
    import pandas as pd
    if not len(df):
        return pd.Series([], dtype="datetime64[ns, UTC]")
    return pd.to_datetime(df["time"], utc=True).reset_index(drop=True)


INVERSION_NM = (440, 675, 870, 1020)
_INVERSION_COLUMNS = ("invr_w440", "invr_w670", "invr_w870", "invr_w1020")


def plot_spectra(df, out, cls, u_ssa, site=None, title=""):
    """One panel per inversion: its single-scattering albedo at 440-1020 nm
    and the UV retrievals matched with it, with their uncertainty bars."""
    plt = _pyplot()
    import pandas as pd
    inv = pd.to_datetime(pd.DataFrame({
        "year": df["invr_yyyy"].astype("float64"), "month": df["invr_month"].astype("float64"),
        "day": df["invr_dd"].astype("float64"), "hour": df["invr_hh"].astype("float64"),
        "minute": df["invr_mm"].astype("float64"), "second": df["invr_ss"].astype("float64")}),
        errors="coerce") if len(df) else pd.Series([], dtype="datetime64[ns]")
    keys = sorted(pd.unique(inv.dropna()))
    shown = keys[:MAX_SPECTRA]
    ncols = max(1, min(4, len(shown)))
    nrows = max(1, -(-len(shown) // ncols))
    fig, axes = plt.subplots(nrows, ncols, figsize=(3.6 * ncols + 1, 3.1 * nrows + 1),
                             squeeze=False, constrained_layout=True, sharey=True)
    lam = df["lam"].to_numpy(dtype=float)
    ssa = df["ssa_mfrsr"].to_numpy(dtype=float)
    colours = wavelength_colours(lam)
    for i, t in enumerate(shown):
        a = axes[i // ncols, i % ncols]
        m = (inv == t).to_numpy()
        first = np.flatnonzero(m)[0]
        w = [float(df[c].iloc[first]) for c in _INVERSION_COLUMNS]
        a.plot(INVERSION_NM, w, "s-", color="black", mfc="white", label="inversion 440-1020 nm")
        for wl, colour in colours.items():
            for name, face, label in (("retrieved", colour, f"UV {wl:g} nm"),
                                      ("not_retrievable", "none", f"UV {wl:g} nm not retrievable")):
                s = m & np.isclose(lam, wl) & (cls == name) & np.isfinite(ssa)
                if s.any():
                    e = None if u_ssa is None else np.where(np.isfinite(u_ssa[s]), u_ssa[s], 0.0)
                    a.errorbar(lam[s], ssa[s], yerr=e, fmt="o", ms=5, mfc=face, mec=colour,
                               ecolor=colour, elinewidth=1.5, capsize=3, label=label, alpha=0.85)
        a.set_title(pd.Timestamp(t).strftime("inversion %Y-%m-%d %H:%M UTC"), fontsize="medium")
        a.set_xlim(300, 1050)
        a.set_xlabel("wavelength (nm)")
        a.grid(True, alpha=0.3)
        if i % ncols == 0:
            a.set_ylabel("single-scattering albedo")
    for j in range(len(shown), nrows * ncols):
        axes[j // ncols, j % ncols].set_visible(len(shown) == 0 and j == 0)
    if not shown:
        axes[0, 0].text(0.5, 0.5, "no inversion", ha="center", va="center",
                        transform=axes[0, 0].transAxes)
    _one_legend(axes, "lower right")
    more = f" (the first {MAX_SPECTRA} of {len(keys)} inversions)" if len(keys) > len(shown) \
        else ""
    fig.suptitle(f"{title}\nsingle-scattering albedo spectrum per inversion{more}")
    _save(fig, out)
    plt.close(fig)
