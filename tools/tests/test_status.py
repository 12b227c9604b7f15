"""Status of every measurement, carried-over values made missing, the
uncertainty formula, and the screens of a match file."""

import math
import os
import unittest

import fixtures as fx
import tools_path  # noqa: F401  (puts the package on sys.path)

import pandas as pd

from uvssa_tools import layouts, read_log, read_table, status, uncertainty

PROGRAMS = ("uvssa", "uvssa_var")


def trial_line(program, n, k, calc, meas, last):
    """A trace record of the first calculation (n 0) or of a trial."""
    if program == "uvssa":
        return f"{n:6d}" + "".join(f"  {v:7.5f}" for v in (1.41, k, calc, meas, last, 0.76))
    return " " + " ".join(f"{v:>16.9g}" for v in (n, 1.41, k, calc, meas, last))


def fit_start(program):
    return [" dd_fit,dt_fit,t_fit,d_fit: F F " + ("F T" if program == "uvssa" else "T F"),
            " sza=   45.6700001",
            " " + layouts.layout_of(program).trial_header]


FAILED = [" !! k fit is impossible !!", " Exit k iterations unsuccessfully",
          " !!! k fit is impossible!!! "]


def case_rows(program):
    """(name, table values, trace lines before the summary line, expected status,
    columns that must be missing after assessment)."""
    impossible = layouts.layout_of(program).impossible_k
    first = trial_line(program, 0, 0.005, 0.41, 0.4059, 0.9667)
    t1 = trial_line(program, 1, 0.01, 0.39, 0.4059, 0.9383 if program == "uvssa" else -4.0)
    failed_values = dict(k=-9.999999, ssa=-9.99)
    carried = {"zenith_ray", "zenith_ratio", "calc_par", "jacobian_dd_k"}
    rows = [
        ("converged", dict(nit=1), fit_start(program) + [first, t1], "converged", set()),
        ("first guess", dict(nit=0), fit_start(program) + [first], "first_guess",
         {"jacobian_dd_k"}),
        ("impossible k", dict(nit=impossible, **failed_values),
         fit_start(program) + [first, t1] + [" !! k fit is impossible !!"] + FAILED,
         "k_impossible", carried),
        ("out of trials", dict(nit=12, **failed_values), fit_start(program) + [first, t1]
         + [" !!! k fit is impossible!!! "], "out_of_trials", carried),
        ("result file missing in the iteration", dict(nit=2, **failed_values),
         fit_start(program) + [first, t1, " can not open file: rtsolve.s45.7.bot"] + FAILED,
         "result_file_missing", carried),
        ("result file missing at the first calculation", dict(nit=1, **failed_values),
         [" can not open file: rtsolve.s45.7.bot"] + FAILED, "result_file_missing",
         carried | {"meas_par", "nit"}),
    ]
    if program == "uvssa":
        rows.append(("k too large", dict(nit=2, **failed_values),
                     fit_start(program) + [first, t1, " !! k is too large  !!",
                                           " Exit k iterations unsuccessfully",
                                           " !!! k fit is impossible!!! "],
                     "k_too_large", carried))
    return rows


