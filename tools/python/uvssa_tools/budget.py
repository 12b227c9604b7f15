"""uvssa-budget: the uncertainty budget of every retrieval by perturbation runs.

The retrieval is run once on the inputs as they are and again with each error
source moved by plus and minus its standard uncertainty. A perturbation is
applied to the raw input it belongs to, and every quantity the match file
derives from that input is derived again: a V0 error changes the three
measured transmittances and the channel's aerosol optical depth (from the same
direct beam) together; a pressure error changes the Rayleigh optical depth and
with it the aerosol optical depth; ozone and NO2 errors change their optical
depths and the aerosol optical depth. A source's component is half the
difference of its two perturbed retrievals (one-sided when one side has no
converged fit); the components add in quadrature, the sources being taken as
independent. The fit's own tolerance is the component `fit`.

All perturbed retrievals of a run go into one match file, one measurement per
inversion block, which uvssa-batch runs (parallel jobs, Slurm, scratch
folders, resume, progress all as there).
"""

import argparse
import datetime
import math
import os
import sys

import numpy as np

from . import batch, checks, cli, layouts, match, matchfile, optics, provenance, status

TOOL = "uvssa-budget"


class UsageError(Exception):
    """A bad command line: exit status 2, nothing run."""


# name: (kind, default, unit, origin of the default). kind "relative" moves a
# value by the factor 1 +- sigma, "absolute" by +- sigma.
SOURCES = {
    "v0": ("relative", 0.02, "1",
           "calibration of the direct-beam signal, all three signals of a channel together: "
           "2 % for a transferred or lamp calibration (Slusser et al. 2000, J. Geophys. Res. "
           "105, 4841-4849: UV-MFRSR Langley calibrations agree within 1-3 %); with --langley "
           "the standard error of the mean intercept of the accepted half-days"),
    "diffuse": ("relative", 0.005, "1",
                "diffuse-horizontal signal: noise and shadowband correction, 0.5 % (Harrison "
                "et al. 1994, Appl. Opt. 33, 5118-5125)"),
    "direct": ("relative", 0.005, "1",
               "direct-normal signal (diffuse subtracted from total): 0.5 % (Harrison et al. "
               "1994)"),
    "total": ("relative", 0.005, "1",
              "total-horizontal signal: noise and cosine response, 0.5 % (Harrison et al. "
              "1994)"),
    "albedo": ("absolute", 0.02, "1",
               "UV surface albedo, 0.02 (Herman and Celarier 1997, J. Geophys. Res. 102, "
               "28003-28011: UV Lambert-equivalent reflectivity climatology)"),
    "n": ("absolute", 0.03, "1",
          "real refractive index of the inversion at every wavelength, 0.03 (Dubovik et al. "
          "2000, J. Geophys. Res. 105, 9791-9806: 0.025-0.05)"),
    "rvf": ("relative", 0.10, "1", "fine-mode volume median radius, 10 % (Dubovik et al. 2000)"),
    "rvc": ("relative", 0.10, "1", "coarse-mode volume median radius, 10 % (Dubovik et al. 2000)"),
    "vf": ("relative", 0.10, "1", "fine-mode volume concentration, 10 % (Dubovik et al. 2000)"),
    "vc": ("relative", 0.10, "1", "coarse-mode volume concentration, 10 % (Dubovik et al. 2000)"),
    "ozone": ("relative", 0.03, "1",
              "total ozone column, 3 % (satellite and Brewer columns, Bhartia and Wellemeyer "
              "2002, OMI ATBD vol. II)"),
    "no2": ("absolute", None, "DU",
            "NO2 column: the match file's own NO2 uncertainty of each measurement, 0.1 DU "
            "where it has none"),
    "pressure": ("absolute", 3.0, "hPa",
                 "surface pressure, 3 hPa (synoptic variation about a site's mean pressure)"),
}
NO2_FALLBACK_DU = 0.1
FIT = "fit"     # the fit tolerance: a component of its own, from the fit's sensitivity
ALL_COMPONENTS = tuple(SOURCES) + (FIT,)
DEFAULT_MAX_U_SSA = 0.03

INV = I_POS = matchfile.INVERSION_POS
MEAS = matchfile.MEASUREMENT_POS


def parse_sigmas(items):
    """{source: value} from SOURCE=VALUE texts; UsageError names a bad one."""
    out = {}
    for item in items:
        name, eq, text = item.partition("=")
        name = name.strip()
        if not eq:
            raise UsageError(f"--sigma {item!r}: expected SOURCE=VALUE")
        if name not in SOURCES:
            raise UsageError(f"--sigma {item!r}: unknown error source {name!r} (sources: "
                             f"{', '.join(SOURCES)})")
        try:
            value = float(text)
        except ValueError:
            raise UsageError(f"--sigma {item!r}: {text!r} is not a number")
        if not math.isfinite(value) or value < 0:
            raise UsageError(f"--sigma {item!r}: the standard uncertainty must be a "
                             "non-negative number")
        out[name] = value
    return out


def langley_sigma(match_args):
    """The relative standard uncertainty of the Langley V0 per channel: the
    standard error of the mean of ln V0 over the accepted half-days (None for
    a channel with a single half-day)."""
    from . import aeronet, langley, mfrsr, solar
    rows = [m for path in match_args.mfrsr for m in mfrsr.read(path)]
    inversions = [inv for path in match_args.inversion for inv in aeronet.read_inversions(path)]
    site = match.site_of(match_args, inversions)
    derived = []
    for m in rows:
        sza = m.optional.get("sza_deg")
        if sza is None and site["lat"] is not None and site["lon"] is not None:
            sza = solar.solar_zenith(m.time, site["lat"], site["lon"], site["elevation_m"] or 0.0)
        derived.append(match.Derived(m, sza))
    _, days = langley.calibrate(derived, site["lon"], optics.AIRMASS[match_args.airmass])
    return langley_uncertainty(days)


