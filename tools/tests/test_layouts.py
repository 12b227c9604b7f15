"""The layout description of uvssa_tools against the programs' own sources:
header names, table and log formats, failure marks, settings, trace texts."""

import os
import re
import unittest

from tools_path import ROOT

from uvssa_tools import layouts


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
        self.assertEqual(number(source("driver/uvssa_program.cpp"), r"settings\.tol\s*=\s*([0-9.]+)f"),
                         layouts.UVSSA.tol)
        self.assertEqual(number(source("variant/var_program.cpp"),
                                r"settings\.tol\s*=\s*([0-9.]+)f"), layouts.VAR.tol)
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
        self.assertEqual(number(source("driver/driver.cpp"), r"m\.mfrsr_tot\s*=\s*(-[0-9.]+)f"),
                         layouts.NO_DIRECT)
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
