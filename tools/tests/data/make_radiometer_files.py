#!/usr/bin/python3
"""Writes the radiometer test files of uvssa-match (run from this folder):

1. sgpmfrsr7nchE11.b1.20210329.excerpt.nc -- REAL: records 1000 to 1139
   (17:56:40 to 18:43:00 UTC) of the ARM MFRSR b1 file, every variable and
   attribute unchanged, the time dimension cut (needs the source file, given
   as the first argument; it is not needed for 2-4).
2. arm_uvmfrsr_constructed.nc and arm_uvmfrsr_constructed.Io.nc --
   CONSTRUCTED from the excerpt: the ARM layout with UV-MFRSR wavelengths,
   moved to GSFC on 6 Jun 2023 (every 30th record, from 12:30 UTC), and a
   calibration file of Io_filterN in mV. Signals: the direct-normal signal
   follows Beer-Lambert for an aerosol optical depth 2.6 (lambda / 440)^-1.6,
   Rayleigh at 1013 hPa, 320 DU of ozone along its own air mass (22 km above the site) and
   0.45 DU of NO2; diffuse = 0.40 mu0 E0 (1 - exp(-tau m)); total = diffuse +
   mu0 direct. QC: a Bad bit (record 1, filter 2 direct), an Indeterminate
   bit 4 (record 2, filter 3 diffuse) and a missing value without a QC bit
   (record 3, filter 4 total).
3. uvmrp_irradiance_constructed.csv, uvmrp_voltage_constructed.csv (+
   uvmrp_voltage_constructed.v0.csv) -- CONSTRUCTED in the UVMRP data-set
   layout of docs/uv-mfrsr-csv.md, same model, with one row for each QC
   code, and their V0 files (.v0.csv). No real UVMRP file was at hand.
"""
import datetime
import math
import os
import sys

import netCDF4
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
from uvssa_tools import optics, solar  # noqa: E402

EXCERPT = os.path.join(HERE, "sgpmfrsr7nchE11.b1.20210329.excerpt.nc")
FIRST, LAST = 1000, 1140
LAT, LON, ALT = 38.9925, -76.839833, 87.0
UV = (300.4, 305.3, 311.3, 317.6, 325.1, 332.4, 367.9)      # measured centres
UV_NOMINAL = (300, 305, 311, 317, 325, 332, 368)
OZONE, NO2, PRESSURE = 320.0, 0.45, 1013.0
E0 = (0.52, 0.58, 0.66, 0.78, 0.86, 0.95, 1.10)              # W m-2 nm-1 at 1 AU
NOMINAL_CAL = (210.0, 220.0, 230.0, 240.0, 250.0, 260.0, 270.0)   # mV per W m-2 nm-1


def copy_excerpt(src, dst, records):
    with netCDF4.Dataset(src) as a, netCDF4.Dataset(dst, "w", format=a.data_model) as b:
        a.set_auto_maskandscale(False)
        b.setncatts({k: a.getncattr(k) for k in a.ncattrs()})
        for name, dim in a.dimensions.items():
            b.createDimension(name, None if dim.isunlimited() else len(dim))
        for name, v in a.variables.items():
            fill = v.getncattr("_FillValue") if "_FillValue" in v.ncattrs() else None
            w = b.createVariable(name, v.dtype, v.dimensions, fill_value=fill)
            w.set_auto_maskandscale(False)
            w.setncatts({k: v.getncattr(k) for k in v.ncattrs() if k != "_FillValue"})
            if v.dimensions and v.dimensions[0] == "time":
                w[:] = v[records]
            else:
                w[...] = v[...]


def model(t, wl, ch):
    """(total, diffuse, direct_normal) in W m-2 nm-1 at GSFC at time t."""
    sza = solar.solar_zenith(t, LAT, LON, ALT)
    mu0, m = math.cos(math.radians(sza)), optics.airmass_kasten_young(sza)
    m_o3 = optics.ozone_airmass(sza)
    e0 = E0[ch] / solar.earth_sun_distance(t) ** 2
    c = optics.channel_of(wl)
    slant = m * (2.6 * (wl / 440.0) ** -1.6 + optics.rayleigh_od(wl, PRESSURE)
                 + optics.no2_od(NO2, c)) + m_o3 * optics.ozone_od(OZONE, c)
    direct = e0 * math.exp(-slant)
    diffuse = 0.40 * mu0 * e0 * (1 - math.exp(-slant))
    return diffuse + mu0 * direct, diffuse, direct


