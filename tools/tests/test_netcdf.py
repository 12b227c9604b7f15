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

import numpy as np
import xarray as xr

from uvssa_tools import layouts, uncertainty

PROGRAMS = ("uvssa", "uvssa_var")
UDUNITS = shutil.which("udunits2")


class Checks:
    def check_cf(self, path, program, n):
        with xr.open_dataset(path) as ds:
            self.assertEqual(ds.attrs["Conventions"], "CF-1.8")
            self.assertEqual(ds.attrs["featureType"], "timeSeries")
            self.assertEqual(ds.attrs["program"], program)
            self.assertEqual(ds.attrs["version"], uvssa_tools.__version__)
            for attr in ("source", "history"):
                self.assertNotIn("/", ds.attrs[attr], attr)      # no path of this machine
            self.assertIn("time", ds.coords)
            self.assertEqual(ds["time"].dims, ("obs",))
            self.assertEqual(ds["time"].attrs["standard_name"], "time")
            self.assertEqual(ds["time"].dtype, np.dtype("datetime64[ns]"))
            self.assertEqual(ds.sizes["obs"], n)
            for name in ("latitude", "longitude", "altitude", "station_name", "lam"):
                self.assertIn(name, ds.coords, name)
            self.assertEqual(ds["station_name"].attrs["cf_role"], "timeseries_id")
            # Integers stay integers.
            for name in ("invr_yyyy", "hh", "nit"):
                self.assertTrue(np.issubdtype(ds[name].dtype, np.integer), name)
            self.assertEqual(ds["status"].dtype, np.int8)
            meanings = ds["status"].attrs["flag_meanings"].split()
            self.assertEqual(len(meanings), len(ds["status"].attrs["flag_values"]))
            self.assertEqual(ds["errno2DU"].attrs["units"], "DU")
            self.assertEqual(ds["ozone"].attrs["units"], "DU")
            self.assertEqual(ds["sza"].attrs["standard_name"], "solar_zenith_angle")
            units = {v.attrs["units"] for v in ds.variables.values() if "units" in v.attrs}
            for name, v in ds.variables.items():
                self.assertIn("long_name", v.attrs, name)
            return {"meanings": meanings, "status": [meanings[list(ds["status"].attrs[
                "flag_values"]).index(c)] for c in ds["status"].values],
                "units": units, "k_unc": ds["k_uncertainty"].values.copy(),
                "k": ds["k_real"].values.copy(), "time": ds["time"].values.copy(),
                "errno2DU": ds["errno2DU"].values.copy(),
                "latitude": float(ds["latitude"])}

    def check_units(self, units):
        if not UDUNITS:
            self.skipTest("udunits2 (Debian package udunits-bin) is not installed")
        for u in sorted(units):
            r = subprocess.run([UDUNITS, "-H", u, "-W", ""], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, f"{u!r}: {r.stderr}")


class Tables(fx.TempDir, unittest.TestCase, Checks):
    def test_attributes_units_and_values(self):
        for program in PROGRAMS:
            with self.subTest(program):
                ok = fx.sample_values(program)
                failed = fx.sample_values(program, k=-9.999999, ssa=-9.99, nit=12)
                path = os.path.join(self.tmp, program)
                fx.write_file(path, "\n".join([fx.header_line(program), fx.table_line(
                    program, ok), fx.table_line(program, failed)]) + "\n")
                out = os.path.join(self.tmp, program + ".nc")
                r = fx.run_tool("uvssa-table", "netcdf", path, "-o", out, "--latitude",
                                "38.99", "--longitude", "-76.84", "--altitude", "50",
                                "--station-name", "GSFC")
                self.assertEqual(r.returncode, 0, r.stderr)
                got = self.check_cf(out, program, 2)
                self.assertEqual(got["status"], ["converged", "out_of_trials"])
                self.assertEqual(got["latitude"], 38.99)
                self.assertAlmostEqual(got["k"][0], 0.0123)
                self.assertTrue(math.isnan(got["k"][1]))
                self.assertEqual(str(got["time"][0]), "2010-08-17T12:30:15.000000000")
                # Both programs' NO2 uncertainty in DU (0.12 DU in the sample rows):
                # uvssa's table holds 0.00012, in atm-cm.
                self.assertAlmostEqual(got["errno2DU"][0], 0.12, places=6)
                self.check_units(got["units"])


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
                self.assertEqual(got["status"], list(df["status"].astype(str)))


if __name__ == "__main__":
    unittest.main()
