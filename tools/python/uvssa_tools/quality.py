"""Quality and provenance of the sun-photometer inputs: the quality level an
AERONET file states for its rows, the site every input names, and the check
that all inputs describe one site.

AERONET writes the level of each row (`Inversion_Data_Quality_Level` in the
inversions, `Data_Quality_Level` in the direct-sun files: lev10, lev15,
lev20), the site name (`Site`, `AERONET_Site`, `AERONET_Site_Name`) and
position. Level 2.0 reports absorption only
for AOD(440) >= 0.4 (Dubovik et al. 2000; Holben et al. 2006): below it the
almucantar radiances hold too little absorption signal, and the retrieval
in the UV cannot resolve k either, so the inversions are held to the same
threshold (`--min-aod440`) whatever their level.
"""

import collections
import math

from . import aeronet
from .aeronet import InputError
from .reading import Site

LEVEL_COLUMNS = ("Inversion_Data_Quality_Level", "Data_Quality_Level")
NAME_COLUMNS = ("Site", "AERONET_Site", "AERONET_Site_Name")
LAT = ("Latitude(Degrees)", "Site_Latitude(Degrees)")
LON = ("Longitude(Degrees)", "Site_Longitude(Degrees)")
ALT = ("Elevation(m)", "Site_Elevation(m)")


class FileQuality:
    """Per-row levels ('file:line' -> level) and the sites of one AERONET file."""

    def __init__(self, path):
        t = aeronet.read_table(path)
        self.path = path
        lvl = t.column(*LEVEL_COLUMNS, required=False)
        name = t.column(*NAME_COLUMNS, required=False)
        cols = [t.column(*c, required=False) for c in (LAT, LON, ALT)]
        self.level = {}
        sites = collections.OrderedDict()
        for line, fields in t.rows:
            src = f"{path}:{line}"
            if lvl is not None and lvl < len(fields) and fields[lvl]:
                self.level[src] = fields[lvl]
            n = fields[name] if name is not None and name < len(fields) and fields[name] \
                else None
            pos = tuple(None if aeronet.is_missing(v) else v
                        for v in (aeronet.number(t, line, fields, c) for c in cols))
            if n is None and pos[0] is None:
                continue
            sites.setdefault((n, pos[0], pos[1]), Site(n or "", pos[0], pos[1], pos[2], path))
        self.sites = list(sites.values())

    def levels(self):
        return collections.Counter(self.level.values())


def distance_km(a, b):
    """Great-circle distance of two positions [degrees] on a sphere of the
    Earth's mean radius."""
    p1, p2 = math.radians(a.lat), math.radians(b.lat)
    dl = math.radians(b.lon - a.lon)
    h = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * 6371.0 * math.asin(min(1.0, math.sqrt(h)))


def describe(s):
    pos = "" if s.lat is None else f" at {s.lat:.4f}, {s.lon:.4f}"
    return f"{s.name or '(unnamed)'}{pos} ({s.source})"


def site_conflicts(aeronet_sites, other_sites, max_km):
    """Reasons why the inputs do not describe one site: two AERONET site
    names that differ (the names of other networks cannot be compared with
    them), or two positions more than max_km apart."""
    out = []
    named = [s for s in aeronet_sites if s.name]
    for s in named[1:]:
        if s.name.lower() != named[0].name.lower():
            out.append(f"different AERONET sites: {describe(named[0])} and {describe(s)}")
            break
    placed = [s for s in aeronet_sites + other_sites if s.lat is not None and s.lon is not None]
    for s in placed[1:]:
        d = distance_km(placed[0], s)
        if d > max_km:
            out.append(f"{describe(placed[0])} and {describe(s)} are {d:.1f} km apart, more "
                       f"than --max-site-distance {max_km:g} km")
            break
    return out


def check_sites(aeronet_sites, other_sites, max_km, allow, say):
    """Stops (InputError) on a conflict unless allow; then only warns."""
    problems = site_conflicts(aeronet_sites, other_sites, max_km)
    for p in problems:
        if not allow:
            raise InputError(f"{p}; give --allow-other-site to use them together")
        say(f"warning: {p} (--allow-other-site)")
    return problems
