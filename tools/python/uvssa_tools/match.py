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

from . import aeronet, checks, cli, langley, matchfile, mfrsr, optics, solar
from .aeronet import InputError, is_missing

TOOL = "uvssa-match"
# Ozone and NO2 columns of the sun photometer are taken when measured within
# this time of the radiometer's measurement.
COLUMN_MAX_SECONDS = 12 * 3600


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
                   help="UV-MFRSR measurements in the CSV layout of docs/uv-mfrsr-csv.md")
    cal = p.add_mutually_exclusive_group()
    cal.add_argument("--v0", metavar="FILE",
                     help="per-channel calibration, CSV wavelength_nm,v0 (at 1 AU)")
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
    p.add_argument("-o", "--output", required=True, metavar="MATCHFILE")
    return p.parse_args(argv)


def site_of(args, inversions):
    """Latitude, longitude, altitude [m]: the command line's, else the first
    inversion's that carries them."""
    site = {"lat": args.lat, "lon": args.lon, "elevation_m": args.alt}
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
        return None, "no V0 for the channel"
    if m.direct_normal <= 0:
        return None, "no direct beam (direct_normal <= 0)"
    r = solar.earth_sun_distance(m.time)
    v0_d = v0 / (r * r)
    # The signals against the calibration: what no sky gives is a wrong column
    # or a wrong V0, and would become a valid-looking optical depth.
    checks.check("total_over_v0", m.total / v0_d, m.source, label="total / V0")
    checks.check("diffuse_over_v0", m.diffuse / v0_d, m.source, label="diffuse / V0")
    am = optics.AIRMASS[args.airmass](d.sza_deg)
    tau_ray = optics.rayleigh_od(m.wavelength_nm, pressure)
    tau_o3 = optics.ozone_od(columns["ozone_du"], ch)
    tau_no2 = optics.no2_od(columns["no2_du"], ch)
    aot = optics.aerosol_od(m.direct_normal, v0_d, am, tau_ray, tau_o3, tau_no2)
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


def run(args, err):
    say = lambda text: print(f"{TOOL}: {text}", file=err)
    window_s = args.window * 60.0
    inversions = [inv for path in args.inversion for inv in aeronet.read_inversions(path)]
    aod_records = aeronet.NearestIndex([r for path in args.aod for r in aeronet.read_aod(path)])
    rows = [m for path in args.mfrsr for m in mfrsr.read(path)]
    site = site_of(args, inversions)

    # Usable inversions, in time order.
    dropped_inv = collections.Counter()
    usable = []
    for inv in inversions:
        why = aeronet.inversion_problem(inv, need_albedo=args.albedo is None)
        if why:
            dropped_inv[why] += 1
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
        table, days = langley.calibrate(derived, site["lon"], optics.AIRMASS[args.airmass])
        for d in days:
            say(d.describe())
        table = sorted(table.items())
        for wl, v0 in table:
            say(f"Langley V0 at 1 AU, {wl:g} nm: {v0:.6g}")
            checks.check("v0", v0, f"{args.mfrsr[0]}: Langley calibration at {wl:g} nm",
                         label="V0")
        v0_of = lambda m: v0_lookup(table, m.wavelength_nm)
    elif args.v0:
        table = mfrsr.read_v0(args.v0)
        v0_of = lambda m: v0_lookup(table, m.wavelength_nm)
    else:
        v0_of = lambda m: m.optional.get("v0")

    # Pairing first: the records are formed only for measurements in a window.
    owner = pair([inv.time for inv in usable], [d.time for d in derived], window_s)
    dropped_meas = collections.Counter()
    unmatched = 0
    per_inversion = collections.defaultdict(list)
    for d, i in zip(derived, owner):
        if i is None:
            unmatched += 1
            continue
        values, why = measurement_values(d, args, site, aod_records, v0_of)
        if why:
            dropped_meas[why] += 1
        else:
            per_inversion[i].append((d.time, d.wavelength_nm, values))
    blocks = []
    for i, inv in enumerate(usable):
        if i not in per_inversion:
            dropped_inv["no measurement within the window"] += 1
            continue
        meas = [v for _, _, v in sorted(per_inversion[i], key=lambda x: (x[0], x[1]))]
        blocks.append((inversion_values(inv, aod_records, args.albedo, window_s), meas))
    matchfile.write(args.output, blocks, args.program)

    matched = sum(len(b[1]) for b in blocks)
    say(f"inversions: {len(inversions)} read, {len(blocks)} used, "
        f"{len(inversions) - len(blocks)} dropped")
    for why, n in sorted(dropped_inv.items()):
        say(f"  inversions dropped, {why}: {n}")
    say(f"measurements: {len(rows)} read, {matched} matched, {unmatched} unmatched "
        f"(outside every window), {sum(dropped_meas.values())} dropped")
    for why, n in sorted(dropped_meas.items()):
        say(f"  measurements dropped, {why}: {n}")
    limit = 70.0 if args.program == "uvssa" else 78.0
    written = [v for _, meas in blocks for v in meas]
    high = sum(1 for v in written if v["mfrsr_sza"] > limit)
    negative = sum(1 for v in written if v["mfrsr_aot"] < 0)
    if high:
        say(f"  written, {args.program} will skip them: zenith angle above {limit:g}: {high}")
    if negative:
        say(f"  written, {args.program} will skip them: negative aerosol optical depth: "
            f"{negative}")
    say(f"wrote {args.output}: {len(blocks)} blocks, {matched} measurement records "
        f"for {args.program}")
    if not blocks:
        say("warning: no inversion received a measurement; the match file is empty")
    return blocks


# Exit status of a fault of the tool itself (BSD's EX_SOFTWARE): one line on
# standard error instead of a traceback, and a status no input gives.
INTERNAL_ERROR = 70


def main(argv=None, err=sys.stderr):
    args = parse_args(argv)
    try:
        if not args.output:
            raise cli.OutputError("-o: an empty file name")
        cli.check_output(args.output)
        run(args, err)
    except (InputError, cli.OutputError) as e:
        print(f"{TOOL}: {e}", file=err)
        return 1
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        print(f"{TOOL}: {where}{e.strerror or e}", file=err)
        return 1
    except MemoryError:
        print(f"{TOOL}: out of memory", file=err)
        return 1
    except KeyboardInterrupt:
        return 130
    except Exception as e:   # noqa: BLE001 -- a fault of ours; the message says so
        print(f"{TOOL}: internal error ({type(e).__name__}: {e}); please report it with "
              "the input that caused it", file=err)
        return INTERNAL_ERROR
    return 0
