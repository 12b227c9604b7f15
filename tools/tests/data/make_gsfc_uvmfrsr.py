#!/usr/bin/python3
"""Writes gsfc_uvmfrsr_constructed.csv: a CONSTRUCTED (not measured)
UV-MFRSR table at GSFC for times near real inversions of the GSFC excerpt.

No public UV-MFRSR data file exists; this table stands in for one so that
the real inversions can be run through uvssa-match and both programs. The
signals follow a simple model: an aerosol optical depth extrapolated from
the inversion's AOD at 440 nm with an Angstrom exponent of 1.6, Rayleigh
(Bodhaine et al. 1999) at the standard-atmosphere pressure of the site, the
channel's ozone (along the ozone layer's own air mass) and NO2 absorption;
direct = V0/R^2 exp(-S), S the slant optical depth, diffuse = 0.40 mu0 V0/R^2
(1 - exp(-S)), total = diffuse + mu0 direct. Run from
this folder: ./make_gsfc_uvmfrsr.py
"""
import datetime, math, os, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from uvssa_tools import optics, solar  # noqa: E402

LAT, LON, ALT = 38.9925, -76.839833, 87.0
V0 = 1.2
OZONE, NO2 = 320.0, 0.45
CASES = [  # time, AOD 440 of the nearest inversion
    ("2021-07-06T13:10:00Z", 0.7445), ("2021-07-06T13:25:00Z", 0.7445),
    ("2023-06-06T12:35:00Z", 2.8142), ("2023-06-29T12:50:00Z", 1.5626),
    ("2023-06-29T17:00:00Z", 1.5),  # far from every inversion
]
rows = ["time,wavelength_nm,total,diffuse,direct_normal,v0,ozone_du,no2_du"]
for when, aod440 in CASES:
    t = datetime.datetime.fromisoformat(when.replace("Z", "+00:00"))
    sza = solar.solar_zenith(t, LAT, LON, ALT)
    mu0, m = math.cos(math.radians(sza)), optics.airmass_kasten_young(sza)
    v0d = V0 / solar.earth_sun_distance(t) ** 2
    for wl in (332.0, 368.0):
        ch = optics.channel_of(wl)
        slant = m * (aod440 * (wl / 440.0) ** -1.6 + optics.rayleigh_od(
            wl, optics.standard_pressure(ALT)) + optics.no2_od(NO2, ch)) + \
            optics.ozone_airmass(sza) * optics.ozone_od(OZONE, ch)
        direct = v0d * math.exp(-slant)
        diffuse = 0.40 * mu0 * v0d * (1 - math.exp(-slant))
        rows.append(f"{when},{wl:.1f},{diffuse + mu0 * direct:.6g},{diffuse:.6g},{direct:.6g},"
                    f"{V0},{OZONE},{NO2}")
with open("gsfc_uvmfrsr_constructed.csv", "w") as f:
    f.write("\n".join(rows) + "\n")
