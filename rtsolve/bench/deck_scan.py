#!/usr/bin/python3
"""Seeded scan of the decks rtsolve.x accepts: no crash, no non-finite number.

Draws decks inside the documented limits (rtsolve/README.md, "Limits of the
deck"): first every corner of the bounds that decide whether a run can be
computed at all (optical depths, sun angle, gas absorption, refractive
index, wavelength, albedo, radius range, the validation override), then
the worst-cost corners of bench_limits.py, then seeded random decks over
the whole accepted space. Each deck runs once in a fresh directory. A run
counts as

  crash       killed by a signal, or an exit status other than 0, 1, 2;
  non-finite  exit 0 with NaN or Infinity in a file it wrote, or exit 0
              without every file its kind of run must write;
  refused     exit 1 or 2 (a message on standard error, no result file);
              a refused deck inside the limits is listed too, since the
              limits promise that such a deck is computed;
  partial     exit 1 or 2 but a file of the run left behind;
  documented  refused with the reason of a bound that rtsolve/README.md
              adds to its table (a size distribution with no particle in
              its radius range): not a fault.

Prints the counts, the worst wall time, and each faulty deck (with its
directory kept under --keep, when given). Exit status 1 when any deck
crashed, wrote a non-finite number, was refused or left a partial output.

usage: deck_scan.py [RTSOLVE_X] [--decks N] [--seed S] [--jobs J] [--keep DIR]
"""

import argparse
import itertools
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "rtsolve", "app"))
import bench_limits  # noqa: E402  (the heavy corners, profile and phase files)

WL_MIN, WL_MAX = 0.2, 4.0
AOD_MAX, TAU_RAY_MAX, GAS_TAU_MAX = 50.0, 10.0, 100.0
RE_MIN, RE_MAX, IM_MAX = 1.1, 2.0, 1.0
X_MAX = 600.0
SZA_MAX = 89.999  # below 90, at the resolution of line 19 (f7.3)
NONFINITE = re.compile(r"nan|inf", re.IGNORECASE)


def fmt(v):
    return f"{v:.6E}"


def deck_lines(d):
    """The 24 lines of a deck from the values of d."""
    lines = [""] * 24
    lines[0] = " ".join(fmt(v) for v in (d["aod"], d["tau_ray"], 0.0, d["o3"], d["no2"])) + f" {d['wl']:.7f}"
    lines[1] = f" {2 * len(d['modes'])}"
    lines[2] = " ".join(f"{fmt(m['re'])} {fmt(m['im'])}" for m in d["modes"])
    lines[3] = " ".join(f"{m['rmin']:.9g} {m['rmax']:.9g}" for m in d["modes"])
    lines[4] = " ".join(f"{m['sigma']:.5f} {m['rmean']:.6f} {m['nc']:.6E}" for m in d["modes"])
    lines[5] = f"1013.25 {d['king']:.5f}"
    lines[6] = f" {d['density']:.4f} {d['panel']} {d['k_floor']:.4E}"
    lines[7] = " 64"
    lines[11] = f" {fmt(d['o3_coef'][0])} {fmt(d['o3_coef'][1])} {fmt(d['o3_coef'][2])}"
    lines[12] = f" {fmt(d['no2_coef'])}"
    if d["override"] is not None:
        lines[13] = f" {d['override'][0]:.6f} {d['override'][1]:.6f}"
    lines[15] = f" {d['streams']} 3 1"
    lines[16] = f" 1 {d['albedo']:.3f}"
    lines[18] = f" {d['sza']:.3f}"
    lines[21] = ".T. " + " ".join(f"{v:.1f}" for v in d["view"])
    lines[23] = "deck scan " + d["name"]
    return [l + "\n" for l in lines]


def rmax_limit(wl):
    # A hair inside the size-parameter bound (the check works in double).
    return math.floor(X_MAX * wl / (2 * math.pi) * 1e4) / 1e4 - 1e-4


def base_deck(name):
    return dict(name=name, kind="rt", aod=0.5, tau_ray=0.6, o3=0.3, no2=0.0, wl=0.332, king=1.05,
                modes=[dict(re=1.5, im=0.01, rmin=0.05, rmax=15.0, sigma=1.5, rmean=0.08, nc=30.0),
                       dict(re=1.5, im=0.01, rmin=0.05, rmax=15.0, sigma=2.0, rmean=0.7, nc=0.02)],
                density=0.6, panel=4, k_floor=1e-2, o3_coef=(0.1, 0.0, 0.0), no2_coef=0.0, override=None,
                streams=8, albedo=0.05, sza=45.0, levels=20, view=[0.0, 75.0, 15.0, 0.0, 180.0, 30.0], g=0.7)


