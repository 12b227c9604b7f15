"""The output table as a CF-1.8 NetCDF file: a discrete-sampling-geometry time
series of one station (featureType timeSeries), one record per table line
along the dimension `obs`, with `time` and the wavelength `lam` as
coordinates, the station's position as scalar coordinates, the status flag
and the uncertainties when they are known.
"""

import datetime

import numpy as np
import pandas as pd

from . import __version__, layouts
from .status import STATUSES

CONVENTIONS = "CF-1.8"
TIME_UNITS = "seconds since 1970-01-01 00:00:00"
# Program columns that hold the same quantity in another unit: uvssa writes
# the NO2 uncertainty in atm-cm, uvssa_var in DU; the file holds DU for both.
_TO_COMMON_UNIT = {("uvssa", "errno2DU"): 1000.0}


def dataset(df, station_name=None, latitude=None, longitude=None, altitude=None,
            history=None, title=None):
    """An xarray Dataset of a read_table() DataFrame (assessed or not)."""
    import xarray as xr

    program = df.attrs.get("program")
    desc = layouts.descriptions(program)
    layout = layouts.layout_of(program)
    n = len(df)
    times = pd.DatetimeIndex(df["time"]).tz_convert("UTC").tz_localize(None) if n else \
        pd.DatetimeIndex([])
    ds = xr.Dataset()
    ds.coords["time"] = ("obs", times.values.astype("datetime64[ns]"), {
        "standard_name": "time", "long_name": "time of the measurement (UTC): the inversion's "
        "date with the measurement's clock time, a day earlier or later for a match across "
        "midnight", "axis": "T"})
    ds["time"].encoding.update(units=TIME_UNITS, calendar="standard", dtype="float64")
    lam = df["lam"].to_numpy(dtype=float)
    ds.coords["lam"] = ("obs", lam, {"standard_name": "radiation_wavelength", "units": "nm",
                                     "long_name": "wavelength of the fit"})
    ds.coords["station_name"] = ((), station_name or "", {
        "cf_role": "timeseries_id", "long_name": "name of the station"})
    for name, value, units, std, longn in (
            ("latitude", latitude, "degrees_north", "latitude", "latitude of the station"),
            ("longitude", longitude, "degrees_east", "longitude", "longitude of the station"),
            ("altitude", altitude, "m", "altitude", "altitude of the station above mean sea "
                                                    "level")):
        attrs = {"standard_name": std, "units": units, "long_name": longn}
        if name == "altitude":
            attrs["positive"] = "up"
        if value is None:
            attrs["comment"] = f"not given (uvssa-table --{name})"
        ds.coords[name] = ((), np.float64(np.nan if value is None else value), attrs)

    for index, (name, field) in enumerate(layout.columns):
        if name == "lam":
            continue
        units, long_name, standard_name = desc[name]
        attrs = {"long_name": long_name}
        if units is not None:
            attrs["units"] = units
        if standard_name:
            attrs["standard_name"] = standard_name
        attrs["table_field"] = np.int32(index + 1)
        attrs["table_format"] = field.edit
        col = df[name]
        if field.kind == "I":
            if col.isna().any():
                data = col.astype("float64").to_numpy()
                var = xr.Variable("obs", data, attrs)
                var.encoding.update(dtype="int32", _FillValue=np.int32(-2147483647))
            else:
                var = xr.Variable("obs", col.astype("int32").to_numpy(), attrs)
                var.encoding["_FillValue"] = None
        else:
            data = col.to_numpy(dtype=float) * _TO_COMMON_UNIT.get((program, name), 1.0)
            marks = layouts.markers(name)
            attrs["comment"] = ("missing where the table holds asterisks, NaN or a marker ("
                                + ", ".join(f"{m:g}" for m in marks) + ")")
            if (program, name) in _TO_COMMON_UNIT:
                attrs["comment"] += "; converted from the table's atm-cm"
            var = xr.Variable("obs", data, attrs)
            var.encoding["_FillValue"] = np.nan
        ds[name] = var

    if "status" in df.columns:
        codes = {n: c for c, n, _ in STATUSES}
        data = np.array([codes[s] for s in df["status"].astype(str)], dtype="int8")
        ds["status"] = xr.Variable("obs", data, {
            "long_name": "status of the retrieval of the measurement",
            "flag_values": np.array([c for c, _, _ in STATUSES], dtype="int8"),
            "flag_meanings": " ".join(n for _, n, _ in STATUSES),
            "comment": "; ".join(f"{n}: {t}" for _, n, t in STATUSES)
            + (". Failure reasons from the convergence log" if df.attrs.get("assessed_with_log")
               else ". Without the convergence log a failed fit whose nit does not tell why is "
                    "fit_failed")})
        ds["status"].encoding["_FillValue"] = None
        ds["k_real"].attrs["ancillary_variables"] = "status" + (
            " k_uncertainty" if "k_uncertainty" in df.columns else "")
        ds["ssa_mfrsr"].attrs["ancillary_variables"] = "status" + (
            " ssa_uncertainty" if "ssa_uncertainty" in df.columns else "")
    for name, of in (("k_uncertainty", "k_real"), ("ssa_uncertainty", "ssa_mfrsr")):
        if name in df.columns:
            ds[name] = xr.Variable("obs", df[name].to_numpy(dtype=float), {
                "units": "1", "long_name": f"uncertainty of {of}: half-width from the fit "
                "tolerance and the fit's own sensitivity (see the method page of the "
                "documentation); missing unless status is converged",
                "comment": df.attrs.get("uncertainty_inputs", "")})
            ds[name].encoding["_FillValue"] = np.nan

    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    ds.attrs.update({
        "Conventions": CONVENTIONS,
        "featureType": "timeSeries",
        "title": title or f"{program}: aerosol imaginary refractive index and single-scattering "
                          "albedo in the UV",
        "source": f"{program} output table {df.attrs.get('source', '')}".strip(),
        "history": history or f"{now} uvssa-table {__version__}",
        "program": program,
        "version": __version__,
        "references": "see share/uvssa/doc/method.md of the installation",
        "comment": "One record per table line, in the order of the table. Marker values and "
                   "fields of asterisks are missing values; values that a failed fit carries "
                   "over from an earlier measurement are missing too (see status).",
    })
    return ds


def write(df, path, **kw):
    """Writes the NetCDF file (NETCDF4 format)."""
    ds = dataset(df, **kw)
    ds.to_netcdf(path, format="NETCDF4", engine="netcdf4")
    return ds
