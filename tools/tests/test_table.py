"""Reading the output tables of both programs (uvssa_tools.read_table), and
the converter uvssa-table: CSV, plots, errors and conventions."""

import csv
import io
import os
import subprocess
import unittest

import fixtures as fx
from tools_path import uvssa_tools

import pandas as pd

from uvssa_tools import read_table, layouts, plots

import numpy as np

PROGRAMS = ("uvssa", "uvssa_var")


def full_width_values(program):
    """Per field a distinct value that fills the field's whole width."""
    values = []
    for i, (_, desc, _) in enumerate(fx.FIELDS[program]):
        kind, w = desc[0], desc[1:]
        if kind == "I":
            values.append(1000 + i if w == "4" else 10 + i % 90)
            continue
        w, d = (int(x) for x in w.split("."))
        if kind == "E":
            values.append(-(1 + i / 100) * 10.0 ** (i % 7))
            continue
        digits = w - d - 1
        whole = 10 ** (digits - 1) + (i * 7) % (9 * 10 ** (digits - 1)) if digits > 1 \
            else 1 + i % 9
        values.append(whole + ((i * 37) % 10 ** d) / 10 ** d)
    return values


class TableCase(fx.TempDir, unittest.TestCase):
    def write_table(self, program, rows, name="table"):
        lines = [fx.header_line(program)] + [fx.table_line(program, v) for v in rows]
        for line in lines[1:]:
            self.assertEqual(len(line), fx.LINE_LENGTH[program])
        path = os.path.join(self.tmp, name)
        fx.write_file(path, "\n".join(lines) + "\n")
        return path

    def csv_rows(self, path, *extra):
        r = fx.run_tool("uvssa-table", "csv", path, "-o", "-", *extra)
        self.assertEqual(r.returncode, 0, r.stderr)
        return list(csv.reader(io.StringIO(r.stdout)))


def failed_rows(program):
    """Rows with the programs' markers; returns (rows, the columns each row lacks
    as the table holds them)."""
    col = lambda name: fx.column(program, name)  # noqa: E731
    ok = fx.sample_values(program)
    failed = fx.sample_values(program, k=-9.999999, ssa=-9.99, nit=33 if program == "uvssa"
                              else 13)
    for name in ("e_dir_ray", "e_dir_ratio", "e_dif_ray", "e_dif_ratio"):
        failed[col(name)] = -999.99
    not_fitted = fx.sample_values(program, k=-9.99999)
    no_direct = fx.sample_values(program)
    no_direct[col("trans_tot")] = no_direct[col("trans_dif")] = -9999.999
    no_direct[col("trans_dirn")] = 0.0
    odd = fx.sample_values(program)
    odd[col("zenith_ratio")] = float("nan")
    odd[col("ozone")] = 12345.6                       # asterisks
    odd[col("e_dif_ray")] = -999.999
    rows = [ok, failed, not_fitted, no_direct, odd]
    lacks = [set(), {"k_real", "ssa_mfrsr", "e_dir_ray", "e_dir_ratio", "e_dif_ray",
                     "e_dif_ratio"},
             {"k_real"}, {"trans_tot", "trans_dif"}, {"zenith_ratio", "ozone", "e_dif_ray"}]
    if program == "uvssa":
        failed[col("asym")] = -9.99
        lacks[1].add("asym")
        for lack in lacks:
            lack.add("jacobian_dd_ssa")                  # always -9.99
    return rows, lacks


