"""The layouts of the files that uvssa and uvssa_var write: the header names,
the fixed formats of the table line and of the convergence-log summary line,
the texts of the fit's trace records, the marker values and failure counts,
and what every column holds (unit, meaning). This is the one description of
them in the tools. The programs' file names, headers, formats, record
lengths, screens and channels come from the description that the build
writes from their definitions (description.py); a test checks the rest
against the programs' own literals.
"""

import re
from dataclasses import dataclass, field as dc_field

from . import description


class TableError(Exception):
    """An unreadable or unrecognised table or log: exit status 1 of the tools."""


# ---------------------------------------------------------------------------
# Fortran-style formats of I, F, E and X descriptors with repeat groups

@dataclass(frozen=True)
class Field:
    start: int      # first column, 0-based
    width: int
    kind: str       # "I", "F" or "E"
    decimals: int

    @property
    def edit(self):
        return f"{self.kind}{self.width}" + (f".{self.decimals}" if self.kind != "I" else "")


def parse_format(text):
    """The data fields of a format and the length of the record it writes."""
    s = re.sub(r"\s+", "", text).lower()
    if s.startswith("(") and s.endswith(")"):
        s = s[1:-1]
    pos = 0

    def number():
        nonlocal pos
        m = re.match(r"\d+", s[pos:])
        if not m:
            return None
        pos += m.end()
        return int(m.group())

    def items():
        nonlocal pos
        out = []
        while True:
            count = number()
            if pos < len(s) and s[pos] == "(":
                pos += 1
                inner = items()
                if pos >= len(s) or s[pos] != ")":
                    raise ValueError(f"unbalanced parentheses in {text!r}")
                pos += 1
                out += inner * (count or 1)
            elif pos < len(s) and s[pos] == "x":
                pos += 1
                out.append(("X", count or 1, 0))
            elif pos < len(s) and s[pos] in "ife":
                kind = s[pos].upper()
                pos += 1
                width = number()
                decimals = 0
                if kind != "I":
                    if pos >= len(s) or s[pos] != ".":
                        raise ValueError(f"{kind}{width} without decimals in {text!r}")
                    pos += 1
                    decimals = number()
                out += [(kind, width, decimals)] * (count or 1)
            else:
                raise ValueError(f"unexpected {s[pos:pos + 8]!r} in {text!r}")
            if pos < len(s) and s[pos] == ",":
                pos += 1
                continue
            return out

    descriptors = items()
    if pos != len(s):
        raise ValueError(f"unexpected {s[pos:]!r} in {text!r}")
    fields, column = [], 0
    for kind, width, decimals in descriptors:
        if kind != "X":
            fields.append(Field(column, width, kind, decimals))
        column += width
    return fields, column


# ---------------------------------------------------------------------------
# The programs' literals

_UVSSA = description.program("uvssa")
_VAR = description.program("uvssa_var")
UVSSA_HEADER = _UVSSA["table_header_names"]
VAR_HEADER = _VAR["table_header_names"]
UVSSA_TABLE_FORMAT = _UVSSA["table_line_format"]
UVSSA_LOG_FORMAT = _UVSSA["log_line_format"]
VAR_TABLE_FORMAT = _VAR["table_line_format"]
VAR_LOG_FORMAT = _VAR["log_line_format"]

# Texts of the fit's trace records in the convergence log (free-form records,
# so each line starts with a blank; the values follow the text).
LOG_FIT_MODE = "dd_fit,dt_fit,t_fit,d_fit:"   # starts the trace of the first calculation
LOG_SZA = "sza="
LOG_MISSING_RESULT = "can not open file: "
LOG_IMPOSSIBLE = "!! k fit is impossible !!"
LOG_TOO_LARGE = "!! k is too large  !!"
LOG_FAILED = "!!! k fit is impossible!!! "    # ends the trace of every failed fit
UVSSA_TRIAL_HEADER = "n_iter,     n,   k ,  calc_par,  meas_par,  SSA      ASYM"
UVSSA_TRIAL_FORMAT = "(i6,6(2x,f7.5))"
VAR_TRIAL_HEADER = "        n_iter,   n, \tk, calc_par, meas_par,  SSA"

# Marker values (by column; recognised at the precision of the field) and the
# failure counts of nit.
_MARKERS = description.data()["markers"]
NO_SSA = _MARKERS["no_ssa"]              # ssa_mfrsr, asym not available; jacobian_dd_ssa
K_NOT_FITTED = _MARKERS["k_not_fitted"]  # k_real before the first calculation
K_FAILED = _MARKERS["k_failed"]          # k_real of a failed fit
NO_REFERENCE = _MARKERS["no_reference"]  # aerosol-free irradiances and their ratios not computed
NO_EXT440 = _MARKERS["no_extinction"]   # no 440-nm extinction
NO_DIRECT = _MARKERS["no_direct"]        # measured ratios without a direct signal
MIN_DIRECT = description.data()["min_direct"]  # direct-normal transmittance taken as none
MAX_ITER = description.data()["max_iter"]
OUT_OF_TRIALS = MAX_ITER + 1
UVSSA_IMPOSSIBLE_K = _UVSSA["impossible_k"]
VAR_IMPOSSIBLE_K = _VAR["impossible_k"]

