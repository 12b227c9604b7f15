"""The output table as a CF-1.8 / ACDD-1.3 NetCDF dataset of one station.

Dimensions: `time` (the measurement times, the table's clock fields folded
in) and `wavelength` (the radiometer channels of the run). The retrieved and
measured quantities of a channel are (time, wavelength); the inversion's are
per time, its spectra along dimensions of their own (`inversion_wavelength`
440, 675, 870, 1020 nm; `photometer_wavelength` for the sun photometer's
optical thickness), so that no quantity is tied to a wavelength it was not
made at. A cell of the grid that no table line fills is missing.

Derived: the absorption optical thickness per channel, the absorption
Angstrom exponent among the UV channels and from each UV channel to the
inversion's 440 nm, and the spectrum of the single-scattering albedo (and of
the absorption optical thickness) with the UV retrievals and the inversion's
440-1020 nm values side by side, each with its uncertainty (from the
uncertainty budget when one is given, else from the fit alone).

Provenance: the station's position from the match file (positions 152-154 of
its inversion records) unless given, its name from the AERONET file's header,
the PIs of the site in `acknowledgement`, every input with its SHA-256 in
`source_files`.
"""

import datetime
import os
import sys

import numpy as np
import pandas as pd

from . import __version__, absorption, layouts, provenance
from .status import STATUSES

CONVENTIONS = "CF-1.8, ACDD-1.3"
STANDARD_NAME_VOCABULARY = "CF Standard Name Table v80"
TIME_UNITS = "seconds since 1970-01-01 00:00:00"
UV_LIMIT_NM = 400.0
# The sun photometer's optical thickness (columns aotNNNm) and the inversion's
# spectra (column prefixes; the table's "670" is AERONET's 675-nm channel).
PHOTOMETER = ((340, "aot340m"), (380, "aot380m"), (440, "aot440m"), (500, "aot500m"),
              (675, "aot670m"), (870, "aot870m"), (1020, "aot1020m"))
INVERSION_NM = (440, 675, 870, 1020)
_INVERSION_SUFFIX = ("440", "670", "870", "1020")
INVERSION_SPECTRA = (
    ("aod_inversion", "invr_aot", "aerosol optical thickness of the inversion",
     "atmosphere_optical_thickness_due_to_ambient_aerosol_particles"),
    ("ssa_inversion", "invr_w", "single-scattering albedo of the inversion",
     "single_scattering_albedo_in_air_due_to_ambient_aerosol_particles"),
    ("n_inversion", "rr", "real part of the refractive index of the inversion", None),
    ("k_inversion", "ri", "imaginary part of the refractive index of the inversion", None),
)
SIZE_MODES = ("vf", "vc", "rvf", "rvc", "lnsf", "lnsc")
INVERSION_CLOCK = ("invr_dd", "invr_month", "invr_yyyy", "invr_hh", "invr_mm", "invr_ss",
                   "invr_dayofyear")
MEASUREMENT_CLOCK = ("hh", "mm", "sec")
# Retrieved quantities under the names a user looks for; the rest keep the
# table's names.
RENAME = {"k_real": "k", "ssa_mfrsr": "ssa", "aot_mfrsr": "aod"}
# Standard names beyond the column descriptions, and units the table leaves open.
EXTRA_STANDARD_NAMES = {"asym": "asymmetry_factor_of_ambient_aerosol_particles",
                        "no2": "atmosphere_mole_content_of_nitrogen_dioxide",
                        "surfpr": "surface_air_pressure"}
