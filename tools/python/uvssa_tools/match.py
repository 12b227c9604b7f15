"""uvssa-match: pairs AERONET Version 3 inversions with UV-MFRSR
measurements and writes the match file of uvssa or uvssa_var.

Each measurement (one time and channel) goes to the inversion nearest in
time within the window, the earlier one when two are equally near, so no
measurement is used twice; a block is written for every usable inversion
that received measurements, blocks in time order, measurements in time and
wavelength order. The derived values (Rayleigh, ozone and NO2 optical
depths, air mass, Earth-Sun distance, the channel's aerosol optical depth)
are described in docs/derived-values.md.
"""

import argparse
import bisect
import collections
import datetime
import math
import sys

from . import (aeronet, arm, checks, cli, files, langley, layouts, matchfile, mfrsr, optics,
               quality, reading, solar)
from .aeronet import InputError, is_missing

TOOL = "uvssa-match"
# Ozone and NO2 columns of the sun photometer are taken when measured within
# this time of the radiometer's measurement.
COLUMN_MAX_SECONDS = 12 * 3600


class EmptyResult(InputError):
    """No measurement matched: the reasons are in the report (exit status 1)."""


def in_range(name):
    """An option type: a finite number in the range `name` of checks.RANGES."""
    def parse(text):
        try:
            v = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
        try:
            return checks.check(name, v, "value")
        except checks.InputError as e:
            raise argparse.ArgumentTypeError(str(e).removeprefix("value: ")) from None
    parse.__name__ = name
    return parse


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=TOOL, description="Write the match file of uvssa or uvssa_var from AERONET "
        "Version 3 inversions and UV-MFRSR measurements (docs/match-file.md).")
    cli.add_version(p, TOOL)
    p.add_argument("--inversion", nargs="+", required=True, metavar="FILE",
                   help="AERONET V3 almucantar inversion files, all points (.all)")
    p.add_argument("--aod", nargs="+", default=[], metavar="FILE",
                   help="AERONET V3 direct-sun AOD files (.lev15, .lev20): AOD at 340, 380, "
                   "500 nm for the output table, ozone and NO2 columns where the CSV has none")
    p.add_argument("--mfrsr", nargs="+", required=True, metavar="FILE",
                   help="UV-MFRSR measurements, recognised by content: ARM MFRSR-family "
                   "NetCDF, UVMRP CSV data sets, or the CSV layout of docs/uv-mfrsr-csv.md")
    p.add_argument("--columns", metavar="MAPPING",
                   help="read --mfrsr CSV files through this column mapping: "
                   "QUANTITY=COLUMN[:UNIT],... (docs/uv-mfrsr-csv.md)")
    cal = p.add_mutually_exclusive_group()
    cal.add_argument("--v0", metavar="FILE",
                     help="per-channel calibration: CSV wavelength_nm,v0 (at 1 AU), or an "
                     "ARM calibration file with Io_filterN")
    cal.add_argument("--langley", action="store_true",
                     help="calibrate by Langley regression on the data's clear half-days")
    p.add_argument("--program", choices=("uvssa", "uvssa_var"), default="uvssa",
                   help="whose record layout to write (default uvssa)")
    p.add_argument("--window", type=in_range("window"), default=30.0, metavar="MINUTES",
                   help="largest time between inversion and measurement (default 30)")
    p.add_argument("--site-pressure", type=in_range("pressure"), metavar="HPA",
                   help="surface pressure where the CSV gives none (default: the standard "
                   "atmosphere at the site's altitude)")
    p.add_argument("--albedo", type=in_range("surface_albedo"), metavar="VALUE",
                   help="surface albedo for every inversion (default: Surface_Albedo[440m])")
    p.add_argument("--lat", type=in_range("latitude"), help="site latitude, degrees north")
    p.add_argument("--lon", type=in_range("longitude"), help="site longitude, degrees east")
    p.add_argument("--alt", type=in_range("altitude"), metavar="METRES", help="site altitude, m")
    p.add_argument("--airmass", choices=sorted(optics.AIRMASS), default="kasten-young",
                   help="air-mass formula (default kasten-young; plane: 1/cos sza, for "
                   "plane-parallel synthetic data)")
    p.add_argument("--ozone-height", type=in_range("ozone_height"), default=optics.OZONE_LAYER_KM, metavar="KM",
                   help="height of the ozone layer above the site for its air mass (default "
                   f"{optics.OZONE_LAYER_KM:g})")
    p.add_argument("--min-aod440", type=in_range("min_aod440"), default=0.4, metavar="AOD",
                   help="drop inversions whose AOD(440) is below this (default 0.4, AERONET's "
                   "Level 2.0 criterion for absorption; 0 keeps all)")
    p.add_argument("--max-site-distance", type=in_range("site_distance"), default=5.0, metavar="KM",
                   help="largest distance between the positions of the inputs (default 5)")
    p.add_argument("--allow-other-site", action="store_true",
                   help="use inputs of different sites or positions together (a warning)")
    p.add_argument("-o", "--output", required=True, metavar="MATCHFILE")
    args = p.parse_args(argv)
    if args.columns is not None:
        from . import columns
        try:
            args.columns = columns.parse(args.columns)
        except ValueError as e:
            p.error(f"--columns: {e}")
    return args