def langley_uncertainty(days):
    """{wavelength: relative u(V0)} from the half-days of a Langley
    calibration: the standard error of the mean of ln V0 over the accepted
    ones (None for a channel with a single half-day)."""
    per = {}
    for d in days:
        if d.accepted:
            per.setdefault(d.wavelength_nm, []).append(math.log(d.v0_1au))
    return {wl: (float(np.std(v, ddof=1) / math.sqrt(len(v))) if len(v) > 1 else None)
            for wl, v in per.items()}


def settle_sigmas(given, match_args):
    """{source: (sigma or None for per-measurement, origin text)}."""
    out = {}
    for name, (kind, default, unit, origin) in SOURCES.items():
        if name in given:
            out[name] = (given[name], "given (--sigma)")
        elif name == "v0" and match_args is not None and getattr(match_args, "langley", False):
            out[name] = (None, "Langley regression: standard error of the mean intercept of "
                               "the accepted half-days, per channel (0.02 for a channel with "
                               "one half-day)")
        elif name == "no2":
            out[name] = (None, origin)
        else:
            out[name] = (default, "default: " + origin)
    return out


def sigma_of(name, sigmas, rec, langley_u):
    """The standard uncertainty of a source for one measurement record."""
    value, _ = sigmas[name]
    if value is not None:
        return value
    if name == "no2":
        u = rec[MEAS["no2_uncertainty"] - 1]
        return u if u > 0 and abs(u - matchfile.NOT_AVAILABLE) > 1e-6 else NO2_FALLBACK_DU
    if name == "v0":
        u = None
        if langley_u:
            lam = rec[MEAS["mfrsr_ldir"] - 1]
            for wl, x in langley_u.items():
                if abs(wl - lam) < 0.5:
                    u = x
        return SOURCES["v0"][1] if u is None else u
    raise AssertionError(name)


# ---------------------------------------------------------------------------
# Perturbations of the raw inputs and what is derived from them

def _gas_ods(rec):
    ch = optics.channel_of(rec[MEAS["mfrsr_ldir"] - 1])
    lam = rec[MEAS["mfrsr_ldir"] - 1]
    return (optics.rayleigh_od(lam, rec[MEAS["surfpr"] - 1]),
            optics.ozone_od(rec[MEAS["ozone"] - 1], ch),
            optics.no2_od(rec[MEAS["no2"] - 1], ch))


def _airmass(rec):
    m = rec[MEAS["airmass"] - 1]
    if m > 0:
        return m
    return optics.airmass_plane(rec[MEAS["mfrsr_sza"] - 1])


def _log_ratio(new, old):
    return math.log(new / old) if new > 0 and old > 0 else 0.0


def allowed(inv, rec, source, d):
    """The move of a source that its input's physical range allows: d, or
    less where the value would leave it (an albedo below 0 or above 1, a
    negative NO2 column)."""
    if source == "albedo":
        x, lo, hi = inv[I_POS["alb_value"] - 1], 0.0, 1.0
    elif source == "no2":
        x, lo, hi = rec[MEAS["no2"] - 1], 0.0, math.inf
    else:
        return d
    return min(max(x + d, lo), hi) - x


def perturb(inv, rec, moves):
    """Copies of an inversion and a measurement record (lists by position)
    with the sources moved: moves is {source: signed change} (relative for a
    relative source). The derived optical depths change by the difference of
    their derivations from the old and the new raw values, so that a record
    whose derived values were made elsewhere keeps its own offsets."""
    moves = {s: allowed(inv, rec, s, d) for s, d in moves.items()}
    inv, new = list(inv), list(rec)

    def scale(table, values, name, d):
        if name in table and table[name] <= len(values):
            values[table[name] - 1] *= 1.0 + d

    def shift(table, values, name, d):
        if name in table and table[name] <= len(values):
            values[table[name] - 1] += d

    for source, d in moves.items():
        if d == 0:
            continue
        if source == "v0":
            scale(MEAS, new, "mfrsr_v0raw", d)
        elif source == "diffuse":
            scale(MEAS, new, "diffuse", d)
        elif source == "direct":
            scale(MEAS, new, "direct_normal", d)
        elif source == "total":
            scale(MEAS, new, "total", d)
        elif source == "albedo":
            shift(INV, inv, "alb_value", d)
        elif source == "n":
            for name in ("rr440", "rr670", "rr870", "rr1020"):
                shift(INV, inv, name, d)
        elif source in ("rvf", "rvc", "vf", "vc"):
            scale(INV, inv, source, d)
        elif source == "ozone":
            scale(MEAS, new, "ozone", d)
        elif source == "no2":
            shift(MEAS, new, "no2", d)
            shift(MEAS, new, "no2_alt", d)
        elif source == "pressure":
            shift(MEAS, new, "surfpr", d)
        else:
            raise KeyError(source)
    # Beer-Lambert: aot = ln(V0 / V) / m - tau_ray - tau_o3 - tau_no2.
    old_ray, old_o3, old_no2 = _gas_ods(rec)
    new_ray, new_o3, new_no2 = _gas_ods(new)
    d_aot = (_log_ratio(new[MEAS["mfrsr_v0raw"] - 1], rec[MEAS["mfrsr_v0raw"] - 1])
             - _log_ratio(new[MEAS["direct_normal"] - 1], rec[MEAS["direct_normal"] - 1])) \
        / _airmass(rec) - (new_ray - old_ray) - (new_o3 - old_o3) - (new_no2 - old_no2)
    for name, delta in (("tau_ray", new_ray - old_ray), ("tau_ozn", new_o3 - old_o3),
                        ("tau_no2", new_no2 - old_no2), ("mfrsr_aot", d_aot),
                        ("aot_aer", d_aot)):
        if MEAS[name] <= len(new):
            new[MEAS[name] - 1] = rec[MEAS[name] - 1] + delta
    return inv, new