class Reader(TableCase):
    def test_every_field_in_its_own_column_and_typed(self):
        for program in PROGRAMS:
            with self.subTest(program):
                values = full_width_values(program)
                df = read_table(self.write_table(program, [values]))
                layout = layouts.layout_of(program)
                self.assertEqual(list(df.columns), ["time"] + list(layout.names))
                self.assertEqual(df.attrs["program"], program)
                for (name, field), v, (_, desc, _) in zip(layout.columns, values,
                                                          fx.FIELDS[program]):
                    text = fx.edit(v, desc).strip()
                    if field.kind == "I":
                        self.assertEqual(str(df[name].dtype), "Int64", name)
                        self.assertEqual(int(df[name][0]), int(text), name)
                    else:
                        self.assertEqual(df[name].dtype, float, name)
                        self.assertAlmostEqual(df[name][0], float(text.replace("E", "e")),
                                               places=6, msg=name)

    def test_markers_and_asterisks_become_missing(self):
        for program in PROGRAMS:
            with self.subTest(program):
                rows, lacks = failed_rows(program)
                df = read_table(self.write_table(program, rows))
                for i, lack in enumerate(lacks):
                    missing = {n for n in df.columns if pd.isna(df[n][i])}
                    self.assertEqual(missing, lack, f"row {i}")
                # The failure counts and a negative slope are values, not markers.
                self.assertEqual(df["nit"][1], layouts.layout_of(program).impossible_k)
                if program == "uvssa":
                    self.assertEqual(df["jacobian_dd_k"][0], -2.5)
                self.assertEqual(df["k_real"][0], 0.0123)

    def test_values_next_to_a_marker_stay(self):
        row = fx.sample_values("uvssa", k=-9.999998, ssa=-9.991)
        row[fx.column("uvssa", "e_dir_ray")] = -999.97
        df = read_table(self.write_table("uvssa", [row]))
        self.assertEqual(df["k_real"][0], -9.999998)
        self.assertEqual(df["ssa_mfrsr"][0], -9.991)
        self.assertAlmostEqual(df["e_dir_ray"][0], -999.97)

    def test_time_across_midnight(self):
        midnight = fx.sample_values("uvssa", hh=0, mm=5, sec=0)
        midnight[3:6] = [23, 50, 0]          # inversion at 23:50, measurement at 00:05
        before = fx.sample_values("uvssa", hh=23, mm=55, sec=0)
        before[3:6] = [0, 10, 0]             # inversion at 00:10, measurement at 23:55
        df = read_table(self.write_table("uvssa", [fx.sample_values("uvssa"), midnight,
                                                   before]))
        self.assertEqual(str(df["time"].dt.tz), "UTC")
        self.assertEqual([t.isoformat() for t in df["time"]],
                         ["2010-08-17T12:30:15+00:00", "2010-08-18T00:05:00+00:00",
                          "2010-08-16T23:55:00+00:00"])

    def test_header_only(self):
        df = read_table(self.write_table("uvssa_var", []))
        self.assertEqual(len(df), 0)
        self.assertIn("time", df.columns)


class Csv(TableCase):
    def test_iso_time_status_and_missing_cells(self):
        for program in PROGRAMS:
            with self.subTest(program):
                rows, _ = failed_rows(program)
                names, *cells = self.csv_rows(self.write_table(program, rows))
                self.assertEqual(names[0], "time")
                self.assertEqual(names[-3:], ["status", "k_uncertainty", "ssa_uncertainty"])
                self.assertEqual(cells[0][0], "2010-08-17T12:30:15Z")
                status = [c[names.index("status")] for c in cells]
                self.assertEqual(status, ["converged", "k_impossible", "fit_failed",
                                          "zero_direct_signal", "converged"])
                # A failed fit's carried-over radiances are empty cells, not 0.
                self.assertEqual(cells[1][names.index("zenith_ray")], "")
                self.assertEqual(cells[0][names.index("k_real")], "0.0123")

    def test_default_output_name(self):
        path = self.write_table("uvssa", [fx.sample_values("uvssa")])
        r = fx.run_tool("uvssa-table", "csv", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path + ".csv") as f:
            self.assertEqual(len(list(csv.reader(f))), 2)

    def test_closed_pipe_ends_quietly(self):
        rows = [fx.sample_values("uvssa", hh=h % 24) for h in range(3000)]
        path = self.write_table("uvssa", rows)
        tool = os.path.join(fx.TOOLS, "uvssa-table")
        r = subprocess.run(f"'{tool}' csv '{path}' -o - | head -1", shell=True,
                           capture_output=True, text=True, timeout=600)
        self.assertEqual(r.stderr, "")
        self.assertTrue(r.stdout.startswith("time,invr_dd,"))


