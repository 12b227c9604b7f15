"""Aerosol absorption from the retrieved single-scattering albedo: the
absorption optical thickness, the absorption Angstrom exponent, and the
spectrum of the UV retrievals joined to the sun-photometer inversion's own
values at 440-1020 nm.

    aaod(l)       = (1 - ssa(l)) * aod(l)
    u(aaod)       = sqrt((aod * u(ssa))**2 + ((1 - ssa) * u(aod))**2)
    AAE(l1, l2)   = -ln(aaod1 / aaod2) / ln(l1 / l2)
    u(AAE)        = sqrt((u1 / aaod1)**2 + (u2 / aaod2)**2) / |ln(l1 / l2)|

With more than two channels the exponent is the least-squares slope of
-ln aaod against ln l, and its uncertainty the first-order propagation of the
channels' (independent) relative uncertainties through that slope; for two
channels both are the two-point formulas above. An exponent is only formed
where every absorption optical thickness is positive.
"""

import numpy as np


def absorption_aod(ssa, aod, u_ssa=None, u_aod=None):
    """(aaod, u(aaod)) elementwise; u(aaod) is NaN where u(ssa) is."""
    ssa = np.asarray(ssa, dtype=float)
    aod = np.asarray(aod, dtype=float)
    aaod = (1.0 - ssa) * aod
    us = np.full_like(aaod, np.nan) if u_ssa is None else np.asarray(u_ssa, dtype=float)
    ua = np.zeros_like(aaod) if u_aod is None else np.broadcast_to(
        np.asarray(u_aod, dtype=float), aaod.shape)
    u = np.sqrt((aod * us) ** 2 + ((1.0 - ssa) * ua) ** 2)
    return aaod, u


def angstrom(wavelengths, aaod, u_aaod=None):
    """(exponent, uncertainty) of one spectrum: the least-squares slope of
    -ln aaod against ln wavelength over the finite, positive values; NaN with
    fewer than two of them."""
    lam = np.asarray(wavelengths, dtype=float)
    a = np.asarray(aaod, dtype=float)
    u = np.full_like(a, np.nan) if u_aaod is None else np.asarray(u_aaod, dtype=float)
    ok = np.isfinite(a) & (a > 0) & np.isfinite(lam) & (lam > 0)
    if ok.sum() < 2:
        return np.nan, np.nan
    x = np.log(lam[ok])
    y = -np.log(a[ok])
    dx = x - x.mean()
    sxx = float((dx ** 2).sum())
    if sxx == 0:
        return np.nan, np.nan
    c = dx / sxx
    slope = float((c * y).sum())
    rel = u[ok] / a[ok]
    unc = float(np.sqrt(((c * rel) ** 2).sum())) if np.all(np.isfinite(rel)) else np.nan
    return slope, unc
