"""The physical ranges of every quantity uvssa-match reads, derives or writes,
each with the reason for its bounds (docs/input-ranges.md lists them).

A value outside its range is impossible, or so far beyond what a sun
photometer, a shadowband radiometer or the atmosphere gives that it can only
be a fault of the file (a wrong column, a unit mix-up, a broken
calibration); the retrieval would turn it into a number that looks valid.
The readers call `check` where they parse a value, the option parser calls
it for the command line, and the match-file writer calls `check_record` on
every record as the last line of defence, so that no non-finite or
out-of-range number reaches a match file.
"""

import math
from dataclasses import dataclass

# One error class for every malformed or impossible input: the message is
# `file:line: reason`. The readers raise it (aeronet.InputError is this class).


class InputError(Exception):
    """Malformed or impossible input: the message is `file:line: reason`."""


@dataclass(frozen=True)
class Range:
    lo: float
    hi: float
    unit: str
    reason: str
    lo_open: bool = False     # lo itself excluded
    hi_open: bool = False     # hi itself excluded

    def holds(self, v):
        if not math.isfinite(v):
            return False
        if v < self.lo or v > self.hi:
            return False
        if (self.lo_open and v == self.lo) or (self.hi_open and v == self.hi):
            return False
        return True

    def text(self):
        left = "(" if self.lo_open else "["
        right = ")" if self.hi_open else "]"
        unit = f" {self.unit}" if self.unit else ""
        return f"{left}{self.lo:g}, {self.hi:g}{right}{unit}"