AAOD_NAME = "atmosphere_absorption_optical_thickness_due_to_ambient_aerosol_particles"
SSA_NAME = "single_scattering_albedo_in_air_due_to_ambient_aerosol_particles"
# uvssa writes the NO2 uncertainty in atm-cm, uvssa_var in DU; the file holds DU.
_TO_COMMON_UNIT = {("uvssa", "errno2DU"): 1.0 / layouts.ATM_CM_PER_DU}
REFERENCES = (
    "Holben et al. (1998), AERONET, doi:10.1016/S0034-4257(98)00031-5; "
    "Dubovik and King (2000), the sun-photometer inversion, doi:10.1029/2000JD900282; "
    "Giles et al. (2019), AERONET Version 3 optical thickness, doi:10.5194/amt-12-169-2019; "
    "Sinyuk et al. (2020), AERONET Version 3 inversion, doi:10.5194/amt-13-3375-2020; "
    "Harrison, Michalsky and Berndt (1994), the shadowband radiometer, "
    "doi:10.1364/AO.33.005118; "
    "Krotkov et al. (2005), Aerosol ultraviolet absorption experiment (2002 to 2004), "
    "part 1: ultraviolet multifilter rotating shadowband radiometer calibration and "
    "intercomparison with CIMEL sunphotometers, Optical Engineering 44(4), 041004; "
    "Krotkov et al. (2005), Aerosol ultraviolet absorption experiment (2002 to 2004), "
    "part 2: absorption optical thickness, refractive index, and single scattering "
    "albedo, Optical Engineering 44(4), 041005")


def _warn(message):
    print(f"warning: {message}", file=sys.stderr)


def _iso(t):
    return pd.Timestamp(t).strftime("%Y-%m-%dT%H:%M:%SZ")


def _duration(seconds):
    seconds = int(round(seconds))
    days, rest = divmod(seconds, 86400)
    h, rest = divmod(rest, 3600)
    m, s = divmod(rest, 60)
    out = "P" + (f"{days}D" if days else "")
    tail = (f"{h}H" if h else "") + (f"{m}M" if m else "") + (f"{s}S" if s else "")
    return out + ("T" + tail if tail else ("" if days else "T0S"))


class Grid:
    """The (time, wavelength) cells of the table lines kept."""

    def __init__(self, df, warn):
        times = pd.DatetimeIndex(df["time"]).tz_convert("UTC").tz_localize(None)
        lam = np.round(df["lam"].to_numpy(dtype=float), 1)
        keep = ~(times.isna() | np.isnan(lam))
        if (~keep).any():
            warn(f"{int((~keep).sum())} table line(s) without a time or wavelength left out")
        key = pd.DataFrame({"t": times, "l": lam})
        dup = key.duplicated() & keep
        if dup.any():
            warn(f"{int(dup.sum())} table line(s) repeat the time and wavelength of an earlier "
                 "line: the first is kept")
        self.rows = np.flatnonzero(keep & ~dup)
        t = times.values[self.rows].astype("datetime64[ns]")
        lam_kept = lam[self.rows]
        self.times = np.unique(t)
        self.wavelengths = np.unique(lam_kept)
        self.it = np.searchsorted(self.times, t)
        self.iw = np.searchsorted(self.wavelengths, lam_kept)
        # The first kept line of each time carries the inversion's values.
        _, self.first = np.unique(self.it, return_index=True)
        self.shape = (len(self.times), len(self.wavelengths))

    def cells(self, values, fill=np.nan, dtype=float):
        out = np.full(self.shape, fill, dtype=dtype)
        out[self.it, self.iw] = np.asarray(values)[self.rows]
        return out

    def per_time(self, values):
        v = np.asarray(values, dtype=float)[self.rows]
        return v[self.first]


def _var(dims, data, long_name, units=None, standard_name=None, fill=np.nan, **attrs):
    import xarray as xr
    a = {"long_name": long_name}
    if units is not None:
        a["units"] = units
    if standard_name:
        a["standard_name"] = standard_name
    a.update({k: v for k, v in attrs.items() if v is not None and not (isinstance(v, str) and not v)})
    v = xr.Variable(dims, data, a)
    v.encoding["_FillValue"] = fill
    return v


