"""uvssa-budget: the perturbations of the raw inputs and what they re-derive,
the components and the retrievable flag, the outputs, resume, the Monte Carlo
spread; uvssa-synth's twin with input errors."""

import csv
import datetime
import math
import os
import re
import shutil
import subprocess
import time
import unittest

import numpy as np

import fixtures as fx
from tools_path import ROOT
from uvssa_tools import budget, layouts, matchfile, optics, provenance, solar

BIN = os.environ.get("UVSSA_BIN_DIR")
EXAMPLES = os.path.join(ROOT, "examples")
M = matchfile.MEASUREMENT_POS
I = matchfile.INVERSION_POS


def record(**values):
    """A uvssa measurement record (list by position) from named values."""
    base = {"total": 1.2, "diffuse": 0.8, "direct_normal": 0.45, "mfrsr_v0raw": 2.0,
            "airmass": 1.5, "mfrsr_sza": math.degrees(math.acos(1 / 1.5)), "surfpr": 1000.0,
            "ozone": 300.0, "tau_no2": 0.0026, "aot_aer": 0.4, "mfrsr_aot": 0.4,
            "tau_ray": 0.7, "tau_ozn": 0.03, "mfrsr_ldir": 332.0, "no2": 0.3,
            "no2_uncertainty": 0.05, "no2_alt": 0.3, "hh": 10, "mm": 0, "sec": 0}
    base.update(values)
    return matchfile.record(M, base, 31)


def inversion():
    return matchfile.record(I, {"rr440": 1.45, "rr670": 1.44, "rr870": 1.44, "rr1020": 1.44,
                                "vf": 0.05, "rvf": 0.15, "vc": 0.03, "rvc": 3.0,
                                "alb_value": 0.05, "aot440m": 0.5}, 156)


def text(path):
    with open(path) as f:
        return f.read()


def rows_of(path):
    return list(csv.DictReader(text(path).splitlines()))


def sample_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(line for line in f if not line.startswith("#")))