# ---------------------------------------------------------------------------
# The runs

def variants_of(sources, monte_carlo):
    names = ["base"]
    for s in sources:
        names += [f"{s}+", f"{s}-"]
    names += [f"mc{j + 1}" for j in range(monte_carlo)]
    return names


def build_runs(blocks, program, sigmas, langley_u, monte_carlo, seed):
    """The measurements the program will fit (those passing its screens) and,
    for each, its variants: [(block index, record, {variant: (inv, rec)},
    {source: sigma}, {variant: reach})]."""
    active = [s for s in SOURCES if sigmas[s][0] is None or sigmas[s][0] > 0]
    rng = np.random.default_rng(seed)
    out = []
    for b, (inv, recs) in enumerate(blocks):
        for rec in recs:
            if status.screen(_single_list(rec), program) is not None:
                continue
            u = {s: sigma_of(s, sigmas, rec, langley_u) for s in active}
            u = {s: x for s, x in u.items() if x > 0}
            variants = {"base": (inv, rec)}
            reach = {}
            for s in u:
                for sign, name in ((1.0, f"{s}+"), (-1.0, f"{s}-")):
                    variants[name] = perturb(inv, rec, {s: sign * u[s]})
                    reach[name] = abs(allowed(inv, rec, s, sign * u[s])) / u[s]
            for j in range(monte_carlo):
                draw = {s: u[s] * float(rng.standard_normal()) for s in SOURCES if s in u}
                variants[f"mc{j + 1}"] = perturb(inv, rec, draw)
            out.append((b, rec, variants, u, reach))
    return out


def _single_list(values):
    return [float(np.float32(v)) for v in values]


def write_runs_match(path, runs, program):
    """The match file of every retrieval of the budget. The variants of one
    kind of the measurements of one inversion share a block under their
    (perturbed) inversion record, so that the file is about 2 x sources + 1
    times the unperturbed one; Monte Carlo draws, which move the inversion of
    each measurement differently, get a block each. Returns, in file order,
    (measurement index, variant, passes the screens) of every record."""
    ninv, nmeas = matchfile.RECORD_LENGTHS[program]
    groups = {}     # (block, variant, inversion values) -> (inversion, [(index, variant, record)])
    for i, (b, _, variants, _, _) in enumerate(runs):
        for name, (inv, rec) in variants.items():
            key = (b, name, tuple(inv[:ninv])) if not name.startswith("mc") else (b, name, i)
            groups.setdefault(key, (inv, []))[1].append((i, name, rec))
    folder = os.path.dirname(os.path.abspath(path))
    tmp = os.path.join(folder, ".budget-match.tmp")
    order = []
    with open(tmp, "w") as f:
        for inv, members in groups.values():
            f.write(_block_text(inv[:ninv], [rec[:nmeas] for _, _, rec in members]))
            for i, name, rec in members:
                order.append((i, name, status.screen(_single_list(rec), program) is None,
                              rec[MEAS["hh"] - 1], rec[MEAS["mm"] - 1], rec[MEAS["sec"] - 1],
                              rec[MEAS["mfrsr_ldir"] - 1]))
    os.replace(tmp, path)
    return order


def _block_text(inv, recs):
    lines = []
    for j in range(0, len(inv), 10):
        lines.append(" ".join(matchfile._real(v) for v in inv[j:j + 10]))
    lines.append(str(len(recs)))
    for rec in recs:
        for j in range(0, len(rec), 8):
            lines.append(" ".join(matchfile._real(v) for v in rec[j:j + 8]))
    return "\n".join(lines) + "\n"


def blocks_from_match(args, out_dir, err):
    """Blocks as (inversion list, [record lists]) from uvssa-match's options or
    a given match file."""
    ninv, nmeas = matchfile.RECORD_LENGTHS[args.program]
    if args.match_file:
        try:
            blocks = matchfile.read(args.match_file, args.program)
        except ValueError as e:
            raise layouts.TableError(str(e)) from None
        # A copy beside the results (with uvssa-match's inputs file when it is
        # there), so that OUT reads as a run folder of its own.
        import shutil
        kept = os.path.join(out_dir, provenance.BUDGET_MATCH)
        if os.path.abspath(args.match_file) != kept:
            shutil.copyfile(args.match_file, kept)
            sidecar = provenance.find_inputs(args.match_file)
            if sidecar:
                shutil.copyfile(sidecar, kept + provenance.INPUTS_SUFFIX)
            elif os.path.exists(kept + provenance.INPUTS_SUFFIX):
                os.unlink(kept + provenance.INPUTS_SUFFIX)
        return [(inv, recs) for inv, recs in blocks]
    blocks = match.make(args.match_args, err)
    return [(matchfile.record(INV, inv, ninv), [matchfile.record(MEAS, m, nmeas) for m in meas])
            for inv, meas in blocks]


# ---------------------------------------------------------------------------
# The budget from the merged table