LARGE_MARKERS = (NO_REFERENCE, NO_EXT440, NO_DIRECT)
COLUMN_MARKERS = {"ssa_mfrsr": (NO_SSA,), "asym": (NO_SSA,), "jacobian_dd_ssa": (NO_SSA,),
                  "k_real": (K_NOT_FITTED, K_FAILED)}
# No column but the calendar ones can hold a value near -1000 legitimately.
NO_LARGE_MARKERS = frozenset({"invr_dayofyear", "no2_delta_time"})


def all_markers():
    """Every marker value of the table, ascending."""
    return sorted(set(LARGE_MARKERS).union(*COLUMN_MARKERS.values()))


def markers(name):
    """The marker values of a column."""
    out = COLUMN_MARKERS.get(name, ())
    if name not in NO_LARGE_MARKERS:
        out = out + LARGE_MARKERS
    return out


def names_of(header):
    return [n.strip() for n in header.split(",")]


@dataclass(frozen=True)
class Layout:
    program: str
    header: str                 # the names as the program writes them
    names: tuple                # one per table field (the unnamed one named)
    fields: tuple
    length: int                 # characters of a table line
    log_names: tuple
    log_fields: tuple
    log_length: int
    table_file: str             # as the program names them in its working directory
    log_file: str
    match_file: str
    fitted: str                 # the table column of the measured quantity of the fit
    tol: float                  # fit tolerance
    relative_tol: bool          # iteration test on the relative difference
    sza_limit: float            # degrees: measurements with a larger zenith angle are skipped
    skip_nan_sza: bool          # and so are those whose angle is not a number
    impossible_k: int           # nit of the impossible-k exit
    inversion_values: int       # values of an inversion record of the match file
    measurement_values: int     # values of a measurement record
    # The columns that the fit and the persistent radiances write (not copies
    # of match-file values): zero in every table line of a run before its
    # first fit, and carried over from one measurement to the next where a
    # fit leaves them unset.
    result_columns: tuple
    max_k_real: object = None   # k at which the secant search ends as failed; None: no bound
    out_of_trials: int = OUT_OF_TRIALS
    trial_header: str = ""
    extra: dict = dc_field(default_factory=dict)

    @property
    def columns(self):
        return tuple(zip(self.names, self.fields))

    def index(self, name):
        """The 0-based field of a column in a table line."""
        return self.names.index(name)

    @property
    def log_splice(self):
        """(head, blanks, rest): a log summary line is the first `head` characters
        of its table line, `blanks` blanks, and the table line from column `rest` on."""
        kept = _LOG_OMITS["after_field"]
        last, first = self.fields[self.index(self.log_names[kept - 1])], \
            self.fields[self.index(self.log_names[kept])]
        head = last.start + last.width
        gap = self.log_fields[kept].start - (self.log_fields[kept - 1].start
                                             + self.log_fields[kept - 1].width)
        return head, gap, first.start


# A log line is its table line without a run of fields (the inversion's optics).
_LOG_OMITS = description.data()["log_line_omits"]


def _layout(program, header, table_fmt, log_fmt, unnamed_at, unnamed_name, **kw):
    fields, length = parse_format(table_fmt)
    names = names_of(header)
    names.insert(unnamed_at, unnamed_name)
    if len(names) != len(fields):
        raise AssertionError(f"{program}: {len(names)} names for {len(fields)} fields")
    log_fields, log_length = parse_format(log_fmt)
    kept = _LOG_OMITS["after_field"]
    log_names = tuple(names[:kept] + names[kept + _LOG_OMITS["fields"]:])
    if len(log_names) != len(log_fields):
        raise AssertionError(f"{program}: {len(log_names)} log names, {len(log_fields)} fields")
    return Layout(program, header, tuple(names), tuple(fields), length, log_names,
                  tuple(log_fields), log_length, **kw)


# Values of an inversion and of a measurement record of the match file.
RECORD_VALUES = {name: (p["inversion_values"], p["measurement_values"])
                 for name, p in (("uvssa", _UVSSA), ("uvssa_var", _VAR))}

_RESULTS = ("n_real", "k_real", "aot_mfrsr", "ssa_mfrsr", "zenith_ray", "zenith_ratio",
            "e_dir_ray", "e_dir_ratio", "e_dif_ray", "e_dif_ratio", "calc_par", "meas_par",
            "nit")