def site_of(args, inversions, radiometer_sites=()):
    """Latitude, longitude, altitude [m]: the command line's, else the
    radiometer file's, else the first inversion's that carries them."""
    site = {"lat": args.lat, "lon": args.lon, "elevation_m": args.alt}
    for s in radiometer_sites:
        for key, v in (("lat", s.lat), ("lon", s.lon), ("elevation_m", s.alt)):
            if site[key] is None and v is not None:
                site[key] = v
    for key in site:
        if site[key] is None:
            for inv in inversions:
                if not is_missing(inv.site.get(key, aeronet.MISSING)):
                    site[key] = inv.site[key]
                    break
    return site


def inversion_values(inv, aod_records, albedo, window_s):
    v = inv.values
    t = inv.time

    def aod(key):
        x = aod_records.nearest(t, key, window_s)
        return matchfile.MARKER if x is None else x

    doy = v["doy_fraction"]
    return {
        "invr_dd": t.day, "invr_month": t.month, "invr_yyyy": t.year,
        "invr_hh": t.hour, "invr_mm": t.minute, "invr_ss": t.second,
        "invr_dayofyear": solar.day_of_year_fraction(t) if is_missing(doy) else doy,
        "aot1020m": v["aod_input_1020"], "aot870m": v["aod_input_870"],
        "aot670m": v["aod_input_675"], "aot440m": v["aod_input_440"],
        "aot500m": aod("aod_500"), "aot380m": aod("aod_380"), "aot340m": aod("aod_340"),
        "invr_aot440": v["aod_ext_440"], "invr_aot670": v["aod_ext_675"],
        "invr_aot870": v["aod_ext_870"], "invr_aot1020": v["aod_ext_1020"],
        "invr_w440": v["ssa_440"], "invr_w670": v["ssa_675"],
        "invr_w870": v["ssa_870"], "invr_w1020": v["ssa_1020"],
        "rr440": v["n_440"], "rr670": v["n_675"], "rr870": v["n_870"], "rr1020": v["n_1020"],
        "ri440": v["k_440"], "ri670": v["k_675"], "ri870": v["k_870"], "ri1020": v["k_1020"],
        "vf": v["volc_f"], "reff_f": v["reff_f"], "rvf": v["vmr_f"], "lnsf": v["std_f"],
        "vc": v["volc_c"], "reff_c": v["reff_c"], "rvc": v["vmr_c"], "lnsc": v["std_c"],
        "alb_value": v["albedo_440"] if albedo is None else albedo,
        "site_lat": inv.site.get("lat", matchfile.MARKER),
        "site_lon": inv.site.get("lon", matchfile.MARKER),
        "site_alt_m": inv.site.get("elevation_m", matchfile.MARKER),
    }


class Derived:
    """A measurement row with its zenith angle, for the calibration and the record."""

    __slots__ = ("m", "time", "wavelength_nm", "direct_normal", "sza_deg")

    def __init__(self, m, sza):
        self.m, self.time, self.wavelength_nm = m, m.time, m.wavelength_nm
        self.direct_normal, self.sza_deg = m.direct_normal, sza


def v0_lookup(table, wavelength_nm):
    for wl, v0 in table:
        if abs(wl - wavelength_nm) < 0.5:
            return v0
    return None


