#!/usr/bin/python3
"""Writes the replay corpus of uvssa-match: one folder per kind of malformed or
impossible input, each with the input files it changes, `args` (the command
line, one argument per line; `{out}` is the match file to write, other names
are relative to the folder) and `expect` (the exit status, then a text that
standard error must hold). The base files in base/ are excerpts of the
test data one folder up: the column-name lines and two whole rows of the GSFC
inversion file, the constructed UV-MFRSR table, and a direct-sun file of our
own with the columns uvssa-match reads. Run it again after changing a case;
the test replays the files as they are checked in."""

import gzip
import math
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.dirname(HERE)
GSFC_ALL = os.path.join(DATA, "20200101_20241231_GSFC.all.excerpt")
GSFC_UV = os.path.join(DATA, "gsfc_uvmfrsr_constructed.csv")
BASE = os.path.join(HERE, "base")
USED = ("06:07:2021,13:17:53", "06:06:2023,12:41:51")


def base_files():
    os.makedirs(BASE, exist_ok=True)
    with open(GSFC_ALL) as f:
        lines = f.read().splitlines()
    rows = [r for r in lines[7:] if any(u in r for u in USED)]
    with open(os.path.join(BASE, "gsfc.all"), "w") as f:
        f.write("\n".join(lines[:7] + rows) + "\n")
    shutil.copyfile(GSFC_UV, os.path.join(BASE, "uv.csv"))
    with open(os.path.join(BASE, "aod.lev20"), "w") as f:
        f.write("\n" * 6 + "Date(dd:mm:yyyy),Time(hh:mm:ss),AOD_340nm,AOD_380nm,AOD_500nm,"
                "Ozone(Dobson),NO2(Dobson)\n"
                "06:07:2021,13:00:00,0.35,0.31,0.22,321.5,0.41\n"
                "06:06:2023,12:30:00,3.2,3.0,2.2,301.5,0.61\n")
    with open(os.path.join(BASE, "v0.csv"), "w") as f:
        f.write("wavelength_nm,v0\n332.0,1.2\n368.0,1.2\n")
    # A clear morning for the Langley calibration: the zenith angle from 82 to 50
    # degrees over three hours, direct beams of optical depths 1.3 and 0.9 at V0 1.2
    # (at 1 AU; the Earth-Sun distance of 6 June is 1.0146 AU) in the air mass of
    # Kasten and Young, with a wobble of
    # 0.05 % that the regression sees as noise.
    rows = ["time,wavelength_nm,total,diffuse,direct_normal,sza_deg,ozone_du,no2_du"]
    for k in range(60):
        minutes = 11 * 60 + 3 * k
        sza = 82.0 - 32.0 * k / 59
        m = 1.0 / (math.cos(math.radians(sza)) + 0.50572 * (96.07995 - sza) ** -1.6364)
        for wl, tau in ((332.0, 1.3), (368.0, 0.9)):
            direct = 1.2 / 1.0146 ** 2 * math.exp(-tau * m) * (1 + 0.0005 * math.sin(7 * k))
            rows.append(f"2023-06-06T{minutes // 60:02d}:{minutes % 60:02d}:00Z,{wl},"
                        f"{0.25 + 0.001 * k:.6g},{0.2 + 0.0008 * k:.6g},{direct:.6g},"
                        f"{sza:.4f},320.0,0.45")
    with open(os.path.join(BASE, "uv-langley.csv"), "w") as f:
        f.write("\n".join(rows) + "\n")


def read(name):
    with open(os.path.join(BASE, name)) as f:
        return f.read()


def set_inversion(column, value, row=1):
    lines = read("gsfc.all").splitlines()
    names = lines[6].split(",")
    fields = lines[6 + row].split(",")
    fields[names.index(column)] = value
    lines[6 + row] = ",".join(fields)
    return "\n".join(lines) + "\n"


def set_uv(column, value, row=5):
    lines = read("uv.csv").splitlines()
    names = lines[0].split(",")
    fields = lines[row].split(",")
    fields[names.index(column)] = value
    lines[row] = ",".join(fields)
    return "\n".join(lines) + "\n"


def moved_date_short_row():
    # The date and time columns moved to the end of the line; one row cut short.
    lines = read("gsfc.all").splitlines()
    out = lines[:6]
    for k, line in enumerate(lines[6:]):
        f = line.split(",")
        f = [f[0]] + f[3:] + f[1:3]
        if k == 2:
            f = f[:40]
        out.append(",".join(f))
    return "\n".join(out) + "\n"