class Perturbations(unittest.TestCase):
    """Each source moves its own raw input and what is derived from it, and
    nothing else."""

    DERIVED = {"mfrsr_aot", "aot_aer", "tau_ray", "tau_ozn", "tau_no2"}

    def test_each_source_moves_only_its_inputs(self):
        inv, rec = inversion(), record()
        cases = {   # source: (inversion names, measurement names) it may change
            "v0": ((), {"mfrsr_v0raw", "mfrsr_aot", "aot_aer"}),
            "diffuse": ((), {"diffuse"}),
            "direct": ((), {"direct_normal", "mfrsr_aot", "aot_aer"}),
            "total": ((), {"total"}),
            "albedo": ({"alb_value"}, ()),
            "n": ({"rr440", "rr670", "rr870", "rr1020"}, ()),
            "rvf": ({"rvf"}, ()), "rvc": ({"rvc"}, ()), "vf": ({"vf"}, ()), "vc": ({"vc"}, ()),
            "ozone": ((), {"ozone", "tau_ozn", "mfrsr_aot", "aot_aer"}),
            "no2": ((), {"no2", "no2_alt", "tau_no2", "mfrsr_aot", "aot_aer"}),
            "pressure": ((), {"surfpr", "tau_ray", "mfrsr_aot", "aot_aer"}),
        }
        self.assertEqual(set(cases), set(budget.SOURCES))
        for source, (inv_names, rec_names) in cases.items():
            with self.subTest(source):
                new_inv, new_rec = budget.perturb(inv, rec, {source: 0.02})
                changed_inv = {matchfile.INVERSION[p + 1] for p in range(len(inv))
                               if new_inv[p] != inv[p]}
                changed_rec = {matchfile.MEASUREMENT[p + 1] for p in range(len(rec))
                               if new_rec[p] != rec[p]}
                self.assertEqual(changed_inv, set(inv_names))
                self.assertEqual(changed_rec, set(rec_names))
                self.assertEqual(budget.perturb(inv, rec, {source: 0.0}), (inv, rec))

    def test_v0_moves_transmittances_and_aot_together(self):
        rec = record()
        _, up = budget.perturb(inversion(), rec, {"v0": 0.02})
        v0 = up[M["mfrsr_v0raw"] - 1]
        self.assertAlmostEqual(v0, 2.0 * 1.02)
        for name in ("total", "diffuse", "direct_normal"):   # the transmittances fall by 1.02
            self.assertAlmostEqual(up[M[name] - 1] / v0, rec[M[name] - 1] / 2.0 / 1.02)
        self.assertAlmostEqual(up[M["mfrsr_aot"] - 1], 0.4 + math.log(1.02) / 1.5, places=12)

    def test_derived_depths_follow_their_formulas(self):
        rec = record()
        ch = optics.channel_of(332.0)
        _, p = budget.perturb(inversion(), rec, {"pressure": 10.0})
        d_ray = optics.rayleigh_od(332.0, 1010.0) - optics.rayleigh_od(332.0, 1000.0)
        self.assertAlmostEqual(p[M["tau_ray"] - 1], 0.7 + d_ray, places=12)
        self.assertAlmostEqual(p[M["mfrsr_aot"] - 1], 0.4 - d_ray, places=12)
        _, o = budget.perturb(inversion(), rec, {"ozone": 0.03})
        d_o3 = optics.ozone_od(309.0, ch) - optics.ozone_od(300.0, ch)
        self.assertAlmostEqual(o[M["tau_ozn"] - 1], 0.03 + d_o3, places=12)
        self.assertAlmostEqual(o[M["mfrsr_aot"] - 1], 0.4 - d_o3, places=12)
        _, d = budget.perturb(inversion(), rec, {"direct": -0.01})
        self.assertAlmostEqual(d[M["mfrsr_aot"] - 1], 0.4 - math.log(0.99) / 1.5, places=12)

    def test_physical_range(self):
        inv, rec = inversion(), record(no2=0.02)
        inv[I["alb_value"] - 1] = 0.01
        self.assertAlmostEqual(budget.allowed(inv, rec, "albedo", -0.02), -0.01)
        self.assertEqual(budget.perturb(inv, rec, {"albedo": -0.02})[0][I["alb_value"] - 1], 0.0)
        self.assertAlmostEqual(budget.allowed(inv, rec, "no2", -0.05), -0.02)
        self.assertEqual(budget.perturb(inv, rec, {"no2": -0.05})[1][M["no2"] - 1], 0.0)
        self.assertEqual(budget.allowed(inv, rec, "v0", -0.5), -0.5)

    def test_per_measurement_sigmas(self):
        sig = budget.settle_sigmas({}, None)
        self.assertEqual(budget.sigma_of("no2", sig, record(no2_uncertainty=0.07), None), 0.07)
        self.assertEqual(budget.sigma_of("no2", sig, record(no2_uncertainty=-9.99), None),
                         budget.NO2_FALLBACK_DU)
        self.assertEqual(budget.sigma_of("v0", sig, record(), None), 0.02)
        sig = budget.settle_sigmas({"no2": 0.2}, None)
        self.assertEqual(budget.sigma_of("no2", sig, record(no2_uncertainty=0.07), None), 0.2)


class LangleySigma(unittest.TestCase):
    def test_standard_error_of_the_half_days(self):
        from test_match import langley_day
        from uvssa_tools import langley
        meas = []
        for day, v0 in ((1, 2.0), (2, 2.06), (3, 1.97)):
            meas += langley_day(datetime.date(2021, 3, day), -98.3, v0, 0.8, seed=day)
        _, days = langley.calibrate(meas, -98.3, optics.airmass_kasten_young)
        accepted = [math.log(d.v0_1au) for d in days if d.accepted]
        self.assertEqual(len(accepted), 6)
        u = budget.langley_uncertainty(days)
        self.assertAlmostEqual(u[332.0], np.std(accepted, ddof=1) / math.sqrt(6), places=12)
        self.assertGreater(u[332.0], 0.005)     # the three calibrations differ by up to 4 %
        single = [d for d in days if d.accepted][:1]
        self.assertEqual(budget.langley_uncertainty(single), {332.0: None})


