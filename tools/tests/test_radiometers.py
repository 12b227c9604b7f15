"""uvssa-match on the radiometer files users have: the real ARM MFRSR file,
a UV file in the ARM layout, the UVMRP data sets in both layouts, any CSV
through a column mapping; the inputs' quality levels, the AOD(440)
threshold, the one-site check and the report's reasons. The UV files go
through both programs to the end."""

import csv
import datetime
import os
import re
import shutil
import sys
import unittest

import netCDF4
import numpy as np

import fixtures as fx
from fixtures import DATA, GSFC_ALL, GSFC_UV, SAO_LEV20

sys.path.insert(0, os.path.join(fx.TOOLS, "python"))
from uvssa_tools import arm, layouts, matchfile, optics, reading, uvmrp  # noqa: E402

ARM_REAL = os.path.join(DATA, "sgpmfrsr7nchE11.b1.20210329.excerpt.nc")
ARM_UV = os.path.join(DATA, "arm_uvmfrsr_constructed.nc")
ARM_IO = os.path.join(DATA, "arm_uvmfrsr_constructed.Io.nc")
UVMRP = {k: os.path.join(DATA, f"uvmrp_{k}_constructed.csv") for k in ("irradiance", "voltage")}
M = matchfile.MEASUREMENT_POS
UV_CENTRES = (300.4, 305.3, 311.3, 317.6, 325.1, 332.4, 367.9)


def run_match(*args):
    return fx.run_tool("uvssa-match", *args)


def ozone_file(folder):
    """Ozone and NO2 columns of 6 Jun 2023 in the direct-sun layout (no site)."""
    path = os.path.join(folder, "o3.lev20")
    fx.write_file(path, "\n" * 6 + "Date(dd:mm:yyyy),Time(hh:mm:ss),Ozone(Dobson),NO2(Dobson)\n"
                  "06:06:2023,12:00:00,320.0,0.45\n")
    return path


def report_counts(stderr):
    """{'measurements dropped, REASON': n, ...} of the report."""
    return {m.group(1): int(m.group(2))
            for m in re.finditer(r"^uvssa-match:\s+(.+): (\d+)$", stderr, re.M)}


class ArmReal(fx.TempDir, unittest.TestCase):
    """The real SGP file: visible channels, QC bits of the file itself."""

    def test_wavelengths_and_qc_of_the_file(self):
        r = reading.read(ARM_REAL)
        self.assertEqual(sorted({m.wavelength_nm for m in r.rows}),
                         [413.3, 501.0, 613.5, 671.4, 869.3, 939.4, 1624.2])
        self.assertTrue(all("centroid_wavelength" in n for n in r.notes))
        self.assertEqual((r.site.name, r.site.lat, r.site.lon, r.site.alt),
                         ("sgp E11", 36.881, -98.285, 360.0))
        # Expected exclusions counted straight from the QC variables: a record
        # and filter goes when any of its three signals has a Bad bit set.
        with netCDF4.Dataset(ARM_REAL) as d:
            n = len(d.dimensions["time"])
            bad = 0
            for k in range(1, 8):
                q = sum(np.asarray(d[f"qc_{v}_narrowband_filter{k}"][:]) != 0
                        for v in ("hemisp", "diffuse_hemisp", "direct_normal"))
                bad += int((q > 0).sum())
            first = datetime.datetime.fromtimestamp(
                float(d["base_time"][...]) + float(d["time_offset"][0]), datetime.timezone.utc)
        self.assertGreater(bad, 0)
        self.assertEqual(sum(r.excluded.values()), bad)
        self.assertEqual(len(r.rows) + bad, 7 * n)
        self.assertEqual(r.excluded["QC direct_normal bit 2 Bad: Value is less than the "
                                    "valid_min."], 44)
        self.assertEqual(min(m.time for m in r.rows), first)

    def test_the_report_says_why_nothing_is_matched(self):
        out = os.path.join(self.tmp, "m")
        r = run_match("--inversion", GSFC_ALL, "--mfrsr", ARM_REAL, "-o", out)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r"GSFC at 38.9925, -76.8398 .* and sgp E11 at 36.8810, "
                         r"-98.2850 .* are 189\d.\d km apart, more than --max-site-distance 5 km")
        r = run_match("--inversion", GSFC_ALL, "--mfrsr", ARM_REAL, "--allow-other-site",
                      "-o", out)
        self.assertEqual(r.returncode, 1, r.stderr)
        counts = report_counts(r.stderr)
        self.assertEqual(counts["measurements dropped, wavelength outside the channel table"],
                         918)
        self.assertEqual(counts["measurements dropped, QC diffuse bit 3 Bad: Value is greater "
                                "than the valid_max."], 6)
        self.assertIn("measurements: 980 read, 0 matched, 0 unmatched", r.stderr)
        self.assertIn("outside the channel table (298-302, 303-307, 309-313, 315-319, 323-327, "
                      "330-334, 364-370, 438-442 nm): 413.3, 501, 613.5, 671.4, 869.3, 939.4, "
                      "1624.2 nm", r.stderr)
        self.assertIn("no measurement matched an inversion", r.stderr)
        self.assertEqual(os.listdir(self.tmp), [])