def results_by_variant(table_path, order, program):
    """{(measurement index, variant): table row} from the merged table; the
    rows are matched to the variants in order, the screened ones left out,
    and checked by clock time and wavelength."""
    from .uncertainty import results
    df = results(table_path)
    # The table keeps the albedo to 3 decimals, the fit's trace to 4: the
    # albedo of the last trial, when it is the accepted k, is taken from there.
    fine = df["ssa_mfrsr"].to_numpy(dtype=float).copy()
    log = df.attrs.get("log_entries")
    if log is not None:
        for j in range(len(df)):
            trace = log[j]["trace"]
            trials = trace["trials"] if trace else []
            k = float(df["k_real"].iloc[j])
            if trials and math.isfinite(k) and trials[-1].get("ssa") is not None \
                    and abs(trials[-1]["k"] - k) <= 5e-6 \
                    and abs(trials[-1]["ssa"] - fine[j]) <= 0.0006:
                fine[j] = trials[-1]["ssa"]
    df["ssa_mfrsr"] = fine
    expected = [o for o in order if o[2]]
    if len(df) != len(expected):
        raise layouts.TableError(f"{table_path}: {len(df)} table lines for {len(expected)} "
                                 "perturbed measurements that pass the screens")
    got = zip(df["hh"], df["mm"], df["sec"], df["lam"])
    for j, ((_, _, _, hh, mm, sec, lam), (t_hh, t_mm, t_sec, t_lam)) in enumerate(
            zip(expected, got)):
        if (int(hh), int(mm), int(sec)) != (int(t_hh), int(t_mm), int(t_sec)) or \
                abs(float(lam) - float(t_lam)) > 0.5:
            raise layouts.TableError(f"{table_path}:{j + 2}: the line of {int(t_hh):02d}:"
                                     f"{int(t_mm):02d}:{int(t_sec):02d} where the measurement "
                                     f"of {int(hh):02d}:{int(mm):02d}:{int(sec):02d} was expected")
    rows = {}
    for o, row in zip(expected, df.to_dict("records")):
        # The run's absorption optical depth from its own albedo and optical
        # depth, so that an error moving both (V0) moves it once.
        ssa, aod = row["ssa_mfrsr"], row["aot_mfrsr"]
        row["aaod"] = math.nan if ssa is None or aod is None else \
            (1.0 - float(ssa)) * float(aod)
        rows[(o[0], o[1])] = row
    return df, rows


def _log_chunks(lines, layout):
    """The convergence log cut after every summary line: each piece holds a
    fit's trace and its summary line, in the order of the table's lines."""
    from .table import parse_record
    chunks, pending = [], []
    for line in lines:
        pending.append(line)
        if len(line) == layout.log_length and line[:4].strip().isdigit():
            try:
                parse_record(line, layout.log_names, layout.log_fields, "log")
            except layouts.TableError:
                continue
            chunks.append(pending)
            pending = []
    return chunks


def write_unperturbed_run(out, runs_dir, order, program):
    """The retrievals of the unperturbed inputs, taken from the merged runs,
    as a run folder of their own in OUT: the table (DATA/output.*) and the
    convergence log under the program's names, so that uvssa-table and
    uvssa-report read OUT as they read a working directory of the program."""
    layout = layouts.layout_of(program)
    expected = [o for o in order if o[2]]
    base = sorted((o[0], j) for j, o in enumerate(expected) if o[1] == "base")
    with open(os.path.join(runs_dir, layout.table_file), encoding="ascii",
              errors="replace") as f:
        lines = f.read().splitlines()
    header, body = lines[0], [x for x in lines[1:] if x.strip()]
    log_path = os.path.join(runs_dir, layout.log_file)
    chunks = None
    if os.path.isfile(log_path):
        with open(log_path, encoding="ascii", errors="replace") as f:
            chunks = _log_chunks(f.read().splitlines(), layout)
        if len(chunks) != len(body):
            chunks = None       # not this table's log: the table alone is written
    table = os.path.join(out, layout.table_file)
    os.makedirs(os.path.dirname(table), exist_ok=True)
    for path, text in ((table, [header] + [body[j] for _, j in base]),
                       (os.path.join(out, layout.log_file),
                        [x for _, j in base for x in chunks[j]] if chunks is not None
                        else None)):
        if text is None:
            if os.path.exists(path):
                os.unlink(path)
            continue
        with open(path + ".tmp", "w") as f:
            f.write("\n".join(text) + "\n")
        os.replace(path + ".tmp", path)
    return table


def _valid(row):
    return row is not None and row["status"] == "converged" and math.isfinite(row["ssa_mfrsr"])


def component(base, plus, minus, quantity, reach_plus=1.0, reach_minus=1.0):
    """(component, sides): half the difference of the two sides, or the one
    side's distance from the unperturbed value; sides 2, 1 or 0. A side whose
    input could move only part of sigma (reach below 1, at the edge of its
    range) counts for that part: the difference is scaled to a full sigma."""
    p = _valid(plus) and reach_plus > 0
    m = _valid(minus) and reach_minus > 0
    if p and m:
        return abs(float(plus[quantity]) - float(minus[quantity])) / \
            (reach_plus + reach_minus), 2
    if p:
        return abs(float(plus[quantity]) - float(base[quantity])) / reach_plus, 1
    if m:
        return abs(float(minus[quantity]) - float(base[quantity])) / reach_minus, 1
    return math.nan, 0


def k_upper_bound(program):
    """The k that counts as the upper bound of a retrieval: the program's own
    bound of its secant search, else the largest imaginary index a material
    of the atmosphere has."""
    bound = layouts.layout_of(program).max_k_real
    return bound if bound is not None else checks.RANGES["refractive_imag"].hi


