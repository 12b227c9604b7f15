"""uvssa-table netcdf: CF-1.8 files read back by xarray, on tables made
here and on the bundled example as the real programs retrieve it."""

import csv
import math
import os
import shutil
import subprocess
import unittest

import fixtures as fx
from tools_path import uvssa_tools, ROOT

import netCDF4
import numpy as np
import xarray as xr

from uvssa_tools import absorption, layouts, provenance, uncertainty
import cf_checks

PROGRAMS = ("uvssa", "uvssa_var")
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


ACDD = ("title", "summary", "keywords", "license", "acknowledgement", "history", "source",
        "references", "processing_level", "platform", "instrument", "date_created",
        "standard_name_vocabulary", "source_files", "time_coverage_start",
        "time_coverage_end", "time_coverage_duration")


class Checks:
    def check_cf(self, path, program, n):
        """The file's layout and attributes, and every standard name and unit
        against the table and udunits; n table lines."""
        self.assertEqual(cf_checks.problems(path), [])
        with netCDF4.Dataset(path) as nc:
            for c in ("time", "wavelength", "inversion_wavelength", "spectrum_wavelength"):
                self.assertNotIn("_FillValue", nc[c].ncattrs(), c)
            self.assertNotIn("lam", nc["k"].getncattr("coordinates").split())
        with xr.open_dataset(path) as ds:
            self.assertEqual(ds.attrs["Conventions"], "CF-1.8, ACDD-1.3")
            self.assertEqual(ds.attrs["featureType"], "timeSeries")
            self.assertEqual(ds.attrs["program"], program)
            self.assertEqual(ds.attrs["version"], uvssa_tools.__version__)
            for attr in ACDD:
                self.assertTrue(ds.attrs.get(attr), attr)
            for attr in ("source", "history", "source_files"):
                self.assertNotIn("/", ds.attrs[attr].replace("sha256:", ""), attr)
            self.assertIn("doi:10.1029/2000JD900282", ds.attrs["references"])
            self.assertIn("output table: ", ds.attrs["source_files"])
            self.assertEqual(ds["time"].dims, ("time",))
            self.assertEqual(ds["wavelength"].dims, ("wavelength",))
            self.assertEqual(ds["time"].dtype, np.dtype("datetime64[ns]"))
            self.assertTrue(np.all(np.diff(ds["time"].values) > np.timedelta64(0)))
            for name in ("latitude", "longitude", "altitude", "station_name", "time",
                         "wavelength", "inversion_wavelength"):
                self.assertIn(name, ds.coords, name)
            self.assertEqual(ds["station_name"].attrs["cf_role"], "timeseries_id")
            # The channel quantities by time and wavelength, the inversion's on their own.
            for name in ("k", "ssa", "aod", "sza", "nit", "status", "aaod", "u_aaod"):
                self.assertEqual(ds[name].dims, ("time", "wavelength"), name)
            for name in ("aod_inversion", "ssa_inversion", "n_inversion", "k_inversion"):
                self.assertEqual(ds[name].dims, ("time", "inversion_wavelength"), name)
            self.assertEqual(list(ds["inversion_wavelength"].values), [440, 675, 870, 1020])
            for name in ("vf", "inversion_time", "aae_uv"):
                self.assertEqual(ds[name].dims, ("time",), name)
            for name in ("hh", "mm", "sec", "invr_dd", "lam", "obs", "k_real"):
                self.assertNotIn(name, ds.variables, name)
            self.assertEqual(ds["nit"].encoding["dtype"], np.dtype("int32"))   # stored as integers
            self.assertEqual(ds["status"].encoding["dtype"], np.dtype("int8"))
            meanings = ds["status"].attrs["flag_meanings"].split()
            self.assertEqual(len(meanings), len(ds["status"].attrs["flag_values"]))
            filled = ds["status"].values >= 0
            self.assertEqual(int(filled.sum()), n)
            self.assertEqual(ds["errno2DU"].attrs["units"], "DU")
            self.assertEqual(ds["sza"].attrs["standard_name"], "solar_zenith_angle")
            for name, v in ds.variables.items():
                self.assertIn("long_name", v.attrs, name)
            codes = list(ds["status"].attrs["flag_values"])
            return {"status": [meanings[codes.index(c)] for c in ds["status"].values[filled]],
                    "k": ds["k"].values[filled], "k_unc": ds["u_k_fit"].values[filled],
                    "time": ds["time"].values, "errno2DU": ds["errno2DU"].values[filled],
                    "latitude": float(ds["latitude"]), "attrs": dict(ds.attrs)}

    def check_round_trip(self, path, df):
        """Every table line's values at its time and wavelength, the
        inversion's at their own wavelengths."""
        with xr.open_dataset(path) as ds:
            for i in range(len(df)):
                row = df.iloc[i]
                t = np.datetime64(row["time"].tz_convert("UTC").tz_localize(None), "ns")
                cell = ds.sel(time=t, wavelength=round(float(row["lam"]), 1))
                for column, name in (("k_real", "k"), ("ssa_mfrsr", "ssa"), ("aot_mfrsr", "aod"),
                                     ("sza", "sza"), ("trans_dif", "trans_dif"),
                                     ("k_uncertainty", "u_k_fit")):
                    np.testing.assert_allclose(float(cell[name]), row[column], rtol=1e-12,
                                               err_msg=f"line {i} {column}")
                self.assertEqual(int(cell["nit"]), int(row["nit"]))
                for nm, suffix in ((440, "440"), (675, "670"), (1020, "1020")):
                    got = cell.sel(inversion_wavelength=nm)
                    self.assertEqual(float(got["ssa_inversion"]), row[f"invr_w{suffix}"])
                    self.assertEqual(float(got["k_inversion"]), row[f"ri{suffix}"])
                self.assertEqual(float(cell["aod_photometer"].sel(photometer_wavelength=675)),
                                 row["aot670m"])
                inv = cell["inversion_time"].values.astype("datetime64[s]").item()
                self.assertEqual((inv.year, inv.month, inv.day, inv.hour, inv.minute, inv.second),
                                 tuple(int(row[c]) for c in ("invr_yyyy", "invr_month", "invr_dd",
                                                             "invr_hh", "invr_mm", "invr_ss")))