def arm_file(path, filters, times=3, base_time=True, flags=False):
    """A small file in the ARM layout: filters = [(n, {attribute: value}, {global: value})]."""
    with netCDF4.Dataset(path, "w") as d:
        d.createDimension("time", None)
        d.site_id, d.facility_id = "tst", "X1"
        if base_time:
            d.createVariable("base_time", "i4")[...] = 1686009600
            d.createVariable("time_offset", "f8", ("time",))[:] = 45000.0 + 60 * np.arange(times)
        else:
            t = d.createVariable("time", "f8", ("time",))
            t.units = "minutes since 2023-06-06 12:30:00"
            t[:] = np.arange(times)
        for name, v in (("lat", 38.9925), ("lon", -76.84), ("alt", 87.0)):
            d.createVariable(name, "f4")[...] = v
        for n, attrs, glob in filters:
            d.setncatts(glob)
            for role in ("hemisp", "diffuse_hemisp", "direct_normal"):
                v = d.createVariable(f"{role}_narrowband_filter{n}", "f4", ("time",))
                v.units, v.missing_value = "W/(m^2 nm)", -9999.0
                v.setncatts(attrs)
                v[:] = 0.5
                q = d.createVariable(f"qc_{role}_narrowband_filter{n}", "i4", ("time",))
                if flags:
                    q.flag_masks = np.array([1, 2], "i4")
                    q.flag_meanings = "value_missing sun_obstructed"
                    q.flag_assessments = "Bad Indeterminate"
                q[:] = 0
        if flags:
            n = filters[0][0]
            d[f"qc_direct_normal_narrowband_filter{n}"][:] = [0, 1, 2][:times]