def set_gas(d, tau):
    """Ozone column and coefficient for an absorption optical depth `tau`."""
    d["o3"] = 1.0 if tau > 0 else 0.3
    d["o3_coef"] = (tau, 0.0, 0.0)


def corners():
    """Every corner of the bounds that decide whether a run is computable."""
    out = []
    axes = dict(aod=(0.0, AOD_MAX), tau_ray=(0.0, TAU_RAY_MAX), sza=(0.0, SZA_MAX), gas=(0.0, GAS_TAU_MAX),
                im=(0.0, IM_MAX), re=(RE_MIN, RE_MAX), wl=(WL_MIN, WL_MAX), albedo=(0.0, 1.0),
                radii=("narrow", "wide"))
    keys = list(axes)
    for values in itertools.product(*(axes[k] for k in keys)):
        c = dict(zip(keys, values))
        d = base_deck("corner " + " ".join(f"{k}={v}" for k, v in c.items()))
        d.update(aod=c["aod"], tau_ray=c["tau_ray"], sza=c["sza"], wl=c["wl"], albedo=c["albedo"])
        set_gas(d, c["gas"])
        for m in d["modes"]:
            m["re"], m["im"] = c["re"], c["im"]
            if c["radii"] == "narrow":
                # No quadrature node needs to lie inside so short a range.
                m["rmin"], m["rmax"] = 1.0, 1.0001
            else:
                m["rmin"], m["rmax"] = 0.001, min(2.0, rmax_limit(c["wl"]))
        out.append(d)
    # The validation override at its four corners, at the harshest optical
    # depths and sun; and Mie-only runs of the radius corners.
    for ssa, g in itertools.product((0.0, 1.0), (-0.999, 0.999)):
        for aod, sza in itertools.product((0.0, AOD_MAX), (0.0, SZA_MAX)):
            d = base_deck(f"override ssa={ssa} g={g} aod={aod} sza={sza}")
            d.update(override=(ssa, g), aod=aod, sza=sza, tau_ray=TAU_RAY_MAX)
            out.append(d)
    for radii, im, wl in itertools.product(("narrow", "wide", "one point"), (0.0, IM_MAX), (WL_MIN, WL_MAX)):
        d = base_deck(f"Mie radii={radii} im={im} wl={wl}")
        d.update(kind="mie", streams=-1, wl=wl)
        for m in d["modes"]:
            m["im"] = im
            if radii == "narrow":
                m["rmin"], m["rmax"] = 1.0, 1.0001
            elif radii == "one point":
                m["rmin"], m["rmax"] = 0.5, 0.500001
            else:
                m["rmin"], m["rmax"] = 0.001, rmax_limit(wl)
        out.append(d)
    # A size distribution whose number density vanishes over the whole
    # radius range (82 widths above its median): documented as refused.
    for kind in ("mie", "rt"):
        d = base_deck(f"{kind}: no particle in the radius range")
        d.update(kind=kind, streams=-1 if kind == "mie" else 8)
        d["modes"] = [dict(re=1.2, im=1.0, rmin=1.342867, rmax=7.39672, sigma=1.06822, rmean=0.005979, nc=0.0176)]
        out.append(d)
    for s in (2, 64):
        for sza in (0.0, SZA_MAX):
            d = base_deck(f"streams={s} sza={sza} every optical depth at its bound")
            d.update(streams=s, sza=sza, aod=AOD_MAX, tau_ray=TAU_RAY_MAX, levels=201)
            set_gas(d, GAS_TAU_MAX)
            out.append(d)
    return out


def heavy_corners():
    """The worst-cost corners of bench_limits.py, in this scan's form."""
    out = []
    for c in bench_limits.CORNERS:
        d = base_deck("cost corner: " + c["name"])
        d.update(aod=c["aod"], tau_ray=c["tau_ray"], o3=c["o3"], wl=c["wl"], density=c["density"],
                 panel=c["panel"], k_floor=c["k_floor"], o3_coef=(c["o3_coef"], 0.0, 0.0), sza=c["sza"],
                 levels=c["levels"], view=list(c["view"]), streams=c["streams"],
                 kind="mie" if c["streams"] <= 0 else "rt",
                 modes=[dict(m) for m in c["modes"]])
        out.append(d)
    return out


def log_uniform(rng, lo, hi):
    return math.exp(rng.uniform(math.log(lo), math.log(hi)))


