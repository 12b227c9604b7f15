"""Where a run's results come from: the files read (with their SHA-256), the
station in the match file, and what an AERONET file's header says about its
site (name, product, principal investigators), which the AERONET data policy
asks users of the data to acknowledge.
"""

import os
import re
from dataclasses import dataclass, field

from . import matchfile
from .files import sha256

AERONET_POLICY = "https://aeronet.gsfc.nasa.gov/new_web/data_usage.html"
_PI = re.compile(r"PI=([^;]*);\s*PI Email=([^\s,;]*)")
_TAG = re.compile(r"</?(?:html|head|body|div|br|p|pre)\b[^>]*>", re.IGNORECASE)


@dataclass
class Input:
    role: str           # table, log, match file, inversion, aod, radiometer, budget
    path: str
    sha256: str = ""
    size: int = 0
    note: str = ""      # what the file says about itself (an AERONET product line)

    @property
    def name(self):
        return os.path.basename(self.path)


def describe(role, path, note=""):
    return Input(role, path, sha256(path), os.path.getsize(path), note)


@dataclass
class AeronetHeader:
    site: str = ""
    product: str = ""
    pis: list = field(default_factory=list)       # (name, email)


def aeronet_header(path):
    """The site, the product line and the principal investigators of an
    AERONET Version 3 file, from the lines before its column names."""
    out = AeronetHeader()
    with open(path, encoding="utf-8", errors="replace") as f:
        head = []
        for line in f:
            line = _TAG.sub("", line).strip()
            if line.startswith(("Date(dd:mm:yyyy)", "Site,", "AERONET_Site,")) \
                    or "Date(dd:mm:yyyy)" in line.split(",")[:3]:
                break
            head.append(line)
            if len(head) > 12:
                break
    lines = [x for x in head if x]
    if len(lines) > 1:
        out.site = lines[1].split(",")[0].strip()
    for line in lines:
        if line.startswith("Version 3:") and not out.product:
            out.product = line
        m = _PI.search(line)
        if m:
            names = [n.replace("_", " ").strip() for n in m.group(1).split("_and_")]
            emails = [e for e in m.group(2).split("_and_")]
            for i, name in enumerate(names):
                if name:
                    out.pis.append((name, emails[i] if i < len(emails) else ""))
    return out


def acknowledgement(headers):
    """The ACDD acknowledgement: the site PIs named in the AERONET headers and
    the data policy."""
    pis, sites = [], []
    for h in headers:
        if h.site and h.site not in sites:
            sites.append(h.site)
        for name, email in h.pis:
            entry = f"{name} ({email})" if email else name
            if entry not in pis:
                pis.append(entry)
    text = ("Sun-photometer data and inversions from AERONET (NASA Aerosol Robotic "
            "Network)")
    if sites:
        text += " site " + ", ".join(sites)
    if pis:
        text += "; site principal investigator(s): " + "; ".join(pis)
    text += (". We thank the PI(s) and their staff for establishing and maintaining the "
             f"site; the AERONET data policy ({AERONET_POLICY}) asks users to consult them "
             "and to acknowledge them and AERONET in publications.")
    return text


def station_of_match(path, program):
    """(latitude, longitude, altitude) of the first inversion record of a match
    file that holds them, and whether the records disagree; None for a value
    no record holds."""
    blocks = matchfile.read(path, program)
    at = [matchfile.INVERSION_POS[name] - 1 for name in ("site_lat", "site_lon", "site_alt_m")]
    seen = set()
    first = [None, None, None]
    for inv, _ in blocks:
        if len(inv) <= max(at):
            continue
        vals = [inv[i] for i in at]
        key = tuple(None if abs(v - matchfile.MARKER) < 1e-3 else round(v, 4) for v in vals)
        if all(v is None for v in key):
            continue
        seen.add(key)
        for i, v in enumerate(key):
            if first[i] is None and v is not None:
                first[i] = v
    return tuple(first), len(seen) > 1


# The unperturbed match file in the --out folder of uvssa-budget.
BUDGET_MATCH = "match-unperturbed.txt"


def find_match(table_path, program):
    """The match file in the run folder of a table at DIR/DATA/output.*, if
    any: the program's match file, else the one uvssa-budget keeps there."""
    from .layouts import layout_of
    folder = os.path.dirname(os.path.dirname(os.path.abspath(table_path)))
    for name in (layout_of(program).match_file, BUDGET_MATCH):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return path
    return None


INPUTS_SUFFIX = ".inputs.csv"
INPUTS_COLUMNS = ("block", "inversion_time", "inversion_source", "inversion_quality_level",
                  "aod440", "aod_quality_levels", "measurements", "qc_indeterminate")


def find_inputs(match_path):
    """The inputs file uvssa-match wrote beside a match file (MATCH.inputs.csv),
    if it is there."""
    if not match_path:
        return None
    path = match_path + INPUTS_SUFFIX
    return path if os.path.isfile(path) else None


def read_inputs(path):
    """The rows of a match file's inputs file, as dicts of text by column:
    one per inversion block, in the order of the match file. ValueError for a
    file that lacks the columns."""
    import csv
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.DictReader(f)
        missing = [c for c in ("inversion_time", "inversion_quality_level")
                   if c not in (reader.fieldnames or [])]
        if missing:
            raise ValueError(f"{path}: no column {', '.join(missing)} (not an inputs file of "
                             "uvssa-match)")
        return [{k: (v or "").strip() for k, v in row.items() if k is not None}
                for row in reader]


def levels_by_inversion_time(rows):
    """{inversion time 'YYYY-MM-DDThh:mm:ss': (inversion level, AOD levels)};
    the first block of a time wins."""
    out = {}
    for row in rows:
        key = row.get("inversion_time", "").rstrip("Z")[:19]
        if key:
            out.setdefault(key, (row.get("inversion_quality_level", ""),
                                 row.get("aod_quality_levels", "")))
    return out
