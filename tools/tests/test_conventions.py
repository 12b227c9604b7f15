"""Conventions of the programs and the tools: arguments refused without
touching the directory, one version everywhere, the tools in build/bin, and
the installation (package importable by Debian's python3, scripts working,
example and documentation under share/uvssa)."""

import os
import subprocess
import unittest

import fixtures as fx
from tools_path import uvssa_tools, ROOT

BIN = os.environ.get("UVSSA_BIN_DIR", os.path.join(ROOT, "build", "bin"))
VERSION = open(os.path.join(ROOT, "VERSION")).read().strip()


def built():
    return os.access(os.path.join(BIN, "uvssa"), os.X_OK)


@unittest.skipUnless(built(), "the programs are not built")
class Programs(fx.TempDir, unittest.TestCase):
    def test_any_argument_gets_the_usage_line(self):
        for program in ("uvssa", "uvssa_var"):
            for args in (["--help"], ["x"], ["--version", "x"], ["-"]):
                with self.subTest(program=program, args=args):
                    work = os.path.join(self.tmp, program + "".join(args))
                    os.makedirs(os.path.join(work, "DATA"))
                    r = subprocess.run([os.path.join(BIN, program), *args], cwd=work,
                                       capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 2)
                    self.assertEqual(r.stdout, "")
                    self.assertTrue(r.stderr.startswith(f"usage: {program} "), r.stderr)
                    self.assertEqual(sorted(os.listdir(work)), ["DATA"])
                    self.assertEqual(os.listdir(os.path.join(work, "DATA")), [])

    def test_versions(self):
        for program in ("uvssa", "uvssa_var"):
            r = subprocess.run([os.path.join(BIN, program), "--version"], capture_output=True,
                               text=True, timeout=60)
            self.assertEqual((r.returncode, r.stdout), (0, f"{program} {VERSION}\n"))
        for tool in ("uvssa-table", "uvssa-batch", "uvssa-match", "uvssa-budget", "run-example"):
            r = fx.run_tool(tool, "--version")
            self.assertEqual((r.returncode, r.stdout), (0, f"{tool} {VERSION}\n"))
        self.assertEqual(uvssa_tools.__version__, VERSION)
        with open(os.path.join(ROOT, "CITATION.cff")) as f:
            self.assertIn(f'version: "{VERSION}"', f.read())

    def test_tools_in_build_bin(self):
        for tool in ("uvssa-table", "uvssa-batch", "uvssa-match", "uvssa-budget"):
            path = os.path.join(BIN, tool)
            self.assertTrue(os.access(path, os.X_OK), path)
        r = subprocess.run([os.path.join(BIN, "uvssa-table"), "--version"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.stdout.strip(), f"uvssa-table {VERSION}")


@unittest.skipUnless(built(), "the programs are not built")
class Install(fx.TempDir, unittest.TestCase):
    def test_default_prefix(self):
        build = os.path.dirname(os.path.abspath(BIN))
        env = dict(os.environ, DESTDIR=self.tmp)
        r = subprocess.run(["cmake", "--install", build, "--prefix", "/usr/local"],
                           env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        root = os.path.join(self.tmp, "usr", "local")
        # The package lands in a folder that Debian's python3 searches for /usr/local.
        r = subprocess.run(["/usr/bin/python3", "-c", "import sys; print('\\n'.join(sys.path))"],
                           capture_output=True, text=True)
        site = [p for p in r.stdout.split() if p.startswith("/usr/local/")
                and os.path.isdir(os.path.join(self.tmp + p, "uvssa_tools"))]
        self.assertEqual(len(site), 1, r.stdout)
        r = subprocess.run(["/usr/bin/python3", "-c", "import uvssa_tools; "
                            "print(uvssa_tools.__version__, uvssa_tools.__file__)"],
                           env=dict(os.environ, PYTHONPATH=self.tmp + site[0]),
                           capture_output=True, text=True, cwd=self.tmp)
        self.assertEqual(r.stdout.split()[0], VERSION, r.stderr)
        self.assertTrue(r.stdout.split()[1].startswith(self.tmp), r.stdout)
        # The installed scripts work from PREFIX/bin (they find the installed package).
        table = os.path.join(self.tmp, "table")
        fx.write_file(table, fx.header_line("uvssa") + "\n"
                      + fx.table_line("uvssa", fx.sample_values("uvssa")) + "\n")
        r = subprocess.run([os.path.join(root, "bin", "uvssa-table"), "csv", table, "-o", "-"],
                           capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=""),
                           timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(os.path.join(self.tmp, "usr", "local"), os.path.realpath(
            os.path.join(root, "libexec", "uvssa", "tools", "python", "uvssa_tools")))
        self.assertTrue(r.stdout.startswith("time,"))
        r = subprocess.run([os.path.join(root, "bin", "uvssa-batch"), "--version"],
                           capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=""),
                           timeout=60)
        self.assertEqual((r.returncode, r.stdout), (0, f"uvssa-batch {VERSION}\n"), r.stderr)
        # The example working directory, ready for --template, and the docs.
        share = os.path.join(root, "share", "uvssa")
        for name in ("examples/flat.in_aer440", "examples/sfcalb.dat", "examples/DATA",
                     "examples/match21.332nm.hwlt.lev15.test", "doc/columns.md",
                     "doc/method.md", "doc/retrieval.md", "doc/units.md", "doc/LICENSE",
                     "doc/CITATION.cff"):
            self.assertTrue(os.path.exists(os.path.join(share, name)), name)


if __name__ == "__main__":
    unittest.main()
