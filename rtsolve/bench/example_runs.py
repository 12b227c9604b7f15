"""Runs of uvssa and uvssa_var on the bundled example through the timing shim.

Shared by example_bench.py (timings) and check_outputs.py (outputs before and
after a change). Each program runs in its own copy of examples/, with a folder
first on PATH in which "rtsolve.x" and "clean" are links to
rtsolve_timing_shim; the shim runs the real programs of the chosen bin folder
and logs every process (see rtsolve/bench/timing_shim.cpp).
"""

import os
import shutil
import statistics
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

PROGRAMS = {
    "uvssa": {
        "match": "match21.332nm.hwlt.lev15.test",
        "table": "DATA/output.dd332nm_hwlt.test070820101240_n",
        "log": "convergence.dd332nm_hwlt.test070820101240_n",
    },
    "uvssa_var": {
        "match": "match30.332nm.hwlt.v2.l2_test",
        "table": "DATA/output.t332nm_hwlt",
        "log": "convergence.t332nm_hwlt",
    },
}


class Entry:
    """One process the shim ran."""

    def __init__(self, line):
        f = line.split()
        self.name, self.kind = f[0], f[1]
        self.start, self.wall, self.user, self.sys = (float(v) for v in f[2:6])
        self.status = int(f[6])

    @property
    def cpu(self):
        return self.user + self.sys

    @property
    def end(self):
        return self.start + self.wall


class Measurement:
    """The processes of one measurement: its rtsolve.x runs, then clean."""

    def __init__(self, begin, runs, clean):
        self.begin = begin
        self.runs = runs
        self.clean = clean
        self.wall = clean.end - begin

    def of_kind(self, *kinds):
        return [r for r in self.runs if r.kind in kinds]


class ProgramRun:
    def __init__(self, program, work, status, wall, cpu, entries, t0):
        self.program = program
        self.work = work
        self.status = status
        self.wall = wall
        self.cpu = cpu  # the program and every process it waited for
        self.entries = entries
        self.measurements = []
        begin = t0
        runs = []
        for e in entries:
            if e.name == "clean":
                self.measurements.append(Measurement(begin, runs, e))
                begin, runs = e.end, []
            else:
                runs.append(e)
        self.trailing = runs  # runs after the last clean (none in a normal run)


def make_shim_dir(root, shim):
    d = os.path.join(root, "shim")
    os.makedirs(d, exist_ok=True)
    for name in ("rtsolve.x", "clean"):
        link = os.path.join(d, name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.abspath(shim), link)
    return d


def run_program(program, bin_dir, shim, root, example=None, capture=None, tag=""):
    """Runs `program` of bin_dir on a fresh copy of the example under root."""
    example = example or os.path.join(ROOT, "examples")
    work = os.path.join(root, program + tag)
    if os.path.exists(work):
        shutil.rmtree(work)
    shutil.copytree(example, work, ignore=shutil.ignore_patterns("truth.csv", "*.md"))
    os.makedirs(os.path.join(work, "DATA"), exist_ok=True)
    shim_dir = make_shim_dir(root, shim)
    log = os.path.join(work, "shim.log")
    env = dict(os.environ)
    env["PATH"] = shim_dir + os.pathsep + os.path.abspath(bin_dir) + os.pathsep + env.get("PATH", "")
    env["RTSOLVE_SHIM_REAL"] = os.path.abspath(bin_dir)
    env["RTSOLVE_SHIM_LOG"] = log
    env.pop("RTSOLVE_SHIM_CAPTURE", None)
    if capture:
        env["RTSOLVE_SHIM_CAPTURE"] = os.path.abspath(capture)
    env.pop("RTSOLVE_VERBOSE", None)
    out = os.open(os.path.join(work, "console.log"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    exe = os.path.join(os.path.abspath(bin_dir), program)
    cwd = os.getcwd()
    os.chdir(work)
    try:
        t0 = time.monotonic()
        pid = os.posix_spawn(exe, [exe], env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, out, 1),
                                           (os.POSIX_SPAWN_DUP2, out, 2)])
        _, status, ru = os.wait4(pid, 0)
        wall = time.monotonic() - t0
    finally:
        os.chdir(cwd)
        os.close(out)
    entries = []
    if os.path.exists(log):
        with open(log) as f:
            entries = [Entry(line) for line in f if line.strip()]
    return ProgramRun(program, work, os.waitstatus_to_exitcode(status), wall,
                      ru.ru_utime + ru.ru_stime, entries, t0)


def median(values):
    return statistics.median(values) if values else float("nan")