UVSSA = _layout(
    "uvssa", UVSSA_HEADER, UVSSA_TABLE_FORMAT, UVSSA_LOG_FORMAT, _UVSSA["unnamed_table_field"],
    "asym",
    table_file=_UVSSA["table_file"], log_file=_UVSSA["log_file"],
    match_file=_UVSSA["match_file"], fitted="trans_dif", tol=_UVSSA["fit_tolerance"],
    relative_tol=True, sza_limit=float(_UVSSA["sza_limit_deg"]),
    skip_nan_sza=_UVSSA["skip_nan_sza"], impossible_k=UVSSA_IMPOSSIBLE_K,
    inversion_values=RECORD_VALUES["uvssa"][0], measurement_values=RECORD_VALUES["uvssa"][1],
    result_columns=_RESULTS + ("asym", "jacobian_dd_k"), trial_header=UVSSA_TRIAL_HEADER,
    max_k_real=_UVSSA["max_k_real"])
VAR = _layout(
    "uvssa_var", VAR_HEADER, VAR_TABLE_FORMAT, VAR_LOG_FORMAT, _VAR["unnamed_table_field"],
    "no2",
    table_file=_VAR["table_file"], log_file=_VAR["log_file"],
    match_file=_VAR["match_file"], fitted="trans_tot", tol=_VAR["fit_tolerance"],
    relative_tol=False, sza_limit=float(_VAR["sza_limit_deg"]),
    skip_nan_sza=_VAR["skip_nan_sza"], impossible_k=VAR_IMPOSSIBLE_K,
    inversion_values=RECORD_VALUES["uvssa_var"][0],
    measurement_values=RECORD_VALUES["uvssa_var"][1], result_columns=_RESULTS,
    trial_header=VAR_TRIAL_HEADER, max_k_real=_VAR["max_k_real"])
LAYOUTS = (UVSSA, VAR)


def layout_of(program):
    for layout in LAYOUTS:
        if layout.program == program:
            return layout
    raise KeyError(program)


def detect(header_line):
    """The layout whose header is this line."""
    names = names_of(header_line.strip())
    for layout in LAYOUTS:
        if names == names_of(layout.header):
            return layout
    raise TableError("the header line is neither that of uvssa nor that of uvssa_var")


# ---------------------------------------------------------------------------
# What the columns hold: (udunits unit or None, long name, CF standard name)