def measurement_values(d, args, site, aod_records, v0_of):
    """The record of one measurement (dict by name), or (None, reason)."""
    m, opt = d.m, d.m.optional
    ch = optics.channel_of(m.wavelength_nm)
    if ch is None:
        return None, "wavelength outside the channel table"
    if d.sza_deg is None:
        return None, "no solar zenith angle and no site position"
    if d.sza_deg >= 90.0:
        return None, "sun below the horizon"
    pressure = opt.get("pressure_hpa")
    if pressure is None:
        if args.site_pressure is not None:
            pressure = args.site_pressure
        elif site["elevation_m"] is not None:
            pressure = optics.standard_pressure(site["elevation_m"])
        else:
            return None, "no pressure and no site altitude"
    columns = {}
    for key in ("ozone_du", "no2_du"):
        x = opt.get(key)
        if x is None:
            x = aod_records.nearest(m.time, key, COLUMN_MAX_SECONDS)
        if x is None:
            return None, f"no {'ozone' if key == 'ozone_du' else 'NO2'} column"
        columns[key] = x
    v0 = v0_of(m)
    if v0 is None:
        return None, "no V0 for the channel" + ("" if not args.langley else
                                                 " (no Langley half-day accepted)")
    if m.direct_normal <= 0:
        return None, "no direct beam (direct_normal <= 0)"
    r = solar.earth_sun_distance(m.time)
    v0_d = v0 / (r * r)
    # The signals against the calibration: what no sky gives is a wrong column
    # or a wrong V0, and would become a valid-looking optical depth.
    checks.check("total_over_v0", m.total / v0_d, m.source, label="total / V0")
    checks.check("diffuse_over_v0", m.diffuse / v0_d, m.source, label="diffuse / V0")
    am = optics.AIRMASS[args.airmass](d.sza_deg)
    am_o3 = optics.ozone_airmass(d.sza_deg, args.airmass, args.ozone_height)
    tau_ray = optics.rayleigh_od(m.wavelength_nm, pressure)
    tau_o3 = optics.ozone_od(columns["ozone_du"], ch)
    tau_no2 = optics.no2_od(columns["no2_du"], ch)
    aot = optics.aerosol_od(m.direct_normal, v0_d, am, tau_ray, tau_o3, tau_no2, am_o3)
    checks.check("aod_derived", aot, m.source, label="aerosol optical depth from "
                 f"direct_normal {m.direct_normal:g} and V0 {v0_d:g}:")
    t = m.time
    unc = opt.get("no2_uncertainty_du")
    off = opt.get("no2_time_offset_h")
    return {
        "dd": t.day, "month": t.month, "yyyy": t.year,
        "dayofyear": solar.day_of_year_fraction(t),
        "hh": t.hour, "mm": t.minute, "sec": t.second + t.microsecond * 1e-6,
        "total": m.total, "diffuse": m.diffuse, "direct_normal": m.direct_normal,
        "mfrsr_v0raw": v0_d, "airmass": am, "mfrsr_sza": d.sza_deg, "earth_sun_au": r,
        "surfpr": pressure, "ozone": columns["ozone_du"], "tau_no2": tau_no2,
        "aot_aer": aot, "mfrsr_aot": aot, "tau_ray": tau_ray, "tau_ozn": tau_o3,
        "mfrsr_ldir": m.wavelength_nm, "no2": columns["no2_du"],
        "no2_uncertainty": matchfile.NOT_AVAILABLE if unc is None else unc,
        "no2_delta_time": matchfile.NOT_AVAILABLE if off is None else off,
        "no2_alt": columns["no2_du"],
    }, None


def pair(inversion_times, measurement_times, window_s):
    """For each measurement the index of its inversion (nearest within the
    window, the earlier of two equally near) or None."""
    order = sorted(range(len(inversion_times)), key=lambda i: inversion_times[i])
    times = [inversion_times[i].timestamp() for i in order]
    out = []
    for t in measurement_times:
        ts = t.timestamp()
        k = bisect.bisect_left(times, ts)
        best = None
        for j in (k - 1, k):   # the neighbours in time; the earlier is tried first
            if 0 <= j < len(times):
                dt = abs(times[j] - ts)
                if dt <= window_s and (best is None or dt < best[0]):
                    best = (dt, j)
        out.append(None if best is None else order[best[1]])
    return out


def v0_source(args, readings):
    """The calibration of each measurement: a function of the row giving V0
    at 1 AU in the unit of its signals, or None."""
    if args.v0 and arm.is_io_file(args.v0):
        io, io_unit = arm.read_io(args.v0)
        units = {r.signal_unit for r in readings}

        def same(a, b):
            return a.replace(" ", "").replace("(", "").replace(")", "").lower() == \
                b.replace(" ", "").replace("(", "").replace(")", "").lower()

        def of(m):
            n = m.optional.get("filter")
            if n is None:
                raise InputError(f"{m.source}: an Io_filterN calibration ({args.v0}) needs "
                                 "ARM files, whose rows name their filter")
            v0 = io.get(int(n))
            if v0 is None or not io_unit or all(same(io_unit, u) for u in units if u):
                return v0
            if io_unit.replace(" ", "").lower() == "mv" and m.optional.get("nominal_cal"):
                return v0 / m.optional["nominal_cal"]
            raise InputError(f"{args.v0}:1: Io_filter{int(n)} in {io_unit!r}, the signals in "
                             f"{', '.join(sorted(units))}: only Io in mV are converted, by the "
                             "file's nominal_calibration_factor_filterN")
        return of
    if args.v0:
        table = mfrsr.read_v0(args.v0)
        return lambda m: v0_lookup(table, m.wavelength_nm)
    return lambda m: m.optional.get("v0")


