"""uvssa-report on a real-data run (AERONET inversions at GSFC, the
constructed UV-MFRSR table, uvssa) with an uncertainty budget, rendered in
headless Chromium: the screenshot is not blank, the page raises no script
error and logs nothing to the console, the results table sorts."""

import csv
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import fixtures as fx
from tools_path import ROOT

import numpy as np

from uvssa_tools import layouts, provenance, uncertainty

BIN = os.environ.get("UVSSA_BIN_DIR", os.path.join(ROOT, "build", "bin"))
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
INVERSION = os.path.join(DATA, "20200101_20241231_GSFC.all.excerpt")
UV = os.path.join(DATA, "gsfc_uvmfrsr_constructed.csv")


def chromium():
    """Debian's chromium: UVSSA_CHROMIUM, else chromium or chromium-browser on PATH."""
    given = os.environ.get("UVSSA_CHROMIUM")
    if given:
        return given
    return shutil.which("chromium") or shutil.which("chromium-browser")


class Browser:
    """Headless Chromium with a fresh profile for every run."""

    def __init__(self, exe):
        self.exe = exe

    def run(self, url, *extra, timeout=120):
        with tempfile.TemporaryDirectory(prefix="uvssa-chromium-") as profile:
            args = [self.exe, "--headless", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", f"--user-data-dir={profile}", "--enable-logging=stderr",
                    "--v=0"]
            if os.geteuid() == 0:
                args.append("--no-sandbox")      # Chromium refuses to run as root otherwise
            r = subprocess.run(args + list(extra) + [url], capture_output=True, text=True,
                               timeout=timeout)
        return r

    def dom(self, url):
        r = self.run(url, "--dump-dom")
        return r.stdout, console_messages(r.stderr)

    def screenshot(self, url, path):
        r = self.run(url, f"--screenshot={path}", "--window-size=1280,1600",
                     "--hide-scrollbars")
        return os.path.isfile(path), console_messages(r.stderr)


def console_messages(stderr):
    """The page's console output and uncaught errors in Chromium's log."""
    return [line for line in stderr.splitlines() if "CONSOLE" in line or "Uncaught" in line]


def blank(png):
    """Whether a screenshot shows (next to) nothing: under 2 % of its pixels
    away from the background colour."""
    import matplotlib.image as mpimg
    img = mpimg.imread(png)[..., :3]
    background = np.median(img.reshape(-1, 3), axis=0)
    away = np.abs(img - background).max(axis=2) > 0.08
    return away.mean() < 0.02


def results_column(dom, name):
    """The values of one column of the results table, in page order."""
    table = re.search(r'<table id="results".*?</table>', dom, flags=re.S).group(0)
    header = re.findall(r"<th[^>]*>(.*?)</th>", table)
    i = header.index(name)
    rows = re.findall(r"<tr>(.*?)</tr>", table.split("<tbody>", 1)[1], flags=re.S)
    return [re.findall(r"<td[^>]*>(.*?)</td>", r)[i] for r in rows]