def random_deck(rng, n):
    """A deck drawn over the accepted space; costly settings drawn rarely."""
    d = base_deck(f"random {n}")
    d["kind"] = "mie" if rng.random() < 0.25 else "rt"
    d["wl"] = round(log_uniform(rng, WL_MIN, WL_MAX), 4)
    edge = lambda lo, hi: rng.choice((lo, hi)) if rng.random() < 0.15 else rng.uniform(lo, hi)
    d["aod"] = edge(0.0, AOD_MAX) if rng.random() < 0.5 else log_uniform(rng, 1e-4, AOD_MAX)
    d["tau_ray"] = edge(0.0, TAU_RAY_MAX) if rng.random() < 0.5 else log_uniform(rng, 1e-4, TAU_RAY_MAX)
    set_gas(d, edge(0.0, GAS_TAU_MAX) if rng.random() < 0.5 else log_uniform(rng, 1e-5, GAS_TAU_MAX))
    if rng.random() < 0.3:
        d["no2"], d["no2_coef"] = 1.0, log_uniform(rng, 1e-4, GAS_TAU_MAX)
    d["sza"] = edge(0.0, SZA_MAX)
    d["albedo"] = round(edge(0.0, 1.0), 3)
    d["king"] = rng.uniform(1.0, 1.1)
    nmodes = rng.choice((1, 2))
    # Size parameters up to 600 at the shortest wavelengths are the costly
    # Mie runs: most decks stay at moderate size parameters.
    x_top = X_MAX if rng.random() < 0.03 else 60.0
    modes = []
    for _ in range(nmodes):
        rmax_cap = max(0.0012, min(rmax_limit(d["wl"]), x_top * d["wl"] / (2 * math.pi)))
        rmin = log_uniform(rng, 0.001, rmax_cap / 1.0001)
        if rng.random() < 0.1:
            rmax = rmin * (1 + log_uniform(rng, 1e-6, 1e-2))  # a radius range a node may miss
        else:
            rmax = log_uniform(rng, rmin * 1.01, rmax_cap) if rmax_cap > rmin * 1.01 else rmax_cap
        rmax = min(rmax, rmax_cap)
        if rmax <= rmin * (1 + 1e-6):
            rmax = rmin * (1 + 1e-5)
        im = 0.0 if rng.random() < 0.1 else (IM_MAX if rng.random() < 0.05 else log_uniform(rng, 1e-6, IM_MAX))
        modes.append(dict(re=edge(RE_MIN, RE_MAX), im=im, rmin=rmin, rmax=rmax,
                          sigma=rng.uniform(1.05, 3.0), rmean=log_uniform(rng, 0.005, 5.0),
                          nc=log_uniform(rng, 1e-3, 1e3)))
    d["modes"] = modes
    d["density"] = rng.uniform(0.5, 1.25) if rng.random() < 0.1 else rng.uniform(0.5, 0.8)
    d["panel"] = rng.choice((2, 4, 8)) if rng.random() < 0.9 else rng.choice((16, 64))
    d["k_floor"] = log_uniform(rng, 5e-4, 1e-2) if rng.random() < 0.2 else 1e-2
    if rng.random() < 0.1:
        d["override"] = (edge(0.0, 1.0), edge(-0.999, 0.999))
    d["streams"] = -1 if d["kind"] == "mie" else (
        2 * rng.randint(1, 32) if rng.random() < 0.05 else 2 * rng.randint(1, 8))
    d["levels"] = rng.randint(2, 201) if rng.random() < 0.05 else rng.randint(2, 40)
    if rng.random() < 0.05:
        d["view"] = [0.0, 89.0, 1.0, 0.0, 360.0, 1.0]
    else:
        step = rng.choice((5.0, 15.0, 30.0))
        d["view"] = [0.0, rng.choice((75.0, 85.0, 89.0)), step, 0.0, 180.0, 30.0]
    d["g"] = rng.uniform(-0.9, 0.95)
    return d


def outputs(work):
    return sorted(f for f in os.listdir(work) if f not in INPUTS and not f.startswith("phase_"))


# Binary caches of the run (their own checks guard them); every other output is text.
BINARY = {"mie_cache.dat", "phase_moments.dat"}
# Refusals of a deck inside the table of limits that rtsolve/README.md
# documents as a further bound.
DOCUMENTED_REFUSALS = ("holds no particle within the radius range",)


INPUTS = {"flat.in", "pressure.prf", "ozone.prf", "temperature.prf", "aerosol.prf", "gas2.prf", "water.prf"}


def expected_outputs(d):
    if d["kind"] == "mie":
        return {"aerosol.phs", "phasf.out", "miecalc.dat"}
    return {"rtsolve.s*.bot"}