def budget_rows(runs, rows, max_u_ssa, monte_carlo, k_upper):
    out = []
    for i, (inv, rec, variants, u, reach) in enumerate(runs):
        base = rows.get((i, "base"))
        if base is None:
            continue        # the unperturbed record wrote no line
        r = {"time": base["time"], "wavelength_nm": float(base["lam"]),
             "status": str(base["status"]), "k": float(base["k_real"]),
             "ssa": float(base["ssa_mfrsr"]), "aot": float(rec[MEAS["mfrsr_aot"] - 1]),
             "sza": float(base["sza"])}
        converged = r["status"] == "converged"
        comps_ssa, comps_k, comps_aaod, one_sided, missing = {}, {}, {}, [], []
        for s in SOURCES:
            if s not in u:
                comps_ssa[s] = comps_k[s] = comps_aaod[s] = 0.0
                continue
            if not converged:
                comps_ssa[s] = comps_k[s] = comps_aaod[s] = math.nan
                continue
            plus, minus = rows.get((i, f"{s}+")), rows.get((i, f"{s}-"))
            r_plus, r_minus = reach[f"{s}+"], reach[f"{s}-"]
            cs, sides = component(base, plus, minus, "ssa_mfrsr", r_plus, r_minus)
            ck, _ = component(base, plus, minus, "k_real", r_plus, r_minus)
            ca, _ = component(base, plus, minus, "aaod", r_plus, r_minus)
            comps_ssa[s], comps_k[s], comps_aaod[s] = cs, ck, ca
            if sides == 1:
                one_sided.append(s)
            elif sides == 0:
                missing.append(s)
        comps_ssa[FIT] = float(base["ssa_uncertainty"]) if converged else math.nan
        comps_k[FIT] = float(base["k_uncertainty"]) if converged else math.nan
        if converged and not math.isfinite(comps_ssa[FIT]):
            comps_ssa[FIT] = comps_k[FIT] = 0.0     # no sensitivity from the log: no term
        # The fit tolerance moves the albedo alone, at the run's optical depth.
        comps_aaod[FIT] = comps_ssa[FIT] * float(base["aot_mfrsr"]) if converged else math.nan
        made = converged and not missing
        r["u_k"] = math.sqrt(sum(v * v for v in comps_k.values())) if made else math.nan
        r["u_ssa"] = math.sqrt(sum(v * v for v in comps_ssa.values())) if made else math.nan
        r["aaod"] = float(base["aaod"]) if converged else math.nan
        r["u_aaod"] = math.sqrt(sum(v * v for v in comps_aaod.values())) if made else math.nan
        bounded = converged and (r["k"] <= 0.0 or r["k"] >= k_upper)
        r["retrievable"] = bool(made and not bounded and r["u_ssa"] <= max_u_ssa)
        reason = ""
        if not converged:
            reason = r["status"]
        elif missing:
            reason = "no converged perturbed fit for " + " ".join(missing)
        elif bounded:
            reason = "k at its bound"
        elif r["u_ssa"] > max_u_ssa:
            reason = f"u_ssa above {max_u_ssa:g}"
        r["not_retrievable_because"] = reason
        r["one_sided"] = " ".join(one_sided)
        for s in ALL_COMPONENTS:
            r[f"u_ssa_{s}"] = comps_ssa[s]
            r[f"u_k_{s}"] = comps_k[s]
        for s in SOURCES:
            r[f"sigma_{s}"] = u.get(s, 0.0)
        if monte_carlo:
            draws = [rows.get((i, f"mc{j + 1}")) for j in range(monte_carlo)]
            ssa = [float(d["ssa_mfrsr"]) for d in draws if _valid(d)]
            r["u_ssa_mc"] = float(np.std(ssa, ddof=1)) if len(ssa) > 1 and converged \
                else math.nan
            r["mc_valid"] = len(ssa)
        out.append(r)
    return out


CSV_COLUMNS = ("time", "wavelength_nm", "status", "retrievable", "k", "ssa", "u_k", "u_ssa")


def write_csv(path, rows, sigmas, program, monte_carlo, max_u_ssa):
    cols = list(CSV_COLUMNS) + [f"u_ssa_{s}" for s in ALL_COMPONENTS]
    if monte_carlo:
        cols += ["u_ssa_mc", "mc_valid"]
    cols += ["aaod", "u_aaod", "one_sided", "not_retrievable_because"]

    def cell(v):
        if isinstance(v, bool):
            return "true" if v else "false"
        if isinstance(v, float):
            return "" if not math.isfinite(v) else f"{v:.6g}"
        if hasattr(v, "strftime"):
            return v.strftime("%Y-%m-%dT%H:%M:%SZ")
        text = str(v)
        return f'"{text}"' if "," in text else text

    with open(path + ".tmp", "w") as f:
        f.write(f"# {TOOL} {program}: standard uncertainties (coverage factor 1) from "
                "perturbation runs; components u_ssa_<source>, total in quadrature\n")
        f.write(f"# retrievable: converged, k inside (0, {k_upper_bound(program):g}), every "
                "component made, u_ssa <= "
                f"{max_u_ssa:g}\n")
        for s, (value, origin) in sigmas.items():
            kind, _, unit, _ = SOURCES[s]
            shown = "per measurement" if value is None else f"{value:g}"
            f.write(f"# sigma {s} = {shown} ({kind}, unit {unit}): {origin}\n")
        f.write("# sigma fit: the fit tolerance through the fit's own sensitivity\n")
        f.write("# aaod = (1 - ssa) x aod of the channel; u_aaod from the same perturbation "
                "runs, each moving ssa and aod together\n")
        if monte_carlo:
            f.write(f"# u_ssa_mc: standard deviation of {monte_carlo} retrievals with all "
                    "sources drawn together\n")
        f.write(",".join(cols) + "\n")
        for r in rows:
            f.write(",".join(cell(r[c]) for c in cols) + "\n")
    os.replace(path + ".tmp", path)


