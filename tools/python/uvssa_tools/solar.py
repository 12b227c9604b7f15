"""Solar position and Earth-Sun distance for a site and a UTC time.

The zenith angle comes from PyEphem (Debian's python3-ephem, the
astronomical library of the XEphem program), topocentric and without
refraction: the geometry of the plane-parallel radiative transfer the
programs run. The Earth-Sun distance uses the low-precision formula of the
Astronomical Almanac (section C, "Sun"), which the synthetic-data generator
evaluates the same way in C++; it stays within 1e-4 AU of PyEphem's
distance (checked by the tests).
"""

import datetime
import math

import ephem

UNIX_EPOCH_JD = 2440587.5
J2000_JD = 2451545.0


def utc(t):
    """A timezone-aware UTC datetime from an aware or naive (taken as UTC) one."""
    if t.tzinfo is None:
        return t.replace(tzinfo=datetime.timezone.utc)
    return t.astimezone(datetime.timezone.utc)


def julian_day(t):
    return utc(t).timestamp() / 86400.0 + UNIX_EPOCH_JD


def earth_sun_distance(t):
    """Earth-Sun distance [AU] at time t: R = 1.00014 - 0.01671 cos g -
    0.00014 cos 2g, with the Sun's mean anomaly g = 357.528 + 0.9856003 n
    degrees, n days from J2000.0."""
    n = julian_day(t) - J2000_JD
    g = math.radians((357.528 + 0.9856003 * n) % 360.0)
    return 1.00014 - 0.01671 * math.cos(g) - 0.00014 * math.cos(2.0 * g)


def solar_zenith(t, lat_deg, lon_deg, alt_m=0.0, refraction=False):
    """Solar zenith angle [deg] at a site (latitude north, longitude east,
    altitude above sea level) and UTC time: the true topocentric angle, or
    the apparent one (standard atmosphere refraction) when refraction."""
    obs = ephem.Observer()
    obs.lat = math.radians(lat_deg)
    obs.lon = math.radians(lon_deg)
    obs.elevation = alt_m
    obs.date = ephem.Date(utc(t).replace(tzinfo=None))
    obs.pressure = 1013.25 if refraction else 0.0
    obs.temp = 15.0
    sun = ephem.Sun(obs)
    return 90.0 - math.degrees(float(sun.alt))


def ephem_distance(t):
    """PyEphem's Earth-Sun distance [AU] (to check the almanac formula)."""
    sun = ephem.Sun(ephem.Date(utc(t).replace(tzinfo=None)))
    return float(sun.earth_distance)


def day_of_year_fraction(t):
    """Day of year with fraction, 1 January 00:00 UTC = 1.0 (AERONET's convention)."""
    t = utc(t)
    start = datetime.datetime(t.year, 1, 1, tzinfo=datetime.timezone.utc)
    return 1.0 + (t - start).total_seconds() / 86400.0