def write_inputs(path, rows):
    """The sidecar of the match file: per block the inversion's source and
    quality level, its AOD(440), the levels of the AOD files, the
    measurements and how many of them carry an Indeterminate QC flag."""
    import csv
    with files.replacing(path, ".uvssa-match-", newline="") as f:
        w = csv.writer(f)
        w.writerow(["block", "inversion_time", "inversion_source",
                    "inversion_quality_level", "aod440", "aod_quality_levels",
                    "measurements", "qc_indeterminate"])
        w.writerows(rows)


def make(args, err):
    say = lambda text: print(f"{TOOL}: {text}", file=err)
    window_s = args.window * 60.0
    inversions = [inv for path in args.inversion for inv in aeronet.read_inversions(path)]
    aod_list = [r for path in args.aod for r in aeronet.read_aod(path)]
    aod_records = aeronet.NearestIndex(aod_list)
    readings = [reading.read(path, args.columns) for path in args.mfrsr]
    inv_quality = [quality.FileQuality(p) for p in args.inversion]
    aod_quality = [quality.FileQuality(p) for p in args.aod]

    # One site: the AERONET names, and every position given.
    others = [r.site for r in readings if r.site is not None]
    if args.lat is not None and args.lon is not None:
        others.append(reading.Site("--lat/--lon", args.lat, args.lon, args.alt, "command line"))
    quality.check_sites([s for q in inv_quality + aod_quality for s in q.sites], others,
                        args.max_site_distance, args.allow_other_site, say)

    rows = []
    excluded = collections.Counter()
    flagged = collections.Counter()
    for r in readings:
        rows.extend(r.rows)
        excluded.update(r.excluded)
        flagged.update(r.flagged)
        for note in r.notes:
            say(note)
    site = site_of(args, inversions, others)
    level_of = {}
    for q in inv_quality:
        level_of.update(q.level)
    aod_levels = collections.Counter()
    for q in aod_quality:
        aod_levels.update(q.levels())
    aod_level_text = " ".join(f"{k}:{n}" for k, n in sorted(aod_levels.items()))

    # Usable inversions, in time order.
    dropped_inv = collections.Counter()
    usable, dropped = [], []
    for inv in inversions:
        why = aeronet.inversion_problem(inv, need_albedo=args.albedo is None)
        if why is None and inv.values["aod_input_440"] < args.min_aod440:
            why = f"AOD(440) below {args.min_aod440:g} (--min-aod440)"
        if why:
            dropped_inv[why] += 1
            dropped.append((inv, why))
        else:
            usable.append(inv)
    usable.sort(key=lambda inv: inv.time)

    # Zenith angles, calibration, derived values.
    derived, sza_at = [], {}
    for m in rows:
        sza = m.optional.get("sza_deg")
        if sza is None and site["lat"] is not None and site["lon"] is not None:
            if m.time not in sza_at:   # the channels of one time share it
                sza_at[m.time] = solar.solar_zenith(m.time, site["lat"], site["lon"],
                                                    site["elevation_m"] or 0.0)
            sza = sza_at[m.time]
        derived.append(Derived(m, sza))
    if args.langley:
        if site["lon"] is None:
            raise InputError(f"{args.mfrsr[0]}:1: the Langley calibration needs the site "
                             "longitude (--lon or the inversion file)")
        in_table = [d for d in derived if optics.channel_of(d.wavelength_nm) is not None]
        table, days = langley.calibrate(in_table, site["lon"], optics.AIRMASS[args.airmass])
        for d in days:
            say(d.describe())
        table = sorted(table.items())
        for wl, v0 in table:
            say(f"Langley V0 at 1 AU, {wl:g} nm: {v0:.6g}")
            checks.check("v0", v0, f"{args.mfrsr[0]}: Langley calibration at {wl:g} nm",
                         label="V0")
        v0_of = lambda m: v0_lookup(table, m.wavelength_nm)
    else:
        v0_of = v0_source(args, readings)

    # Pairing: the records are formed only for measurements in a window.
    dropped_meas = collections.Counter(excluded)
    candidates, outside, seen = [], set(), set()
    for d in derived:
        key = (d.time, round(d.wavelength_nm, 3), d.m.total, d.m.diffuse, d.m.direct_normal)
        if key in seen:   # overlapping files, or a row repeated
            dropped_meas["repeated measurement (the time, wavelength and signals of an "
                         "earlier one)"] += 1
            continue
        seen.add(key)
        if optics.channel_of(d.wavelength_nm) is None:
            dropped_meas["wavelength outside the channel table"] += 1
            outside.add(d.wavelength_nm)
        else:
            candidates.append(d)
    owner = pair([inv.time for inv in usable], [d.time for d in candidates], window_s)
    lost = [d for d, i in zip(candidates, owner) if i is None]
    lost_owner = pair([inv.time for inv, _ in dropped], [d.time for d in lost], window_s)
    unmatched = 0
    for j in lost_owner:
        if j is None:
            unmatched += 1
        else:
            dropped_meas[f"in the window of a dropped inversion ({dropped[j][1]})"] += 1
    per_inversion = collections.defaultdict(list)
    for d, i in zip(candidates, owner):
        if i is None:
            continue
        values, why = measurement_values(d, args, site, aod_records, v0_of)
        if why:
            dropped_meas[why] += 1
        else:
            per_inversion[i].append((d.time, d.wavelength_nm, values, d.m))
    blocks, sidecar = [], []
    for i, inv in enumerate(usable):
        if i not in per_inversion:
            dropped_inv["no measurement within the window"] += 1
            continue
        entries = sorted(per_inversion[i], key=lambda x: (x[0], x[1]))
        blocks.append((inversion_values(inv, aod_records, args.albedo, window_s),
                       [e[2] for e in entries]))
        sidecar.append([len(blocks), inv.time.strftime("%Y-%m-%dT%H:%M:%SZ"), inv.source,
                        level_of.get(inv.source, ""), inv.values["aod_input_440"],
                        aod_level_text, len(entries),
                        sum(1 for e in entries if e[3].optional.get("qc_indeterminate"))])

    matched = sum(len(b[1]) for b in blocks)
    read_count = len(rows) + sum(excluded.values())
    say(f"inversions: {len(inversions)} read, {len(blocks)} used, "
        f"{len(inversions) - len(blocks)} dropped")
    for why, n in sorted(dropped_inv.items()):
        say(f"  inversions dropped, {why}: {n}")
    used_levels = collections.Counter(row[3] or "not stated" for row in sidecar)
    if used_levels:
        say("  inversions used by quality level: " +
            ", ".join(f"{k} {n}" for k, n in sorted(used_levels.items())))
    if aod_levels:
        say("  AOD records by quality level: " +
            ", ".join(f"{k} {n}" for k, n in sorted(aod_levels.items())))
    say(f"measurements: {read_count} read, {matched} matched, {unmatched} unmatched "
        f"(outside every window), {sum(dropped_meas.values())} dropped")
    for why, n in sorted(dropped_meas.items()):
        say(f"  measurements dropped, {why}: {n}")
    if outside:
        table = ", ".join(f"{c.first_nm}-{c.last_nm}" for c in optics.CHANNELS)
        say(f"  wavelengths outside the channel table ({table} nm): "
            f"{', '.join(f'{w:g}' for w in sorted(outside))} nm")
    for why, n in sorted(flagged.items()):
        say(f"  measurements flagged, kept: {why}: {n}")
    limit = layouts.layout_of(args.program).sza_limit
    written = [v for _, meas in blocks for v in meas]
    high = sum(1 for v in written if v["mfrsr_sza"] > limit)
    negative = sum(1 for v in written if v["mfrsr_aot"] < 0)
    if high:
        say(f"  written, {args.program} will skip them: zenith angle above {limit:g}: {high}")
    if negative:
        say(f"  written, {args.program} will skip them: negative aerosol optical depth: "
            f"{negative}")
    if not blocks:
        raise EmptyResult("no measurement matched an inversion (reasons above); "
                          f"{args.output} not written")
    matchfile.write(args.output, blocks, args.program)
    write_inputs(args.output + ".inputs.csv", sidecar)
    say(f"wrote {args.output}: {len(blocks)} blocks, {matched} measurement records "
        f"for {args.program}; inputs and quality levels per block: {args.output}.inputs.csv")
    return blocks


INTERNAL_ERROR = cli.INTERNAL_ERROR


def main(argv=None, err=sys.stderr):
    args = parse_args(argv)

    def work():
        if not args.output:
            raise cli.OutputError("-o: an empty file name")
        cli.check_output(args.output)
        make(args, err)
        return 0
    return cli.status_of(TOOL, work, input_errors=(InputError,), err=err)


def run():
    cli.run(TOOL, main)