class Tables(fx.TempDir, unittest.TestCase, Checks):
    def test_attributes_units_and_values(self):
        for program in PROGRAMS:
            with self.subTest(program):
                ok = fx.sample_values(program)
                failed = fx.sample_values(program, hh=13, k=-9.999999, ssa=-9.99, nit=12)
                path = os.path.join(self.tmp, program)
                fx.write_file(path, "\n".join([fx.header_line(program), fx.table_line(
                    program, ok), fx.table_line(program, failed)]) + "\n")
                out = os.path.join(self.tmp, program + ".nc")
                r = fx.run_tool("uvssa-table", "netcdf", path, "-o", out, "--latitude",
                                "38.99", "--longitude", "-76.84", "--altitude", "50",
                                "--station-name", "GSFC", "--creator-name", "A. Person",
                                "--license", "CC-BY-4.0")
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                got = self.check_cf(out, program, 2)
                self.assertEqual(got["status"], ["converged", "out_of_trials"])
                self.assertEqual(got["latitude"], 38.99)
                self.assertAlmostEqual(got["k"][0], 0.0123)
                self.assertTrue(math.isnan(got["k"][1]))
                self.assertEqual(str(got["time"][0]), "2010-08-17T12:30:15.000000000")
                self.assertEqual(got["attrs"]["time_coverage_duration"], "PT1H")
                self.assertEqual(got["attrs"]["geospatial_lat_min"], 38.99)
                self.assertEqual(got["attrs"]["creator_name"], "A. Person")
                self.assertEqual(got["attrs"]["license"], "CC-BY-4.0")
                # Both programs' NO2 uncertainty in DU (0.12 DU in the sample rows):
                # uvssa's table holds 0.00012, in atm-cm.
                self.assertAlmostEqual(got["errno2DU"][0], 0.12, places=6)

    def test_header_only(self):
        path = os.path.join(self.tmp, "empty")
        fx.write_file(path, fx.header_line("uvssa_var") + "\n")
        r = fx.run_tool("uvssa-table", "netcdf", path, "-o", path + ".nc")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(cf_checks.problems(path + ".nc"), [])
        with xr.open_dataset(path + ".nc") as ds:
            self.assertEqual((ds.sizes["time"], ds.sizes["wavelength"]), (0, 0))
            self.assertNotIn("time_coverage_start", ds.attrs)

    def test_repeated_cell_kept_once_with_a_warning(self):
        path = os.path.join(self.tmp, "t")
        fx.write_file(path, "\n".join([fx.header_line("uvssa")] + [fx.table_line(
            "uvssa", fx.sample_values("uvssa", k=k)) for k in (0.01, 0.02)]) + "\n")
        out = os.path.join(self.tmp, "t.nc")
        r = fx.run_tool("uvssa-table", "netcdf", path, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("1 table line(s) repeat the time and wavelength", r.stderr)
        with xr.open_dataset(out) as ds:
            self.assertEqual(ds.sizes["time"], 1)
            self.assertAlmostEqual(float(ds["k"].values[0, 0]), 0.01)


class Checker(fx.TempDir, unittest.TestCase):
    """The standard-name and unit checks find what is wrong."""

    def test_faults_are_found(self):
        cases = {
            "not a standard name": ({"standard_name": "ssa_of_aerosol", "units": "1"},
                                    "not in the standard-name table"),
            "an alias": ({"standard_name": "atmosphere_optical_thickness_due_to_aerosol",
                          "units": "1"}, "alias"),
            "unknown unit": ({"units": "furlongs_per_blip"}, "not recognised by udunits"),
            "unit of another dimension": ({"standard_name": "solar_zenith_angle", "units": "m"},
                                          "not convertible"),
            "no unit": ({"long_name": "x"}, "no units"),
        }
        for name, (attrs, message) in cases.items():
            with self.subTest(name):
                path = os.path.join(self.tmp, "x.nc")
                xr.Dataset({"x": ("n", np.arange(3.0), attrs)}).to_netcdf(path)
                found = cf_checks.problems(path)
                self.assertEqual(len(found), 1, found)
                self.assertIn(message, found[0])
        path = os.path.join(self.tmp, "ok.nc")
        xr.Dataset({"x": ("n", np.arange(3.0), {"standard_name": "surface_air_pressure",
                                                "units": "hPa"}),
                    "f": ("n", np.zeros(3, "i1"), {"flag_values": [0], "flag_meanings": "a"})}
                   ).to_netcdf(path)
        self.assertEqual(cf_checks.problems(path), [])


class Derived(fx.TempDir, unittest.TestCase):
    """The absorption quantities on a case worked by hand: ssa 0.90 at 332 nm
    and 0.92 at 368 nm, aod 0.5 at both, the inversion's 440 nm aod 0.25 and
    ssa 0.94."""

    def test_by_hand(self):
        # aaod: 0.1 * 0.5 = 0.05 and 0.08 * 0.5 = 0.04; with u(ssa) 0.01 and
        # u(aod) 0.02: u(aaod 332) = sqrt(0.005**2 + 0.002**2) = 0.0053852,
        # u(aaod 368) = sqrt(0.005**2 + 0.0016**2) = 0.0052498.
        aaod, u = absorption.absorption_aod([0.90, 0.92], [0.5, 0.5], [0.01, 0.01], 0.02)
        np.testing.assert_allclose(aaod, [0.05, 0.04], rtol=1e-12)
        np.testing.assert_allclose(u, [0.0053852, 0.0052498], rtol=1e-4)
        # AAE(332, 368) = -ln(0.05 / 0.04) / ln(332 / 368) = 2.16754;
        # u = sqrt((0.0053852/0.05)**2 + (0.0052498/0.04)**2) / ln(368/332) = 1.64918.
        a, ua = absorption.angstrom([332, 368], aaod, u)
        self.assertAlmostEqual(a, 2.16754, places=4)
        self.assertAlmostEqual(ua, 1.64918, places=4)
        # Three channels: the least-squares slope through exact power-law values.
        lam = np.array([317.0, 332.0, 368.0])
        a3, _ = absorption.angstrom(lam, 0.03 * (lam / 440.0) ** -2.5)
        self.assertAlmostEqual(a3, 2.5, places=10)
        for values in ([0.05, np.nan], [0.05, 0.0], [0.05, -0.01]):
            self.assertTrue(math.isnan(absorption.angstrom([332, 368], values)[0]), values)

    def write_case(self, budget_rows=None):
        program = "uvssa"
        lines = [fx.header_line(program)]
        v332 = fx.sample_values(program, ssa=0.90, aot=0.5)
        v368 = fx.sample_values(program, ssa=0.92, aot=0.5)
        lam = fx.column(program, "lam")
        v368[lam] = 368.0
        late = fx.sample_values(program, hh=14, ssa=0.95, aot=0.5, nit=0)   # a first guess
        for v in (v332, v368, late):
            v[fx.column(program, "invr_aot440")] = 0.25
            v[fx.column(program, "invr_w440")] = 0.94
        lines += [fx.table_line(program, v) for v in (v332, v368, late)]
        path = os.path.join(self.tmp, "table")
        fx.write_file(path, "\n".join(lines) + "\n")
        args = ["netcdf", path, "-o", path + ".nc", "--u-aot", "0.02", "--dq-daot", "0.1",
                "--no-log"]
        if budget_rows is not None:
            b = os.path.join(self.tmp, "budget.csv")
            fx.write_file(b, "time,wavelength_nm,status,retrievable,k,ssa,u_k,u_ssa,"
                             "u_ssa_aod,u_ssa_albedo\n" + "".join(r + "\n" for r in budget_rows))
            args += ["--budget", b]
        r = fx.run_tool("uvssa-table", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return xr.open_dataset(path + ".nc"), r.stderr

    def test_dataset_with_a_budget(self):
        ds, err = self.write_case([
            "2010-08-17T12:30:15Z,332.0,converged,true,0.0123,0.90,0.001,0.01,0.008,0.006",
            "2010-08-17T12:30:15Z,368.0,converged,true,0.0123,0.92,0.001,0.01,0.008,0.006",
            "2010-08-17T14:30:15Z,332.0,first_guess,false,0.0123,0.95,,,,",
            "2011-01-01T00:00:00Z,332.0,converged,true,0.0123,0.95,0.001,0.01,0.008,0.006"])
        with ds:
            self.assertIn("1 row(s) of the budget match no table line", err)
            noon = ds.sel(time=np.datetime64("2010-08-17T12:30:15"))
            np.testing.assert_allclose(noon["aaod"].values, [0.05, 0.04], rtol=1e-6)
            np.testing.assert_allclose(noon["u_aaod"].values, [0.0053852, 0.0052498], rtol=1e-4)
            self.assertAlmostEqual(float(noon["aae_uv"]), 2.16754, places=4)
            self.assertAlmostEqual(float(noon["u_aae_uv"]), 1.64918, places=4)
            # To 440 nm: aaod 0.06 * 0.25 = 0.015; -ln(0.05/0.015)/ln(332/440) = 4.27487.
            self.assertAlmostEqual(float(noon["aae_uv_440"].sel(wavelength=332)), 4.27487,
                                   places=4)
            self.assertEqual(list(noon["retrievable"].values), [1, 1])
            self.assertEqual(float(noon["u_ssa_albedo"].sel(wavelength=368)), 0.006)
            spectrum = noon["ssa_spectrum"]
            self.assertEqual(list(ds["spectrum_wavelength"].values),
                             [332, 368, 440, 675, 870, 1020])
            np.testing.assert_allclose(spectrum.values[:3], [0.90, 0.92, 0.94])
            self.assertEqual(list(ds["spectrum_source"].values), [0, 0, 1, 1, 1, 1])
            self.assertAlmostEqual(float(noon["aaod_spectrum"].sel(spectrum_wavelength=440)),
                                   0.015)
            # The first guess is not a retrieval: no absorption from it.
            late = ds.sel(time=np.datetime64("2010-08-17T14:30:15"), wavelength=332)
            self.assertEqual(float(late["ssa"]), 0.95)
            self.assertEqual(int(late["retrievable"]), 0)
            self.assertTrue(math.isnan(float(late["aaod"])))
            # Not retrievable by the budget's verdict: no absorption either.
        ds, _ = self.write_case([
            "2010-08-17T12:30:15Z,332.0,converged,false,0.0123,0.90,0.001,0.01,0.008,0.006"])
        with ds:
            noon = ds.sel(time=np.datetime64("2010-08-17T12:30:15"))
            self.assertTrue(math.isnan(float(noon["aaod"].sel(wavelength=332))))
            self.assertTrue(math.isnan(float(noon["aae_uv"])))
            self.assertTrue(math.isnan(float(noon["retrievable"].sel(wavelength=368))))
        self.assertEqual(cf_checks.problems(os.path.join(self.tmp, "table.nc")), [])

    def test_without_a_budget_the_fits_uncertainty(self):
        ds, _ = self.write_case()
        with ds:
            self.assertNotIn("retrievable", ds)
            noon = ds.sel(time=np.datetime64("2010-08-17T12:30:15"))
            np.testing.assert_allclose(noon["aaod"].values, [0.05, 0.04], rtol=1e-6)
            # Without the log, no sensitivity: the uncertainty is unknown.
            self.assertTrue(np.all(np.isnan(noon["u_ssa_fit"].values)))
            self.assertTrue(np.all(np.isnan(noon["u_aaod"].values)))

    def test_bad_budget(self):
        path = os.path.join(self.tmp, "table")
        fx.write_file(path, fx.header_line("uvssa") + "\n"
                      + fx.table_line("uvssa", fx.sample_values("uvssa")) + "\n")
        for name, text, message in (
                ("no u_ssa", "time,wavelength_nm,retrievable\n", "no column u_ssa"),
                ("bad flag", "time,wavelength_nm,retrievable,u_ssa\n2010-08-17T12:30:15Z,332,"
                             "maybe,0.01\n", ":2: retrievable is 'maybe'")):
            with self.subTest(name):
                b = os.path.join(self.tmp, "b.csv")
                fx.write_file(b, text)
                r = fx.run_tool("uvssa-table", "netcdf", path, "-o", path + ".nc",
                                "--budget", b)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)


class Provenance(unittest.TestCase):
    def test_aeronet_headers(self):
        h = provenance.aeronet_header(os.path.join(DATA, "20200101_20241231_GSFC.all.excerpt"))
        self.assertEqual(h.site, "GSFC")
        self.assertEqual(h.product, "Version 3: Almucantar Level 2.0 Inversion")
        self.assertEqual(h.pis, [("Pawan Gupta", "pawan.gupta@nasa.gov"),
                                 ("Elena Lind", "elena.lind@nasa.gov")])
        h2 = provenance.aeronet_header(os.path.join(
            DATA, "20190101_20191231_Sao_Paulo.lev20.excerpt"))
        self.assertEqual((h2.site, h2.pis), ("Sao_Paulo", [("Paulo Artaxo", "artaxo@if.usp.br")]))
        text = provenance.acknowledgement([h, h2])
        for part in ("GSFC, Sao_Paulo", "Pawan Gupta (pawan.gupta@nasa.gov)", "Paulo Artaxo",
                     provenance.AERONET_POLICY):
            self.assertIn(part, text)


@unittest.skipIf(os.environ.get("UVSSA_SANITIZE") == "ON",
                 "sanitizer build: a run of the whole example takes minutes there; the plain "
                 "build runs this test")
class Example(fx.TempDir, unittest.TestCase, Checks):
    """The bundled example retrieved by the real programs: statuses, the
    uncertainties against the synthetic truth and its sensitivities, and
    the NetCDF checks."""

    def setUp(self):
        super().setUp()
        self.bin = os.environ.get("UVSSA_BIN_DIR", os.path.join(ROOT, "build", "bin"))
        if not os.access(os.path.join(self.bin, "uvssa"), os.X_OK):
            self.skipTest(f"the programs are not built in {self.bin}")

    def test_example(self):
        examples = os.path.join(ROOT, "examples")
        with open(os.path.join(examples, "truth.csv")) as f:
            truth = list(csv.DictReader(f))
        with open(os.path.join(examples, "sensitivity.csv")) as f:
            sens = {(r["program"], r["block"], r["record"]): float(r["dq_dk"])
                    for r in csv.DictReader(f)}
        for layout in layouts.LAYOUTS:
            program = layout.program
            with self.subTest(program):
                work = os.path.join(self.tmp, program)
                shutil.copytree(examples, work, ignore=shutil.ignore_patterns("tests", "*.py"))
                env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"])
                r = subprocess.run([os.path.join(self.bin, program)], cwd=work, env=env,
                                   capture_output=True, timeout=900)
                self.assertEqual(r.returncode, 0, r.stderr)
                table = os.path.join(work, layout.table_file)
                df = uncertainty.results(table)
                self.assertIsNotNone(df.attrs["log"])
                mine = [t for t in truth if t["program"] == program
                        and float(t["sza_deg"]) <= layout.sza_limit]
                self.assertEqual(len(df), len(mine))
                by_key = {(int(t["hh"]), int(t["mm"]), int(t["sec"])): t for t in mine}
                statuses = set()
                for i in range(len(df)):
                    row = df.iloc[i]
                    t = by_key[(int(row["hh"]), int(row["mm"]), int(row["sec"]))]
                    s = str(row["status"])
                    statuses.add(s)
                    # nit 0 is a first guess, never "converged".
                    self.assertEqual(s == "first_guess", row["nit"] == 0)
                    if s != "converged":
                        self.assertTrue(math.isnan(row["k_uncertainty"]))
                        continue
                    # The fit's own sensitivity is that of the forward model.
                    dq_dk, _ = uncertainty.sensitivities(
                        row, layout, df.attrs["log_entries"][i]["trace"])
                    true_slope = sens[(program, t["block"], t["record"])]
                    self.assertLess(abs(dq_dk / true_slope - 1), 0.3, (i, dq_dk, true_slope))
                    # The truth lies within 1.5 uncertainties (the curvature of q(k)).
                    self.assertLess(abs(row["k_real"] - float(t["k_true"])),
                                    1.5 * row["k_uncertainty"], i)
                    self.assertTrue(0 < row["ssa_uncertainty"] < 0.05)
                self.assertIn("converged", statuses)
                self.assertIn("first_guess", statuses)
                out = os.path.join(self.tmp, program + ".nc")
                r = fx.run_tool("uvssa-table", "netcdf", table, "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = self.check_cf(out, program, len(df))
                order = np.lexsort((df["lam"].to_numpy(), df["time"].to_numpy()))
                self.assertEqual(got["status"], list(df["status"].astype(str).iloc[order]))
                self.check_round_trip(out, df)
                with xr.open_dataset(out) as ds:
                    # A channel without masking: the times of that channel's lines.
                    ssa = ds["ssa"].sel(wavelength=332).dropna("time")
                    self.assertEqual(len(ssa), int((df["lam"] == 332).sum()
                                                   - df[df["lam"] == 332]["ssa_mfrsr"].isna().sum()))


if __name__ == "__main__":
    unittest.main()


@unittest.skipUnless(os.access(os.path.join(os.environ.get("UVSSA_BIN_DIR", os.path.join(
    ROOT, "build", "bin")), "uvssa"), os.X_OK), "the programs are not built")
class RealData(fx.TempDir, unittest.TestCase, Checks):
    """Real AERONET inversions at GSFC (with the constructed UV-MFRSR table)
    through uvssa-match and uvssa: the station from the match file and the
    inversion's header, the PIs, the inputs' checksums."""

    def test_gsfc_run(self):
        bin_dir = os.environ.get("UVSSA_BIN_DIR", os.path.join(ROOT, "build", "bin"))
        inversion = os.path.join(DATA, "20200101_20241231_GSFC.all.excerpt")
        uv = os.path.join(DATA, "gsfc_uvmfrsr_constructed.csv")
        work = os.path.join(self.tmp, "run")
        os.makedirs(os.path.join(work, "DATA"))
        for name in ("flat.in_aer440", "sfcalb.dat"):
            shutil.copy(os.path.join(ROOT, "examples", name), work)
        match = os.path.join(work, layouts.UVSSA.match_file)
        r = fx.run_tool("uvssa-match", "--inversion", inversion, "--mfrsr", uv, "-o", match)
        self.assertEqual(r.returncode, 0, r.stderr)
        p = subprocess.run([os.path.join(bin_dir, "uvssa")], cwd=work, capture_output=True,
                           env=dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"]),
                           timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr)
        table = os.path.join(work, layouts.UVSSA.table_file)
        out = os.path.join(self.tmp, "gsfc.nc")
        r = fx.run_tool("uvssa-table", "netcdf", table, "-o", out, "--inversion", inversion,
                        "--radiometer", uv)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        df = uncertainty.results(table)
        got = self.check_cf(out, "uvssa", len(df))
        self.check_round_trip(out, df)
        with xr.open_dataset(out) as ds:
            self.assertEqual(str(ds["station_name"].values), "GSFC")
            # The site's position as the inversion file gives it, via the match file.
            self.assertAlmostEqual(float(ds["latitude"]), 38.9925, places=4)
            self.assertAlmostEqual(float(ds["longitude"]), -76.839833, places=4)
            self.assertEqual(float(ds["altitude"]), 87.0)
            self.assertEqual(ds.sizes["wavelength"], 2)
            # Both channels at the same times: one row per time, not one per line.
            self.assertLess(ds.sizes["time"], len(df))
        attrs = got["attrs"]
        self.assertIn("Pawan Gupta (pawan.gupta@nasa.gov)", attrs["acknowledgement"])
        for role, path in (("match file", match), ("inversion", inversion), ("radiometer", uv),
                           ("output table", table)):
            self.assertIn(f"{role}: {os.path.basename(path)} ({os.path.getsize(path)} bytes) "
                          f"sha256:{provenance.sha256(path)}", attrs["source_files"])
        self.assertIn("Version 3: Almucantar Level 2.0 Inversion", attrs["source_files"])
        self.assertIn(f"match inputs: {os.path.basename(match)}.inputs.csv", attrs["source_files"])
        self.assertIn("--inversion 20200101_20241231_GSFC.all.excerpt", attrs["history"])
        # The inversions' quality level, per time, from uvssa-match's inputs file.
        with open(match + ".inputs.csv", newline="") as f:
            blocks = list(csv.DictReader(f))
        self.assertEqual({b["inversion_quality_level"] for b in blocks}, {"lev20"})
        with xr.open_dataset(out) as ds:
            self.assertEqual(set(ds["inversion_quality_level"].values), {"lev20"})
            self.assertEqual(ds["inversion_quality_level"].dims, ("time",))
        # Named by the option, another inputs file wins; one of other inversion
        # times leaves the levels empty, with a warning.
        named = os.path.join(self.tmp, "named.csv")
        with open(match + ".inputs.csv") as f:
            sidecar = f.read()
        fx.write_file(named, sidecar.replace(",lev20,", ",lev15,"))
        other = os.path.join(self.tmp, "other.csv")
        fx.write_file(other, sidecar.replace("T1", "T0"))
        for given, level, warned in ((named, {"lev15"}, False), (other, {""}, True)):
            r = fx.run_tool("uvssa-table", "netcdf", table, "-o", out, "--no-match",
                            "--match-inputs", given)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual("no block of the inputs file" in r.stderr, warned, r.stderr)
            with xr.open_dataset(out) as ds:
                self.assertEqual(set(ds["inversion_quality_level"].values), level)
        self.assertAlmostEqual(attrs["geospatial_lat_min"], 38.9925, places=4)
        # The same from Python, with the keywords named as the options.
        ds = uvssa_tools.to_xarray(df, match="auto", inversion=[inversion], radiometer=[uv])
        self.assertEqual((str(ds["station_name"].values), float(ds["altitude"])), ("GSFC", 87.0))
        self.assertIn("radiometer: gsfc_uvmfrsr_constructed.csv", ds.attrs["source_files"])
        self.assertEqual(set(ds["inversion_quality_level"].values), {"lev20"})
        # Given on the command line, the position overrides the match file's.
        r = fx.run_tool("uvssa-table", "netcdf", table, "-o", out, "--latitude", "10",
                        "--station-name", "elsewhere")
        self.assertEqual(r.returncode, 0, r.stderr)
        with xr.open_dataset(out) as ds:
            self.assertEqual((float(ds["latitude"]), str(ds["station_name"].values)),
                             (10.0, "elsewhere"))
            self.assertAlmostEqual(float(ds["longitude"]), -76.839833, places=4)
