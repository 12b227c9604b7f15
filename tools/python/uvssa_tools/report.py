"""uvssa-report RUN OUT: one self-contained HTML page for a retrieval run.

RUN is a working directory of uvssa or uvssa_var (DATA/output.*, the
convergence log and the match file) or the --out folder of uvssa-batch,
which holds the merged table and log in the same places. The page, written
to OUT/report.html, holds the inputs with their SHA-256, the measurements
counted by status and by the screen that dropped them, the time-series and
spectrum plots (embedded), a sortable table of the results and, when an
uncertainty budget is given (RUN/budget.csv or --budget), its sources. It
loads nothing from the network: styles, script and images are inline.
"""

import argparse
import base64
import datetime
import html
import io
import json
import os
import sys

import numpy as np

from . import __version__, cli, layouts, provenance
from .files import replacing
from .status import MEANINGS, STATUSES, match_screens

TOOL = "uvssa-report"
PAGE = "report.html"


class UsageError(Exception):
    """A usage error: exit status 2."""


def find_table(run):
    """(program, table path) of the run folder."""
    for layout in layouts.LAYOUTS:
        path = os.path.join(run, layout.table_file)
        if os.path.isfile(path):
            return layout.program, path
    names = " or ".join(layout.table_file for layout in layouts.LAYOUTS)
    if os.path.isfile(os.path.join(run, "budget.csv")):
        raise UsageError(f"{run}: a budget without the table of its unperturbed retrievals "
                         f"({names}): made by an older uvssa-budget (the same command again "
                         "writes it), or no measurement passed the program's screens")
    raise UsageError(f"{run}: no output table ({names}) in this folder")


def _figure_png(draw):
    """A PNG of the figure `draw(path)` writes, as a data URI."""
    import tempfile
    with tempfile.TemporaryDirectory(prefix="uvssa-report-") as tmp:
        path = os.path.join(tmp, "plot.png")
        paths = draw(path)
        out = []
        for p in paths:
            with open(p, "rb") as f:
                out.append("data:image/png;base64," + base64.b64encode(f.read()).decode())
        return out


def counts(df, match_path, program):
    """[(status, count, meaning)]: the table's statuses and, with the match
    file, the measurements its screens dropped and those that passed the
    screens but left no line."""
    c = {name: 0 for _, name, _ in STATUSES}
    for s in df["status"].astype(str):
        c[s] += 1
    screened = None
    if match_path:
        try:
            screened = match_screens(match_path, program)
        except (layouts.TableError, ValueError, IndexError) as e:
            print(f"{TOOL}: warning: {match_path}: screens not counted ({e})", file=sys.stderr)
    if screened is not None:
        passed = 0
        for rec in screened:
            if rec["screen"]:
                c[rec["screen"]] += 1
            else:
                passed += 1
        c["no_result_line"] = max(0, passed - len(df))
    return [(name, c[name], MEANINGS[name]) for _, name, _ in STATUSES if c[name]], \
        screened is not None


def _fmt(v, digits=4):
    if v is None:
        return ""
    if isinstance(v, (bool, np.bool_)):
        return "true" if v else "false"
    try:
        f = float(v)
    except (TypeError, ValueError):
        return str(v)
    if not np.isfinite(f):
        return ""
    return f"{f:.{digits}g}"


def results_rows(ds):
    """One row per filled (time, wavelength) cell of the dataset."""
    names = [("time", None), ("wavelength", None), ("status", None), ("retrievable", None),
             ("k", 4), ("u_k_fit", 2), ("u_k", 2), ("ssa", 4), ("u_ssa_fit", 2), ("u_ssa", 2),
             ("aod", 4), ("aaod", 3), ("u_aaod", 2), ("aae_uv_440", 3), ("sza", 4),
             ("nit", None), ("inversion_quality_level", None)]
    names = [(n, d) for n, d in names if n in ds.variables or n in ds.coords]
    meanings = ds["status"].attrs["flag_meanings"].split()
    codes = list(ds["status"].attrs["flag_values"])
    status = ds["status"].values
    rows = []
    for i in range(ds.sizes["time"]):
        for j in range(ds.sizes["wavelength"]):
            if status[i, j] < 0:
                continue
            row = []
            for n, d in names:
                if n == "time":
                    row.append(str(ds["time"].values[i])[:19].replace("T", " "))
                elif n == "wavelength":
                    row.append(_fmt(ds["wavelength"].values[j]))
                elif n == "status":
                    row.append(meanings[codes.index(status[i, j])])
                elif n == "retrievable":
                    v = int(ds["retrievable"].values[i, j])
                    row.append("" if v < 0 else ("true" if v else "false"))
                elif n == "inversion_quality_level":
                    row.append(str(ds[n].values[i]))
                elif n == "nit":
                    v = int(ds["nit"].values[i, j])
                    row.append("" if v < -1000 else str(v))
                else:
                    row.append(_fmt(ds[n].values[i, j], d))
            rows.append(row)
    return [n for n, _ in names], rows


