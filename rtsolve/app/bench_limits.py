#!/usr/bin/python3
"""Cost of rtsolve.x at the corners of the decks it accepts.

Runs the rtsolve.x given (default: build/bin/rtsolve.x) once per corner in a
fresh directory holding the deck, the profile files and the phase file, and
prints for each the wall time, the peak resident memory of the process and
its exit status. Each corner pushes every bound that drives the cost of its
kind of run to its accepted extreme at once (rtsolve/README.md, "Limits of
the deck"); the last column says whether the run stayed within 10 s and
1 GB.

usage: bench_limits.py [RTSOLVE_X] [--only NAME] [--keep DIR]
"""

import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def profiles(levels):
    """The six profile files on `levels` levels from 0 to 70 km."""
    z = [70.0 * i / (levels - 1) for i in range(levels)]
    def rec(v):
        return [f"{zz:10.2f}{f(zz):12.5E}\n" for zz, f in zip(z, [v] * len(z))]
    return {
        "pressure.prf": rec(lambda zz: 1013.25 * math.exp(-zz / 7.0)),
        "ozone.prf": rec(lambda zz: 3.3e-7 * math.exp(-0.5 * ((zz - 24.0) / 6.0) ** 2)),
        "temperature.prf": rec(lambda zz: 288.0 - 6.5 * zz if zz < 12 else 210.0 + 1.2 * (zz - 12)),
        "aerosol.prf": rec(lambda zz: math.exp(-0.5 * (zz / 0.5) ** 2) if zz < 10 else 0.0),
        "gas2.prf": rec(lambda zz: 2.5e11 * math.exp(-zz / 8.0) if zz < 1.6 else 0.0),
        "water.prf": rec(lambda zz: 0.0),
    }


def phase_file(g=0.7):
    out = []
    for deg in range(181):
        c = math.cos(math.radians(deg))
        out.append(f"{deg:7.1f}{(1 - g * g) / (1 + g * g - 2 * g * c) ** 1.5:17.8E}\n")
    return out


def deck(c):
    """The 24 lines of a deck from the corner's values."""
    m = c["modes"]
    lines = [""] * 24
    lines[0] = f" {c['aod']:.4E} {c['tau_ray']:.4E} 0.0 {c['o3']:.4E} {c['no2']:.4E} {c['wl']:.7f}"
    lines[1] = f" {2 * len(m)}"
    lines[2] = " ".join(f"{x['re']} {x['im']}" for x in m)
    lines[3] = " ".join(f"{x['rmin']} {x['rmax']}" for x in m)
    lines[4] = " ".join(f"{x['sigma']} {x['rmean']} {x['nc']}" for x in m)
    lines[5] = "1013.25 1.05"
    lines[6] = f" {c['density']} {c['panel']} {c['k_floor']}"
    lines[7] = f" {c['moments']}"
    lines[11] = f" {c['o3_coef']} 0.0 0.0"
    lines[12] = " 0.0"
    lines[15] = f" {c['streams']} 3 1"
    lines[16] = " 1 0.05"
    lines[18] = f" {c['sza']:.3f}"
    lines[21] = ".T. " + " ".join(str(v) for v in c["view"])
    lines[23] = "benchmark corner " + c["name"]
    return [l + "\n" for l in lines]


# The accepted extremes (rtsolve/README.md, "Limits of the deck"): the
# largest size parameter 600 at the shortest wavelength 0.2 um (radius range
# up to 19.1 um; a fine mode from the smallest radius 0.001 um), the largest
# real index without absorption (the imaginary-index floor then sets the node
# spacing), the densest quadrature and the most moments.
X_MAX_RMAX = 600 * 0.2 / (2 * math.pi)
COARSE = dict(re=2.0, im=0.0, rmin=0.05, rmax=round(X_MAX_RMAX - 5e-5, 4), sigma=3.0, rmean=2.0, nc=1.0)
FINE = dict(re=2.0, im=0.0, rmin=0.001, rmax=1.0, sigma=2.5, rmean=0.1, nc=100.0)
BASE = dict(aod=0.5, tau_ray=0.6, o3=0.3, no2=0.0, o3_coef=0.1, wl=0.2, modes=[FINE, COARSE],
            density=1.25, panel=64, k_floor=5e-4, moments=200, streams=-1, sza=45.0, levels=100,
            view=[0.0, 75.0, 15.0, 0.0, 180.0, 30.0])