def _station(df, station_name, latitude, longitude, altitude, match_file, headers, warn):
    """(name, lat, lon, alt, where each came from)."""
    program = df.attrs.get("program")
    found, where = (None, None, None), {}
    if match_file:
        try:
            found, differ = provenance.station_of_match(match_file, program)
            if differ:
                warn(f"{match_file}: the inversion records name more than one station "
                     "position: the first is used")
        except (OSError, ValueError, IndexError) as e:
            warn(f"{match_file}: station position not read ({e})")
            found = (None, None, None)
    values = []
    for name, given, fromfile in (("latitude", latitude, found[0]),
                                  ("longitude", longitude, found[1]),
                                  ("altitude", altitude, found[2])):
        if given is not None:
            values.append(float(given))
            where[name] = f"given (uvssa-table --{name})"
        elif fromfile is not None:
            values.append(float(fromfile))
            where[name] = f"from the match file {os.path.basename(match_file)}"
        else:
            values.append(np.nan)
            where[name] = f"unknown: neither in the match file nor given (--{name})"
    name = station_name
    if name:
        where["station_name"] = "given (uvssa-table --station-name)"
    else:
        sites = [h.site for h in headers if h.site]
        name = sites[0] if sites else ""
        where["station_name"] = ("from the AERONET file's header" if name else
                                 "unknown: give --station-name or the AERONET inversion file "
                                 "(--inversion)")
    return name, values[0], values[1], values[2], where