def write_netcdf(path, rows, sigmas, program, monte_carlo, max_u_ssa, argv):
    import xarray as xr
    import pandas as pd
    n = len(rows)
    names = list(ALL_COMPONENTS)
    times = pd.to_datetime([r["time"] for r in rows], utc=True).tz_convert(None) if n else \
        pd.DatetimeIndex([])

    def col(key):
        return np.array([r[key] for r in rows], dtype=float)

    codes = np.array([status.CODES[r["status"]] for r in rows], dtype=np.int8)
    ds = xr.Dataset(
        {
            "wavelength": ("obs", col("wavelength_nm"), {
                "standard_name": "radiation_wavelength", "units": "nm",
                "long_name": "wavelength of the radiometer channel"}),
            "status": ("obs", codes, {
                "long_name": "fit status",
                "flag_values": np.array([c for c, _, _ in status.STATUSES], dtype=np.int8),
                "flag_meanings": " ".join(m for _, m, _ in status.STATUSES)}),
            "retrievable": ("obs", np.array([r["retrievable"] for r in rows], dtype=np.int8), {
                "long_name": "the value is a retrieval with a complete budget and "
                             f"u_ssa <= {max_u_ssa:g}",
                "flag_values": np.array([0, 1], dtype=np.int8),
                "flag_meanings": "not_retrievable retrievable"}),
            "k": ("obs", col("k"), {
                "long_name": "imaginary part of the aerosol refractive index", "units": "1",
                "ancillary_variables": "u_k u_k_component status retrievable"}),
            "ssa": ("obs", col("ssa"), {
                "standard_name": "single_scattering_albedo_in_air_due_to_ambient_aerosol_particles",
                "units": "1", "ancillary_variables": "u_ssa u_ssa_component status retrievable"}),
            "u_k": ("obs", col("u_k"), {
                "long_name": "standard uncertainty of k (coverage factor 1)", "units": "1"}),
            "u_ssa": ("obs", col("u_ssa"), {
                "standard_name": "single_scattering_albedo_in_air_due_to_ambient_aerosol_particles"
                                 " standard_error",
                "long_name": "standard uncertainty of the single-scattering albedo (coverage "
                             "factor 1), the components in quadrature", "units": "1"}),
            "u_ssa_component": (("obs", "error_source"),
                                np.array([[r[f"u_ssa_{s}"] for s in names] for r in rows],
                                         dtype=float).reshape(n, len(names)), {
                "long_name": "component of the standard uncertainty of the single-scattering "
                             "albedo from one error source", "units": "1"}),
            "u_k_component": (("obs", "error_source"),
                              np.array([[r[f"u_k_{s}"] for s in names] for r in rows],
                                       dtype=float).reshape(n, len(names)), {
                "long_name": "component of the standard uncertainty of k from one error source",
                "units": "1"}),
            "sigma": (("obs", "error_source"),
                      np.array([[r.get(f"sigma_{s}", math.nan) for s in names] for r in rows],
                               dtype=float).reshape(n, len(names)), {
                "long_name": "standard uncertainty of the input moved for each error source "
                             "(relative or absolute: see the attribute sigma_kind)"}),
            "aaod": ("obs", col("aaod"), {
                "standard_name": "atmosphere_absorption_optical_thickness_due_to_ambient_"
                                 "aerosol_particles",
                "units": "1", "long_name": "(1 - ssa) x aod of the channel",
                "ancillary_variables": "u_aaod status retrievable"}),
            "u_aaod": ("obs", col("u_aaod"), {
                "standard_name": "atmosphere_absorption_optical_thickness_due_to_ambient_"
                                 "aerosol_particles standard_error",
                "long_name": "standard uncertainty of aaod (coverage factor 1) from the "
                             "perturbation runs, each moving ssa and aod together",
                "units": "1"}),
            "aot": ("obs", col("aot"), {
                "standard_name": "atmosphere_optical_thickness_due_to_ambient_aerosol_particles",
                "units": "1", "long_name": "aerosol optical depth of the channel (match file)"}),
        },
        coords={"time": ("obs", np.asarray(times, dtype="datetime64[ns]"),
                         {"standard_name": "time", "long_name": "time of the measurement (UTC)"}),
                "error_source": ("error_source", np.array(names, dtype=object),
                                 {"long_name": "error source of the component"})})
    ds["sigma"].attrs["sigma_kind"] = " ".join(
        f"{s}:{SOURCES[s][0]}[{SOURCES[s][2]}]" for s in SOURCES)
    if monte_carlo:
        ds["u_ssa_mc"] = ("obs", col("u_ssa_mc"), {
            "long_name": f"standard deviation of the single-scattering albedo over {monte_carlo} "
                         "retrievals with all sources drawn together", "units": "1"})
        ds["ssa"].attrs["ancillary_variables"] += " u_ssa_mc"
    from . import __version__
    ds.attrs.update({
        "Conventions": "CF-1.8", "featureType": "timeSeries",
        "title": f"uncertainty budget of {program} retrievals by perturbation runs",
        "source": f"{program}, {TOOL} {__version__}",
        "history": f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%dT%H:%M:%SZ} "
                   f"{TOOL} {' '.join(argv)}",
        "version": __version__,
        "sigmas": "; ".join(f"{s} = {'per measurement' if v is None else f'{v:g}'} "
                            f"({SOURCES[s][0]}, {SOURCES[s][2]}): {o}"
                            for s, (v, o) in sigmas.items()),
        "method": "component = half the difference of the retrievals at the input +- its "
                  "sigma (one-sided when one side has no converged fit); total in quadrature, "
                  "the sources independent; fit: the fit tolerance",
    })
    for s, (v, o) in sigmas.items():
        ds.attrs[f"sigma_{s}"] = "per measurement" if v is None else v
        ds.attrs[f"sigma_{s}_origin"] = o
    enc = {"time": {"units": "seconds since 1970-01-01 00:00:00", "dtype": "float64"}}
    ds.to_netcdf(path + ".tmp", format="NETCDF4", encoding=enc)
    os.replace(path + ".tmp", path)


