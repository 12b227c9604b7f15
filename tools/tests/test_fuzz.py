"""uvssa-match against hostile input: the corpus of malformed and impossible
inputs replayed through the real command, a bounded seeded run of the
mutation fuzzer (fuzz_match.py), the fuzzer's own check of written match
files, the writer's refusal of a non-finite or impossible record, and the
table of ranges in docs/input-ranges.md against the one in the code."""

import io
import math
import os
import re
import subprocess
import sys
import unittest

import fixtures as fx
import fuzz_match
from tools_path import ROOT
from uvssa_tools import checks, match, matchfile

# The bounded run of every test pass; fuzz_match.py --count N runs longer.
FUZZ_COUNT = int(os.environ.get("UVSSA_FUZZ_COUNT", "3000"))
TOOL = os.path.join(fx.TOOLS, "uvssa-match")


class Corpus(fx.TempDir, unittest.TestCase):
    def test_every_case_is_refused_with_its_reason(self):
        cases = fuzz_match.corpus_cases()
        self.assertGreaterEqual(len(cases), 25)
        for name in cases:
            with self.subTest(name):
                rc, err, want_rc, want, written = fuzz_match.replay(name, TOOL, self.tmp)
                self.assertNotIn("Traceback", err)
                self.assertEqual(rc, want_rc, err)
                self.assertIn(want, err)
                if rc:
                    self.assertIsNone(written, "a refused input wrote a match file")
                else:
                    self.assertEqual(written, "")
                # One line names the cause (argparse adds its usage line before it).
                self.assertRegex(err.strip().splitlines()[-1], r"^uvssa-match: ")

    def test_the_base_inputs_themselves_give_a_match_file(self):
        # The control: the corpus's cases fail by what they change, not by their base.
        base = fuzz_match.BASE
        out = os.path.join(self.tmp, "m")
        r = fx.run_tool("uvssa-match", "--inversion", os.path.join(base, "gsfc.all"),
                        "--mfrsr", os.path.join(base, "uv.csv"), "--aod",
                        os.path.join(base, "aod.lev20"), "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(fuzz_match.check_match_file(out, "uvssa"), "")
        self.assertEqual([len(m) for _, m in fuzz_match.read_match(out, "uvssa")], [4, 2])


class Fuzzer(unittest.TestCase):
    def test_bounded_run_finds_no_failure(self):
        counts, failures = fuzz_match.fuzz(count=FUZZ_COUNT, seed=20270104, quiet=True)
        print(f"\nfuzz_match: {counts['inputs']} inputs in {counts['seconds']:.1f} s, "
              f"{counts['written']} match files written, {counts['rejected']} rejected, "
              f"{len(failures)} failures", file=sys.stderr)
        self.assertEqual(failures[:5], [])
        self.assertEqual(counts["inputs"], FUZZ_COUNT)
        # Both paths are exercised: files written and checked, inputs refused.
        self.assertGreater(counts["written"], FUZZ_COUNT // 5)
        self.assertGreater(counts["rejected"], FUZZ_COUNT // 5)


class FuzzerCheck(fx.TempDir, unittest.TestCase):
    """The fuzzer's check of a written match file catches what it is there for."""

    def test_non_finite_impossible_and_broken_files_are_caught(self):
        base = fuzz_match.BASE
        good = os.path.join(self.tmp, "good")
        status = match.main(["--inversion", os.path.join(base, "gsfc.all"), "--mfrsr",
                             os.path.join(base, "uv.csv"), "-o", good], err=io.StringIO())
        self.assertEqual(status, 0)
        with open(good) as f:
            lines = f.read().splitlines()
        self.assertEqual(fuzz_match.check_match_file(good, "uvssa"), "")

        def changed(line, field, value):
            out = list(lines)
            parts = out[line].split()
            parts[field] = value
            out[line] = " ".join(parts)
            return "\n".join(out) + "\n"

        cases = [
            (changed(0, 2, "nan"), "position 3: nan"),
            (changed(15, 0, "7"), "position 151: 7.0 outside"),         # albedo
            (changed(5, 0, "-0.01"), "position 51: -0.01 outside"),     # k at 440 nm
            (changed(17, 7, "inf"), "measurement 1, position 8: inf"),  # total
            ("\n".join(lines[:16] + lines[17:]) + "\n", "unreadable match file"),
            ("\n".join(lines[:-1]) + "\n", "unreadable match file"),
        ]
        for text, message in cases:
            with self.subTest(message):
                path = os.path.join(self.tmp, "bad")
                fx.write_file(path, text)
                self.assertIn(message, fuzz_match.check_match_file(path, "uvssa") or "")


class Environment(fx.TempDir, unittest.TestCase):
    """The command under other locales and with outputs it cannot write: a result or
    one line with the cause, never a traceback."""

    def test_locales_and_unwritable_outputs(self):
        base = fuzz_match.BASE
        odd = os.fsdecode(b"u\xffv.csv")            # a name that is not UTF-8
        with open(os.path.join(base, "uv.csv"), "rb") as src, \
                open(os.path.join(self.tmp, odd), "wb") as dst:
            dst.write(src.read())
        inputs = ["--inversion", os.path.join(base, "gsfc.all"), "--mfrsr",
                  os.path.join(self.tmp, odd)]
        cases = [
            ({"LC_ALL": "C", "LANG": "C"}, os.fsdecode(b"o\xff.m"), 0, "wrote o"),
            ({"LC_ALL": "C", "PYTHONIOENCODING": "ascii"}, "m", 0, "wrote m"),
            ({"TZ": "Pacific/Kiritimati", "PYTHONWARNINGS": "error"}, "m", 0, "wrote m"),
            ({}, "", 1, "-o: an empty file name"),
            ({}, os.path.join(self.tmp, "none", "m"), 1, "the folder"),
            ({}, self.tmp, 1, "it is a folder"),
        ]
        for env, out, status, message in cases:
            with self.subTest(env=env, out=out):
                r = subprocess.run([fx.PYTHON, TOOL, *inputs, "-o", out], cwd=self.tmp,
                                   env=dict(os.environ, **env), capture_output=True,
                                   timeout=300)
                err = r.stderr.decode("utf-8", "replace")
                self.assertNotIn("Traceback", err)
                self.assertEqual(r.returncode, status, err)
                self.assertIn(message, err)
                self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith(".")], [])


class Writer(fx.TempDir, unittest.TestCase):
    """The writer is the last line of defence: whatever path a value came by, a
    record holding a non-finite or impossible one is not written."""

    def test_a_bad_record_leaves_no_file(self):
        base = fuzz_match.BASE
        blocks = match.make(match.parse_args(
            ["--inversion", os.path.join(base, "gsfc.all"), "--mfrsr",
             os.path.join(base, "uv.csv"), "-o", os.path.join(self.tmp, "first")]),
            io.StringIO())
        inv, meas = blocks[0]
        cases = [
            ("inversion", "lnsf", 0.0, "inversion record: lnsf 0.0 outside"),
            ("inversion", "ri440", -0.002, "inversion record: ri440 -0.002 outside"),
            ("inversion", "vf", float("nan"), "vf nan is not a finite"),
            ("measurement", "total", 1e39, "measurement record 1: total 1e+39 is not a finite"),
            ("measurement", "mfrsr_aot", -350.0, "mfrsr_aot -350.0 outside"),
            ("measurement", "ozone", -300.0, "ozone -300.0 outside"),
            ("measurement", "no2_uncertainty", -9.99, None),       # its marker
        ]
        for record, name, value, message in cases:
            with self.subTest(name=name, value=value):
                path = os.path.join(self.tmp, "m")
                i2, m2 = dict(inv), [dict(m) for m in meas]
                (i2 if record == "inversion" else m2[0])[name] = value
                if message is None:
                    matchfile.write(path, [(i2, m2)], "uvssa")
                    self.assertTrue(os.path.exists(path))
                    os.remove(path)
                    continue
                with self.assertRaises(checks.InputError) as e:
                    matchfile.write(path, [(i2, m2)], "uvssa")
                self.assertIn(message, str(e.exception))
                self.assertFalse(os.path.exists(path))
                self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith(".")], [])


class RangesDocumented(unittest.TestCase):
    def test_the_table_of_docs_is_the_codes(self):
        with open(os.path.join(ROOT, "docs", "input-ranges.md")) as f:
            text = f.read()
        rows = dict(re.findall(r"(?m)^\| `(\w+)` \| ([^|]+) \| [^|]+ \|$", text))
        self.assertEqual(sorted(rows), sorted(checks.RANGES))
        for name, r in checks.RANGES.items():
            self.assertEqual(rows[name].strip(), r.text(), name)
        for r in checks.RANGES.values():
            self.assertTrue(math.isfinite(r.lo) and math.isfinite(r.hi) and r.lo < r.hi)


if __name__ == "__main__":
    unittest.main()