def arm_uv():
    dst = os.path.join(HERE, "arm_uvmfrsr_constructed.nc")
    copy_excerpt(EXCERPT, dst, slice(0, LAST - FIRST, 30))
    start = datetime.datetime(2023, 6, 6, 12, 30, tzinfo=datetime.timezone.utc)
    with netCDF4.Dataset(dst, "a") as d:
        d.set_auto_maskandscale(False)
        base = int(start.replace(hour=0, minute=0).timestamp())
        n = len(d.dimensions["time"])
        offsets = 12.5 * 3600 + 600.0 * np.arange(n)
        d["base_time"][...] = base
        for name in ("time_offset", "time"):
            d[name][:] = offsets
            d[name].units = "seconds since 2023-06-06 00:00:00 0:00"
        d["base_time"].string = "2023-06-06 00:00:00 0:00"
        d["lat"][...], d["lon"][...], d["alt"][...] = LAT, LON, ALT
        d.site_id, d.facility_id = "constructed", "GSFC"
        d.datastream = "constructed UV-MFRSR test file in the ARM MFRSR b1 layout"
        d.qc_bit_4_description = "Constructed test bit: direct beam partly obstructed."
        d.qc_bit_4_assessment = "Indeterminate"
        d.history = d.history + "; CONSTRUCTED for the uvssa tests from records 1000-1139 of " \
            "the real file: UV wavelengths, GSFC position and 2023-06-06 times, model signals"
        for k in range(1, 8):
            d.setncattr(f"filter{k}_CWL_nominal", f"{UV_NOMINAL[k - 1]} nm")
            d[f"nominal_calibration_factor_filter{k}"][...] = NOMINAL_CAL[k - 1]
            sig = {"hemisp": [], "diffuse_hemisp": [], "direct_normal": []}
            for i in range(n):
                t = start + datetime.timedelta(seconds=600 * i)
                tot, dif, dn = model(t, UV[k - 1], k - 1)
                sig["hemisp"].append(tot)
                sig["diffuse_hemisp"].append(dif)
                sig["direct_normal"].append(dn)
            for role, values in sig.items():
                name = f"{role}_narrowband_filter{k}"
                d[name][:] = np.array(values, dtype=np.float32)
                d["qc_" + name][:] = 0
                for v in (name, "qc_" + name):
                    if "centroid_wavelength" in d[v].ncattrs():
                        d[v].centroid_wavelength = f"{UV[k - 1]} nm"
            for name in d.variables:
                if name.endswith(f"filter{k}") and "centroid_wavelength" in d[name].ncattrs():
                    d[name].centroid_wavelength = f"{UV[k - 1]} nm"
        d["qc_direct_normal_narrowband_filter2"][1] = 2            # bit 2: Bad
        d["qc_diffuse_hemisp_narrowband_filter3"][2] = 8           # bit 4: Indeterminate
        d["hemisp_narrowband_filter4"][3] = -9999.0                # missing, no QC bit
    with netCDF4.Dataset(os.path.join(HERE, "arm_uvmfrsr_constructed.Io.nc"), "w") as c:
        c.comment = "CONSTRUCTED calibration for arm_uvmfrsr_constructed.nc (uvssa tests)"
        for k in range(1, 8):
            v = c.createVariable(f"Io_filter{k}", "f4")
            v.units = "mV"
            v.long_name = f"Direct-normal signal outside the atmosphere at 1 AU, filter {k}"
            v[...] = E0[k - 1] * NOMINAL_CAL[k - 1]


UVMRP_QC = ("", "s2", "f5", "htl", "hth", "bf", "")


def uvmrp(kind):
    start = datetime.datetime(2023, 6, 6, 12, 30, tzinfo=datetime.timezone.utc)
    volt = kind == "voltage"
    cols = ["ID", "UTC Date", "Local Date", "Local DOY", "QC", "Pressure (mb)"]
    for wl in UV_NOMINAL:
        for word in ("Total Horizontal", "Diffuse Horizontal", "Direct Normal"):
            cols.append(f"{word} {wl}nm" + ("" if volt else " (W/m^2/nm)"))
    lines = [f"UVMRP UV-MFRSR {'cosine-corrected voltage' if volt else 'calibrated irradiance'}"
             " data, station MD01 -- CONSTRUCTED test file of uvssa (no real file at hand)",
             ",".join(cols)]
    if volt:
        lines.append(",,,,,mb," + ",".join(["mV"] * 21))
    for i, qc in enumerate(UVMRP_QC):
        t = start + datetime.timedelta(minutes=7 * i)
        local = t - datetime.timedelta(hours=4)
        row = ["MD01", t.strftime("%Y-%m-%d %H:%M:%S"), local.strftime("%Y-%m-%d %H:%M:%S"),
               str(local.timetuple().tm_yday), qc, "1013.0"]
        for k, wl in enumerate(UV_NOMINAL):
            sig = model(t, float(wl), k)
            if i == 6 and k == 0:
                row += ["-9999", "-9999", "-9999"]     # a missing channel
            else:
                row += [f"{x * (NOMINAL_CAL[k] if volt else 1.0):.6g}" for x in sig]
        lines.append(",".join(row))
    name = f"uvmrp_{kind}_constructed.csv"
    with open(os.path.join(HERE, name), "w") as f:
        f.write("\n".join(lines) + "\n")
    # V0 at 1 AU in the file's unit: the channel's extraterrestrial irradiance, or
    # the voltage it gives.
    with open(os.path.join(HERE, f"uvmrp_{kind}_constructed.v0.csv"), "w") as f:
        f.write("wavelength_nm,v0\n" + "".join(
            f"{wl},{E0[k] * (NOMINAL_CAL[k] if volt else 1.0):.6g}\n"
            for k, wl in enumerate(UV_NOMINAL)))


if __name__ == "__main__":
    if len(sys.argv) > 1:
        copy_excerpt(sys.argv[1], EXCERPT, slice(FIRST, LAST))
    arm_uv()
    uvmrp("irradiance")
    uvmrp("voltage")