# ---------------------------------------------------------------------------
# Command line

BATCH_VALUE_OPTIONS = ("--jobs", "-j", "--sshlogin", "-S", "--sshloginfile", "--shard-size",
                       "--bin", "--progress", "--timeout", "--partition", "--time", "--account",
                       "--sbatch-option", "--job-name", "--scratch")


# Reading a budget back (the dataset, the plots and the report join it to a
# table): the rows as a DataFrame, comment lines of the sigmas skipped.

REQUIRED = ("time", "wavelength_nm", "retrievable", "u_ssa")
_TRUE = {"true", "1", "yes", "t"}
_FALSE = {"false", "0", "no", "f"}


def read(path):
    """The budget as a DataFrame with a UTC `time`, `wavelength_nm` rounded to
    0.1 nm (as the table writes it), `retrievable` as booleans, and the
    sources listed in df.attrs["sources"]."""
    import pandas as pd

    try:
        df = pd.read_csv(path, comment="#", dtype={"status": str, "retrievable": str})
    except (OSError, ValueError, pd.errors.ParserError) as e:
        raise layouts.TableError(f"{path}: cannot read the budget: {e}")
    missing = [c for c in REQUIRED if c not in df.columns]
    if missing:
        raise layouts.TableError(f"{path}: the budget has no column {', '.join(missing)}")
    try:
        df["time"] = pd.to_datetime(df["time"], utc=True)
    except (ValueError, TypeError) as e:
        raise layouts.TableError(f"{path}: column time: {e}")
    df["wavelength_nm"] = pd.to_numeric(df["wavelength_nm"], errors="coerce").round(1)
    flags = df["retrievable"].astype(str).str.strip().str.lower()
    bad = ~flags.isin(_TRUE | _FALSE)
    if bad.any():
        with open(path, errors="replace") as f:
            comments = sum(1 for text in f if text.startswith("#"))
        line = int(np.argmax(bad.to_numpy())) + 2 + comments
        raise layouts.TableError(f"{path}:{line}: retrievable is {df['retrievable'].iloc[line - 2]!r}, "
                         "not true or false")
    df["retrievable"] = flags.isin(_TRUE)
    for c in df.columns:
        if c.startswith("u_") or c in ("k", "ssa"):
            df[c] = pd.to_numeric(df[c], errors="coerce")
    # u_ssa_mc is the Monte Carlo spread beside the linear budget, not a source.
    df.attrs["sources"] = [c[len("u_ssa_"):] for c in df.columns
                           if c.startswith("u_ssa_") and c != "u_ssa_mc"]
    df.attrs["source"] = path
    return df


def join(df, budget):
    """The budget's `retrievable` and `u_ssa` for every line of a table
    DataFrame, matched by time (to the second) and wavelength (0.1 nm):
    (retrievable as a float array, 1/0/NaN for no row; u_ssa; rows of the
    budget that match no line)."""
    import pandas as pd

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