class ArmLayout(fx.TempDir, unittest.TestCase):
    def test_io_calibration_files(self):
        text = os.path.join(self.tmp, "cal.txt")
        fx.write_file(text, "# Langley calibration\nIo_filter1 = 1.25\nIo_filter2: 2.5e0\n"
                      "Io_filter3,3\n")
        self.assertEqual(arm.read_io(text), ({1: 1.25, 2: 2.5, 3: 3.0}, ""))
        fx.write_file(text, "Io_filter1 = 1.25\nIo_filter2 = high\n")
        with self.assertRaisesRegex(Exception, r"cal.txt:2: Io_filter2: not a number: 'high'"):
            arm.read_io(text)
        # Io in a unit the signals cannot be converted to.
        cal = os.path.join(self.tmp, "cal.nc")
        with netCDF4.Dataset(cal, "w") as d:
            for k in range(1, 8):
                v = d.createVariable(f"Io_filter{k}", "f4")
                v.units, v[...] = "counts", 100.0
        r = run_match("--inversion", GSFC_ALL, "--aod", ozone_file(self.tmp), "--mfrsr", ARM_UV,
                      "--v0", cal, "-o", os.path.join(self.tmp, "m"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("cal.nc:1: Io_filter1 in 'counts', the signals in W/(m^2 nm): only Io in "
                      "mV are converted", r.stderr.replace(self.tmp + "/", ""))
        # Our CSV rows name no filter.
        r = run_match("--inversion", GSFC_ALL, "--mfrsr", GSFC_UV, "--v0", cal, "-o",
                      os.path.join(self.tmp, "m"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("needs ARM files, whose rows name their filter", r.stderr)


    def test_wavelength_sources_time_forms_and_flag_attributes(self):
        f = os.path.join(self.tmp, "a.nc")
        cases = [  # filters, expected wavelengths and attributes
            ([(1, {"centroid_wavelength": "332.1 nm"}, {"filter1_CWL_measured": "332.6",
                                                       "filter1_CWL_nominal": "332"})],
             {332.6: "filter1_CWL_measured"}),
            ([(2, {"actual_wavelength": 305.2, "explanation_of_narrowband_channel":
                   "The nominal center wavelength is 305 nm"}, {})],
             {305.2: "actual_wavelength"}),
            ([(3, {"explanation_of_narrowband_channel":
                   "The nominal center wavelength is 311 nm, nominal half-power width 2 nm"},
               {})], {311.0: "explanation_of_narrowband_channel, nominal"}),
        ]
        for filters, expected in cases:
            with self.subTest(expected):
                arm_file(f, filters)
                r = arm.read(f)
                self.assertEqual({m.wavelength_nm for m in r.rows}, set(expected))
                note, = r.notes
                self.assertIn(list(expected.values())[0], note)
                self.assertEqual(len(r.rows), 3)
        arm_file(f, [(1, {"centroid_wavelength": "332 nm"}, {})], base_time=False)
        self.assertEqual([m.time.strftime("%H:%M") for m in arm.read(f).rows],
                         ["12:30", "12:31", "12:32"])
        arm_file(f, [(1, {"centroid_wavelength": "332 nm"}, {})], flags=True)
        r = arm.read(f)
        self.assertEqual(len(r.rows), 2)
        self.assertEqual(dict(r.excluded), {"QC direct_normal bit 1 Bad: value_missing": 1})
        self.assertEqual(dict(r.flagged),
                         {"QC direct_normal bit 2 Indeterminate: sun_obstructed": 1})
        self.assertEqual([m.optional.get("qc_indeterminate") for m in r.rows], [None, 1.0])

    def test_malformed_files(self):
        f = os.path.join(self.tmp, "a.nc")
        def two_dimensional():
            with netCDF4.Dataset(f, "w") as d:
                d.createDimension("time", 2)
                d.createDimension("x", 3)
                d.createVariable("base_time", "i4")[...] = 0
                d.createVariable("time_offset", "f8", ("time",))[:] = [0, 1]
                for role in ("hemisp", "diffuse_hemisp", "direct_normal"):
                    v = d.createVariable(f"{role}_narrowband_filter1", "f4", ("time", "x"))
                    v.centroid_wavelength = "332 nm"

        cases = [
            (lambda: arm_file(f, [(1, {}, {})]), "a.nc:1: filter 1: no wavelength attribute"),
            (two_dimensional, "a.nc:1: variable hemisp_narrowband_filter1: dimensions "
             "('time', 'x'), expected (time,)"),
            (lambda: arm_file(f, []), "a.nc:1: no hemisp/diffuse/direct_normal narrowband"),
            (lambda: fx.write_file(f, "CDF\x01 truncated"), "a.nc:1: not a readable NetCDF"),
        ]
        for make, message in cases:
            with self.subTest(message):
                make()
                r = run_match("--inversion", GSFC_ALL, "--mfrsr", f, "-o",
                              os.path.join(self.tmp, "m"))
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr.replace(self.tmp + "/", ""))
                self.assertNotIn("Traceback", r.stderr)
        arm_file(f, [(1, {"centroid_wavelength": "332 nm"}, {})])
        with netCDF4.Dataset(f, "a") as d:
            d["diffuse_hemisp_narrowband_filter1"].units = "mV"
        with self.assertRaisesRegex(Exception, "filter 1: the three signals have different "
                                    "units"):
            arm.read(f)


class ThroughThePrograms(fx.TempDir, unittest.TestCase):
    """The UV files in the ARM and UVMRP layouts: uvssa-match's report, the
    aerosol optical depth the files were made with (2.6 (lambda / 440)^-1.6,
    ozone along its own air mass), and both programs to the end."""

    def match(self, program, *args):
        out = os.path.join(self.tmp, f"{program}.match")
        r = run_match("--program", program, "--inversion", GSFC_ALL, "--aod",
                      ozone_file(self.tmp), *args, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out, r.stderr

    def check_aod(self, out, program, expect_wavelengths):
        blocks = matchfile.read(out, program)
        seen = set()
        for _, meas in blocks:
            for m in meas:
                wl = m[M["mfrsr_ldir"] - 1]
                seen.add(round(wl, 1))
                # The files were made at 1013 hPa; where they give no pressure the
                # standard atmosphere's takes its place.
                expected = 2.6 * (wl / 440) ** -1.6 + optics.rayleigh_od(wl, 1013.0) - \
                    optics.rayleigh_od(wl, m[M["surfpr"] - 1])
                self.assertAlmostEqual(m[M["mfrsr_aot"] - 1], expected, delta=2e-5, msg=wl)
        self.assertEqual(sorted(seen), sorted(expect_wavelengths))
        return blocks

    def run_both(self, name, args, n_records):
        if not fx.programs_available():
            self.skipTest("needs the built programs (UVSSA_BIN_DIR)")
        for program in ("uvssa", "uvssa_var"):
            out, _ = self.match(program, *args)
            work = os.path.join(self.tmp, f"{name}-{program}")
            p = fx.run_program(program, out, work)
            self.assertEqual(p.returncode, 0, p.stdout[-2000:] + p.stderr)
            self.assertEqual(p.stdout.rstrip().splitlines()[-1].strip(),
                             "end of AERONET file encountered !!")
            self.assertEqual(p.stdout.count("mfrsr measurement processed:"), n_records)
            table = os.path.join(work, layouts.layout_of(program).table_file)
            self.assertEqual(len(fx.read_text(table).splitlines()), 1 + n_records)

    def test_arm_layout_uv_file(self):
        args = ("--mfrsr", ARM_UV, "--v0", ARM_IO)
        out, err = self.match("uvssa", *args)
        counts = report_counts(err)
        self.assertIn("measurements: 35 read, 33 matched, 0 unmatched", err)
        self.assertEqual(counts["measurements dropped, QC direct_normal bit 2 Bad: Value is "
                                "less than the valid_min."], 1)
        self.assertEqual(counts["measurements dropped, missing value in the file"], 1)
        self.assertEqual(counts["measurements flagged, kept: QC diffuse bit 4 Indeterminate: "
                                "Constructed test bit: direct beam partly obstructed."], 1)
        self.assertIn("inversions used by quality level: lev20 2", err)
        # Io in mV, the signals in W/(m^2 nm): converted by the file's nominal calibration.
        self.check_aod(out, "uvssa", UV_CENTRES)
        with open(out + ".inputs.csv", newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([(r["inversion_time"], r["inversion_quality_level"], r["measurements"],
                           r["qc_indeterminate"]) for r in rows],
                         [("2023-06-06T12:41:51Z", "lev20", "20", "1"),
                          ("2023-06-06T13:14:24Z", "lev20", "13", "0")])
        self.run_both("arm", args, 33)
        # Many files: a second copy only repeats the measurements of the first.
        copy = os.path.join(self.tmp, "copy.nc")
        shutil.copy(ARM_UV, copy)
        out, err = self.match("uvssa", "--mfrsr", ARM_UV, copy, "--v0", ARM_IO)
        self.assertIn("measurements: 70 read, 33 matched, 0 unmatched", err)
        self.assertEqual(report_counts(err)["measurements dropped, repeated measurement (the "
                                            "time, wavelength and signals of an earlier one)"],
                         33)

    def test_uvmrp_layouts(self):
        for kind in ("irradiance", "voltage"):
            with self.subTest(kind):
                args = ("--mfrsr", UVMRP[kind], "--v0", UVMRP[kind].replace(".csv", ".v0.csv"))
                out, err = self.match("uvssa", *args)
                counts = report_counts(err)
                for reason, n in (("QC saturation of channel 2", 1),
                                  ("QC channel failure of channel 5", 1),
                                  ("QC head temperature low (htl)", 7),
                                  ("QC head temperature high (hth)", 7),
                                  ("missing value in the file", 1)):
                    self.assertEqual(counts[f"measurements dropped, {reason}"], n, reason)
                self.assertIn("measurements: 49 read, 32 matched, 0 unmatched", err)
                blocks = self.check_aod(out, "uvssa", (300, 305, 311, 317, 325, 332, 368))
                # The bf row (12:05 + 35 min) uses the standard pressure, the others 1013.
                pressure = {(m[M["mm"] - 1], m[M["surfpr"] - 1]) for _, ms in blocks for m in ms}
                self.assertEqual({np.float32(p) for mm, p in pressure if mm == 5},
                                 {np.float32(optics.standard_pressure(87.0))})
                self.assertEqual({np.float32(p) for mm, p in pressure if mm != 5}, {1013.0})
                self.run_both(kind, args, 32)

    def test_uvmrp_malformed(self):
        lines = fx.read_text(UVMRP["irradiance"]).splitlines()
        names = lines[1].split(",")
        row = lines[3].split(",")
        row[7] = "x1"
        bad_number = lines[:3] + [",".join(row)] + lines[4:]
        no_qc = [lines[0], ",".join(n for n in names if n != "QC")] + lines[2:]
        bad_unit = [lines[0], lines[1].replace("(W/m^2/nm)", "(counts)")] + lines[2:]
        bad_time = lines[:2] + [lines[2].replace("2023-06-06 12:30:00", "06.06.2023 12h30", 1)]
        cases = [(bad_number, "u.csv:4: column 'Diffuse Horizontal 300nm (W/m^2/nm)': not a "
                  "number: 'x1'"),
                 (no_qc, "u.csv:2: missing column 'QC'"),
                 (bad_unit, "u.csv:2: unit 'counts' of the channel columns"),
                 (bad_time, "u.csv:3: column 'UTC Date': not a UTC date and time")]
        path = os.path.join(self.tmp, "u.csv")
        for text, message in cases:
            with self.subTest(message):
                fx.write_file(path, "\n".join(text) + "\n")
                r = run_match("--inversion", GSFC_ALL, "--mfrsr", path, "-o",
                              os.path.join(self.tmp, "m"))
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr.replace(self.tmp + "/", ""))
                self.assertNotIn("Traceback", r.stderr)
        self.assertTrue(uvmrp.looks_like(UVMRP["voltage"]))
        self.assertFalse(uvmrp.looks_like(GSFC_UV))


class ColumnMapping(fx.TempDir, unittest.TestCase):
    def test_long_and_wide_tables_give_the_records_of_our_layout(self):
        ref = os.path.join(self.tmp, "ref")
        self.assertEqual(run_match("--inversion", GSFC_ALL, "--mfrsr", GSFC_UV, "-o",
                                   ref).returncode, 0)
        rows = list(csv.DictReader(fx.read_text(GSFC_UV).splitlines()))
        long = os.path.join(self.tmp, "long.csv")
        fx.write_file(long, "Stamp,Lambda,G,D,N,Cal,O3,NO2,P\n" + "".join(
            f"{r['time']},{float(r['wavelength_nm']) / 1000},{r['total']},{r['diffuse']},"
            f"{r['direct_normal']},{r['v0']},{float(r['ozone_du']) / 1000},{r['no2_du']},"
            f"{optics.standard_pressure(87.0) / 10}\n" for r in rows))
        wide = os.path.join(self.tmp, "wide.csv")
        by_time = {}
        for r in rows:
            by_time.setdefault(r["time"], {})[r["wavelength_nm"]] = r
        text = "date,clock,P," + ",".join(f"{s}{w}" for w in ("332", "368") for s in "GDN") + \
            ",Cal332,Cal368,O3,NO2\n"
        for t, ch in by_time.items():
            day, clock = t.split("T")
            text += f"{day},{clock},{optics.standard_pressure(87.0)}," + ",".join(
                ch[w][k] for w in ("332.0", "368.0") for k in ("total", "diffuse",
                                                               "direct_normal")) + \
                ",1.2,1.2,320.0,0.45\n"
        fx.write_file(wide, text)
        mappings = {
            long: "time=Stamp,wavelength_nm=Lambda:um,total=G,diffuse=D,direct_normal=N,v0=Cal,"
                  "ozone_du=O3:atm-cm,no2_du=NO2,pressure_hpa=P:kPa",
            wide: "time=clock,date=date,pressure_hpa=P," + ",".join(
                f"{q}@{w}={s}{w}" for w in ("332", "368") for q, s in
                (("total", "G"), ("diffuse", "D"), ("direct_normal", "N"), ("v0", "Cal"))) +
                  ",ozone_du=O3,no2_du=NO2",
        }
        expected = matchfile.read(ref, "uvssa")
        for path, mapping in mappings.items():
            with self.subTest(os.path.basename(path)):
                out = os.path.join(self.tmp, "m")
                r = run_match("--inversion", GSFC_ALL, "--mfrsr", path, "--columns", mapping,
                              "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = matchfile.read(out, "uvssa")
                self.assertEqual(len(got), len(expected))
                for (inv_a, meas_a), (inv_b, meas_b) in zip(expected, got):
                    self.assertEqual(inv_a, inv_b)
                    np.testing.assert_allclose(np.array(meas_b), np.array(meas_a), rtol=2e-7)

    def test_mapping_errors(self):
        for mapping, status, message in (
                ("time=t,wavelength_nm=w,total=a,diffuse=b", 2, "the mapping needs "
                 "direct_normal=COLUMN"),
                ("time=t,lambda=w", 2, "unknown quantity 'lambda'"),
                ("time=t,total@332=a,diffuse@332=b", 2, "channel 332 nm: no direct_normal@332"),
                ("time=t,pressure_hpa=p:psi,wavelength_nm=w,total=a,diffuse=b,direct_normal=c",
                 2, "unit 'psi' of pressure_hpa"),
                ("time=time,wavelength_nm=wavelength_nm,total=total,diffuse=diffuse,"
                 "direct_normal=missing", 1,
                 "uvmfrsr_constructed.csv:1: missing column 'missing'")):
            with self.subTest(message):
                r = run_match("--inversion", GSFC_ALL, "--mfrsr", GSFC_UV, "--columns", mapping,
                              "-o", os.path.join(self.tmp, "m"))
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)


def lev15_copy(folder):
    """The GSFC file with the five 1 Jan 2020 rows (AOD(440) about 0.08) given
    a refractive index and marked Level 1.5, as a Level 1.5 file has them."""
    lines = fx.read_text(GSFC_ALL).splitlines()
    names = lines[6].split(",")
    out = lines[:7]
    for line in lines[7:]:
        f = line.split(",")
        if f[1] == "01:01:2020":
            for col, v in (("Refractive_Index-Real_Part[440nm]", "1.45"),
                           ("Refractive_Index-Real_Part[675nm]", "1.46"),
                           ("Refractive_Index-Imaginary_Part[440nm]", "0.004"),
                           ("Refractive_Index-Imaginary_Part[675nm]", "0.004"),
                           ("Inversion_Data_Quality_Level", "lev15")):
                f[names.index(col)] = v
        out.append(",".join(f))
    path = os.path.join(folder, "gsfc.lev15.all")
    fx.write_file(path, "\n".join(out) + "\n")
    return path


class InputQuality(fx.TempDir, unittest.TestCase):
    def test_aod440_threshold_and_levels(self):
        inv = lev15_copy(self.tmp)
        table = os.path.join(self.tmp, "uv.csv")
        fx.write_file(table, "time,wavelength_nm,total,diffuse,direct_normal,v0,ozone_du,no2_du\n"
                      "2020-01-01T14:25:00Z,332,0.3,0.2,0.6,1.2,300,0.3\n"
                      "2021-07-06T13:10:00Z,332,0.3,0.2,0.2,1.2,300,0.3\n")
        out = os.path.join(self.tmp, "m")
        cases = [((), 1, {"inversions dropped, AOD(440) below 0.4 (--min-aod440)": 5,
                          "measurements dropped, in the window of a dropped inversion "
                          "(AOD(440) below 0.4 (--min-aod440))": 1},
                  ["lev20"]),
                 (("--min-aod440", "0"), 2, {}, ["lev15", "lev20"]),
                 (("--min-aod440", "0.75"), 0,
                  {"inversions dropped, AOD(440) below 0.75 (--min-aod440)": 11,
                   "measurements dropped, in the window of a dropped inversion "
                   "(AOD(440) below 0.75 (--min-aod440))": 2}, None)]
        for extra, blocks, expected, levels in cases:
            with self.subTest(extra):
                r = run_match("--inversion", inv, "--mfrsr", table, *extra, "-o", out)
                counts = report_counts(r.stderr)
                for k, n in expected.items():
                    self.assertEqual(counts.get(k), n, r.stderr)
                if levels is None:   # both measurements lie only in dropped windows
                    self.assertEqual(r.returncode, 1, r.stderr)
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(matchfile.read(out, "uvssa")), blocks)
                with open(out + ".inputs.csv", newline="") as f:
                    self.assertEqual([x["inversion_quality_level"] for x in csv.DictReader(f)],
                                     levels)

    def test_one_site(self):
        out = os.path.join(self.tmp, "m")
        cases = [(("--aod", SAO_LEV20), 1, "different AERONET sites: GSFC at 38.9925, -76.8398"),
                 (("--aod", SAO_LEV20, "--allow-other-site"), 0, "warning: different AERONET "
                  "sites"),
                 (("--lat", "39.08", "--lon", "-76.84"), 1, "are 9.7 km apart, more than "
                  "--max-site-distance 5 km"),
                 (("--lat", "39.08", "--lon", "-76.84", "--max-site-distance", "10"), 0, ""),
                 (("--lat", "38.99", "--lon", "-76.84"), 0, "")]
        for extra, status, message in cases:
            with self.subTest(extra):
                r = run_match("--inversion", GSFC_ALL, "--mfrsr", GSFC_UV, *extra, "-o", out)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                if status == 1:
                    self.assertIn("Sao_Paulo" if "--aod" in extra else "--lat/--lon", r.stderr)


class Reports(fx.TempDir, unittest.TestCase):
    def test_langley_rejection_says_why(self):
        table = os.path.join(self.tmp, "uv.csv")
        rows = ["time,wavelength_nm,total,diffuse,direct_normal,ozone_du,no2_du"]
        for k in range(7):   # seven points between air masses 2 and 6 on a morning
            t = datetime.datetime(2023, 6, 6, 10, 50, tzinfo=datetime.timezone.utc) + \
                datetime.timedelta(minutes=5 * k)
            rows.append(f"{t.isoformat()},332,0.5,0.3,0.4,300,0.4")
        rows.append("2023-06-06T12:40:00+00:00,332,0.5,0.3,0.4,300,0.4")   # in a window
        fx.write_file(table, "\n".join(rows) + "\n")
        r = run_match("--inversion", GSFC_ALL, "--mfrsr", table, "--langley", "-o",
                      os.path.join(self.tmp, "m"))
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r"Langley 2023-06-06 am 332 nm: 7 points in air mass 2-6, "
                         r"\d+ kept, .*rejected \(too few points: 7 in air mass 2-6, at least 10 "
                         r"needed\)")
        self.assertEqual(report_counts(r.stderr)["measurements dropped, no V0 for the channel "
                                                 "(no Langley half-day accepted)"], 1)


if __name__ == "__main__":
    unittest.main()