RANGES = {
    # Inversion (sun photometer)
    "refractive_real": Range(
        1.3, 2.0, "",
        "from water (1.33) to black carbon (about 1.95), the span of atmospheric "
        "aerosol materials; the almucantar inversion itself searches 1.33 to 1.6"),
    "refractive_imag": Range(
        0.0, 1.0, "",
        "a negative imaginary part would be a medium that amplifies light; black "
        "carbon, the most absorbing aerosol, has about 0.8"),
    "mode_radius": Range(
        0.05, 15.0, "um",
        "the radius grid of the almucantar inversion (0.05 to 15 um): a mode centred "
        "outside it was not retrieved"),
    "mode_width": Range(
        0.05, 1.5, "",
        "the standard deviation of ln r: a width of 0 is a single radius, for which "
        "the lognormal is not defined; below 0.05 no size integral resolves it; "
        "above 1.5 the mode spreads over the whole radius grid"),
    "mode_volume": Range(
        0.0, 10.0, "um3/um2",
        "a volume is not negative; 10 um3/um2 is about twice the coarse-mode volume "
        "of the heaviest dust outbreaks measured"),
    "aod_photometer": Range(
        -0.1, 10.0, "",
        "the sun photometer's optical depths: calibration noise gives a few "
        "hundredths below 0; above 10 no direct beam is left to measure"),
    "aod440_used": Range(
        0.0, 10.0, "",
        "the 440 nm optical depth scales the size modes: at 0 there is no aerosol to "
        "retrieve; above 10 no direct beam is left to measure", lo_open=True),
    "ssa": Range(0.0, 1.0, "", "an albedo of single scattering is a fraction of the "
                 "extinction"),
    "surface_albedo": Range(0.0, 1.0, "", "a surface reflects a fraction of the light "
                            "that reaches it"),
    "effective_radius": Range(
        0.05, 15.0, "um", "the radius grid of the almucantar inversion, as the mode radii"),
    "day_of_year": Range(1.0, 367.0, "day", "1 January 00:00 is 1.0; a leap year ends "
                         "before 367.0", hi_open=True),
    # Site
    "latitude": Range(-90.0, 90.0, "degrees north", "the poles"),
    "longitude": Range(-180.0, 360.0, "degrees east",
                       "-180 to 180, or 0 to 360 as some files count it"),
    "altitude": Range(
        -500.0, 9000.0, "m",
        "from the Dead Sea shore (-430 m) to above the highest summit; the standard "
        "atmosphere that gives the pressure holds in the troposphere only"),
    "pressure": Range(
        300.0, 1100.0, "hPa",
        "the surface pressure of inhabited ground: about 330 hPa on the highest "
        "summit, 1084 hPa the highest sea-level pressure recorded"),
    # Radiometer measurement
    "signal": Range(
        0.0, 1e12, "signal unit",
        "a radiometer signal is not negative; the bound keeps it a finite single-"
        "precision number in any unit (W m-2 nm-1, mV, counts)"),
    "v0": Range(
        1e-6, 1e12, "signal unit",
        "the direct-beam signal outside the atmosphere is positive; below 1e-6 or "
        "above 1e12 it is in no unit a radiometer reports (W m-2 nm-1, mV, counts)"),
    "total_over_v0": Range(
        0.0, 2.0, "",
        "the total-horizontal irradiance over the extraterrestrial direct one: clear "
        "skies give less than 1, broken clouds enhance it to about 1.5 at most"),
    "diffuse_over_v0": Range(
        0.0, 2.0, "", "the diffuse part of the total: at most the same bound"),
    "direct_signal": Range(
        -1e12, 1e12, "signal unit",
        "at or below 0 the beam was blocked (a dark-offset reading): such a "
        "measurement is dropped as having no direct beam"),
    "sza": Range(0.0, 180.0, "degrees", "the angle from the zenith"),
    "ozone": Range(
        50.0, 800.0, "DU",
        "the lowest column measured in the Antarctic ozone hole is near 90 DU and the "
        "highest in the Arctic spring near 650 DU"),
    "no2": Range(
        -1.0, 10.0, "DU",
        "polluted cities reach about 4 DU; the programs take a column slightly below "
        "0 (retrieval noise) and clamp or replace it"),
    "no2_uncertainty": Range(0.0, 10.0, "DU", "an uncertainty is not negative, and not "
                             "larger than the largest column"),
    "no2_time_offset": Range(-168.0, 168.0, "h", "a column measured more than a week away "
                             "does not describe the measurement"),
    "wavelength": Range(250.0, 2000.0, "nm", "the spectral range of the MFRSR family (a "
                        "1625 nm channel included) and of a sun photometer (1640 nm)"),
    "time_year": Range(1970, 2100, "", "UV shadowband radiometers and sun-photometer "
                       "networks measured from the 1990s; the almanac formulas hold here"),
    # Derived
    "aod_derived": Range(
        -1.0, 15.0, "",
        "a negative optical depth of a few tenths comes from calibration error and "
        "the programs skip it themselves; below -1 (a direct beam e times its value "
        "outside the atmosphere at air mass 1) the calibration or the signals are "
        "wrong; above 15 the direct beam is below any radiometer's range"),
    "airmass": Range(
        0.999, 1e12, "",
        "1 at the zenith (0.9997 in the fit of Kasten and Young); about 38 at the horizon in a curved atmosphere, 1 / cos of "
        "the zenith angle in the plane-parallel one (--airmass plane), which grows "
        "without bound towards 90 degrees: only finiteness bounds it (a record "
        "beyond the programs' zenith-angle limit is written, and they skip it)"),
    "earth_sun": Range(0.98, 1.02, "AU", "the Earth's orbit: 0.983 to 1.017 AU"),
    "tau_rayleigh": Range(0.0, 5.0, "", "the Rayleigh optical depth of the whole "
                          "atmosphere is 1.2 at 298 nm"),
    "tau_gas": Range(-0.1, 50.0, "", "ozone and NO2 optical depths of the ranges above"),
    # Options
    "window": Range(0.0, 1440.0, "minutes", "an inversion describes the aerosol of its "
                    "own day"),
    "ozone_height": Range(0.0, 60.0, "km", "the ozone layer lies above the site and below "
                          "the stratopause (its maximum at 15 to 35 km)"),
    "min_aod440": Range(0.0, 10.0, "", "an optical depth, as aod_photometer"),
    "site_distance": Range(0.0, 20040.0, "km", "half the Earth's circumference"),
}


def check(name, value, where, label=None):
    """value if it lies in the range `name`, else InputError `where: label value:
    reason`."""
    r = RANGES[name]
    try:
        ok = r.holds(value)
    except TypeError:
        ok = False
    if not ok:
        raise InputError(f"{where}: {label or name} {value!r} outside {r.text()}: {r.reason}")
    return value