def descriptions(program):
    fit = "total" if program == "uvssa_var" else "diffuse"
    d = {"invr_dd": ("1", "day of month of the sun-photometer inversion", None),
         "invr_month": ("1", "month of the inversion", None),
         "invr_yyyy": ("1", "year of the inversion", None),
         "invr_hh": ("h", "hour of the inversion (UTC)", None),
         "invr_mm": ("min", "minute of the inversion", None),
         "invr_ss": ("s", "second of the inversion", None),
         "invr_dayofyear": ("day", "day of year of the inversion, with its fraction", None)}
    aod = "atmosphere_optical_thickness_due_to_ambient_aerosol_particles"
    for nm in ("1020", "870", "670", "500", "440", "380", "340"):
        d[f"aot{nm}m"] = ("1", f"aerosol optical thickness at {nm} nm measured by the "
                               "sun photometer", aod)
    for nm in ("440", "670", "870", "1020"):
        d[f"invr_aot{nm}"] = ("1", f"aerosol optical thickness of the inversion at {nm} nm",
                              aod)
        d[f"invr_w{nm}"] = ("1", f"single-scattering albedo of the inversion at {nm} nm",
                            "single_scattering_albedo_in_air_due_to_ambient_aerosol_particles")
        d[f"rr{nm}"] = ("1", f"real part of the refractive index of the inversion at {nm} nm",
                        None)
        d[f"ri{nm}"] = ("1", f"imaginary part of the refractive index of the inversion at "
                             f"{nm} nm", None)
    for mode, name in (("f", "fine"), ("c", "coarse")):
        d[f"v{mode}"] = ("um3 um-2", f"volume concentration of the {name} mode (column "
                                     "volume per unit area)", None)
        d[f"rv{mode}"] = ("um", f"volume median radius of the {name} mode", None)
        d[f"lns{mode}"] = ("1", f"width of the {name} mode: standard deviation of the natural "
                                "logarithm of the radius", None)
    d.update({
        "hh": ("h", "hour of the measurement (UTC)", None),
        "mm": ("min", "minute of the measurement", None),
        "sec": ("s", "second of the measurement (truncated)", None),
        "sza": ("degree", "solar zenith angle of the measurement", "solar_zenith_angle"),
        "ozone": ("DU", "total ozone column", "atmosphere_mole_content_of_ozone"),
        "no2": ("DU", "NO2 column" + (
            " (negative values replaced by 0)" if program == "uvssa_var" else
            " (the alternative column when the first is negative)"), None),
        "surfpr": ("hPa", "surface pressure used by the retrieval (fixed 1013.25 hPa)"
                   if program == "uvssa_var" else
                   "surface pressure of the measurement record (only copied: the retrieval "
                   "uses a fixed 1013.25 hPa)", None),
        "lam": ("nm", "wavelength of the fit", "radiation_wavelength"),
        "n_real": ("1", "real part of the aerosol refractive index at the fit wavelength", None),
        "k_real": ("1", "retrieved imaginary part k of the aerosol refractive index "
                        "(k > 0 absorbs)", None),
        "aot_mfrsr": ("1", "aerosol optical thickness at the channel used by the fit"
                      + (" (corrected for NO2)" if program == "uvssa_var" else ""), aod),
        "ssa_mfrsr": ("1", "retrieved single-scattering albedo at the fit wavelength",
                      "single_scattering_albedo_in_air_due_to_ambient_aerosol_particles"),
        "aot_aer": ("1", "aerosol optical thickness carried over from the measurement record",
                    aod),
        "tau_ray": ("1", "Rayleigh optical thickness at the channel", None),
        "tau_ozn": ("1", "ozone optical thickness at the channel", None),
        "lam_dir": ("nm", "wavelength of the channel in the measurement record", None),
        "trans_tot": ("1", "measured total transmittance (total-horizontal signal over the "
                           "calibration signal)", None),
        "trans_dif": ("1", "measured diffuse transmittance (diffuse-horizontal signal over the "
                           "calibration signal)", None),
        "trans_dirn": ("1", "measured direct-normal transmittance (direct-normal signal over "
                            "the calibration signal)", None),
        "v0_raw": (None, "calibration signal of the radiometer channel, in the raw units of "
                         "its signals", None),
        "zenith_ray": ("sr-1", "aerosol-free sky radiance at the zenith per unit "
                               "top-of-atmosphere flux", None),
        "zenith_ratio": ("1", "ratio of the sky radiance with aerosol to the aerosol-free one "
                              "at the zenith", None),
        "e_dir_ray": ("1", "aerosol-free direct irradiance on a horizontal surface per unit "
                           "top-of-atmosphere flux", None),
        "e_dir_ratio": ("1", "direct irradiance with aerosol over the aerosol-free one", None),
        "e_dif_ray": ("1", "aerosol-free diffuse downward irradiance at the surface per unit "
                           "top-of-atmosphere flux", None),
        "e_dif_ratio": ("1", "diffuse irradiance with aerosol over the aerosol-free one", None),
        "calc_par": ("1", f"calculated {fit} transmittance at the final k", None),
        "meas_par": ("1", f"measured {fit} transmittance that the fit matches", None),
        "nit": ("1", "iteration runs of the fit; "
                + str(VAR_IMPOSSIBLE_K if program == "uvssa_var" else UVSSA_IMPOSSIBLE_K)
                + f": k cannot reach the measurement, {OUT_OF_TRIALS}: the fit ran out of trials "
                  "(see status)", None),
        "errno2DU": ("DU", "uncertainty of the NO2 column"
                     + ("" if program == "uvssa_var" else
                        " (uvssa's table holds it in atm-cm, 0.001 times this value)"), None),
        "no2_delta_time": (None, "time offset of the NO2 value, in the units of the match "
                                 "file", None),
        "asym": ("1", "asymmetry parameter of the aerosol at the fit wavelength", None),
        "jacobian_dd_k": ("1", "relative sensitivity of the diffuse transmittance to k, "
                               "(dq/q)/(dk/k), from the secant step of the fit", None),
        "jacobian_dd_ssa": ("1", "derivative of the diffuse transmittance with respect to the "
                                 "single-scattering albedo: not computed, always missing", None),
    })
    return d


# The radiometer channels: truncated wavelength range (nm) and the NO2
# absorption coefficient per atm-cm (the variant's NO2 correction of the
# optical thickness uses it).
CHANNELS = tuple((c["first_nm"], c["last_nm"], c["no2_coef"]) for c in description.channels())

# Positions (1-based) of the measurement record that the screens read.
_M = description.measurement_positions()
MEAS_HH, MEAS_MM, MEAS_SEC = _M["hour"], _M["minute"], _M["second"]
MEAS_SZA, MEAS_OZONE, MEAS_AOT, MEAS_LAM, MEAS_NO2, MEAS_NO2_ALT = (
    _M["sza"], _M["ozone"], _M["aot"], _M["wavelength"], _M["no2"], _M["no2_alternative"])
ATM_CM_PER_DU = description.atm_cm_per_du()