def budget_summary(budget):
    """[(wavelength, n, median u_ssa, median of every source)] and the sources."""
    sources = budget.attrs.get("sources", [])
    out = []
    for wl, g in budget.groupby("wavelength_nm"):
        row = [f"{wl:g}", str(len(g)), _fmt(np.nanmedian(g["u_ssa"]), 2)
               if g["u_ssa"].notna().any() else ""]
        for s in sources:
            col = g[f"u_ssa_{s}"]
            row.append(_fmt(np.nanmedian(col), 2) if col.notna().any() else "")
        out.append(row)
    return ["wavelength (nm)", "rows", "median u_ssa"] + [f"median u_ssa_{s}" for s in sources], \
        out


STYLE = """
body{font-family:sans-serif;margin:1.5em;color:#222;max-width:1400px}
h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em;border-bottom:1px solid #ccc}
table{border-collapse:collapse;font-size:.85em;margin:.5em 0}
th,td{border:1px solid #ccc;padding:.2em .5em;text-align:left}
th{background:#eef}table.sortable th{cursor:pointer}
th.asc::after{content:" \\25B2"}th.desc::after{content:" \\25BC"}
td.num{text-align:right;font-variant-numeric:tabular-nums}
code{font-size:.9em}img{max-width:100%;border:1px solid #ddd}
.muted{color:#666}
"""

SCRIPT = """
window.onerror=function(m){document.body.setAttribute('data-js-error',String(m));};
function sortTable(th){
  var table=th.closest('table'),body=table.tBodies[0],i=th.cellIndex;
  var asc=!th.classList.contains('asc');
  Array.prototype.forEach.call(table.tHead.rows[0].cells,function(c){c.classList.remove('asc','desc');});
  th.classList.add(asc?'asc':'desc');
  var rows=Array.prototype.slice.call(body.rows);
  rows.sort(function(a,b){
    var x=a.cells[i].textContent,y=b.cells[i].textContent,fx=parseFloat(x),fy=parseFloat(y);
    var r=(isNaN(fx)||isNaN(fy))?x.localeCompare(y):fx-fy;
    if(x===''&&y!=='')r=1;else if(y===''&&x!=='')r=-1;
    return asc?r:-r;});
  rows.forEach(function(r){body.appendChild(r);});
}
document.addEventListener('DOMContentLoaded',function(){
  document.querySelectorAll('table.sortable th').forEach(function(th){
    th.addEventListener('click',function(){sortTable(th);});});
  // report.html#sort=ssa (or #sort=-ssa, descending) opens the page sorted.
  var m=/^#sort=(-?)(.+)$/.exec(location.hash);
  if(m){document.querySelectorAll('#results th').forEach(function(th){
    if(th.textContent===decodeURIComponent(m[2])){sortTable(th);if(m[1])sortTable(th);}});}
  document.body.setAttribute('data-ready',
    String(document.querySelectorAll('table.sortable tbody tr').length));
});
"""


def _table(header, rows, sortable=False, table_id=None):
    e = html.escape
    out = [f"<table{' id=' + chr(34) + table_id + chr(34) if table_id else ''}"
           f"{' class=' + chr(34) + 'sortable' + chr(34) if sortable else ''}>"]
    out.append("<thead><tr>" + "".join(f"<th>{e(h)}</th>" for h in header) + "</tr></thead>")
    out.append("<tbody>")
    for r in rows:
        cells = []
        for v in r:
            num = v not in ("",) and _is_number(v)
            cells.append(f"<td{' class=' + chr(34) + 'num' + chr(34) if num else ''}>{e(v)}</td>")
        out.append("<tr>" + "".join(cells) + "</tr>")
    out.append("</tbody></table>")
    return "\n".join(out)