def run_deck(exe, d, keep):
    work = tempfile.mkdtemp(prefix="rtsolve-scan-", dir=keep)
    for name, text in bench_limits.profiles(d["levels"]).items():
        with open(os.path.join(work, name), "w") as f:
            f.writelines(text)
    with open(os.path.join(work, "phase_" + f"{d['wl']:6.4f}"), "w") as f:
        f.writelines(bench_limits.phase_file(d["g"]))
    with open(os.path.join(work, "flat.in"), "w") as f:
        f.writelines(deck_lines(d))
    t0 = time.monotonic()
    proc = subprocess.run([exe], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - t0
    rc = proc.returncode
    err = proc.stderr.decode(errors="replace").strip()
    written = outputs(work)
    verdict = "ok"
    detail = ""
    if rc < 0 or rc not in (0, 1, 2):
        verdict = "crash"
        detail = f"signal {signal.Signals(-rc).name}" if rc < 0 else f"exit {rc}"
    elif rc == 0:
        for name in (w for w in written if w not in BINARY):
            with open(os.path.join(work, name), errors="replace") as f:
                for n, line in enumerate(f, 1):
                    if NONFINITE.search(line) and not line.startswith("rtsolve.x"):
                        verdict, detail = "non-finite", f"{name}:{n}: {line.strip()[:100]}"
                        break
            if verdict != "ok":
                break
        have = set(written) | ({"rtsolve.s*.bot"} if any(re.fullmatch(r"rtsolve\.s.*\.bot", w) for w in written) else set())
        missing = expected_outputs(d) - have
        if verdict == "ok" and missing:
            verdict, detail = "non-finite", "exit 0 without " + ", ".join(sorted(missing))
    elif written:
        verdict = "partial"
    elif any(r in err for r in DOCUMENTED_REFUSALS):
        verdict = "documented"
    else:
        verdict = "refused"
        detail = err[:200] + ("; left " + ", ".join(written) if written else "")
    if keep is None or verdict == "ok":
        shutil.rmtree(work, ignore_errors=True)
        work = None
    return verdict, wall, detail, work


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("rtsolve", nargs="?", default=os.path.join(ROOT, "build", "bin", "rtsolve.x"))
    p.add_argument("--decks", type=int, default=10000, help="decks in all, corners included (default 10000)")
    p.add_argument("--seed", type=int, default=20270104)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--no-heavy", action="store_true", help="leave out bench_limits.py's worst-cost corners")
    p.add_argument("--show", type=int, default=10, help="faulty decks listed per kind (default 10)")
    p.add_argument("--keep", help="keep the directories of faulty decks under this directory")
    a = p.parse_args()
    a.rtsolve = os.path.abspath(a.rtsolve)  # the runs start in their own directories
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)
    if not os.access(a.rtsolve, os.X_OK):
        print(f"deck_scan: {a.rtsolve}: not an executable program", file=sys.stderr)
        return 2
    decks = corners() + ([] if a.no_heavy else heavy_corners())
    n_corners = len(decks)
    rng = random.Random(a.seed)
    while len(decks) < a.decks:
        decks.append(random_deck(rng, len(decks) + 1))
    counts = dict(ok=0, crash=0, **{"non-finite": 0}, refused=0, partial=0, documented=0)
    worst = (0.0, "")
    faults = []
    t0 = time.monotonic()
    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for d, (verdict, wall, detail, work) in zip(decks, pool.map(lambda d: run_deck(a.rtsolve, d, a.keep), decks)):
            counts[verdict] += 1
            if wall > worst[0]:
                worst = (wall, d["name"])
            if verdict not in ("ok", "documented"):
                faults.append((verdict, d["name"], detail, work))
    total = time.monotonic() - t0
    for kind in ("crash", "non-finite", "partial", "refused"):
        listed = [f for f in faults if f[0] == kind]
        for verdict, name, detail, work in listed[:a.show]:
            print(f"{verdict:10s} {name}: {detail}" + (f" [{work}]" if work else ""))
        if len(listed) > a.show:
            print(f"... and {len(listed) - a.show} more of kind {kind}")
    print(f"decks tried: {len(decks)} ({n_corners} corners, seed {a.seed})")
    print(f"crashes: {counts['crash']}")
    print(f"non-finite outputs: {counts['non-finite']}")
    print(f"refused inside the limits: {counts['refused']}")
    print(f"partial outputs: {counts['partial']}")
    print(f"refused by a documented bound (no particle in the radius range): {counts['documented']}")
    print(f"computed: {counts['ok']}")
    print(f"worst time: {worst[0]:.3f} s ({worst[1]})")
    print(f"scan time: {total:.1f} s with {a.jobs} jobs")
    return 0 if len(faults) == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
