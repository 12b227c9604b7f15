"""The benchmark script, run on the fake program (a check that it works, not a timing)."""

import os
import re
import shutil
import unittest

import fixtures as fx

BENCH = os.path.join("bench", "batch_bench.py")


class Bench(fx.TempDir, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.bin = fx.fake_bin(self.tmp)
        self.example = fx.template_dir(self.tmp)
        # The first fit of every block converges at once: it keeps jacobian_dd_k from the
        # block before.
        blocks = [fx.block_lines("uvssa", [fx.measurement_values("uvssa", hh, mm,
                                                                 outcome=3 if mm == 0 else 0)
                                           for mm in range(n)], day=hh)
                  for hh, n in ((1, 2), (2, 0), (3, 3))]
        fx.write_file(os.path.join(self.example, "match21.332nm.hwlt.lev15.test"),
                      "".join(line for b in blocks for line in b))

    def bench(self, *extra, env=None):
        return fx.run_tool(BENCH, "--bin", self.bin, "--measurements", "12", "--max-jobs", "3",
                           *extra, "uvssa", self.example, env=env)

    def test_identical_runs(self):
        scratch = os.path.join(self.tmp, "scratch")
        os.makedirs(scratch)
        r = self.bench("--scratch", scratch, "--ceiling-measurements", "4")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("on 15 measurements in 9 blocks", r.stdout)
        rows = re.findall(r"uvssa-batch\s+(-|scratch)\s+(\d+)\s+\d+\s+\d+\s+[\d.]+\s+[\d.]+\s+"
                          r"[\d.]+%\s+[\d.]+%\s+[\d.]+%\s+-?[\d.]+\s+-?[\d.]+\s+-?[\d.]+\s+[\d.]+\s+(.*)",
                          r.stdout)
        self.assertEqual(rows, [(v, j, "table and log identical") for v in ("-", "scratch")
                                for j in ("1", "2", "3")])
        # A ceiling per file system: 1, 2 and 3 copies of a run of 5 measurements at once.
        self.assertEqual(len(re.findall(r"ceiling in .* \(5 measurements per copy\)", r.stdout)), 2)
        self.assertEqual(re.findall(r"(?m)^\s+(\d+)\s+[\d.]+ \([\d.]+-[\d.]+\)\s+[\d.]+%", r.stdout),
                         ["1", "2", "3"] * 2)
        self.assertEqual(os.listdir(scratch), [])

    def test_differences_are_found(self):
        work = os.path.join(self.tmp, "work")
        r = self.bench("--work", work, "--shard-size", "2", "--no-prime")
        self.assertEqual(r.returncode, 1)
        self.assertIn("table DIFFERS: ", r.stdout)
        self.assertIn("in columns jacobian_dd_k (only columns that carry over", r.stdout)
        self.assertTrue(os.path.isdir(os.path.join(work, "serial")))
        shutil.rmtree(work)

    def test_usage(self):
        r = fx.run_tool(BENCH, "--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("EXAMPLE_DIR", r.stdout)
        r = fx.run_tool(BENCH, "uvssa", self.example, env={"PATH": "/nonexistent"})
        self.assertEqual(r.returncode, 2)
        self.assertIn("not found on PATH", r.stderr)


if __name__ == "__main__":
    unittest.main()