INV = ["--inversion", "../base/gsfc.all"]
UV = ["--mfrsr", "../base/uv.csv"]
OUT = ["-o", "{out}"]
def cases():
    """name: (files {name: text or bytes}, args, exit status, text on standard error)"""
    return {
    "non-utf8-bytes": ({"uv.csv": set_uv("total", "0.2\udcff\udcfe").encode(
        "utf-8", "surrogateescape")}, INV + ["--mfrsr", "uv.csv"] + OUT, 1,
        "uv.csv:6: column 'total': not a number"),
    "non-utf8-header": ({"uv.csv": b"time,wavelength_nm,total,diffuse,\xff\xfe\n"
                         + read("uv.csv").split("\n", 1)[1].encode()},
                        INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                        "uv.csv:1: missing column 'direct_normal'"),
    "v0-zero": ({"uv.csv": set_uv("v0", "0")}, INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                "uv.csv:6: column 'v0': 0.0 outside [1e-06, 1e+12]"),
    "v0-negative-file": ({"v0.csv": "wavelength_nm,v0\n332.0,-1.2\n368.0,1.2\n"},
                         INV + UV + ["--v0", "v0.csv"] + OUT, 1,
                         "v0.csv:2: v0 -1.2 outside"),
    "v0-tiny": ({"uv.csv": set_uv("v0", "1e-300")}, INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                "uv.csv:6: column 'v0': 1e-300 outside"),
    "field-over-128k": ({"uv.csv.gz": set_uv("diffuse", "7" * 140000)},
                        INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                        "uv.csv:6: field larger than field limit"),
    "field-over-128k-aeronet": ({"gsfc.all.gz": set_inversion("VolC-F", "7" * 140000)},
                                ["--inversion", "gsfc.all"] + UV + OUT, 1,
                                "gsfc.all:8: field larger than field limit"),
    "time-year-1": ({"uv.csv": set_uv("time", "0001-01-01T00:30:00+01:00")},
                    INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                    "uv.csv:6: column 'time': not an ISO 8601 time"),
    "time-year-9999": ({"uv.csv": set_uv("time", "9999-12-31T23:30:00-01:00")},
                       INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                       "uv.csv:6: column 'time': not an ISO 8601 time"),
    "time-year-9999-utc": ({"uv.csv": set_uv("time", "9999-12-31T23:30:00Z")},
                           INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                           "uv.csv:6: time 9999-12-31T23:30:00+00:00 outside the years"),
    "aeronet-year-1": ({"gsfc.all": set_inversion("Date(dd:mm:yyyy)", "01:01:0001")},
                       ["--inversion", "gsfc.all"] + UV + OUT, 1,
                       "gsfc.all:8: time 0001-01-01T13:17:53+00:00 outside the years"),
    "moved-date-short-row": ({"gsfc.all": moved_date_short_row()},
                             ["--inversion", "gsfc.all"] + UV + OUT, 1,
                             "gsfc.all:9: 40 fields, no date and time"),
    "alt-1e7": ({}, INV + UV + ["--alt", "1e7"] + OUT, 2,
                "argument --alt: altitude 10000000.0 outside [-500, 9000] m"),
    "lat-nan": ({}, INV + UV + ["--lat", "nan"] + OUT, 2, "argument --lat: latitude nan"),
    "ozone-height-nan": ({}, INV + UV + ["--ozone-height", "nan"] + OUT, 2,
                         "argument --ozone-height: ozone_height nan outside [0, 60] km"),
    "window-inf": ({}, INV + UV + ["--window", "inf"] + OUT, 2, "argument --window"),
    "inf-in-inversion": ({"gsfc.all": set_inversion("Std-F", "inf")},
                         ["--inversion", "gsfc.all"] + UV + OUT, 1,
                         "gsfc.all:8: column 'Std-F': not a finite number"),
    "nan-in-aod": ({"aod.lev20": read("aod.lev20").replace("3.2,", "nan,")},
                   INV + UV + ["--aod", "aod.lev20"] + OUT, 1,
                   "aod.lev20:9: column 'AOD_340nm': not a finite number"),
    "k-negative": ({"gsfc.all": set_inversion("Refractive_Index-Imaginary_Part[440nm]",
                                              "-0.01")},
                   ["--inversion", "gsfc.all"] + UV + OUT, 1,
                   "gsfc.all:8: column 'Refractive_Index-Imaginary_Part[440nm]': -0.01 "
                   "outside [0, 1]"),
    "n-half": ({"gsfc.all": set_inversion("Refractive_Index-Real_Part[675nm]", "0.5")},
               ["--inversion", "gsfc.all"] + UV + OUT, 1,
               "gsfc.all:8: column 'Refractive_Index-Real_Part[675nm]': 0.5 outside"),
    "mode-width-zero": ({"gsfc.all": set_inversion("Std-C", "0")},
                        ["--inversion", "gsfc.all"] + UV + OUT, 1,
                        "gsfc.all:8: column 'Std-C': 0.0 outside"),
    "albedo-7-file": ({"gsfc.all": set_inversion("Surface_Albedo[440m]", "7")},
                      ["--inversion", "gsfc.all"] + UV + OUT, 1,
                      "gsfc.all:8: column 'Surface_Albedo[440m]': 7.0 outside [0, 1]"),
    "albedo-7-option": ({}, INV + UV + ["--albedo", "7"] + OUT, 2,
                        "argument --albedo: surface_albedo 7.0 outside [0, 1]"),
    "volume-negative": ({"gsfc.all": set_inversion("VolC-C", "-0.047")},
                        ["--inversion", "gsfc.all"] + UV + OUT, 1,
                        "gsfc.all:8: column 'VolC-C': -0.047 outside"),
    "total-negative": ({"uv.csv": set_uv("total", "-0.24")},
                       INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                       "uv.csv:6: column 'total': -0.24 outside"),
    "total-1e39": ({"uv.csv": set_uv("total", "1e39")}, INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                   "uv.csv:6: column 'total': 1e+39 outside"),
    "total-above-v0": ({"uv.csv": set_uv("total", "30")}, INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                       "uv.csv:6: total / V0 "),
    "direct-above-v0": ({"uv.csv": set_uv("direct_normal", "1e5")},
                        INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                        "uv.csv:6: aerosol optical depth from direct_normal 100000"),
    "ozone-minus-300": ({"uv.csv": set_uv("ozone_du", "-300")},
                        INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                        "uv.csv:6: column 'ozone_du': -300.0 outside [50, 800] DU"),
    "no2-huge": ({"uv.csv": set_uv("no2_du", "450")}, INV + ["--mfrsr", "uv.csv"] + OUT, 1,
                 "uv.csv:6: column 'no2_du': 450.0 outside"),
    "pressure-zero": ({}, INV + UV + ["--site-pressure", "0"] + OUT, 2,
                      "argument --site-pressure: pressure 0.0 outside"),
    "aod440-zero": ({"gsfc.all": set_inversion("AOD_Coincident_Input[440nm]", "-0.0")},
                    ["--inversion", "gsfc.all"] + UV + OUT, 1,
                    "gsfc.all:8: column 'AOD_Coincident_Input[440nm]': -0.0 outside (0, 10]"),
    # Not an error: the sun at the zenith, where the fitted air mass is below 1.
    "sun-at-the-zenith": ({"uv.csv": read("uv.csv").replace("v0,", "v0,sza_deg,").replace(
                               ",1.2,", ",1.2,0,")},
                          INV + ["--mfrsr", "uv.csv"] + OUT, 0,
                          "wrote out.match: 2 blocks, 6 measurement records"),
    # Three direct beams a hundredth of a degree apart and a factor 1e5 apart: the
    # regression's intercept lies beyond the range of exp.
    "langley-intercept-overflow": (
        {"uv.csv": "time,wavelength_nm,total,diffuse,direct_normal,sza_deg,ozone_du,no2_du\n"
                   "2023-06-06T12:30:00Z,332,0.2,0.1,1e+4,70.00,320,0.4\n"
                   "2023-06-06T12:31:00Z,332,0.2,0.1,1e-1,70.01,320,0.4\n"
                   "2023-06-06T12:32:00Z,332,0.2,0.1,1e-6,70.02,320,0.4\n"},
        INV + ["--mfrsr", "uv.csv", "--langley"] + OUT, 1,
        "ln V0 24391.94311, V0(1 AU) 8.46224e+307"),
    "latitude-in-file": ({"gsfc.all": set_inversion("Latitude(Degrees)", "138.99")},
                         ["--inversion", "gsfc.all"] + UV + OUT, 1,
                         "gsfc.all:8: column 'Latitude(Degrees)': 138.99 outside"),
}


def main():
    base_files()
    for name, (files, args, status, message) in cases().items():
        d = os.path.join(HERE, name)
        if os.path.isdir(d):
            shutil.rmtree(d)
        os.makedirs(d)
        for fname, text in files.items():
            data = text if isinstance(text, bytes) else text.encode()
            if fname.endswith(".gz"):
                data = gzip.compress(data, mtime=0)
            with open(os.path.join(d, fname), "wb") as f:
                f.write(data)
        with open(os.path.join(d, "args"), "w") as f:
            f.write("\n".join(args) + "\n")
        with open(os.path.join(d, "expect"), "w") as f:
            f.write(f"{status}\n{message}\n")


if __name__ == "__main__":
    main()