class Status(fx.TempDir, unittest.TestCase):
    def run_case(self, program, rows, with_log=True):
        lines = [fx.header_line(program)]
        log = []
        for _, v, trace, _, _ in rows:
            values = fx.sample_values(program, **v)
            if v.get("ssa") == -9.99 and program == "uvssa":
                values[fx.column(program, "asym")] = -9.99
            lines.append(fx.table_line(program, values))
            log += trace + [fx.log_line(program, values)]
        layout = layouts.layout_of(program)
        os.makedirs(os.path.join(self.tmp, program, "DATA"), exist_ok=True)
        table = os.path.join(self.tmp, program, layout.table_file)
        fx.write_file(table, "\n".join(lines) + "\n")
        fx.write_file(os.path.join(self.tmp, program, layout.log_file), "\n".join(log) + "\n")
        return uncertainty.results(table, "auto" if with_log else None)

    def test_each_case(self):
        for program in PROGRAMS:
            rows = case_rows(program)
            df = self.run_case(program, rows)
            for i, (name, _, _, expected, missing) in enumerate(rows):
                with self.subTest(program=program, case=name):
                    self.assertEqual(df["status"][i], expected)
                    for column in missing:
                        if column in df.columns:
                            self.assertTrue(pd.isna(df[column][i]), column)
                    kept = {"zenith_ray", "calc_par", "meas_par", "nit"} - missing
                    for column in kept:
                        self.assertFalse(pd.isna(df[column][i]), column)
                    has_u = expected == "converged"
                    self.assertEqual(math.isfinite(df["k_uncertainty"][i]), has_u)

    def test_without_the_log(self):
        # The table alone tells the marked counts; the rest is fit_failed.
        for program in PROGRAMS:
            with self.subTest(program):
                df = self.run_case(program, case_rows(program), with_log=False)
                expected = ["converged", "first_guess", "k_impossible", "out_of_trials",
                            "fit_failed", "fit_failed"] + (["fit_failed"] if program == "uvssa"
                                                           else [])
                self.assertEqual(list(df["status"].astype(str)), expected)

    def test_zero_direct_signal(self):
        values = fx.sample_values("uvssa", nit=1)
        values[fx.column("uvssa", "trans_tot")] = values[fx.column("uvssa", "trans_dif")] = \
            -9999.999
        values[fx.column("uvssa", "trans_dirn")] = 0.00003
        path = os.path.join(self.tmp, "t")
        fx.write_file(path, fx.header_line("uvssa") + "\n" + fx.table_line("uvssa", values) + "\n")
        df = status.assess(read_table(path))
        self.assertEqual(df["status"][0], "zero_direct_signal")
        for column in ("k_real", "ssa_mfrsr", "calc_par", "jacobian_dd_k", "zenith_ray"):
            self.assertTrue(pd.isna(df[column][0]), column)

    def test_log_of_another_run_is_refused(self):
        rows = case_rows("uvssa")
        self.run_case("uvssa", rows)
        layout = layouts.UVSSA
        log = read_log(os.path.join(self.tmp, "uvssa", layout.log_file), "uvssa")
        df = read_table(os.path.join(self.tmp, "uvssa", layout.table_file))
        with self.assertRaises(layouts.TableError):
            status.assess(df, log[:-1])
        # Found beside the table, a log of another run is left out with a
        # warning; named with --log it is an error.
        table = os.path.join(self.tmp, "uvssa", layout.table_file)
        with open(table) as f:
            lines = f.read().splitlines()
        fx.write_file(table, "\n".join(lines[:-1]) + "\n")
        r = fx.run_tool("uvssa-table", "csv", table, "-o", "-")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("reading the table without it", r.stderr)
        self.assertIn(",fit_failed,", r.stdout)      # the reasons of failures are then unknown
        r = fx.run_tool("uvssa-table", "csv", table, "-o", "-", "--log",
                        os.path.join(self.tmp, "uvssa", layout.log_file))
        self.assertEqual(r.returncode, 1)
        self.assertIn("not the log of this table", r.stderr)


class Uncertainty(unittest.TestCase):
    """The formula on fits with a known sensitivity."""

    def test_uvssa(self):
        # J = -0.05 with q0 = 0.41 at k0 = 0.005: dq/dk = -4.1.
        row = {"k_real": 0.00537, "ssa_mfrsr": 0.962, "jacobian_dd_k": -0.05,
               "meas_par": 0.4059}
        trace = {"first": {"k": 0.005, "calc": 0.41, "ssa": 0.9667},
                 "trials": [{"k": 0.01, "ssa": 0.9383}]}
        dq_dk, dssa_dk = uncertainty.sensitivities(row, layouts.UVSSA, trace)
        self.assertAlmostEqual(dq_dk, -4.1)
        self.assertAlmostEqual(dssa_dk, (0.9383 - 0.9667) / 0.005)
        band = 0.001 * 0.4059 + 0.5e-4
        self.assertAlmostEqual(uncertainty.k_uncertainty(dq_dk, 0.4059, layouts.UVSSA),
                               band / 4.1)
        # Stated uncertainties add in quadrature through the same sensitivity.
        self.assertAlmostEqual(
            uncertainty.k_uncertainty(dq_dk, 0.4059, layouts.UVSSA, u_q=0.002,
                                      terms=[(-0.3, 0.01)]),
            math.sqrt(band ** 2 + 0.002 ** 2 + 0.003 ** 2) / 4.1)
        # Without the log: the elasticity at the solution.
        dq_dk, dssa_dk = uncertainty.sensitivities(row, layouts.UVSSA, None)
        self.assertAlmostEqual(dq_dk, -0.05 * 0.4059 / 0.00537)
        self.assertTrue(math.isnan(dssa_dk))

    def test_variant(self):
        row = {"k_real": 0.0061, "ssa_mfrsr": 0.960, "jacobian_dd_k": math.nan,
               "meas_par": 0.5751}
        trace = {"first": {"k": 0.005, "calc": 0.5794, "ssa": 0.9667},
                 "trials": [{"k": 0.01, "slope": -3.96}, {"k": 0.0061, "slope": -4.24}]}
        dq_dk, dssa_dk = uncertainty.sensitivities(row, layouts.VAR, trace)
        self.assertEqual(dq_dk, -4.24)
        self.assertAlmostEqual(dssa_dk, (0.960 - 0.9667) / (0.0061 - 0.005))
        self.assertAlmostEqual(uncertainty.k_uncertainty(dq_dk, 0.5751, layouts.VAR),
                               (0.004 + 0.5e-4) / 4.24)


