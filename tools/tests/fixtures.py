"""Test fixtures: Fortran-style field editing, result lines in the programs'
layouts (the fields of uvssa_tools.layouts, which test_layouts checks against
the programs' sources), match-file builders, and helpers to run the tools.
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile

from tools_path import TESTS, TOOLS
from uvssa_tools import layouts

FAKE = os.path.join(TESTS, "fake_uvssa")
PYTHON = "/usr/bin/python3"


def run_tool(name, *args, env=None, cwd=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([PYTHON, os.path.join(TOOLS, name), *args], capture_output=True,
                          text=True, env=full_env, cwd=cwd, timeout=600)


# ---------------------------------------------------------------------------
# Field editing, as the programs' formatting layer does it

def edit_i(value, w):
    s = str(int(value))
    return s.rjust(w) if len(s) <= w else "*" * w


def edit_f(value, w, d):
    if math.isnan(value):
        return "NaN".rjust(w)
    s = f"{value:.{d}f}"
    if len(s) > w and s.lstrip("-").startswith("0."):
        s = s.replace("0.", ".", 1)
    return s.rjust(w) if len(s) <= w else "*" * w


def edit_e(value, w, d):
    if math.isnan(value):
        return "NaN".rjust(w)
    if value == 0:
        s = "0." + "0" * d + "E+00"
    else:
        digits, exp = f"{abs(value):.{d - 1}e}".split("e")
        s = ("-" if value < 0 else "") + "0." + digits.replace(".", "") + \
            f"E{int(exp) + 1:+03d}"
    return s.rjust(w) if len(s) <= w else "*" * w


def edit(value, desc):
    kind, width = desc[0], desc[1:]
    if kind == "I":
        return edit_i(value, int(width))
    w, d = (int(x) for x in width.split("."))
    return edit_f(value, w, d) if kind == "F" else edit_e(value, w, d)


# Fields of a table line: (blanks before, edit, blanks after).
def _fields(fields, length):
    out, end = [], 0
    for f in fields:
        out.append((f.start - end, f.edit, 0))
        end = f.start + f.width
    b, s, _ = out[-1]
    out[-1] = (b, s, length - end)
    return out


FIELDS = {lay.program: _fields(lay.fields, lay.length) for lay in layouts.LAYOUTS}
LOG_FIELDS = {lay.program: _fields(lay.log_fields, lay.log_length) for lay in layouts.LAYOUTS}
LINE_LENGTH = {lay.program: lay.length for lay in layouts.LAYOUTS}


def result_line(fields, values):
    assert len(fields) == len(values), (len(fields), len(values))
    return "".join(" " * b + edit(v, s) + " " * a for (b, s, a), v in zip(fields, values))


def table_line(program, values):
    return result_line(FIELDS[program], values)


def log_line(program, values):
    """The convergence-log line: table fields 1-7, then fields 37 to the end."""
    return result_line(LOG_FIELDS[program], values[:7] + values[36:])


def header_line(program):
    """The header record: a blank, the names padded with blanks to 580 characters."""
    return " " + layouts.layout_of(program).header.ljust(580)


# Column index (0-based) of a named field in a table line.
def column(program, name):
    return layouts.layout_of(program).index(name)


def sample_values(program, hh=12, mm=30, sec=15, k=0.0123, ssa=0.912, aot=0.456, nit=3):
    """A plausible result line's values (single successful fit)."""
    v = [17, 8, 2010, 11, 45, 3, 229.489618,
         0.05, 0.06, 0.08, 0.12, 0.15, 0.18, 0.20,
         0.151, 0.080, 0.060, 0.050,
         0.92, 0.91, 0.90, 0.89,
         1.45, 1.46, 1.47, 1.48,
         0.008, 0.007, 0.006, 0.005,
         0.031, 0.025, 0.145, 2.81, 0.45, 0.62,
         hh, mm, sec, 45.67, 305.2, 0.35, 1008.25,
         332.0, 1.45, k, aot, ssa, 0.3,
         0.6325, 0.0123, 332.4,
         0.71234, 0.31234, 0.81234, 1234.56,
         0.0123, 1.1, 0.45, 0.95, 0.25, 1.15,
         0.3121, 0.3122, nit]
    if program == "uvssa":
        v += [0.00012, 0.25, 0.71, -2.5, -9.99]
    else:
        v[42] = 1013.25
        v += [0.12, 0.25]
    assert len(v) == len(FIELDS[program])
    return v


# ---------------------------------------------------------------------------
# Match files

RECORD_VALUES = layouts.RECORD_VALUES


def inversion_values(program, day=17, hour=11):
    n = RECORD_VALUES[program][0]
    v = [float(i) / 10 for i in range(n)]
    v[0:7] = [day, 8, 2010, hour, 45, 3, 229.49]
    return v