# Every radiative-transfer bound at once: streams, layers, view directions,
# optical depths (aerosol 50, Rayleigh 10, ozone absorption 100).
RT_MAX = dict(streams=64, levels=201, view=[0.0, 89.0, 1.0, 0.0, 360.0, 1.0], aod=50.0, tau_ray=10.0,
              o3=1.0, o3_coef=100.0)
# The system's own deck: the example's aerosol at 332 nm, 20 streams, 99 layers.
TYPICAL = dict(BASE, wl=0.332, density=1.0, panel=8, moments=64,
               modes=[dict(re=1.5, im=0.01, rmin=0.05, rmax=15.0, sigma=1.5, rmean=0.08, nc=30.0),
                      dict(re=1.5, im=0.01, rmin=0.05, rmax=15.0, sigma=2.0, rmean=0.7, nc=0.02)])

CORNERS = [
    dict(TYPICAL, name="typical Mie run (for scale)"),
    dict(TYPICAL, name="typical radiative transfer (for scale)", streams=20),
    dict(BASE, name="Mie, largest size parameter, k 0"),
    dict(BASE, name="Mie, largest size parameter, k 0.01",
         modes=[dict(FINE, im=0.01), dict(COARSE, im=0.01)]),
    dict(BASE, name="Mie, largest size parameter, k 1", modes=[dict(FINE, im=1.0), dict(COARSE, im=1.0)]),
    dict(BASE, name="Mie, real index 1.1, k 0", modes=[dict(FINE, re=1.1), dict(COARSE, re=1.1)]),
    dict(BASE, name="RT, every bound, sun at 45 deg", **RT_MAX),
    dict(BASE, name="RT, every bound, sun at 89.9 deg", sza=89.9, **RT_MAX),
    dict(BASE, name="RT, every bound, sun overhead", sza=0.0, **RT_MAX),
]


def run_corner(exe, c, keep):
    work = tempfile.mkdtemp(prefix="rtsolve-bench-", dir=keep)
    try:
        for name, text in profiles(c["levels"]).items():
            with open(os.path.join(work, name), "w") as f:
                f.writelines(text)
        with open(os.path.join(work, "phase_" + f"{c['wl']:6.4f}"), "w") as f:
            f.writelines(phase_file())
        with open(os.path.join(work, "flat.in"), "w") as f:
            f.writelines(deck(c))
        t0 = time.monotonic()
        proc = subprocess.Popen([exe], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - t0
        err = proc.stderr.read().decode(errors="replace").strip()
        proc.stderr.close()
        proc.returncode = os.waitstatus_to_exitcode(status)
        return wall, usage.ru_maxrss / 1024.0, proc.returncode, err
    finally:
        if keep is None:
            shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("rtsolve", nargs="?", default=os.path.join(ROOT, "build", "bin", "rtsolve.x"))
    p.add_argument("--only", help="run only the corner of this name")
    p.add_argument("--keep", help="keep the run directories under this directory")
    a = p.parse_args()
    if not os.access(a.rtsolve, os.X_OK):
        print(f"bench_limits: {a.rtsolve}: not an executable program", file=sys.stderr)
        return 1
    print(f"{'corner':40s} {'wall [s]':>9s} {'peak [MB]':>10s} {'exit':>4s}  within 10 s, 1 GB")
    worst_t = worst_m = 0.0
    ok = True
    for c in CORNERS:
        if a.only and c["name"] != a.only:
            continue
        wall, mb, rc, err = run_corner(a.rtsolve, c, a.keep)
        within = rc == 0 and wall < 10.0 and mb < 1024.0
        ok = ok and within
        worst_t, worst_m = max(worst_t, wall), max(worst_m, mb)
        print(f"{c['name']:40s} {wall:9.2f} {mb:10.1f} {rc:4d}  {'yes' if within else 'NO'}"
              + (f"  ({err})" if err else ""), flush=True)
    print(f"worst: {worst_t:.2f} s, {worst_m:.1f} MB peak")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