class Components(unittest.TestCase):
    """Half the difference of the two sides, one-sided when one fails, and
    the flag."""

    @staticmethod
    def row(status="converged", ssa=0.9, k=0.01):
        return {"status": status, "ssa_mfrsr": ssa, "k_real": k}

    def test_sides(self):
        base = self.row(ssa=0.90)
        cases = [
            (self.row(ssa=0.92), self.row(ssa=0.87), 0.025, 2),
            (self.row(ssa=0.92), self.row("k_impossible", math.nan, math.nan), 0.02, 1),
            (self.row("first_guess", 0.95), self.row(ssa=0.87), 0.03, 1),
            (None, self.row("out_of_trials", math.nan), math.nan, 0),
        ]
        for plus, minus, value, sides in cases:
            c, s = budget.component(base, plus, minus, "ssa_mfrsr")
            self.assertEqual(s, sides)
            if math.isnan(value):
                self.assertTrue(math.isnan(c))
            else:
                self.assertAlmostEqual(c, value)
        # A side that could move half a sigma (an albedo at 0.01, sigma 0.02)
        # counts for half: the slope over the span reached, times sigma.
        c, s = budget.component(base, self.row(ssa=0.92), self.row(ssa=0.89), "ssa_mfrsr",
                                1.0, 0.5)
        self.assertEqual(s, 2)
        self.assertAlmostEqual(c, 0.03 / 1.5)
        c, s = budget.component(base, self.row(ssa=0.92), self.row(ssa=0.90), "ssa_mfrsr",
                                1.0, 0.0)
        self.assertEqual((round(c, 12), s), (0.02, 1))


