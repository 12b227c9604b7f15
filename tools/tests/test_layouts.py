"""The layout description of uvssa_tools against the programs' own sources:
header names, table and log formats, failure marks, settings, trace texts."""

import os
import re
import unittest

import fixtures as fx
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

    def test_fixture_layouts_agree(self):
        # The tests' own field-by-field layouts (fixtures.py) describe the same lines.
        for layout in layouts.LAYOUTS:
            with self.subTest(layout.program):
                edits = [desc for _, desc, _ in fx.FIELDS[layout.program]]
                self.assertEqual(edits, [f.edit for f in layout.fields])
                self.assertEqual(fx.LINE_LENGTH[layout.program], layout.length)


if __name__ == "__main__":
    unittest.main()
