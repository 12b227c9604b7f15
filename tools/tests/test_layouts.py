"""The layout description of uvssa_tools against the programs' own sources:
header names, table and log formats, failure marks, settings, trace texts;
the screens and positions of the programs' description against what the
programs do; the tools' values against that description."""

import copy
import json
import math
import os
import re
import subprocess
import unittest

from tools_path import ROOT

import numpy as np

import fixtures as fx
from uvssa_tools import batch, description, layouts, matchfile, status


def source(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()


def literal(text, name):
    """The value of `inline constexpr std::string_view NAME = "..." "...";`."""
    m = re.search(rf"\b{name}\s*=\s*((?:\s*\"(?:[^\"\\]|\\.)*\")+)\s*;", text)
    if not m:
        raise AssertionError(f"{name} not found")
    return "".join(bytes(s, "ascii").decode("unicode_escape")
                   for s in re.findall(r"\"((?:[^\"\\]|\\.)*)\"", m.group(1)))


def number(text, pattern):
    m = re.search(pattern, text)
    if not m:
        raise AssertionError(f"{pattern!r} not found")
    return float(m.group(1))


def strings_of(text):
    return {bytes(s, "ascii").decode("unicode_escape")
            for s in re.findall(r"\"((?:[^\"\\]|\\.)*)\"", text)}


class AgainstSources(unittest.TestCase):
    def test_headers_and_formats(self):
        cases = {
            "uvssa": (source("driver/uvssa_config.hpp"), layouts.UVSSA),
            "uvssa_var": (source("variant/var_config.hpp"), layouts.VAR),
        }
        for program, (text, layout) in cases.items():
            with self.subTest(program):
                self.assertEqual(literal(text, "table_header_names"), layout.header)
                for fmt_name, fields, length in (
                        ("table_line_format", layout.fields, layout.length),
                        ("log_line_format", layout.log_fields, layout.log_length)):
                    parsed, parsed_length = layouts.parse_format(literal(text, fmt_name))
                    self.assertEqual(tuple(parsed), fields, fmt_name)
                    self.assertEqual(parsed_length, length, fmt_name)
        # The lengths the programs document beside their formats.
        self.assertEqual((layouts.UVSSA.length, layouts.UVSSA.log_length), (608, 351))
        self.assertEqual((layouts.VAR.length, layouts.VAR.log_length), (559, 306))

    def test_file_names_and_settings(self):
        uvssa_cfg = source("driver/uvssa_config.hpp")
        var_cfg = source("variant/var_config.hpp")
        for layout, text in ((layouts.UVSSA, uvssa_cfg), (layouts.VAR, var_cfg)):
            with self.subTest(layout.program):
                strings = strings_of(text)
                for name in (layout.table_file, layout.match_file):
                    self.assertTrue(name in strings or "./" + name in strings, name)
                self.assertTrue(layout.log_file in strings or "./" + layout.log_file in strings)
                self.assertEqual(number(text, r"\.sza_limit_deg\s*=\s*([0-9.]+)f"),
                                 layout.sza_limit)
        self.assertEqual(number(uvssa_cfg, r"fit_tolerance\s*=\s*([0-9.]+)f"), layouts.UVSSA.tol)
        self.assertEqual(number(var_cfg, r"fit_tolerance\s*=\s*([0-9.]+)f"), layouts.VAR.tol)
        for path in ("driver/uvssa_program.cpp", "variant/var_program.cpp"):
            self.assertIn("settings.tol = fit_tolerance;", source(path))
        self.assertEqual(number(source("driver/sequence.hpp"), r"max_iter\s*=\s*(\d+)"),
                         layouts.MAX_ITER)

    def test_markers_and_failure_counts(self):
        fit = source("fit/gs_fit.hpp")
        self.assertEqual(number(fit, r"no_ssa\s*=\s*(-[0-9.]+)f"), layouts.NO_SSA)
        self.assertEqual(number(fit, r"k_not_fitted\s*=\s*(-[0-9.]+)f"), layouts.K_NOT_FITTED)
        self.assertEqual(number(fit, r"k_failed\s*=\s*(-[0-9.]+)f"), layouts.K_FAILED)
        self.assertEqual(number(fit, r"no_reference\s*=\s*(-[0-9.]+)f"), layouts.NO_REFERENCE)
        self.assertEqual(number(fit, r"impossible_k_mark\s*=\s*(\d+)"), layouts.UVSSA_IMPOSSIBLE_K)
        self.assertEqual(number(source("variant/var_fit.hpp"), r"impossible_k_mark\s*=\s*(\d+)"),
                         layouts.VAR_IMPOSSIBLE_K)
        self.assertEqual(number(source("driver/driver.hpp"), r"no_direct\s*=\s*(-[0-9.]+)f"),
                         layouts.NO_DIRECT)
        self.assertIn("m.mfrsr_tot = no_direct;", source("driver/driver.cpp"))
        self.assertEqual(number(source("optics/aerosol.hpp"), r"no_extinction\s*=\s*(-[0-9.]+)f"),
                         layouts.NO_EXT440)
        # jacobian_dd_ssa is written as the not-available marker.
        self.assertIn("jacobian_dd_ssa = fit::no_ssa", source("driver/driver.hpp"))

    def test_trace_texts(self):
        core = strings_of(source("fit/fit_core.cpp"))
        for text in (layouts.LOG_FIT_MODE, layouts.LOG_SZA, layouts.LOG_MISSING_RESULT,
                     layouts.LOG_IMPOSSIBLE, layouts.LOG_TOO_LARGE, layouts.LOG_FAILED):
            self.assertIn(text, core)
        uvssa_fit = strings_of(source("fit/gs_fit.cpp"))
        self.assertIn(layouts.UVSSA_TRIAL_HEADER, uvssa_fit)
        self.assertIn(layouts.UVSSA_TRIAL_FORMAT, uvssa_fit)
        self.assertIn(layouts.VAR_TRIAL_HEADER, strings_of(source("variant/var_fit.cpp")))

    def test_channels(self):
        rows = re.findall(r"\{(\d+), (\d+), ([0-9.]+)f,", source("driver/channels.cpp"))
        self.assertEqual([(int(a), int(b), float(c)) for a, b, c in rows],
                         list(layouts.CHANNELS))

    def test_screens_and_record_sizes(self):
        positions = source("driver/match_positions.hpp")
        sizes = [int(n) for n in re.findall(r"\bvalues\s*=\s*(\d+);", positions)]
        variant = int(number(positions, r"variant_values\s*=\s*(\d+);"))
        self.assertEqual((sizes[0], sizes[1]), (layouts.UVSSA.inversion_values,
                                                layouts.UVSSA.measurement_values))
        self.assertEqual((variant, sizes[2]), (layouts.VAR.inversion_values,
                                               layouts.VAR.measurement_values))
        for layout, path in ((layouts.UVSSA, "driver/uvssa_config.hpp"),
                             (layouts.VAR, "variant/var_config.hpp")):
            with self.subTest(layout.program):
                m = re.search(r"\.skip_nan_sza\s*=\s*(true|false)", source(path))
                self.assertEqual(m.group(1) == "true", layout.skip_nan_sza)

    def test_log_line_is_a_splice_of_the_table_line(self):
        # The batch runner finds a table line's summary in the log by cutting the
        # inversion fields out of the line: the log format must be that cut.
        for layout in layouts.LAYOUTS:
            with self.subTest(layout.program):
                head, blanks, rest = layout.log_splice
                self.assertEqual((head, blanks), (31, 5))
                kept = list(layout.fields[:7]) + [
                    layouts.Field(f.start - rest + head + blanks, f.width, f.kind, f.decimals)
                    for f in layout.fields[36:]]
                self.assertEqual(list(layout.log_fields), kept)
                self.assertEqual(layout.log_length, layout.length - rest + head + blanks)
                for name in layout.result_columns:
                    self.assertIn(name, layout.names)


def _field(line, layout, name):
    f = layout.fields[layout.index(name)]
    return float(line[f.start:f.start + f.width])


@unittest.skipUnless(fx.programs_available(), "the programs are not built")
class AtTheScreensEdge(fx.TempDir, unittest.TestCase):
    """Measurement records at the edges of the screens, run through each
    program: the records that the tools' screens (from the description) let
    pass are the ones that write a table line, with the clock time and
    wavelength from the positions the tools read."""

    EXAMPLES = {"uvssa": "match21.332nm.hwlt.lev15.test",
                "uvssa_var": "match30.332nm.hwlt.v2.l2_test"}

    def test_screens_agree_with_the_programs(self):
        m = description.measurement_positions()
        for program, example in self.EXAMPLES.items():
            with self.subTest(program):
                layout = layouts.layout_of(program)
                inv, meas = matchfile.read(os.path.join(fx.EXAMPLES, example), program)[0]
                limit = np.float32(layout.sza_limit)
                above = np.nextafter(limit, np.float32(np.inf))
                cases = [  # (changes by the programs' names, what the screens say)
                    ({"sza": limit}, None),
                    ({"sza": above}, "skipped_solar_zenith_angle"),
                    ({"sza": np.nan},
                     "skipped_solar_zenith_angle" if layout.skip_nan_sza else None),
                    ({"aot": -0.001, "sza": 30.0}, "skipped_negative_aot"),
                    ({"ozone": 0.0}, "skipped_zero_ozone" if program == "uvssa_var" else None),
                    ({"aot": 0.001, "no2": 10.0, "no2_alternative": 0.0},
                     "skipped_no2_correction" if program == "uvssa_var" else None),
                ]
                records = []
                for minute, (changes, _) in enumerate(cases):
                    r = list(meas[0])
                    r[m["minute"] - 1] = float(minute)
                    for name, v in changes.items():
                        r[m[name] - 1] = float(v)
                    records.append(r)
                text = "\n".join(" ".join(f"{v:.9g}" for v in inv[i:i + 10])
                                 for i in range(0, len(inv), 10))
                text += f"\n{len(records)}\n"
                text += "".join(" ".join(f"{v:.9g}" for v in r) + "\n" for r in records)
                path = os.path.join(self.tmp, program + ".match")
                fx.write_file(path, text)
                run = fx.run_program(program, path, os.path.join(self.tmp, program))
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(os.path.join(self.tmp, program, layout.table_file)) as f:
                    lines = f.read().splitlines()[1:]
                screens = status.match_screens(path, program)
                self.assertEqual([s["screen"] for s in screens], [c[1] for c in cases])
                for r in records:
                    tokens = [f"{v:.9g}".encode() for v in r]
                    self.assertEqual(batch.predicted_line(tokens, layout.sza_limit,
                                                          layout.skip_nan_sza),
                                     status.screen(r, program) not in (
                                         "skipped_solar_zenith_angle", "skipped_negative_aot"))
                passed = [s for s in screens if s["screen"] is None]
                self.assertEqual(len(lines), len(passed), run.stdout[-2000:])
                for line, s in zip(lines, passed):
                    self.assertEqual([_field(line, layout, n) for n in ("hh", "mm", "sec")],
                                     [s["hh"], s["mm"], s["sec"]])
                    self.assertEqual(_field(line, layout, "lam_dir"), s["lam"])
                self.assertEqual(_field(lines[0], layout, "sza"), layout.sza_limit)
                self.assertIn(f"mfrsr_sza>{layout.sza_limit:g} deg", run.stdout)


class FollowsTheDescription(fx.TempDir, unittest.TestCase):
    """The tools take the programs' values from the description they find:
    given a changed one (other limits, positions, channel, record lengths,
    header, unit, fit settings, markers), every value in use follows it."""

    PROBE = """
import json, sys
from uvssa_tools import batch, layouts, matchfile, netcdf, optics, status
record = [0.5] * 40
record[20] = 66.0     # position 21: the zenith angle of the changed description
out = {
    "limits": [layouts.UVSSA.sza_limit, layouts.VAR.sza_limit],
    "skip_nan": [layouts.UVSSA.skip_nan_sza, layouts.VAR.skip_nan_sza],
    "screen": status.screen(record, "uvssa"),
    "predicted": batch.predicted_line([b"%g" % v for v in record], layouts.UVSSA.sza_limit,
                                      layouts.UVSSA.skip_nan_sza),
    "status_text": status.MEANINGS["skipped_solar_zenith_angle"],
    "position_21": matchfile.MEASUREMENT[21],
    "position_13": matchfile.MEASUREMENT[13],
    "site_lat": matchfile.INVERSION_POS["site_lat"],
    "lengths": [list(matchfile.RECORD_LENGTHS["uvssa"]), list(layouts.RECORD_VALUES["uvssa"]),
                [layouts.UVSSA.inversion_values, layouts.UVSSA.measurement_values]],
    "match_file": [layouts.UVSSA.match_file, matchfile.MATCH_FILE_NAMES["uvssa"]],
    "no2_coef": [optics.CHANNELS[5].no2_coef, status._channel_no2(332.5),
                 optics.channel_of(332.5).no2_coef],
    "header": layouts.UVSSA.names[:2],
    "to_du": netcdf._TO_COMMON_UNIT[("uvssa", "errno2DU")],
    "no2_od": optics.no2_od(10.0, optics.CHANNELS[5]),
    "fit": [layouts.UVSSA.tol, layouts.VAR.tol, layouts.UVSSA.impossible_k,
            layouts.VAR.impossible_k, layouts.MAX_ITER, layouts.UVSSA.out_of_trials],
    "markers": [layouts.NO_SSA, layouts.K_NOT_FITTED, layouts.K_FAILED, layouts.NO_REFERENCE,
                layouts.NO_EXT440, layouts.NO_DIRECT],
    "zero_direct": status._fit_status({"k_real": 0.01, "nit": 3, "trans_tot": float("nan"),
                                       "trans_dif": float("nan"), "trans_dirn": 0.2},
                                      layouts.UVSSA, None),
    "trials_text": status.MEANINGS["out_of_trials"],
}
json.dump(out, sys.stdout)
"""

    def test_values_in_use_follow_the_description(self):
        with open(description.path()) as f:
            d = json.load(f)
        changed = copy.deepcopy(d)
        uvssa, var = changed["programs"]["uvssa"], changed["programs"]["uvssa_var"]
        uvssa["sza_limit_deg"], var["sza_limit_deg"] = 65.5, 60
        uvssa["skip_nan_sza"], var["skip_nan_sza"] = True, False
        meas = changed["match_positions"]["measurement"]
        meas["sza"], meas["aot"] = meas["aot"], meas["sza"]
        changed["match_positions"]["inversion"]["site_latitude"] = 150
        uvssa["inversion_values"], uvssa["measurement_values"] = 160, 33
        uvssa["match_file"] = "match.changed"
        uvssa["table_header_names"] = "day_x,month_x" + uvssa["table_header_names"].split(
            "invr_month", 1)[1]
        changed["channels"][5]["no2_coef"] = 9.5
        changed["atm_cm_per_du"] = 0.002
        uvssa["fit_tolerance"], var["fit_tolerance"] = 0.002, 0.005
        uvssa["impossible_k"], var["impossible_k"] = 44, 14
        changed["max_iter"] = 9
        changed["markers"] = {"no_ssa": -8.5, "k_not_fitted": -7.5, "k_failed": -6.5,
                              "no_reference": -555.5, "no_extinction": -444.5,
                              "no_direct": -3333.5}
        changed["min_direct"] = 0.25
        path = os.path.join(self.tmp, "changed.json")
        fx.write_file(path, json.dumps(changed))
        r = subprocess.run([fx.PYTHON, "-c", self.PROBE],
                           env=dict(os.environ, UVSSA_LAYOUTS=path,
                                    PYTHONPATH=os.path.join(ROOT, "tools", "python")),
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = json.loads(r.stdout)
        self.assertEqual(got["limits"], [65.5, 60.0])
        self.assertEqual(got["skip_nan"], [True, False])
        self.assertEqual(got["screen"], "skipped_solar_zenith_angle")
        self.assertFalse(got["predicted"])
        self.assertIn("65.5 degrees for uvssa, 60 for uvssa_var", got["status_text"])
        self.assertEqual((got["position_21"], got["position_13"]), ("mfrsr_sza", "mfrsr_aot"))
        self.assertEqual(got["site_lat"], 150)
        self.assertEqual(got["lengths"], [[160, 33]] * 3)
        self.assertEqual(got["match_file"], ["match.changed"] * 2)
        self.assertEqual(got["no2_coef"], [9.5] * 3)
        self.assertEqual(got["header"], ["day_x", "month_x"])
        self.assertEqual(got["to_du"], 500.0)
        self.assertAlmostEqual(got["no2_od"], 0.002 * 10.0 * 9.5)
        self.assertEqual(got["fit"], [0.002, 0.005, 44, 14, 9, 10])
        self.assertEqual(got["markers"], [-8.5, -7.5, -6.5, -555.5, -444.5, -3333.5])
        self.assertEqual(got["zero_direct"], "zero_direct_signal")
        self.assertEqual(got["trials_text"], "9 trials without convergence")

    def test_a_named_description_that_is_missing_is_an_error(self):
        # Not passed over for another place: the tools would run with values
        # that were not asked for.
        missing = os.path.join(self.tmp, "none.json")
        r = subprocess.run([fx.PYTHON, "-c", "from uvssa_tools import layouts"],
                           env=dict(os.environ, UVSSA_LAYOUTS=missing,
                                    PYTHONPATH=os.path.join(ROOT, "tools", "python")),
                           capture_output=True, text=True, timeout=120)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(f"UVSSA_LAYOUTS names {missing}, which is no file", r.stderr)


class Formats(unittest.TestCase):
    def test_parse_format(self):
        F = layouts.Field
        cases = {
            "(2(1x,I2),1x,f10.6)": ([F(1, 2, "I", 0), F(4, 2, "I", 0), F(7, 10, "F", 6)], 17),
            "(2x,3(i2,1x),e13.5)": ([F(2, 2, "I", 0), F(5, 2, "I", 0), F(8, 2, "I", 0),
                                     F(11, 13, "E", 5)], 24),
            "(2(1x,2(f4.2,1x)),3x)": ([F(1, 4, "F", 2), F(6, 4, "F", 2), F(12, 4, "F", 2),
                                       F(17, 4, "F", 2)], 25),
        }
        for text, expected in cases.items():
            with self.subTest(text):
                fields, length = layouts.parse_format(text)
                self.assertEqual((fields, length), expected)
        for bad in ("(2(1x,I2)", "(f5)", "(1x,q3)"):
            with self.subTest(bad), self.assertRaises(ValueError):
                layouts.parse_format(bad)


if __name__ == "__main__":
    unittest.main()