def _is_number(v):
    try:
        float(v)
        return True
    except ValueError:
        return False


BLOCK_COLUMNS = (("block", "block"), ("inversion_time", "inversion time"),
                 ("inversion_source", "inversion (file:line)"),
                 ("inversion_quality_level", "inversion quality level"),
                 ("aod440", "AOD(440)"), ("aod_quality_levels", "AOD records by level"),
                 ("measurements", "measurements"),
                 ("qc_indeterminate", "of them flagged Indeterminate"))


def page(run, ds, df, status_counts, screened, files, images, budget, site, blocks=None):
    e = html.escape
    program = df.attrs.get("program")
    times = ds["time"].values
    span = ""
    if len(times):
        a, b = str(times[0])[:10], str(times[-1])[:10]
        span = a if a == b else f"{a} to {b}"
    title = f"{site or 'unnamed station'}{', ' + span if span else ''}: {program} run"
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    parts = ["<!DOCTYPE html>", "<html lang=\"en\"><head><meta charset=\"utf-8\">",
             f"<title>{e(title)}</title>", f"<style>{STYLE}</style>",
             f"<script>{SCRIPT}</script>", "</head><body>"]
    parts.append(f"<h1>{e(title)}</h1>")
    lat, lon, alt = (float(ds[c]) for c in ("latitude", "longitude", "altitude"))
    pos = ", ".join(f"{n} {_fmt(v, 7)}" for n, v in (("latitude", lat), ("longitude", lon),
                                                      ("altitude (m)", alt)) if np.isfinite(v))
    parts.append(f"<p class=\"muted\">Run folder <code>{e(os.path.basename(os.path.abspath(run)))}"
                 f"</code>; station {e(site or 'unnamed')}{'; ' + e(pos) if pos else ''}; "
                 f"made {e(now)} by {TOOL} {e(__version__)}.</p>")
    parts.append("<h2>Inputs</h2>")
    parts.append(_table(["role", "file", "bytes", "SHA-256", "what it says"],
                        [[f.role, f.name, str(f.size), f.sha256, f.note] for f in files]))
    if blocks is not None:
        levels = {}
        for b in blocks:
            key = b.get("inversion_quality_level") or "not stated"
            levels[key] = levels.get(key, 0) + 1
        parts.append("<p>Inversion blocks of the match file by quality level: "
                     + e(", ".join(f"{k}: {n}" for k, n in sorted(levels.items())))
                     + ".</p>")
        parts.append(_table([h for _, h in BLOCK_COLUMNS],
                            [[b.get(c, "") for c, _ in BLOCK_COLUMNS] for b in blocks],
                            table_id="blocks"))
    ack = ds.attrs.get("acknowledgement", "")
    if ack:
        parts.append(f"<p>{e(ack)}</p>")
    parts.append("<h2>Measurements by status</h2>")
    total = sum(n for _, n, _ in status_counts)
    parts.append(_table(["status", "measurements", "meaning"],
                        [[s, str(n), m] for s, n, m in status_counts] +
                        [["all", str(total), "table lines" + (" and records the screens dropped"
                                                              if screened else "")]]))
    if not screened:
        parts.append("<p class=\"muted\">Without the match file the measurements the screens "
                     "dropped are not counted.</p>")
    parts.append("<h2>Plots</h2>")
    for name, uri in zip(("single-scattering albedo and k, per day", "spectrum per inversion"),
                         images):
        parts.append(f"<figure><img alt=\"{e(name)}\" src=\"{uri}\"><figcaption>{e(name)}"
                     "</figcaption></figure>")
    parts.append("<h2>Results</h2><p class=\"muted\">Click a column heading to sort. aaod = "
                 "(1 - ssa) &times; aod of converged retrievals; aae_uv_440: absorption "
                 "Angstrom exponent from the channel to the inversion's 440 nm.</p>")
    header, rows = results_rows(ds)
    parts.append(_table(header, rows, sortable=True, table_id="results"))
    parts.append("<h2>Uncertainty budget</h2>")
    if budget is not None:
        h, r = budget_summary(budget)
        parts.append(f"<p>From <code>{e(os.path.basename(budget.attrs['source']))}</code>: "
                     f"{len(budget)} rows, {int(budget['retrievable'].sum())} retrievable.</p>")
        parts.append(_table(h, r))
    else:
        parts.append("<p class=\"muted\">No uncertainty budget was given (budget.csv in the "
                     "run folder, or --budget); the uncertainties are the fit's own.</p>")
    parts.append("<h2>References</h2><p>" + e(ds.attrs.get("references", "")) + "</p>")
    parts.append("</body></html>")
    return "\n".join(parts) + "\n"


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=TOOL, description="One self-contained HTML page (OUT/report.html) for a run of "
        "uvssa or uvssa_var: its inputs with their SHA-256, the measurements by status and by "
        "the screen that dropped them, the plots, a sortable table of the results and the "
        "uncertainty budget when present. The page loads nothing from the network.",
        epilog="Exit status: 0 on success, 1 for an unreadable input or an unwritable output, "
               "2 for a usage error.")
    cli.add_version(p, TOOL)
    p.add_argument("run", metavar="RUN", help="working directory of the run (or uvssa-batch "
                                             "--out folder)")
    p.add_argument("out", metavar="OUT", help="folder for report.html (made when missing)")
    cli.add_input_options(
        p, match_help="match file of the run (default: the one in RUN; a uvssa-batch --out "
                      "folder holds none)",
        budget_help="uncertainty budget (default: RUN/budget.csv when present)")
    return p.parse_args(argv)


