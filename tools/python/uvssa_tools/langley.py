"""Calibration of the direct-beam signal by Langley regression on the data's
own clear half-days.

For each channel and each morning or afternoon, ln V of the direct-normal
signal is fitted as a straight line in the air mass m, ln V = ln V0(R) -
tau m, over air masses 2 to 6, where the optical depth changes least. The
screening is objective, after Harrison and Michalsky (1994, Appl. Opt. 33,
5126-5132): points more than two standard deviations off the line are
rejected and the line refitted until none is, and a half-day is accepted
only when at least a third of its points (and no fewer than MIN_POINTS)
remain over an air-mass span of at least MIN_SPAN with a residual standard
deviation of at most MAX_SD. The intercept is the calibration at that day's
Earth-Sun distance R; times R^2 it is V0 at 1 AU. A channel's V0 is the
mean over its accepted half-days.
"""

import datetime
import math
from dataclasses import dataclass

import numpy as np

from . import solar

AIRMASS_RANGE = (2.0, 6.0)
REJECT_SIGMAS = 2.0
MIN_POINTS = 10
MIN_FRACTION = 1.0 / 3.0
MIN_SPAN = 2.0
MAX_SD = 0.01


@dataclass
class HalfDay:
    date: datetime.date        # local solar date
    half: str                  # "am" or "pm"
    wavelength_nm: float
    points: int                # within the air-mass range
    kept: int
    ln_v0: float               # intercept, at the day's distance
    v0_1au: float
    tau: float                 # slope: total optical depth
    sd: float                  # residual standard deviation of ln V
    accepted: bool
    reason: str

    def describe(self):
        fit = (f"ln V0 {self.ln_v0:.5f}, V0(1 AU) {self.v0_1au:.6g}, tau {self.tau:.4f}, "
               f"sd {self.sd:.4f}" if self.kept >= 2 else "no fit")
        verdict = "accepted" if self.accepted else f"rejected ({self.reason})"
        return (f"Langley {self.date} {self.half} {self.wavelength_nm:g} nm: {self.points} points "
                f"in air mass {AIRMASS_RANGE[0]:g}-{AIRMASS_RANGE[1]:g}, {self.kept} kept, "
                f"{fit}: {verdict}")


def fit_half_day(airmass, ln_v):
    """(kept mask, intercept, slope, sd) of the screened regression."""
    m, y = np.asarray(airmass, float), np.asarray(ln_v, float)
    keep = np.ones(len(m), bool)
    a = b = sd = float("nan")
    for _ in range(50):
        if keep.sum() < 3:
            break
        b, a = np.polyfit(m[keep], y[keep], 1)
        res = y - (a + b * m)
        sd = float(np.std(res[keep], ddof=2)) if keep.sum() > 2 else 0.0
        bad = keep & (np.abs(res) > REJECT_SIGMAS * sd)
        if not bad.any() or sd == 0.0:
            break
        keep &= ~bad
    return keep, float(a), float(b), float(sd)


def calibrate(measurements, lon_deg, airmass_of):
    """Langley regressions of the measurements (objects with time,
    wavelength_nm, direct_normal and a zenith angle sza_deg), grouped by
    channel and half-day. Returns (per-channel V0 at 1 AU, [HalfDay...])."""
    groups = {}
    for m in measurements:
        if m.direct_normal <= 0 or m.sza_deg is None or m.sza_deg >= 89.0:
            continue
        am = airmass_of(m.sza_deg)
        if not (AIRMASS_RANGE[0] <= am <= AIRMASS_RANGE[1]):
            continue
        local = m.time + datetime.timedelta(hours=lon_deg / 15.0)
        key = (round(m.wavelength_nm, 1), local.date(), "am" if local.hour < 12 else "pm")
        groups.setdefault(key, []).append((am, math.log(m.direct_normal), m.time))
    days = []
    for (wl, date, half), pts in sorted(groups.items()):
        am = [p[0] for p in pts]
        keep, a, b, sd = fit_half_day(am, [p[1] for p in pts])
        kept = int(keep.sum())
        span = (max(np.asarray(am)[keep]) - min(np.asarray(am)[keep])) if kept else 0.0
        reason = ""
        if len(pts) < MIN_POINTS:
            reason = (f"too few points: {len(pts)} in air mass {AIRMASS_RANGE[0]:g}-"
                      f"{AIRMASS_RANGE[1]:g}, at least {MIN_POINTS} needed")
        elif kept < max(MIN_POINTS, MIN_FRACTION * len(pts)):
            reason = (f"fit: {kept} of {len(pts)} points left after the screening, at least "
                      f"{max(MIN_POINTS, math.ceil(MIN_FRACTION * len(pts)))} needed")
        elif span < MIN_SPAN:
            reason = f"air-mass range: the points kept span {span:.2f}, at least {MIN_SPAN:g} needed"
        elif sd > MAX_SD:
            reason = f"fit: residual sd {sd:.4f} above {MAX_SD:g}"
        elif b >= 0:
            reason = "fit: optical depth not positive"
        r = solar.earth_sun_distance(pts[len(pts) // 2][2])
        # An intercept beyond the range of exp (points that span almost no air mass)
        # is capped, so that the half-day is reported rather than ending the run; the
        # span screen rejects it, and every V0 used is checked against its range.
        v0 = math.exp(min(a, 709.0)) * r * r if kept >= 2 and math.isfinite(a) else float("nan")
        days.append(HalfDay(date, half, wl, len(pts), kept, a, v0, -b, sd, not reason, reason))
    v0 = {}
    for d in days:
        if d.accepted:
            v0.setdefault(d.wavelength_nm, []).append(d.v0_1au)
    return {wl: float(np.mean(v)) for wl, v in v0.items()}, days