def short(text, n=40):
    """text cut to n characters, for a message that quotes a field."""
    return text if len(text) <= n else text[:n] + "..."


def number(text, where, column, shorten=True):
    """The finite number in a field of the column named column; InputError
    `where: column 'name': ...` if the field holds none (quoted cut short
    unless shorten is False)."""
    try:
        v = float(text)
    except ValueError:
        shown = short(text) if shorten else text
        raise InputError(f"{where}: column {column!r}: not a number: {shown!r}") from None
    if not math.isfinite(v):
        raise InputError(f"{where}: column {column!r}: not a finite number: {text!r}")
    return v


def finite(value, where, label):
    if not math.isfinite(value):
        raise InputError(f"{where}: {label}: not a finite number: {value!r}")
    return value


# Positions of the match file's records, by name: the range each value must lie
# in, and the markers it may hold instead (docs/match-file.md).
_MARK = (-999.0,)
_NA = (-9.99,)
INVERSION_RANGES = {
    "invr_dd": (Range(1, 31, "", "day of month"), ()),
    "invr_month": (Range(1, 12, "", "month"), ()),
    "invr_yyyy": (RANGES["time_year"], ()),
    "invr_hh": (Range(0, 23, "", "hour"), ()),
    "invr_mm": (Range(0, 59, "", "minute"), ()),
    "invr_ss": (Range(0, 59, "", "second"), ()),
    "invr_dayofyear": (RANGES["day_of_year"], ()),
    "aot440m": (RANGES["aod440_used"], ()),
    "rr440": (RANGES["refractive_real"], ()), "rr670": (RANGES["refractive_real"], ()),
    "ri440": (RANGES["refractive_imag"], ()), "ri670": (RANGES["refractive_imag"], ()),
    "rr870": (RANGES["refractive_real"], _MARK), "rr1020": (RANGES["refractive_real"], _MARK),
    "ri870": (RANGES["refractive_imag"], _MARK), "ri1020": (RANGES["refractive_imag"], _MARK),
    "vf": (RANGES["mode_volume"], ()), "vc": (RANGES["mode_volume"], ()),
    "rvf": (RANGES["mode_radius"], ()), "rvc": (RANGES["mode_radius"], ()),
    "lnsf": (RANGES["mode_width"], ()), "lnsc": (RANGES["mode_width"], ()),
    "reff_f": (RANGES["effective_radius"], _MARK), "reff_c": (RANGES["effective_radius"], _MARK),
    "alb_value": (RANGES["surface_albedo"], ()),
    "site_lat": (RANGES["latitude"], _MARK), "site_lon": (RANGES["longitude"], _MARK),
    "site_alt_m": (RANGES["altitude"], _MARK),
}
for _n in ("aot1020m", "aot870m", "aot670m", "aot500m", "aot380m", "aot340m",
           "invr_aot440", "invr_aot670", "invr_aot870", "invr_aot1020"):
    INVERSION_RANGES[_n] = (RANGES["aod_photometer"], _MARK)
for _n in ("invr_w440", "invr_w670", "invr_w870", "invr_w1020"):
    INVERSION_RANGES[_n] = (RANGES["ssa"], _MARK)

MEASUREMENT_RANGES = {
    "dd": (Range(1, 31, "", "day of month"), ()),
    "month": (Range(1, 12, "", "month"), ()),
    "yyyy": (RANGES["time_year"], ()),
    "dayofyear": (RANGES["day_of_year"], ()),
    "hh": (Range(0, 23, "", "hour"), ()),
    "mm": (Range(0, 59, "", "minute"), ()),
    "sec": (Range(0, 60, "", "second", hi_open=True), ()),
    "total": (RANGES["signal"], ()), "diffuse": (RANGES["signal"], ()),
    "direct_normal": (Range(0.0, 1e12, "signal unit", "a direct beam was measured",
                            lo_open=True), ()),
    "mfrsr_v0raw": (RANGES["v0"], ()),
    "airmass": (RANGES["airmass"], ()),
    "mfrsr_sza": (Range(0.0, 90.0, "degrees", "the sun above the horizon", hi_open=True), ()),
    "earth_sun_au": (RANGES["earth_sun"], ()),
    "surfpr": (RANGES["pressure"], ()),
    "ozone": (RANGES["ozone"], ()),
    "tau_no2": (RANGES["tau_gas"], ()),
    "aot_aer": (RANGES["aod_derived"], ()), "mfrsr_aot": (RANGES["aod_derived"], ()),
    "tau_ray": (RANGES["tau_rayleigh"], ()), "tau_ozn": (RANGES["tau_gas"], ()),
    "mfrsr_ldir": (RANGES["wavelength"], ()),
    "no2": (RANGES["no2"], ()), "no2_alt": (RANGES["no2"], ()),
    "no2_uncertainty": (RANGES["no2_uncertainty"], _NA),
    "no2_delta_time": (RANGES["no2_time_offset"], _NA),
}