def main(argv=None):
    from . import budget as budget_mod, netcdf, plots, uncertainty
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if not os.path.isdir(args.run):
        raise UsageError(f"{args.run}: not a folder")
    program, table = find_table(args.run)
    os.makedirs(args.out, exist_ok=True)
    out = os.path.join(args.out, PAGE)
    cli.check_output(out)
    cli.check_inputs(args)
    inputs = cli.named_inputs(args)
    df = uncertainty.results(table)
    budget_path = args.budget or (os.path.join(args.run, "budget.csv")
                                  if os.path.isfile(os.path.join(args.run, "budget.csv")) else None)
    budget = budget_mod.read(budget_path) if budget_path else None
    match_path = args.match or provenance.find_match(table, program)
    inputs_path = args.match_inputs or provenance.find_inputs(match_path)
    blocks = None
    if inputs_path:
        try:
            blocks = provenance.read_inputs(inputs_path)
        except (OSError, ValueError, UnicodeDecodeError) as e:
            print(f"{TOOL}: warning: {e}", file=sys.stderr)
            inputs_path = None
    ds = netcdf.dataset(df, station_name=args.station_name, latitude=args.latitude,
                        longitude=args.longitude, altitude=args.altitude,
                        match=match_path, inputs=inputs, budget=budget,
                        match_inputs=inputs_path,
                        warn=lambda m: print(f"{TOOL}: warning: {m}", file=sys.stderr))
    site = str(ds["station_name"].values) or None
    files = [provenance.describe("output table", table)]
    if df.attrs.get("log"):
        files.append(provenance.describe("convergence log", df.attrs["log"]))
    if match_path:
        files.append(provenance.describe("match file", match_path))
    if inputs_path:
        files.append(provenance.describe("match inputs", inputs_path))
    for role, f in inputs:
        note = provenance.aeronet_header(f).product if role in ("inversion", "aod") else ""
        files.append(provenance.describe(role, f, note))
    if budget_path:
        files.append(provenance.describe("uncertainty budget", budget_path))
    status_counts, screened = counts(df, match_path, program)
    images = _figure_png(lambda p: plots.plot_results(df, p, budget=budget, site=site))
    text = page(args.run, ds, df, status_counts, screened, files, images, budget, site,
                blocks)
    with replacing(out, ".report-") as f:
        f.write(text)
    print(out)
    return 0


def run():
    """The entry point of the uvssa-report command."""
    cli.run(TOOL, main, usage_errors=(UsageError,))