class Plot(TableCase):
    def test_png_and_svg(self):
        cases = {"uvssa": ([fx.sample_values("uvssa", hh=h, k=0.01 * h) for h in (10, 11, 12)]
                           + [fx.sample_values("uvssa", nit=0)] + failed_rows("uvssa")[0],
                           "png", b"\x89PNG\r\n\x1a\n"),
                 "uvssa_var": (failed_rows("uvssa_var")[0], "svg", b"<?xml"),
                 "header only": ([], "png", b"\x89PNG\r\n\x1a\n")}
        for name, (rows, fmt, magic) in cases.items():
            with self.subTest(name):
                program = "uvssa_var" if name == "uvssa_var" else "uvssa"
                out = os.path.join(self.tmp, f"{name}.{fmt}")
                r = fx.run_tool("uvssa-table", "plot", self.write_table(program, rows),
                                "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                for made in (out, plots.spectrum_path(out)):
                    with open(made, "rb") as f:
                        data = f.read()
                    self.assertEqual(data[:len(magic)], magic, made)
                    self.assertGreater(len(data), 20000, made)

    def test_panels_by_day_or_by_hour(self):
        def times(*stamps):
            return pd.Series(pd.to_datetime(list(stamps), utc=True))
        diurnal, groups, key, names = plots.panel_groups(times(
            "2023-06-06T12:35:00", "2023-06-06T15:00:00", "2023-06-08T09:10:00", None))
        self.assertFalse(diurnal)
        self.assertEqual(names, ["2023-06-06", "2023-06-08"])
        self.assertEqual(list(key[:3] == groups[0]), [True, True, False])
        # Nine days of a campaign: one panel per hour of the day.
        stamps = [f"2023-06-{d:02d}T{h:02d}:20:00" for d in range(1, 10) for h in (10, 14)]
        diurnal, groups, key, names = plots.panel_groups(times(*stamps))
        self.assertTrue(diurnal)
        self.assertEqual(names, ["10:00-10:59 UTC", "14:00-14:59 UTC"])
        self.assertEqual(int((key == 14).sum()), 9)

    def test_classes_retrieved_not_retrievable_failed(self):
        df = pd.DataFrame({"status": ["converged", "converged", "first_guess", "out_of_trials"],
                           "ssa_mfrsr": [0.9, 0.91, 0.95, np.nan]})
        self.assertEqual(list(plots.classes(df)),
                         ["retrieved", "retrieved", "not_retrievable", "failed"])
        # The budget's verdict turns a converged fit into a not retrievable one.
        self.assertEqual(list(plots.classes(df, np.array([1.0, 0.0, np.nan, np.nan]))),
                         ["retrieved", "not_retrievable", "not_retrievable", "failed"])


class Errors(TableCase):
    def test_bad_tables(self):
        good = fx.table_line("uvssa", fx.sample_values("uvssa"))
        header = fx.header_line("uvssa")
        bad_number = list(good)
        bad_number[300] = "x"                            # inside the seconds
        cases = {
            "unknown header": (" a,b,c\n" + good + "\n", "neither"),
            "short line": (header + "\n" + good[:-1] + "\n", ":2: 607 characters"),
            "not a number": (header + "\n" + good + "\n" + "".join(bad_number) + "\n",
                             ":3: column sec (characters 300-301)"),
            "empty file": ("", "empty"),
            "variant header, retrieval lines": (fx.header_line("uvssa_var") + "\n" + good + "\n",
                                                "559"),
        }
        for name, (text, message) in cases.items():
            with self.subTest(name):
                path = os.path.join(self.tmp, "bad")
                fx.write_file(path, text)
                r = fx.run_tool("uvssa-table", "csv", path, "-o", os.path.join(self.tmp, "x"))
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)
                self.assertNotIn("Traceback", r.stderr)

    def test_causes_are_named(self):
        table = self.write_table("uvssa", [fx.sample_values("uvssa")])
        cases = {
            "missing table": (["csv", os.path.join(self.tmp, "missing")], "no such file"),
            "table is a folder": (["csv", self.tmp], "is a directory"),
            "output folder missing": (["netcdf", table, "-o", "/nonexistent/x.nc"],
                                      "the folder /nonexistent does not exist"),
            "output is a folder": (["plot", table, "-o", self.tmp], "it is a folder"),
        }
        for name, (args, message) in cases.items():
            with self.subTest(name):
                r = fx.run_tool("uvssa-table", *args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertNotIn("Permission denied", r.stderr)

    def test_usage_and_version(self):
        r = fx.run_tool("uvssa-table", "--help")
        self.assertEqual(r.returncode, 0)
        for word in ("csv", "netcdf", "plot", "asym", "no2", "status"):
            self.assertIn(word, r.stdout)
        r = fx.run_tool("uvssa-table", "xls", "table")
        self.assertEqual(r.returncode, 2)
        r = fx.run_tool("uvssa-table", "--version")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.strip(), f"uvssa-table {uvssa_tools.__version__}")
        with open(os.path.join(os.path.dirname(fx.TOOLS), "VERSION")) as f:
            self.assertEqual(uvssa_tools.__version__, f.read().strip())


if __name__ == "__main__":
    unittest.main()