@unittest.skipUnless(BIN, "needs the built programs (UVSSA_BIN_DIR)")
class OnATwin(fx.TempDir, unittest.TestCase):
    """The budget of a small twin with input errors, end to end."""

    @classmethod
    def setUpClass(cls):
        cls._dir = fx.tempfile.TemporaryDirectory(prefix="uvssa-budget-")
        cls.synth = os.path.join(cls._dir.name, "synth")
        cls.env = dict(os.environ, PATH=BIN + os.pathsep + os.environ.get("PATH", ""))
        subprocess.run([os.path.join(BIN, "uvssa-synth"), "--out", cls.synth, "--example",
                        EXAMPLES, "--inversions", "2", "--per-inversion", "3", "--seed", "4",
                        "--input-errors"], env=cls.env, check=True, capture_output=True,
                       timeout=600)

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def run_budget(self, out, *extra, program="uvssa"):
        return fx.run_tool("uvssa-budget", "--program", program, "--out", out, "--workdir",
                           EXAMPLES, "--bin", BIN, "--jobs", "4", "--progress", "none",
                           "--inversion", os.path.join(self.synth, "synth.all"),
                           "--aod", os.path.join(self.synth, "synth.lev20"),
                           "--mfrsr", os.path.join(self.synth, f"uvmfrsr.{program}.csv"),
                           "--window", "720", "--airmass", "plane",
                           # the twin's inversions: low optical depths among them, each
                           # at a latitude of its own
                           "--min-aod440", "0", "--allow-other-site", *extra, env=self.env)

    ONLY = ["--sigma", "v0=0.02", "--sigma", "albedo=0.02"] + \
        [x for s in budget.SOURCES if s not in ("v0", "albedo") for x in ("--sigma", f"{s}=0")]

    def test_budget_components_outputs_and_resume(self):
        out = os.path.join(self.tmp, "b")
        r = self.run_budget(out, *self.ONLY)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("(5 per measurement)", r.stderr)
        rows = sample_csv(os.path.join(out, "budget.csv"))
        self.assertEqual(list(rows[0])[:8], list(budget.CSV_COLUMNS))
        self.assertGreaterEqual(len(rows), 3)
        converged = [r for r in rows if r["status"] == "converged"]
        self.assertTrue(converged)
        for row in rows:
            for s in budget.SOURCES:
                if s not in ("v0", "albedo") and row["status"] == "converged":
                    self.assertEqual(float(row[f"u_ssa_{s}"]), 0.0, s)
            if row["status"] != "converged":
                self.assertEqual(row["retrievable"], "false")
                self.assertEqual(row["u_ssa"], "")
                continue
            comps = [float(row[f"u_ssa_{s}"]) for s in budget.ALL_COMPONENTS]
            self.assertAlmostEqual(float(row["u_ssa"]), math.sqrt(sum(c * c for c in comps)),
                                   delta=2e-6)
            self.assertGreater(float(row["u_ssa_v0"]), 0.0)
            self.assertEqual(row["retrievable"] == "true",
                             float(row["u_ssa"]) <= 0.03 and 0 < float(row["k"]) < 1)
        with open(os.path.join(out, "budget.csv")) as f:
            head = f.read(3000)
        self.assertIn("# sigma v0 = 0.02", head)
        self.assertIn("# sigma rvf = 0 ", head)
        # Read back as the dataset, the plots and the report read it.
        back = budget.read(os.path.join(out, "budget.csv"))
        self.assertEqual(len(back), len(rows))
        self.assertEqual(back.attrs["sources"], list(budget.ALL_COMPONENTS))
        self.assertEqual(list(back["retrievable"]), [r["retrievable"] == "true" for r in rows])

        import xarray as xr
        with xr.open_dataset(os.path.join(out, "budget.nc")) as ds:
            self.assertEqual(ds.attrs["Conventions"], "CF-1.8")
            self.assertEqual(list(ds["error_source"].values), list(budget.ALL_COMPONENTS))
            self.assertIn("u_ssa_component", ds["ssa"].attrs["ancillary_variables"].split())
            self.assertEqual(ds["u_ssa_component"].dims, ("obs", "error_source"))
            self.assertEqual(float(ds.attrs["sigma_v0"]), 0.02)
            self.assertIn("given", ds.attrs["sigma_v0_origin"])
            np.testing.assert_allclose(ds["u_ssa"].values,
                                       [float(r["u_ssa"]) if r["u_ssa"] else np.nan for r in rows],
                                       rtol=1e-5)

        # An interrupted budget: a shard that never finished runs again, the
        # others are kept, and the budget comes out the same.
        with open(os.path.join(out, "budget.csv")) as f:
            first = f.read()
        shard = sorted(d for d in os.listdir(os.path.join(out, "runs")) if d.startswith("shard-"))[-1]
        os.unlink(os.path.join(out, "runs", shard, "done"))
        os.unlink(os.path.join(out, "budget.csv"))
        r = self.run_budget(out, *self.ONLY)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr, r"\(1 runs? now\)")
        with open(os.path.join(out, "budget.csv")) as f:
            self.assertEqual(f.read(), first)

    def test_a_budget_stopped_by_a_signal_resumes_to_the_same_result(self):
        # One measurement per shard, one job: the budget is stopped as soon as
        # its first shard is done, with the others still to run.
        small = [*self.ONLY, "--shard-size", "1", "--jobs", "1"]
        whole = os.path.join(self.tmp, "whole")
        r = self.run_budget(whole, *small)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = os.path.join(self.tmp, "stopped")
        runs = os.path.join(out, "runs")
        cmd = [fx.PYTHON, os.path.join(fx.TOOLS, "uvssa-budget"), "--program", "uvssa",
               "--out", out, "--workdir", EXAMPLES, "--bin", BIN, "--progress", "none",
               "--inversion", os.path.join(self.synth, "synth.all"),
               "--aod", os.path.join(self.synth, "synth.lev20"),
               "--mfrsr", os.path.join(self.synth, "uvmfrsr.uvssa.csv"),
               "--window", "720", "--airmass", "plane", "--min-aod440", "0",
               "--allow-other-site", *small]
        p = subprocess.Popen(cmd, env=dict(os.environ, **self.env), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)

        def shards_done():
            if not os.path.isdir(runs):
                return []
            return [d for d in os.listdir(runs) if d.startswith("shard-")
                    and os.path.exists(os.path.join(runs, d, "done"))]
        while p.poll() is None and not shards_done():
            time.sleep(0.01)
        p.terminate()
        _, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 143, err)
        self.assertIn("the same command resumes it", err)
        self.assertFalse(os.path.exists(os.path.join(out, "budget.csv")))
        shards = [d for d in os.listdir(runs) if d.startswith("shard-")]
        done = shards_done()
        self.assertTrue(done)
        self.assertLess(len(done), len(shards))

        r = self.run_budget(out, *small)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Only the shards that had not ended ran again.
        total, now = map(int, re.search(r"(\d+) shards done \((\d+) runs? now\)",
                                        r.stderr).groups())
        self.assertEqual(total, len(shards))
        self.assertLessEqual(now, total - len(done))
        with open(os.path.join(out, "budget.csv")) as f, \
                open(os.path.join(whole, "budget.csv")) as g:
            self.assertEqual(f.read(), g.read())

    def test_aaod_moves_with_ssa_and_aod_together(self):
        # The albedo leaves the channel's optical depth as it is: u(aaod) is
        # aod x u(ssa). V0 moves the optical depth too, with the albedo.
        def only(source, sigma):
            return [x for s in budget.SOURCES
                    for x in ("--sigma", f"{s}={sigma if s == source else 0}")]
        for source, sigma in (("albedo", 0.02), ("v0", 0.02)):
            out = os.path.join(self.tmp, f"aaod-{source}")
            r = self.run_budget(out, *only(source, sigma))
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = [row for row in sample_csv(os.path.join(out, "budget.csv"))
                    if row["u_aaod"]]
            self.assertTrue(rows)
            ratio = []
            for row in rows:
                aod = float(row["aaod"]) / (1 - float(row["ssa"]))
                u_ssa = math.hypot(float(row[f"u_ssa_{source}"]), float(row["u_ssa_fit"]))
                ratio.append(float(row["u_aaod"]) / (aod * u_ssa))
            with self.subTest(source=source, ratios=ratio):
                if source == "albedo":
                    np.testing.assert_allclose(ratio, 1.0, rtol=2e-3)
                else:
                    self.assertGreater(max(abs(x - 1.0) for x in ratio), 0.05)

    def test_the_budget_folder_through_the_dataset_and_the_report(self):
        """A real budget read by uvssa-table netcdf and uvssa-report: the
        budget's folder is a run folder of the unperturbed retrievals, its
        verdicts and uncertainties reach the dataset cell by cell, and the
        quality levels of the inputs reach both."""
        import re
        import xarray as xr
        import cf_checks
        out = os.path.join(self.tmp, "run")
        # A tight limit on u(ssa) gives retrievable and non-retrievable values;
        # two Monte Carlo draws add the spread column, which is no source.
        r = self.run_budget(out, *self.ONLY, "--monte-carlo", "2", "--max-u-ssa", "0.01")
        self.assertEqual(r.returncode, 0, r.stderr)
        csv_path = os.path.join(out, "budget.csv")
        rows = sample_csv(csv_path)
        self.assertEqual({row["retrievable"] for row in rows}, {"true", "false"})
        self.assertIn("u_ssa_mc", rows[0])
        sources = [c[len("u_ssa_"):] for c in rows[0] if c.startswith("u_ssa_") and c != "u_ssa_mc"]
        self.assertIn("albedo", sources)

        table = os.path.join(out, layouts.UVSSA.table_file)
        nc = os.path.join(self.tmp, "run.nc")
        r = fx.run_tool("uvssa-table", "netcdf", table, "-o", nc, "--budget", csv_path,
                        env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(cf_checks.problems(nc), [])
        with xr.open_dataset(nc) as ds:
            meanings = ds["status"].attrs["flag_meanings"].split()
            codes = list(ds["status"].attrs["flag_values"])
            self.assertEqual(int((ds["status"] >= 0).sum()), len(rows))
            for row in rows:
                cell = ds.sel(time=np.datetime64(row["time"].rstrip("Z")),
                              wavelength=float(row["wavelength_nm"]))
                ok = row["retrievable"] == "true"
                with self.subTest(time=row["time"], retrievable=ok):
                    self.assertEqual(meanings[codes.index(int(cell["status"]))], row["status"])
                    self.assertEqual(int(cell["retrievable"]), int(ok))
                    self.assertAlmostEqual(float(cell["u_ssa"]), float(row["u_ssa"]), places=6)
                    for s in sources:
                        name = f"u_ssa_budget_{s}" if s == "fit" else f"u_ssa_{s}"
                        self.assertAlmostEqual(float(cell[name]), float(row[f"u_ssa_{s}"]),
                                               places=6)
                    derived = [float(cell[v]) for v in ("aaod", "u_aaod", "aae_uv_440")] + \
                        [float(cell["ssa_spectrum"].sel(spectrum_wavelength=float(
                            row["wavelength_nm"])))]
                    if ok:
                        self.assertTrue(all(math.isfinite(v) for v in derived), derived)
                        self.assertAlmostEqual(derived[0],
                                               (1 - float(cell["ssa"])) * float(cell["aod"]))
                        # The budget's own u(aaod), not one propagated from u(ssa).
                        self.assertAlmostEqual(derived[1], float(row["u_aaod"]), places=6)
                    else:
                        self.assertTrue(all(math.isnan(v) for v in derived), derived)
            # The fit's own uncertainty stays beside the budget's fit component.
            self.assertIn("fit tolerance", ds["u_ssa_fit"].attrs["long_name"])
            self.assertEqual(set(ds["inversion_quality_level"].values), {"lev20"})
            self.assertEqual(set(ds["aod_quality_levels"].values), {"lev20:2"})
            self.assertIn("match inputs: match-unperturbed.txt.inputs.csv",
                          ds.attrs["source_files"])

        page = os.path.join(self.tmp, "page")
        r = fx.run_tool("uvssa-report", out, page, env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(page, "report.html"), encoding="utf-8") as f:
            text = f.read()
        n_ok = sum(row["retrievable"] == "true" for row in rows)
        self.assertIn(f"{len(rows)} rows, {n_ok} retrievable", text)
        self.assertEqual(re.findall(r"<th>median u_ssa_(\w+)</th>", text), sources)
        self.assertIn("by quality level: lev20: 2.", text)
        self.assertIn(provenance.sha256(os.path.join(out, "match-unperturbed.txt.inputs.csv")),
                      text)

    def test_monte_carlo_agrees_where_near_linear(self):
        out = os.path.join(self.tmp, "mc")
        small = ["--sigma", "v0=0.01"] + \
            [x for s in budget.SOURCES if s != "v0" for x in ("--sigma", f"{s}=0")]
        r = self.run_budget(out, *small, "--monte-carlo", "40", "--seed", "3")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [row for row in sample_csv(os.path.join(out, "budget.csv"))
                if row["retrievable"] == "true"]
        self.assertTrue(rows)
        for row in rows:
            # 40 draws give the standard deviation to about 11 %.
            ratio = float(row["u_ssa_mc"]) / float(row["u_ssa_v0"])
            self.assertGreater(ratio, 0.65, row)
            self.assertLess(ratio, 1.4, row)
        again = os.path.join(self.tmp, "mc2")
        r = self.run_budget(again, *small, "--monte-carlo", "40", "--seed", "3")
        self.assertEqual(sample_csv(os.path.join(again, "budget.csv")),
                         sample_csv(os.path.join(out, "budget.csv")))


class BadSigma(fx.TempDir, unittest.TestCase):
    def test_usage_errors_run_nothing(self):
        for value, said in (("ozon=0.03", "unknown error source 'ozon'"),
                            ("v0=-0.01", "non-negative"), ("albedo=abc", "'abc' is not a number"),
                            ("v0", "expected SOURCE=VALUE"), ("n=nan", "non-negative")):
            with self.subTest(value):
                out = os.path.join(self.tmp, "out")
                r = fx.run_tool("uvssa-budget", "--out", out, "--workdir", EXAMPLES,
                                "--match-file", os.path.join(EXAMPLES, matchfile.MATCH_FILE_NAMES[
                                    "uvssa"]), "--sigma", value)
                self.assertEqual(r.returncode, 2)
                self.assertIn(said, r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_a_broken_match_file_is_named_with_its_fault(self):
        with open(os.path.join(EXAMPLES, matchfile.MATCH_FILE_NAMES["uvssa"])) as f:
            lines = f.read().splitlines(keepends=True)
        cut = "".join(lines[:3])
        count_line = next(i for i, t in enumerate(lines) if len(t.split()) == 1)
        bad_count = "".join(lines[:count_line]) + "x\n"
        for name, text, said in (("cut", cut, "ends inside an inversion record"),
                                 ("count", bad_count, f":{count_line + 1}: the measurement count")):
            with self.subTest(name):
                path = os.path.join(self.tmp, name)
                with open(path, "w") as f:
                    f.write(text)
                out = os.path.join(self.tmp, "out-" + name)
                r = fx.run_tool("uvssa-budget", "--out", out, "--workdir", EXAMPLES,
                                "--match-file", path)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertNotIn("Traceback", r.stderr)

    def test_match_options_are_uvssa_match_s(self):
        r = fx.run_tool("uvssa-budget", "--out", os.path.join(self.tmp, "o"), "--workdir",
                        EXAMPLES, "--no-such-option", "1")
        self.assertEqual(r.returncode, 2)
        self.assertIn("uvssa-match", r.stderr)


@unittest.skipUnless(BIN, "needs the built programs (UVSSA_BIN_DIR)")
class SynthInputErrors(fx.TempDir, unittest.TestCase):
    def synth(self, name, *extra):
        out = os.path.join(self.tmp, name)
        subprocess.run([os.path.join(BIN, "uvssa-synth"), "--out", out, "--example", EXAMPLES,
                        "--inversions", "2", "--per-inversion", "2", *extra],
                       env=dict(os.environ, PATH=BIN + os.pathsep + os.environ["PATH"]),
                       check=True, capture_output=True, timeout=600)
        return out

    @staticmethod
    def files(out):
        names = ("truth.csv", "synth.all", "uvmfrsr.uvssa.csv", "match21.332nm.hwlt.lev15.test")
        return {n: text(os.path.join(out, n)) for n in names}

    def test_reproducible_recorded_and_consistent(self):
        a = self.synth("a", "--seed", "7", "--input-errors")
        b = self.synth("b", "--seed", "7", "--input-errors")
        c = self.synth("c", "--seed", "8", "--input-errors")
        plain = self.synth("p", "--seed", "7")
        self.assertEqual(self.files(a), self.files(b))
        self.assertNotEqual(self.files(a)["truth.csv"], self.files(c)["truth.csv"])
        truth = rows_of(os.path.join(a, "truth.csv"))
        truth_plain = rows_of(os.path.join(plain, "truth.csv"))
        for ours, clean in zip(truth, truth_plain):
            # The same atmosphere and measurement; only what the files say differs.
            for name in ("k_true", "ssa_true", "aot_true", "v0_true", "ozone_true", "time"):
                self.assertEqual(ours[name], clean[name], name)
            for name in ("v0", "albedo", "n", "ozone", "no2", "pressure"):
                self.assertNotEqual(ours[f"{name}_given"], ours[f"{name}_true"], name)
                self.assertEqual(clean[f"{name}_given"], clean[f"{name}_true"], name)
        # The given V0 is in the UV-MFRSR table, and the zenith angles agree
        # with the site and the time.
        rows = rows_of(os.path.join(a, "uvmfrsr.uvssa.csv"))
        given = {t["time"]: float(t["v0_given"]) for t in truth if t["program"] == "uvssa"}
        with open(os.path.join(a, "synth.all")) as f:
            site = list(csv.DictReader(f.read().splitlines()[6:]))
        for row in rows:
            self.assertAlmostEqual(float(row["v0"]), given[row["time"]], delta=1e-5)
        for t in truth:
            when = datetime.datetime.strptime(t["time"], "%Y-%m-%dT%H:%M:%SZ")
            day = next(s for s in site if s["Date(dd:mm:yyyy)"] == when.strftime("%d:%m:%Y"))
            z = solar.solar_zenith(when, float(day["Latitude(Degrees)"]),
                                   float(day["Longitude(Degrees)"]))
            self.assertLess(abs(z - float(t["sza_deg"])), 0.02, t["time"])

    def test_bad_sigma(self):
        r = subprocess.run([os.path.join(BIN, "uvssa-synth"), "--out", self.tmp,
                            "--input-errors", "--sigma", "ozon=1"], capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("ozon=1", r.stderr)


if __name__ == "__main__":
    unittest.main()