def measurement_values(program, hh, mm=0, sec=0, delay=0.0, outcome=0, sza=0.5, aot=0.5):
    """A measurement record for the fake program: position 1 is a delay in seconds
    before its line is written, position 2 the outcome (see fake_uvssa), positions 13
    and 21 the solar zenith angle and the optical thickness that the screens test."""
    n = RECORD_VALUES[program][1]
    v = [0.5] * n
    v[0], v[1] = delay, outcome
    v[4:7] = [hh, mm, sec]
    v[12], v[20] = sza, aot
    return v


def write_values(values, per_line):
    """The values as text lines of per_line values each."""
    parts = [f"{x:g}" for x in values]
    return ["  ".join(parts[i:i + per_line]) + "\n" for i in range(0, len(parts), per_line)]


def block_lines(program, measurements, count=None, per_line=(20, 31), day=17, hour=11):
    """Text lines of one inversion block with the given measurement records."""
    lines = write_values(inversion_values(program, day, hour), per_line[0])
    lines.append(f"{len(measurements) if count is None else count}\n")
    for m in measurements:
        lines += write_values(m, per_line[1])
    return lines


def write_file(path, text, mode=None):
    with open(path, "w") as f:
        f.write(text)
    if mode:
        os.chmod(path, mode)


def fake_bin(parent):
    """A folder with the fake programs and stand-ins for rtsolve.x and clean."""
    d = os.path.join(parent, "bin")
    os.makedirs(d, exist_ok=True)
    for name in ("uvssa", "uvssa_var"):
        os.symlink(FAKE, os.path.join(d, name))
    for name in ("rtsolve.x", "clean"):
        write_file(os.path.join(d, name), "#!/bin/sh\nexit 0\n", 0o755)
    return d


def template_dir(parent):
    d = os.path.join(parent, "template")
    os.makedirs(d, exist_ok=True)
    write_file(os.path.join(d, "flat.in_aer440"), "deck template\n")
    write_file(os.path.join(d, "sfcalb.dat"), "albedo models\n")
    return d


def run_serial(program, bin_dir, template, match_text, work):
    """Runs a program once on a whole match file in a fresh folder, as a user would;
    returns (exit status, table bytes or None, log bytes or None)."""
    os.makedirs(os.path.join(work, "DATA"))
    for name in ("flat.in_aer440", "sfcalb.dat"):
        with open(os.path.join(template, name), "rb") as src, \
                open(os.path.join(work, name), "wb") as dst:
            dst.write(src.read())
    layout = layouts.layout_of(program)
    match, table, log = layout.match_file, layout.table_file, layout.log_file
    with open(os.path.join(work, match), "wb") as f:
        f.write(match_text)
    env = dict(os.environ)
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    r = subprocess.run([os.path.join(bin_dir, program)], cwd=work, env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    out = []
    for name in (table, log):
        try:
            with open(os.path.join(work, name), "rb") as f:
                out.append(f.read())
        except FileNotFoundError:
            out.append(None)
    return r.returncode, out[0], out[1]


# ---------------------------------------------------------------------------
# Excerpts of real data files (their sources: data/README.md)

DATA = os.path.join(TESTS, "data")
GSFC_ALL = os.path.join(DATA, "20200101_20241231_GSFC.all.excerpt")
SAO_LEV20 = os.path.join(DATA, "20190101_20191231_Sao_Paulo.lev20.excerpt")
GSFC_UV = os.path.join(DATA, "gsfc_uvmfrsr_constructed.csv")


# ---------------------------------------------------------------------------
# The built programs

BIN = os.environ.get("UVSSA_BIN_DIR")
EXAMPLES = os.path.join(os.path.dirname(TOOLS), "examples")


def programs_available():
    """Under CTest UVSSA_BIN_DIR names the build's programs, and a missing one
    fails the tests that run it; only a run by hand without it skips them."""
    return BIN is not None


def run_program(program, match_path, work):
    """Runs a built program on a match file in the folder work, with the
    example's deck template and surface albedos."""
    os.makedirs(os.path.join(work, "DATA"), exist_ok=True)
    for name in ("flat.in_aer440", "sfcalb.dat"):
        shutil.copy(os.path.join(EXAMPLES, name), work)
    shutil.copy(match_path, os.path.join(work, layouts.layout_of(program).match_file))
    env = dict(os.environ, PATH=BIN + os.pathsep + os.environ.get("PATH", ""))
    return subprocess.run([os.path.join(BIN, program)], cwd=work, env=env, capture_output=True,
                          text=True, timeout=1200)


def read_text(path):
    with open(path) as f:
        return f.read()


class TempDir:
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="uvssa-tools-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()


if __name__ == "__main__":
    sys.exit("fixtures.py is a module of the tests")