def default_workdir():
    here = os.path.dirname(os.path.realpath(__file__))
    for candidate in (os.path.join(here, "..", "..", "..", "examples"),
                      os.path.join(here, "..", "..", "..", "..", "share", "uvssa", "examples"),
                      os.path.join(here, "..", "..", "..", "..", "..", "share", "uvssa",
                                   "examples")):
        if os.path.isfile(os.path.join(candidate, "flat.in_aer440")):
            return os.path.normpath(candidate)
    return None


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=TOOL, allow_abbrev=False,
        description="The uncertainty budget of every retrieval: runs uvssa or uvssa_var once on "
                    "the inputs as they are and again with each error source moved by +- its "
                    "standard uncertainty (through uvssa-batch), and writes budget.csv and "
                    "budget.nc into --out (docs/uncertainty.md).",
        epilog="Every option not listed here goes to uvssa-match (--inversion, --mfrsr, --aod, "
               "--v0/--langley, --window, ...; see uvssa-match --help), which makes the match "
               "file; or give a match file with --match-file. uvssa-batch's --jobs, --slurm "
               "and its Slurm options, --scratch, --bin, --timeout, --progress work as there; "
               "the same command again resumes an interrupted budget. Sources: "
               + ", ".join(f"{s} ({SOURCES[s][0]}, default "
                           f"{'per measurement' if SOURCES[s][1] is None else SOURCES[s][1]})"
                           for s in SOURCES)
               + ". Exit status 0 when done, 1 when a run failed, 2 for a usage error.")
    cli.add_version(p, TOOL)
    p.add_argument("--program", choices=("uvssa", "uvssa_var"), default="uvssa")
    p.add_argument("--out", required=True, metavar="OUT",
                   help="folder for budget.csv, budget.nc and the runs (created if missing)")
    p.add_argument("--workdir", metavar="DIR",
                   help="working directory of the program: flat.in_aer440, sfcalb.dat "
                        "(default: the installed example's)")
    p.add_argument("--match-file", metavar="FILE",
                   help="a match file of the program instead of uvssa-match's inputs")
    p.add_argument("--sigma", action="append", default=[], metavar="SOURCE=VALUE",
                   help="standard uncertainty of an error source (0 leaves it out); repeatable")
    p.add_argument("--max-u-ssa", type=float, default=DEFAULT_MAX_U_SSA, metavar="U",
                   help=f"largest u_ssa of a retrievable value (default {DEFAULT_MAX_U_SSA:g})")
    p.add_argument("--monte-carlo", type=int, default=0, metavar="N",
                   help="also N retrievals per measurement with all sources drawn together")
    p.add_argument("--seed", type=int, default=1, help="seed of the Monte Carlo draws (1)")
    g = p.add_argument_group("uvssa-batch", "passed to uvssa-batch, which runs the retrievals")
    for opt in BATCH_VALUE_OPTIONS:
        if opt.startswith("--"):
            short = {"--jobs": "-j", "--sshlogin": "-S"}.get(opt)
            names = [opt] + ([short] if short else [])
            repeat = opt in ("--sshlogin", "--sshloginfile", "--bin", "--sbatch-option")
            g.add_argument(*names, dest="batch_" + opt[2:].replace("-", "_"),
                           action="append" if repeat else "store", metavar="VALUE",
                           help=f"uvssa-batch's {opt}" + (" (repeatable)" if repeat else ""))
    g.add_argument("--slurm", dest="batch_slurm", action="store_true",
                   help="uvssa-batch's --slurm: the runs as a Slurm job array")
    g.add_argument("--prime", dest="batch_prime", action="store_true",
                   help="uvssa-batch's --prime: check every shard against a single run (the "
                        "budget runs --no-prime by default: k and the albedo of a fit do not "
                        "depend on the split, and the prefixes cost runs)")
    args, rest = p.parse_known_args(argv)
    try:
        args.sigmas_given = parse_sigmas(args.sigma)
    except UsageError as e:
        p.error(str(e))
    if args.monte_carlo < 0:
        p.error("--monte-carlo must be 0 or more")
    if not args.max_u_ssa > 0:
        p.error("--max-u-ssa must be above 0")
    if args.match_file:
        if rest:
            p.error(f"--match-file takes no uvssa-match options: {' '.join(rest)}")
        args.match_args = None
    else:
        matched = os.path.join(os.path.abspath(args.out), provenance.BUDGET_MATCH)
        try:
            args.match_args = match.parse_args(rest + ["--program", args.program,
                                                       "-o", matched])
        except SystemExit as e:
            if e.code:
                p.exit(2, f"{TOOL}: the options above are uvssa-match's\n")
            raise
    if args.workdir is None:
        args.workdir = default_workdir()
        if args.workdir is None:
            p.error("no --workdir given and no installed example found")
    for name in batch.TEMPLATE_FILES:
        if not os.path.isfile(os.path.join(args.workdir, name)):
            p.error(f"--workdir {args.workdir} has no {name}")
    args.batch_argv = [] if args.batch_prime else ["--no-prime"]
    for key, value in vars(args).items():
        if not key.startswith("batch_") or key in ("batch_argv", "batch_prime") or \
                value in (None, False, []):
            continue
        opt = "--" + key[len("batch_"):].replace("_", "-")
        if value is True:
            args.batch_argv.append(opt)
        elif isinstance(value, list):
            for v in value:
                args.batch_argv += [opt, v]
        else:
            args.batch_argv += [opt, value]
    return args


def main(argv=None, err=sys.stderr):
    argv = sys.argv[1:] if argv is None else argv
    args = parse_args(argv)
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    say = lambda text: print(f"{TOOL}: {text}", file=err, flush=True)
    sigmas = settle_sigmas(args.sigmas_given, args.match_args)
    try:
        blocks = blocks_from_match(args, out, err)
        langley_u = langley_sigma(args.match_args) if args.match_args is not None and \
            args.match_args.langley and sigmas["v0"][0] is None else None
    except match.InputError as e:
        say(str(e))
        return 1
    runs = build_runs(blocks, args.program, sigmas, langley_u, args.monte_carlo, args.seed)
    if not runs:
        say("no measurement passes the program's screens: nothing to run")
    runs_match = os.path.join(out, "perturbed-match.txt")
    order = write_runs_match(runs_match, runs, args.program)
    per = (len(order) / len(runs)) if runs else 0
    say(f"{len(runs)} measurements, {len(order)} retrievals ({per:.0f} per measurement)")
    rc = 0
    if runs:
        rc = batch.main([runs_match, "--program", args.program, "--template", args.workdir,
                         "--out", os.path.join(out, "runs")] + args.batch_argv)
        if rc != 0:
            say(f"uvssa-batch ended with exit status {rc}; the same command resumes it")
            return rc
        layout = layouts.layout_of(args.program)
        table = os.path.join(out, "runs", layout.table_file)
        _, rows = results_by_variant(table, order, args.program)
        write_unperturbed_run(out, os.path.join(out, "runs"), order, args.program)
    else:
        rows = {}
        layout = layouts.layout_of(args.program)
        for name in (layout.table_file, layout.log_file):
            if os.path.exists(os.path.join(out, name)):
                os.unlink(os.path.join(out, name))    # an earlier budget's in this --out
    result = budget_rows(runs, rows, args.max_u_ssa, args.monte_carlo,
                         k_upper_bound(args.program))
    write_csv(os.path.join(out, "budget.csv"), result, sigmas, args.program, args.monte_carlo,
              args.max_u_ssa)
    write_netcdf(os.path.join(out, "budget.nc"), result, sigmas, args.program,
                 args.monte_carlo, args.max_u_ssa, argv)
    n_ok = sum(r["retrievable"] for r in result)
    say(f"wrote {os.path.join(out, 'budget.csv')} and budget.nc: {len(result)} measurements, "
        f"{n_ok} retrievable, {len(result) - n_ok} not")
    return rc


def run():
    cli.run(TOOL, main, usage_errors=(UsageError, batch.UsageError), die_of_sigpipe=False)