class StatedKeywords(fx.TempDir, unittest.TestCase):
    """The stated uncertainties are keywords named as the options; the older
    names give the same result."""

    def test_option_names_and_old_names(self):
        from uvssa_tools import table, status
        path = os.path.join(self.tmp, "t")
        fx.write_file(path, fx.header_line("uvssa") + "\n"
                      + fx.table_line("uvssa", fx.sample_values("uvssa")) + "\n")
        df = status.assess(table.read_table(path))
        plain = uncertainty.add_uncertainties(df)["k_uncertainty"].iloc[0]
        new = uncertainty.add_uncertainties(df, u_trans=0.002, u_aot=0.01, dq_daot=-0.3,
                                            u_albedo=0.02, dq_dalbedo=0.1)
        old = uncertainty.add_uncertainties(df, u_q=0.002, u_aot=0.01, dq_daot=-0.3,
                                            u_alb=0.02, dq_dalb=0.1)
        self.assertEqual(new["k_uncertainty"].iloc[0], old["k_uncertainty"].iloc[0])
        self.assertGreater(new["k_uncertainty"].iloc[0], plain)
        self.assertEqual(new.attrs["stated"]["u_albedo"], 0.02)
        via = uncertainty.results(path, None, u_trans=0.002, u_aot=0.01, dq_daot=-0.3,
                                  u_albedo=0.02, dq_dalbedo=0.1)
        self.assertEqual(via["k_uncertainty"].iloc[0], new["k_uncertainty"].iloc[0])
        for bad in ({"u_transmittance": 0.1}, {"u_q": 0.1, "u_trans": 0.1}):
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                uncertainty.add_uncertainties(df, **bad)


class Screens(fx.TempDir, unittest.TestCase):
    def test_screens_of_a_match_file(self):
        cases = {  # (sza, aot, ozone, no2, no2 alt): uvssa, uvssa_var
            "passes": ((45.0, 0.5, 300, 0.3, 0.3), None, None),
            "negative aot": ((45.0, -0.1, 300, 0.3, 0.3), "skipped_negative_aot",
                             "skipped_negative_aot"),
            "sza 75": ((75.0, 0.5, 300, 0.3, 0.3), "skipped_solar_zenith_angle", None),
            "sza 78.01": ((78.01, 0.5, 300, 0.3, 0.3), "skipped_solar_zenith_angle",
                          "skipped_solar_zenith_angle"),
            "no2 correction": ((45.0, 0.002, 300, 0.4, 0.1), None, "skipped_no2_correction"),
            "zero ozone": ((45.0, 0.5, 0, 0.3, 0.3), None, "skipped_zero_ozone"),
        }
        for p_index, program in enumerate(PROGRAMS):
            records = []
            for (sza, aot, ozone, no2, alt), *_ in cases.values():
                m = fx.measurement_values(program, 12, sza=sza, aot=aot)
                m[24], m[15], m[26], m[29] = 332.0, ozone, no2, alt     # positions 25, 16, 27, 30
                records.append(m)
            path = os.path.join(self.tmp, program)
            fx.write_file(path, "".join(fx.block_lines(program, records)))
            got = [m["screen"] for m in status.match_screens(path, program)]
            with self.subTest(program):
                self.assertEqual(got, [c[1 + p_index] for c in cases.values()])


if __name__ == "__main__":
    unittest.main()
