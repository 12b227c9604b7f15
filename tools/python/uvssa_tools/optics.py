"""Optical depths of the clear atmosphere at a UV-MFRSR channel, air masses,
and the aerosol optical depth from the direct-normal transmittance.

The channel table is the retrieval programs' own, read from the description
that the build writes from them: a measured wavelength, truncated toward
zero to whole nanometres, selects one of eight channels, each with its NO2
and ozone absorption per atm-cm and the depolarisation ratio of air.
"""

import math
from dataclasses import dataclass

import numpy as np

from . import description

STANDARD_PRESSURE_HPA = 1013.25
# Effective temperature of the ozone layer [deg C] at which the ozone
# absorption per atm-cm, c0 + c1 t + c2 t^2, is evaluated for the ozone
# optical depth of a measurement (the stratospheric ozone maximum lies near
# 220-230 K).
OZONE_EFFECTIVE_T_C = -45.0


@dataclass(frozen=True)
class Channel:
    first_nm: int     # range of the truncated wavelength [nm]
    last_nm: int
    no2_coef: float   # NO2 absorption per atm-cm
    o3_c0: float      # ozone absorption per atm-cm: c0 + c1 t + c2 t^2, t [deg C]
    o3_c1: float
    o3_c2: float
    depol: float      # depolarisation ratio of air


CHANNELS = tuple(Channel(**c) for c in description.channels())


def channel_of(wavelength_nm):
    """The channel of a measured wavelength [nm], as the programs choose it
    (the single-precision wavelength truncated toward zero), or None."""
    w = float(np.float32(wavelength_nm))
    if not math.isfinite(w):
        return None
    nm = int(w)
    for c in CHANNELS:
        if c.first_nm <= nm <= c.last_nm:
            return c
    return None


def ozone_coefficient(channel, t_c=OZONE_EFFECTIVE_T_C):
    """Ozone absorption per atm-cm at the channel and temperature t_c [deg C]."""
    return channel.o3_c0 + channel.o3_c1 * t_c + channel.o3_c2 * t_c * t_c


def rayleigh_od(wavelength_nm, pressure_hpa):
    """Rayleigh optical depth of the atmosphere above a surface at
    pressure_hpa: Bodhaine et al. (1999, J. Atmos. Oceanic Technol. 16,
    1854-1861), eq. 30 (1013.25 hPa, 45 deg latitude, 360 ppm CO2), scaled by
    the pressure."""
    l2 = (wavelength_nm / 1000.0) ** 2
    tau0 = 0.0021520 * (1.0455996 - 341.29061 / l2 - 0.90230850 * l2) / \
        (1.0 + 0.0027059889 / l2 - 85.968563 * l2)
    return tau0 * pressure_hpa / STANDARD_PRESSURE_HPA


def ozone_od(ozone_du, channel, t_c=OZONE_EFFECTIVE_T_C):
    """Ozone optical depth: column [DU] x 0.001 [atm-cm/DU] x absorption per atm-cm."""
    return description.atm_cm_per_du() * ozone_du * ozone_coefficient(channel, t_c)


def no2_od(no2_du, channel):
    """NO2 optical depth: column [DU] x 0.001 x the channel's NO2 coefficient."""
    return description.atm_cm_per_du() * no2_du * channel.no2_coef


def standard_pressure(altitude_m):
    """Surface pressure [hPa] of the ICAO standard atmosphere at altitude_m
    (troposphere: p0 (1 - 2.25577e-5 h)^5.25588)."""
    return STANDARD_PRESSURE_HPA * (1.0 - 2.25577e-5 * altitude_m) ** 5.25588


def airmass_plane(sza_deg):
    """Air mass of a plane-parallel atmosphere, 1 / cos(sza)."""
    return 1.0 / math.cos(math.radians(sza_deg))


def airmass_kasten_young(sza_deg):
    """Relative optical air mass of Kasten and Young (1989, Appl. Opt. 28,
    4735-4738), sza the true solar zenith angle [deg]."""
    return 1.0 / (math.cos(math.radians(sza_deg)) + 0.50572 * (96.07995 - sza_deg) ** -1.6364)


AIRMASS = {"kasten-young": airmass_kasten_young, "plane": airmass_plane}

EARTH_RADIUS_KM = 6371.229
# Height of the ozone layer [km] above the site for its air mass: the
# altitude of the ozone maximum that the Dobson network's air-mass formula
# assumes, and the one AERONET's ozone optical depths follow (see
# docs/derived-values.md).
OZONE_LAYER_KM = 22.0


def airmass_layer(sza_deg, layer_km):
    """Air mass of a thin absorbing layer layer_km above the site in a
    spherical atmosphere without refraction: 1 / sqrt(1 - (R / (R + h))^2
    sin^2 sza), R the Earth's mean radius."""
    s = EARTH_RADIUS_KM / (EARTH_RADIUS_KM + layer_km) * math.sin(math.radians(sza_deg))
    return 1.0 / math.sqrt(1.0 - s * s)


def ozone_airmass(sza_deg, formula="kasten-young", layer_km=OZONE_LAYER_KM):
    """The ozone layer's own air mass; for plane-parallel data (formula
    "plane") the same 1 / cos sza as every constituent."""
    if formula == "plane":
        return airmass_plane(sza_deg)
    return airmass_layer(sza_deg, layer_km)


def aerosol_od(direct, v0_at_distance, airmass, tau_ray, tau_o3, tau_no2, ozone_airmass=None):
    """Aerosol optical depth from the direct-normal signal by Beer-Lambert,
    each constituent along its own path: ln(V0 / V) = m tau_a + m tau_R +
    m_O3 tau_O3 + m tau_NO2, with V0 the calibration signal at the day's
    Earth-Sun distance, m the air mass of the aerosol (and of the Rayleigh
    and NO2 layers, which lie in the same lower atmosphere) and m_O3 that of
    the ozone layer (m when not given)."""
    m_o3 = airmass if ozone_airmass is None else ozone_airmass
    return (math.log(v0_at_distance / direct) - m_o3 * tau_o3) / airmass - tau_ray - tau_no2


def interpolated_coefficients(wavelength_nm):
    """Ozone (at the effective temperature) and NO2 absorption per atm-cm
    between the two table channels that bracket wavelength_nm: log-linear in
    wavelength for ozone (its Huggins-band absorption falls off about
    exponentially), linear for NO2. Only for comparing with optical depths at
    wavelengths the programs have no channel for (the 340 and 380 nm
    sun-photometer rows); the match file always uses the channel's own row."""
    centre = [0.5 * (c.first_nm + c.last_nm) for c in CHANNELS]
    for i in range(len(CHANNELS) - 1):
        if centre[i] <= wavelength_nm <= centre[i + 1]:
            a, b = CHANNELS[i], CHANNELS[i + 1]
            x = (wavelength_nm - centre[i]) / (centre[i + 1] - centre[i])
            oa, ob = ozone_coefficient(a), ozone_coefficient(b)
            o3 = math.exp((1 - x) * math.log(oa) + x * math.log(ob))
            return o3, (1 - x) * a.no2_coef + x * b.no2_coef
    raise ValueError(f"{wavelength_nm} nm lies outside the channel table")