def dataset(df, station_name=None, latitude=None, longitude=None, altitude=None,
            history=None, title=None, match=None, inversion=(), aod=(), radiometer=(),
            budget=None, signal_units="count", attrs=None, warn=_warn, match_file=None,
            inputs=(), match_inputs="auto"):
    """An xarray Dataset of an assessed table (uncertainty.results). The
    keywords are named as the options of uvssa-table:

    match: the run's match file (station position; "auto" looks beside the
    table; match_file is the same); inversion, aod, radiometer: the AERONET
    inversion and optical-thickness files and the radiometer files the match
    file was built from, for provenance (the AERONET headers name the site
    and its PIs); match_inputs: the inputs file uvssa-match wrote beside the
    match file (MATCH.inputs.csv: the quality levels of every inversion block;
    "auto" takes it when it is there, None reads none); inputs: further
    (role, path) pairs; budget: a budget.read()
    DataFrame or the path of a budget.csv; attrs: further global attributes
    (ACDD: creator_name, institution, license, ...), which override the ones
    made here."""
    import xarray as xr
    from . import budget as budget_mod

    match_file = match if match is not None else match_file
    inputs = ([("inversion", f) for f in inversion] + [("aod", f) for f in aod]
              + [("radiometer", f) for f in radiometer] + list(inputs))
    if isinstance(budget, str):
        budget = budget_mod.read(budget)

    if "status" not in df.columns:
        # A table as read: judge every fit first, so that first guesses and
        # carried-over values are not taken for retrievals.
        from .status import assess
        df = assess(df)
    program = df.attrs.get("program")
    desc = layouts.descriptions(program)
    layout = layouts.layout_of(program)
    table_path = df.attrs.get("table_path")
    if match_file == "auto":
        match_file = provenance.find_match(table_path, program) if table_path else None
    files = []
    if table_path and os.path.isfile(table_path):
        files.append(provenance.describe("output table", table_path))
    if df.attrs.get("log") and os.path.isfile(df.attrs["log"]):
        files.append(provenance.describe("convergence log", df.attrs["log"]))
    if match_file:
        files.append(provenance.describe("match file", match_file))
    if match_inputs == "auto":
        match_inputs = provenance.find_inputs(match_file)
    levels = None
    if match_inputs:
        try:
            levels = provenance.levels_by_inversion_time(provenance.read_inputs(match_inputs))
            files.append(provenance.describe("match inputs", match_inputs))
        except (OSError, ValueError, UnicodeDecodeError) as e:
            warn(f"{match_inputs}: quality levels not read ({e})")
    headers = []
    for role, path in inputs:
        note = ""
        if role in ("inversion", "aod"):
            h = provenance.aeronet_header(path)
            headers.append(h)
            note = h.product
        files.append(provenance.describe(role, path, note))
    if budget is not None and budget.attrs.get("source"):
        files.append(provenance.describe("uncertainty budget", budget.attrs["source"]))

    grid = Grid(df, warn)
    nt, nw = grid.shape
    ds = xr.Dataset()
    ds.coords["time"] = ("time", grid.times, {
        "standard_name": "time", "axis": "T",
        "long_name": "time of the measurement (UTC): the inversion's date with the "
                     "measurement's clock time (the table's hh, mm, sec), a day earlier or "
                     "later for a match across midnight"})
    ds["time"].encoding.update(units=TIME_UNITS, calendar="standard", dtype="float64")
    ds.coords["wavelength"] = ("wavelength", grid.wavelengths, {
        "standard_name": "radiation_wavelength", "units": "nm",
        "long_name": "nominal wavelength of the radiometer channel (the table's lam)"})
    ds.coords["inversion_wavelength"] = ("inversion_wavelength",
                                         np.array(INVERSION_NM, dtype=float), {
        "standard_name": "radiation_wavelength", "units": "nm",
        "long_name": "wavelength of the sun-photometer inversion's values"})
    ds.coords["photometer_wavelength"] = ("photometer_wavelength",
                                          np.array([p for p, _ in PHOTOMETER], dtype=float), {
        "standard_name": "radiation_wavelength", "units": "nm",
        "long_name": "wavelength of the sun photometer's measured optical thickness"})

    name, lat, lon, alt, where = _station(df, station_name, latitude, longitude, altitude,
                                          match_file, headers, warn)
    ds.coords["station_name"] = ((), name, {"cf_role": "timeseries_id",
                                            "long_name": "name of the station",
                                            "comment": where["station_name"]})
    for key, value, units, longn in (
            ("latitude", lat, "degrees_north", "latitude of the station"),
            ("longitude", lon, "degrees_east", "longitude of the station"),
            ("altitude", alt, "m", "altitude of the station above mean sea level")):
        a = {"standard_name": key, "units": units, "long_name": longn, "comment": where[key]}
        if key == "altitude":
            a["positive"] = "up"
        ds.coords[key] = ((), np.float64(value), a)

    # The inversion: its time, spectra and size modes, per measurement time.
    clock = {c: df[c].astype("float64").to_numpy() for c in INVERSION_CLOCK}
    inv_t = pd.to_datetime(pd.DataFrame({"year": clock["invr_yyyy"], "month": clock["invr_month"],
                                         "day": clock["invr_dd"], "hour": clock["invr_hh"],
                                         "minute": clock["invr_mm"],
                                         "second": clock["invr_ss"]}), errors="coerce")
    inv_t = inv_t.to_numpy().astype("datetime64[ns]")[grid.rows][grid.first] if len(df) else \
        np.array([], dtype="datetime64[ns]")
    ds["inversion_time"] = _var(("time",), inv_t, "time of the matched sun-photometer "
                                "inversion (UTC; the table's invr_dd ... invr_ss)",
                                standard_name="time", fill=None)
    ds["inversion_time"].encoding.update(units=TIME_UNITS, calendar="standard",
                                         dtype="float64")
    if levels is not None:
        keys = [str(t)[:19] if not np.isnat(t) else "" for t in inv_t]
        found = [levels.get(k) for k in keys]
        if nt and not any(found):
            warn(f"{match_inputs}: no block of the inputs file has the inversion time of a "
                 "table line: quality levels left empty")
        ds["inversion_quality_level"] = _var(
            ("time",), np.array([f[0] if f else "" for f in found], dtype=object),
            "data quality level of the matched AERONET inversion "
            "(Inversion_Data_Quality_Level)", fill=None,
            comment=f"from {os.path.basename(match_inputs)}, the inputs file of uvssa-match, "
                    "by the inversion's time; empty where the file names no level or has "
                    "no block of that time")
        ds["aod_quality_levels"] = _var(
            ("time",), np.array([f[1] if f else "" for f in found], dtype=object),
            "data quality levels of the AERONET optical-thickness records the match was "
            "made with (Data_Quality_Level: records)", fill=None,
            comment=f"from {os.path.basename(match_inputs)}, as 'level:records' words; "
                    "empty where no optical-thickness file was given")
    spectra = {}
    for vname, prefix, longn, std in INVERSION_SPECTRA:
        cols = [prefix + s for s in _INVERSION_SUFFIX]
        data = np.stack([grid.per_time(df[c]) for c in cols], axis=1) if nt else \
            np.zeros((0, len(cols)))
        spectra[vname] = data
        ds[vname] = _var(("time", "inversion_wavelength"), data, longn, "1", std,
                         table_columns=" ".join(cols))
    data = np.stack([grid.per_time(df[c]) for _, c in PHOTOMETER], axis=1) if nt else \
        np.zeros((0, len(PHOTOMETER)))
    ds["aod_photometer"] = _var(("time", "photometer_wavelength"), data,
                                "aerosol optical thickness measured by the sun photometer",
                                "1", "atmosphere_optical_thickness_due_to_ambient_aerosol_"
                                "particles", table_columns=" ".join(c for _, c in PHOTOMETER))
    for c in SIZE_MODES:
        units, longn, std = desc[c]
        ds[c] = _var(("time",), grid.per_time(df[c]), longn, units, std, table_columns=c)

    # The channels: every measured and retrieved column of the table.
    skip = set(INVERSION_CLOCK) | set(MEASUREMENT_CLOCK) | {"lam"} | set(SIZE_MODES)
    skip |= {c for _, c in PHOTOMETER}
    skip |= {p + s for _, p, _, _ in INVERSION_SPECTRA for s in _INVERSION_SUFFIX}
    for index, (col, field) in enumerate(layout.columns):
        if col in skip:
            continue
        units, longn, std = desc[col]
        std = std or EXTRA_STANDARD_NAMES.get(col)
        if col == "v0_raw":
            units = signal_units
            longn += f" ({signal_units}: the match file's signal unit)"
        elif col == "no2_delta_time":
            units, longn = "h", "time between the NO2 value and the measurement"
        extra = {"table_columns": col, "table_field": np.int32(index + 1),
                 "table_format": field.edit}
        if field.kind == "I":
            values = df[col].astype("float64").to_numpy()
            data = grid.cells(np.nan_to_num(values, nan=-2147483647).astype("int64"),
                              fill=-2147483647, dtype="int32")
            ds[RENAME.get(col, col)] = _var(("time", "wavelength"), data, longn, units, std,
                                            fill=np.int32(-2147483647), **extra)
            continue
        values = df[col].to_numpy(dtype=float) * _TO_COMMON_UNIT.get((program, col), 1.0)
        if (program, col) in _TO_COMMON_UNIT:
            extra["comment"] = "converted from the table's atm-cm"
        ds[RENAME.get(col, col)] = _var(("time", "wavelength"), grid.cells(values), longn,
                                        units, std, **extra)
    ds["k"].attrs["long_name"] = "retrieved imaginary part k of the aerosol refractive index"

    status = None
    if "status" in df.columns:
        codes = {n: c for c, n, _ in STATUSES}
        values = np.array([codes[s] for s in df["status"].astype(str)], dtype="int8")
        status = grid.cells(values, fill=-1, dtype="int8")
        ds["status"] = _var(("time", "wavelength"), status,
                            "status of the retrieval of the measurement", fill=np.int8(-1),
                            flag_values=np.array([c for c, _, _ in STATUSES], dtype="int8"),
                            flag_meanings=" ".join(n for _, n, _ in STATUSES),
                            comment="; ".join(f"{n}: {t}" for _, n, t in STATUSES) + (
                                ". Failure reasons from the convergence log"
                                if df.attrs.get("assessed_with_log") else
                                ". Without the convergence log a failed fit whose nit does "
                                "not tell why is fit_failed"))
    stated = df.attrs.get("stated", {})
    for col, vname, of in (("k_uncertainty", "u_k_fit", "k"),
                           ("ssa_uncertainty", "u_ssa_fit", "ssa")):
        if col in df.columns:
            ds[vname] = _var(("time", "wavelength"), grid.cells(df[col].to_numpy(dtype=float)),
                             f"uncertainty of {of} from the fit tolerance, the fit's own "
                             "sensitivity and the stated measurement uncertainties; missing "
                             "unless status is converged", "1",
                             comment=df.attrs.get("uncertainty_inputs", ""),
                             table_columns=col)

    # The uncertainty budget, joined by time and channel.
    retrieved = np.isfinite(ds["ssa"].values) & np.isfinite(ds["aod"].values)
    if status is not None:
        retrieved &= status == codes["converged"]
    u_ssa = ds["u_ssa_fit"].values if "u_ssa_fit" in ds else np.full(grid.shape, np.nan)
    u_source = "the fit alone (u_ssa_fit)"
    if budget is not None:
        b_t = pd.DatetimeIndex(budget["time"]).tz_convert("UTC").tz_localize(None)
        b_t = b_t.values.astype("datetime64[ns]")
        it = np.searchsorted(grid.times, b_t)
        it_ok = (it < nt) & (grid.times[np.minimum(it, max(nt - 1, 0))] == b_t) if nt else \
            np.zeros(len(b_t), bool)
        iw = np.searchsorted(grid.wavelengths, budget["wavelength_nm"].to_numpy())
        iw_ok = (iw < nw) & (grid.wavelengths[np.minimum(iw, max(nw - 1, 0))]
                             == budget["wavelength_nm"].to_numpy()) if nw else it_ok & False
        ok = it_ok & iw_ok
        if (~ok).any():
            warn(f"{int((~ok).sum())} row(s) of the budget match no table line (time and "
                 "wavelength): left out")
        it, iw = it[ok], iw[ok]

        def put(values, fill=np.nan, dtype=float):
            out = np.full(grid.shape, fill, dtype=dtype)
            out[it, iw] = np.asarray(values)[ok]
            return out
        flag = put(budget["retrievable"].astype("int8").to_numpy(), fill=-1, dtype="int8")
        ds["retrievable"] = _var(("time", "wavelength"), flag, "whether the measurement can "
                                 "constrain k: the uncertainty budget's verdict",
                                 fill=np.int8(-1), flag_values=np.array([0, 1], dtype="int8"),
                                 flag_meanings="not_retrievable retrievable")
        ds["u_ssa"] = _var(("time", "wavelength"), put(budget["u_ssa"].to_numpy(dtype=float)),
                           "standard uncertainty of ssa from the uncertainty budget (all "
                           "sources)", "1")
        if "u_k" in budget.columns:
            ds["u_k"] = _var(("time", "wavelength"), put(budget["u_k"].to_numpy(dtype=float)),
                             "standard uncertainty of k from the uncertainty budget", "1")
        for source in budget.attrs.get("sources", []):
            # The budget's own fit component beside the fit's u_ssa_fit.
            vname = f"u_ssa_{source}" if f"u_ssa_{source}" not in ds else \
                f"u_ssa_budget_{source}"
            ds[vname] = _var(
                ("time", "wavelength"), put(budget[f"u_ssa_{source}"].to_numpy(dtype=float)),
                f"contribution of {source.replace('_', ' ')} to the uncertainty of ssa "
                "(uncertainty budget)", "1")
        retrieved &= flag == 1
        u_ssa = ds["u_ssa"].values
        u_source = "the uncertainty budget (u_ssa)"

    # Derived absorption quantities, from the retrievals that converged (and
    # that the budget finds retrievable).
    u_aod = stated.get("u_aot", 0.0)
    ssa = np.where(retrieved, ds["ssa"].values, np.nan)
    aaod, u_aaod = absorption.absorption_aod(ssa, ds["aod"].values, u_ssa, u_aod)
    judged = " judged retrievable by the budget" if budget is not None else ""
    derived = (f"from converged retrievals only{judged}; uncertainty from {u_source}"
               + (f" and u(aod) = {u_aod:g}" if u_aod else
                  ", the optical thickness taken as exact"))
    derived_aaod = derived
    if budget is not None and "u_aaod" in budget.columns:
        # The budget's own: its perturbation runs move ssa and aod together.
        u_aaod = np.where(retrieved, put(budget["u_aaod"].to_numpy(dtype=float)), np.nan)
        derived_aaod = (f"from converged retrievals only{judged}; uncertainty u_aaod of the "
                        "uncertainty budget, whose perturbation runs move ssa and aod together")
    ds["aaod"] = _var(("time", "wavelength"), aaod, "aerosol absorption optical thickness "
                      "(1 - ssa) * aod at the channel", "1", AAOD_NAME, comment=derived_aaod,
                      ancillary_variables="u_aaod")
    ds["u_aaod"] = _var(("time", "wavelength"), u_aaod, "uncertainty of aaod", "1",
                        comment=derived_aaod)
    uv = grid.wavelengths < UV_LIMIT_NM
    aae, u_aae = np.full(nt, np.nan), np.full(nt, np.nan)
    for i in range(nt):
        aae[i], u_aae[i] = absorption.angstrom(grid.wavelengths[uv], aaod[i, uv],
                                               u_aaod[i, uv])
    uv_names = ", ".join(f"{w:g}" for w in grid.wavelengths[uv]) or "none"
    ds["aae_uv"] = _var(("time",), aae, "absorption Angstrom exponent among the UV channels "
                        f"({uv_names} nm): least-squares slope of -ln aaod against ln "
                        "wavelength", "1", comment=derived, ancillary_variables="u_aae_uv")
    ds["u_aae_uv"] = _var(("time",), u_aae, "uncertainty of aae_uv", "1",
                          comment=derived_aaod + "; the channels' errors taken as "
                          "independent, although sources such as the albedo and the size "
                          "modes move them together: an approximation whose coverage has "
                          "not been measured")
    inv_aaod = (1.0 - spectra["ssa_inversion"]) * spectra["aod_inversion"]
    a440, u440 = np.full(grid.shape, np.nan), np.full(grid.shape, np.nan)
    for i in range(nt):
        for j in np.flatnonzero(uv):
            a440[i, j], u440[i, j] = absorption.angstrom(
                [grid.wavelengths[j], 440.0], [aaod[i, j], inv_aaod[i, 0]], [u_aaod[i, j], 0.0])
    ds["aae_uv_440"] = _var(("time", "wavelength"), a440, "absorption Angstrom exponent from "
                            "the UV channel to 440 nm (the inversion's (1 - ssa) * aod at "
                            "440 nm)", "1", comment=derived + "; the inversion's own "
                            "uncertainty is not included", ancillary_variables="u_aae_uv_440")
    ds["u_aae_uv_440"] = _var(("time", "wavelength"), u440, "uncertainty of aae_uv_440 (UV "
                              "side only)", "1", comment=derived_aaod)
    # The joined spectrum: the radiometer channels, then the inversion's.
    spec_wl = np.concatenate([grid.wavelengths, np.array(INVERSION_NM, dtype=float)])
    ds.coords["spectrum_wavelength"] = ("spectrum_wavelength", spec_wl, {
        "standard_name": "radiation_wavelength", "units": "nm",
        "long_name": "wavelength of the joined absorption spectrum: the radiometer's "
                     "channels, then the inversion's"})
    ds["spectrum_source"] = _var(("spectrum_wavelength",),
                                 np.array([0] * nw + [1] * len(INVERSION_NM), dtype="int8"),
                                 "what the value of the joined spectrum comes from", fill=None,
                                 flag_values=np.array([0, 1], dtype="int8"),
                                 flag_meanings="uv_retrieval sun_photometer_inversion")
    nan_inv = np.full((nt, len(INVERSION_NM)), np.nan)
    ds["ssa_spectrum"] = _var(("time", "spectrum_wavelength"),
                              np.concatenate([ssa, spectra["ssa_inversion"]], axis=1),
                              "aerosol single-scattering albedo: UV retrievals and the "
                              "inversion's 440-1020 nm values", "1", SSA_NAME,
                              comment=derived, ancillary_variables="u_ssa_spectrum "
                              "spectrum_source")
    ds["u_ssa_spectrum"] = _var(("time", "spectrum_wavelength"),
                                np.concatenate([np.where(retrieved, u_ssa, np.nan), nan_inv],
                                               axis=1),
                                "uncertainty of ssa_spectrum (missing for the inversion's "
                                "values, which carry none)", "1")
    ds["aaod_spectrum"] = _var(("time", "spectrum_wavelength"),
                               np.concatenate([aaod, inv_aaod], axis=1),
                               "aerosol absorption optical thickness: UV retrievals and the "
                               "inversion's (1 - ssa) * aod at 440-1020 nm", "1", AAOD_NAME,
                               comment=derived, ancillary_variables="u_aaod_spectrum "
                               "spectrum_source")
    ds["u_aaod_spectrum"] = _var(("time", "spectrum_wavelength"),
                                 np.concatenate([u_aaod, nan_inv], axis=1),
                                 "uncertainty of aaod_spectrum (missing for the inversion's "
                                 "values)", "1")
    for v in ("k", "ssa"):
        anc = [n for n in ("status", f"u_{v}_fit", f"u_{v}", "retrievable") if n in ds]
        ds[v].attrs["ancillary_variables"] = " ".join(anc)

    # Coordinate variables hold no missing values (CF 2.5.1): no fill value.
    for c in ("time", "wavelength", "inversion_wavelength", "photometer_wavelength",
              "spectrum_wavelength"):
        ds[c].encoding["_FillValue"] = None
    ds.attrs.update(_global_attrs(ds, df, program, name, lat, lon, alt, files, headers,
                                  history, title))
    if attrs:
        ds.attrs.update({k: v for k, v in attrs.items() if v is not None})
    return ds


