"""uvssa-table: an output table of uvssa or uvssa_var as CSV, as a CF-1.8
NetCDF dataset by time and wavelength, or as plots.

The program that wrote the table is recognised from its header line; the
convergence log beside it (DIR/convergence.* for DIR/DATA/output.*) gives the
reasons of failed fits and the sensitivities of the uncertainties, the match
file beside it the station's position.
"""

import argparse
import datetime
import os
import sys

from . import __version__, cli, layouts, uncertainty

TOOL = "uvssa-table"
SUFFIX = {"csv": ".csv", "netcdf": ".nc", "plot": ".png"}


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=TOOL,
        description="Convert an output table of uvssa or uvssa_var (recognised from its "
                    "header) to CSV or CF-1.8 NetCDF, or plot it. Every field is read from its "
                    "columns in the program's line format; the unnamed field of the header is "
                    f"named asym (uvssa, field {layouts.UVSSA.index('asym') + 1}) or no2 "
                    f"(uvssa_var, field {layouts.VAR.index('no2') + 1}). Marker values "
                    f"({', '.join(f'{m:g}' for m in layouts.all_markers())} where they mark "
                    "a value as unavailable) and fields of asterisks become missing values, and "
                    "so do values that a failed fit carries over from an earlier measurement. "
                    "Every measurement gets a status (converged, first_guess, k_impossible, "
                    "k_too_large, out_of_trials, result_file_missing, fit_failed, "
                    "zero_direct_signal) and converged ones k_uncertainty and ssa_uncertainty.",
        epilog="Commands: csv (an ISO 8601 UTC time column, then one column per field, status "
               "and uncertainties; -o - writes to standard output), netcdf (CF-1.8 and "
               "ACDD-1.3, by time and wavelength, with the absorption optical thickness, the "
               "absorption Angstrom exponent and the spectrum joined to the inversion's), "
               "plot (the time series, one panel per day, and the ssa spectrum beside it as "
               "NAME-spectrum.png; PNG, or SVG for -o NAME.svg). Exit status: 0 on success, 1 "
               "for an unreadable table or an unwritable output, 2 for a usage error.")
    cli.add_version(p, TOOL)
    p.add_argument("command", choices=("csv", "netcdf", "plot"))
    p.add_argument("table", metavar="TABLE", help="output table written by uvssa or uvssa_var")
    p.add_argument("-o", "--output", metavar="OUT",
                   help="output file (default: TABLE with .csv, .nc or .png appended)")
    p.add_argument("--log", metavar="LOG",
                   help="convergence log of the run (default: the one beside the table)")
    p.add_argument("--no-log", action="store_true",
                   help="read no convergence log (failure reasons and uncertainties then come "
                        "from the table alone)")
    g = p.add_argument_group("stated measurement uncertainties, added in quadrature")
    g.add_argument("--u-trans", type=float, default=0.0, metavar="U",
                   help="of the fitted transmittance (diffuse for uvssa, total for uvssa_var)")
    g.add_argument("--u-aot", type=float, default=0.0, metavar="U",
                   help="of the aerosol optical thickness (needs --dq-daot)")
    g.add_argument("--dq-daot", type=float, default=0.0, metavar="D",
                   help="derivative of the fitted transmittance with respect to the optical "
                        "thickness")
    g.add_argument("--u-albedo", type=float, default=0.0, metavar="U",
                   help="of the surface albedo (needs --dq-dalbedo)")
    g.add_argument("--dq-dalbedo", type=float, default=0.0, metavar="D",
                   help="derivative of the fitted transmittance with respect to the albedo")
    s = p.add_argument_group("station and provenance (NetCDF, plots)",
                             "The station's position comes from the match file of the run "
                             "(beside the table, or --match), its name from the AERONET "
                             "file's header; these options override them.")
    cli.add_input_options(
        s, match_help="match file of the run (default: the one beside the table)",
        budget_help="uncertainty budget (budget.csv of uvssa-budget): retrievable and u_ssa "
                    "per measurement and channel")
    s.add_argument("--no-match", action="store_true", help="read no match file")
    s.add_argument("--signal-units", default="count", metavar="UNITS",
                   help="udunits unit of the radiometer signals, for v0_raw (count)")
    a = p.add_argument_group("global attributes (NetCDF, ACDD-1.3)")
    for opt, what in (("title", "a short title"), ("summary", "a paragraph on the data"),
                      ("creator-name", "who made the data set"),
                      ("creator-email", "their e-mail"), ("creator-url", "their web page"),
                      ("institution", "their institution"), ("project", "the project"),
                      ("license", "the terms of use (a URL or a name)")):
        a.add_argument(f"--{opt}", metavar="TEXT", help=what)
    args = p.parse_args(argv)
    if args.u_aot and not args.dq_daot:
        p.error("--u-aot needs --dq-daot")
    if args.u_albedo and not args.dq_dalbedo:
        p.error("--u-albedo needs --dq-dalbedo")
    return args


def history_line(args, argv):
    """The command, without this machine's paths."""
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    words = [os.path.basename(w) if os.sep in w else w for w in argv]
    return f"{now} {TOOL} {__version__} " + " ".join(words)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    args = parse_args(argv)
    out = args.output or args.table + SUFFIX[args.command]
    cli.check_output(out)
    cli.check_inputs(args)
    df = uncertainty.results(args.table, None if args.no_log else (args.log or "auto"),
                             u_trans=args.u_trans, u_aot=args.u_aot, dq_daot=args.dq_daot,
                             u_albedo=args.u_albedo, dq_dalbedo=args.dq_dalbedo)
    budget = None
    if args.budget:
        from . import budget as budget_mod
        budget = budget_mod.read(args.budget)
    if args.command == "csv":
        from . import csvout
        csvout.write(df, out)
        return 0
    if args.command == "plot":
        from . import plots, provenance
        site = args.station_name or next(
            (provenance.aeronet_header(f).site for f in args.inversion + args.aod), None)
        plots.plot_results(df, out, budget=budget, site=site)
        return 0
    from . import netcdf
    netcdf.write(
        df, out, station_name=args.station_name, latitude=args.latitude,
        longitude=args.longitude, altitude=args.altitude, history=history_line(args, argv),
        title=args.title, match=None if args.no_match else (args.match or "auto"),
        inversion=args.inversion, aod=args.aod, radiometer=args.radiometer, budget=budget,
        signal_units=args.signal_units,
        match_inputs=args.match_inputs or (None if args.no_match else "auto"),
        attrs={"summary": args.summary, "creator_name": args.creator_name,
               "creator_email": args.creator_email, "creator_url": args.creator_url,
               "institution": args.institution, "project": args.project,
               "license": args.license})
    return 0


def run():
    """The entry point of the uvssa-table command."""
    cli.run(TOOL, main)