def check_record(values, table, what):
    """InputError unless every named value of a match-file record is a finite
    number in its range (or one of its markers), as a single-precision number
    would carry it."""
    import numpy as np
    for name, v in values.items():
        try:
            x = float(v)
            with np.errstate(over="ignore", invalid="ignore"):
                x32 = float(np.float32(x))
        except (TypeError, ValueError, OverflowError):
            raise InputError(f"{what}: {name} is not a number: {v!r}") from None
        if not math.isfinite(x32):
            raise InputError(f"{what}: {name} {x!r} is not a finite single-precision number")
        rng, markers = table.get(name, (None, ()))
        if any(abs(x - m) < 1e-6 for m in markers):
            continue
        if rng is not None and not rng.holds(x):
            raise InputError(f"{what}: {name} {x!r} outside {rng.text()}: {rng.reason}")


# The values of the AERONET readers (keys of aeronet.INVERSION_COLUMNS,
# SITE_COLUMNS and AOD_COLUMNS) -> their range; AERONET's -999 (missing) is
# not checked here.
AERONET_RANGES = {
    "n_440": "refractive_real", "n_675": "refractive_real", "n_870": "refractive_real",
    "n_1020": "refractive_real",
    "k_440": "refractive_imag", "k_675": "refractive_imag", "k_870": "refractive_imag",
    "k_1020": "refractive_imag",
    "volc_f": "mode_volume", "volc_c": "mode_volume",
    "vmr_f": "mode_radius", "vmr_c": "mode_radius",
    "std_f": "mode_width", "std_c": "mode_width",
    "reff_f": "effective_radius", "reff_c": "effective_radius",
    "albedo_440": "surface_albedo", "doy_fraction": "day_of_year",
    "ssa_440": "ssa", "ssa_675": "ssa", "ssa_870": "ssa", "ssa_1020": "ssa",
    "lat": "latitude", "lon": "longitude", "elevation_m": "altitude",
    "ozone_du": "ozone", "no2_du": "no2",
}
# The coincident 440 nm optical depth of an inversion scales its size modes: an
# inversion is made only of a positive one.
AERONET_RANGES["aod_input_440"] = "aod440_used"
for _k in ("aod_input_675", "aod_input_870", "aod_input_1020",
           "aod_ext_440", "aod_ext_675", "aod_ext_870", "aod_ext_1020",
           "aod_340", "aod_380", "aod_440", "aod_500"):
    AERONET_RANGES[_k] = "aod_photometer"

# The columns of the UV-MFRSR table -> their range.
MFRSR_RANGES = {
    "wavelength_nm": "wavelength", "total": "signal", "diffuse": "signal",
    "direct_normal": "direct_signal", "v0": "v0", "sza_deg": "sza",
    "pressure_hpa": "pressure", "ozone_du": "ozone", "no2_du": "no2",
    "no2_uncertainty_du": "no2_uncertainty", "no2_time_offset_h": "no2_time_offset",
}


def check_year(t, where):
    """t (a datetime) if its year lies in the range of measurement times."""
    r = RANGES["time_year"]
    if not r.holds(t.year):
        raise InputError(f"{where}: time {t.isoformat()} outside the years "
                         f"{r.lo:g} to {r.hi:g}: {r.reason}")
    return t