def _global_attrs(ds, df, program, name, lat, lon, alt, files, headers, history, title):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    site = name or "an unnamed station"
    times = ds["time"].values
    out = {
        "Conventions": CONVENTIONS,
        "featureType": "timeSeries",
        "cdm_data_type": "Station",
        "title": title or f"Aerosol absorption in the UV at {site}: imaginary refractive "
                          "index and single-scattering albedo from UV-MFRSR and AERONET",
        "summary": (f"Aerosol imaginary refractive index k and single-scattering albedo at the "
                    f"UV channels of a UV multifilter rotating shadowband radiometer at {site}, "
                    f"retrieved by {program} from the measured "
                    + ("diffuse" if program == "uvssa" else "total")
                    + " transmittance with the size distribution and real refractive index of "
                      "matched AERONET sun-photometer inversions; with the absorption optical "
                      "thickness, the absorption Angstrom exponent and the spectrum joined to "
                      "the inversion's 440-1020 nm values."),
        "keywords": "aerosol absorption, single-scattering albedo, imaginary refractive index, "
                    "absorption optical thickness, absorption Angstrom exponent, ultraviolet, "
                    "UV-MFRSR, AERONET, brown carbon, dust",
        "standard_name_vocabulary": STANDARD_NAME_VOCABULARY,
        "processing_level": "Level 2: geophysical quantities retrieved from calibrated "
                            "measurements, per measurement",
        "platform": f"ground station {site}" if name else "ground station",
        "instrument": "UV multifilter rotating shadowband radiometer (UV-MFRSR); AERONET "
                      "sun-sky photometer",
        "source": f"{program} output table {df.attrs.get('source', '')}".strip(),
        "history": history or f"{now} uvssa-table {__version__}",
        "date_created": now,
        "program": program,
        "version": __version__,
        "product_version": __version__,
        "references": REFERENCES,
        "license": "not stated (uvssa-table --license); the AERONET data within follow the "
                   f"AERONET data policy, {provenance.AERONET_POLICY}",
        "acknowledgement": provenance.acknowledgement(headers),
        "comment": "time x wavelength: one cell per table line (measurement and channel); "
                   "cells without a line, marker values, fields of asterisks and values "
                   "that a failed fit carries over from an earlier measurement are missing "
                   "(see status).",
        "source_files": "\n".join(
            f"{f.role}: {f.name} ({f.size} bytes) sha256:{f.sha256}"
            + (f" [{f.note}]" if f.note else "") for f in files),
        "geospatial_lat_units": "degrees_north",
        "geospatial_lon_units": "degrees_east",
        "geospatial_vertical_units": "m",
        "geospatial_vertical_positive": "up",
    }
    for key, v in (("lat", lat), ("lon", lon), ("vertical", alt)):
        if np.isfinite(v):
            out[f"geospatial_{key}_min"] = float(v)
            out[f"geospatial_{key}_max"] = float(v)
    if len(times):
        out["time_coverage_start"] = _iso(times[0])
        out["time_coverage_end"] = _iso(times[-1])
        out["time_coverage_duration"] = _duration(
            (times[-1] - times[0]) / np.timedelta64(1, "s"))
    return out


def write(df, path, **kw):
    """Writes the NetCDF file (NETCDF4 format)."""
    ds = dataset(df, **kw)
    ds.to_netcdf(path, format="NETCDF4", engine="netcdf4")
    return ds
