"""Conventions of the programs and the tools: arguments refused without
touching the directory, one version everywhere, the tools in build/bin, and
the installation (package importable by Debian's python3, scripts working,
example and documentation under share/uvssa)."""

import os
import subprocess
import unittest

import fixtures as fx
from tools_path import uvssa_tools, ROOT
from uvssa_tools import description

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
        for tool in ("uvssa-table", "uvssa-batch", "uvssa-match", "uvssa-report",
                     "uvssa-budget", "run-example"):
            r = fx.run_tool(tool, "--version")
            self.assertEqual((r.returncode, r.stdout), (0, f"{tool} {VERSION}\n"))
        r = subprocess.run([os.path.join(BIN, "uvssa-synth"), "--version"], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout), (0, f"uvssa-synth {VERSION}\n"), r.stderr)
        self.assertEqual(uvssa_tools.__version__, VERSION)
        with open(os.path.join(ROOT, "CITATION.cff")) as f:
            self.assertIn(f'version: "{VERSION}"', f.read())

    def test_tools_in_build_bin(self):
        for tool in ("uvssa-table", "uvssa-batch", "uvssa-match", "uvssa-report", "uvssa-budget"):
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
        installed = {k: v for k, v in os.environ.items()
                     if k not in ("UVSSA_BIN_DIR", "UVSSA_LAYOUTS")}
        r = subprocess.run(["/usr/bin/python3", "-c", "import uvssa_tools; "
                            "from uvssa_tools import description; "
                            "print(uvssa_tools.__version__, uvssa_tools.__file__, "
                            "description.path())"],
                           env=dict(installed, PYTHONPATH=self.tmp + site[0]),
                           capture_output=True, text=True, cwd=self.tmp)
        self.assertEqual(r.stdout.split()[0], VERSION, r.stderr)
        self.assertTrue(r.stdout.split()[1].startswith(self.tmp), r.stdout)
        # The programs' description is installed beside the package's modules.
        self.assertEqual(os.path.dirname(r.stdout.split()[2]),
                         os.path.dirname(r.stdout.split()[1]), r.stdout)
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
        r = subprocess.run([os.path.join(root, "bin", "uvssa-report"), "--version"],
                           capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=""),
                           timeout=60)
        self.assertEqual((r.returncode, r.stdout), (0, f"uvssa-report {VERSION}\n"), r.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.tmp + site[0], "uvssa_tools", "data",
                                                    "cf-standard-names-v80.tsv")))
        # The example working directory, ready for --template, and the docs.
        share = os.path.join(root, "share", "uvssa")
        for name in ("examples/flat.in_aer440", "examples/sfcalb.dat", "examples/DATA",
                     "examples/match21.332nm.hwlt.lev15.test", "doc/columns.md",
                     "doc/method.md", "doc/retrieval.md", "doc/units.md", "doc/LICENSE",
                     "doc/CITATION.cff"):
            self.assertTrue(os.path.exists(os.path.join(share, name)), name)


if __name__ == "__main__":
    unittest.main()


class PipInstall(fx.TempDir, unittest.TestCase):
    """tools/python installed by pip into a fresh virtual environment that sees
    Debian's packages (numpy, pandas, xarray, netCDF4, matplotlib, ephem), from
    a copy of the checkout, offline, with Debian's setuptools."""

    def test_venv_install_gives_working_commands(self):
        import shutil
        import sys
        tree = os.path.join(self.tmp, "src")
        shutil.copytree(os.path.join(ROOT, "tools", "python"), os.path.join(tree, "tools", "python"),
                        ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        shutil.copy(os.path.join(ROOT, "VERSION"), tree)
        env_dir = os.path.join(self.tmp, "venv")
        r = subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", env_dir],
                           capture_output=True, text=True, timeout=300)
        if r.returncode != 0 and "ensurepip" in r.stdout + r.stderr:
            self.skipTest("python3 -m venv needs the Debian package python3-venv")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The installed package finds the programs' description beside itself:
        # only pip is told where the build's is.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("PYTHON") and k not in ("UVSSA_BIN_DIR", "UVSSA_LAYOUTS")}
        env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
        r = subprocess.run([os.path.join(env_dir, "bin", "pip"), "install", "--no-build-isolation",
                            os.path.join(tree, "tools", "python")], capture_output=True, text=True,
                           timeout=600, env=dict(env, UVSSA_LAYOUTS=description.path()),
                           cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:] + r.stderr[-3000:])
        for tool in ("uvssa-table", "uvssa-report", "uvssa-match", "uvssa-batch"):
            r = subprocess.run([os.path.join(env_dir, "bin", tool), "--version"],
                               capture_output=True, text=True, timeout=120, env=env, cwd=self.tmp)
            self.assertEqual((r.returncode, r.stdout), (0, f"{tool} {VERSION}\n"), r.stderr)
        # The package comes from the environment, with its data, and converts a table.
        r = subprocess.run([os.path.join(env_dir, "bin", "python"), "-c",
                            "import uvssa_tools, os; from uvssa_tools import description; "
                            "print(uvssa_tools.__file__); print(description.path()); "
                            "print(os.path.isfile(os.path.join(os.path.dirname("
                            "uvssa_tools.__file__), 'data', 'cf-standard-names-v80.tsv')))"],
                           capture_output=True, text=True, timeout=120, env=env, cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        where, layouts_file, data = r.stdout.split()
        self.assertTrue(where.startswith(env_dir), where)
        self.assertEqual(os.path.dirname(layouts_file), os.path.dirname(where))
        self.assertEqual(data, "True")
        table = os.path.join(self.tmp, "table")
        fx.write_file(table, fx.header_line("uvssa") + "\n"
                      + fx.table_line("uvssa", fx.sample_values("uvssa")) + "\n")
        out = os.path.join(self.tmp, "table.nc")
        r = subprocess.run([os.path.join(env_dir, "bin", "uvssa-table"), "netcdf", table, "-o",
                            out, "--latitude", "38.99"], capture_output=True, text=True,
                           timeout=300, env=env, cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        import xarray as xr
        with xr.open_dataset(out) as ds:
            self.assertAlmostEqual(float(ds["k"].sel(wavelength=332.0).values[0]), 0.0123)
            self.assertEqual(float(ds["latitude"]), 38.99)
        # The dependencies are declared and met by the system's packages.
        r = subprocess.run([os.path.join(env_dir, "bin", "pip"), "check"], capture_output=True,
                           text=True, timeout=120, env=env)
        self.assertNotIn("uvssa-tools", r.stdout, r.stdout)
        r = subprocess.run([os.path.join(env_dir, "bin", "pip"), "show", "uvssa-tools"],
                           capture_output=True, text=True, timeout=120, env=env)
        requires = [line for line in r.stdout.splitlines() if line.startswith("Requires:")]
        self.assertEqual(len(requires), 1, r.stdout)
        for dep in ("numpy", "pandas", "xarray", "netCDF4", "matplotlib"):
            self.assertIn(dep, requires[0])