@unittest.skipUnless(os.access(os.path.join(BIN, "uvssa"), os.X_OK), "the programs are not built")
class Report(fx.TempDir, unittest.TestCase):
    def setUp(self):
        super().setUp()
        exe = chromium()
        if not exe:
            self.skipTest("chromium (Debian package chromium) is not installed; "
                          "tools/install-deps installs it, UVSSA_CHROMIUM names another")
        self.browser = Browser(exe)

    def make_run(self):
        work = os.path.join(self.tmp, "run")
        os.makedirs(os.path.join(work, "DATA"))
        for name in ("flat.in_aer440", "sfcalb.dat"):
            shutil.copy(os.path.join(ROOT, "examples", name), work)
        r = fx.run_tool("uvssa-match", "--inversion", INVERSION, "--mfrsr", UV, "-o",
                        os.path.join(work, layouts.UVSSA.match_file))
        self.assertEqual(r.returncode, 0, r.stderr)
        p = subprocess.run([os.path.join(BIN, "uvssa")], cwd=work, capture_output=True,
                           env=dict(os.environ, PATH=BIN + os.pathsep + os.environ["PATH"]),
                           timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr)
        return work

    def write_budget(self, df, path):
        """A budget of the run's lines: the converged ones retrievable but the
        last, with made-up uncertainties from two sources."""
        with open(path, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["time", "wavelength_nm", "status", "retrievable", "k", "ssa", "u_k",
                        "u_ssa", "u_ssa_aod", "u_ssa_albedo"])
            converged = [i for i in range(len(df)) if df["status"].iloc[i] == "converged"]
            for i in range(len(df)):
                row = df.iloc[i]
                ok = i in converged[:-1]
                w.writerow([row["time"].strftime("%Y-%m-%dT%H:%M:%SZ"), f"{row['lam']:.1f}",
                            row["status"], "true" if ok else "false", row["k_real"],
                            row["ssa_mfrsr"], 0.002, 0.02 if ok else "", 0.015 if ok else "",
                            0.01 if ok else ""])
        return len(converged) - 1

    def test_report_renders(self):
        run = self.make_run()
        table = os.path.join(run, layouts.UVSSA.table_file)
        df = uncertainty.results(table)
        retrievable = self.write_budget(df, os.path.join(run, "budget.csv"))
        out = os.path.join(self.tmp, "out")
        r = fx.run_tool("uvssa-report", run, out, "--inversion", INVERSION, "--radiometer", UV)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        page = os.path.join(out, "report.html")
        self.assertEqual(r.stdout.strip(), page)
        with open(page, encoding="utf-8") as f:
            text = f.read()
        # Self-contained: nothing to fetch at view time.
        self.assertIsNone(re.search(r"""(src|href)\s*=\s*["']?(https?:|//)|<link\b|@import|"""
                                    r"""url\(\s*["']?https?:""", text))
        self.assertEqual(len(re.findall(r'<img [^>]*src="data:image/png;base64,', text)), 2)
        # The inputs with their checksums, the site, its PIs and the dates.
        inputs_file = os.path.join(run, layouts.UVSSA.match_file + ".inputs.csv")
        for path in (table, INVERSION, UV, os.path.join(run, "budget.csv"), inputs_file):
            self.assertIn(provenance.sha256(path), text)
        # The quality level of the inversions, from uvssa-match's inputs file:
        # per block in the inputs and per result.
        with open(inputs_file, newline="") as f:
            blocks = list(csv.DictReader(f))
        self.assertIn(f"by quality level: lev20: {len(blocks)}.", text)
        self.assertEqual(set(results_column(text, "inversion_quality_level")), {"lev20"})
        for part in ("GSFC, 2021-07-06 to 2023-06-29", "Pawan Gupta (pawan.gupta@nasa.gov)",
                     "Version 3: Almucantar Level 2.0 Inversion",
                     f"{len(df)} rows, {retrievable} retrievable", "median u_ssa_albedo"):
            self.assertIn(part, text)
        # Counts by status: the table's, and the record the match file drops.
        counts = df["status"].astype(str).value_counts()
        for status, n in counts.items():
            self.assertIn(f"<tr><td>{status}</td><td class=\"num\">{n}</td>", text)

        url = "file://" + page
        shot = os.path.join(self.tmp, "shot.png")
        made, messages = self.browser.screenshot(url, shot)
        self.assertTrue(made)
        self.assertEqual(messages, [])
        self.assertFalse(blank(shot))
        dom, messages = self.browser.dom(url)
        self.assertEqual(messages, [])
        body = re.search(r"<body[^>]*>", dom).group(0)
        self.assertNotIn("data-js-error", body)
        self.assertIn(f'data-ready="{len(df)}"', body)
        # Sorted by the page's own script, ascending and descending.
        for fragment, reverse in (("#sort=ssa", False), ("#sort=-sza", True)):
            with self.subTest(fragment):
                dom, messages = self.browser.dom(url + fragment)
                self.assertEqual(messages, [])
                name = fragment.split("=")[1].lstrip("-")
                values = [float(v) for v in results_column(dom, name) if v]
                self.assertGreater(len(values), 2)
                self.assertEqual(values, sorted(values, reverse=reverse))
                self.assertNotEqual(values, sorted(values, reverse=not reverse))

    def test_the_checks_see_errors_and_blank_pages(self):
        """The browser checks themselves: a script error and an empty page are found."""
        broken = os.path.join(self.tmp, "broken.html")
        fx.write_file(broken, "<!DOCTYPE html><html><body><script>"
                              "window.onerror=function(m){document.body.setAttribute("
                              "'data-js-error',String(m));};</script><p>text</p><script>"
                              "undefinedFunction();</script></body></html>")
        dom, messages = self.browser.dom("file://" + broken)
        self.assertIn("data-js-error", dom)
        self.assertTrue(any("undefinedFunction" in m for m in messages), messages)
        empty = os.path.join(self.tmp, "empty.html")
        fx.write_file(empty, "<!DOCTYPE html><html><body></body></html>")
        shot = os.path.join(self.tmp, "empty.png")
        made, _ = self.browser.screenshot("file://" + empty, shot)
        self.assertTrue(made)
        self.assertTrue(blank(shot))

    def test_usage_errors(self):
        r = fx.run_tool("uvssa-report", self.tmp, os.path.join(self.tmp, "out"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("no output table", r.stderr)


if __name__ == "__main__":
    unittest.main()
