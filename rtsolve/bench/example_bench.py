#!/usr/bin/python3
"""Where the time of a measurement goes: uvssa and uvssa_var on the example.

Runs both programs on the bundled example (examples/) with the programs of
--bin (default build/bin) first on PATH, as tools/run-example does, through the
timing shim (rtsolve_timing_shim, see timing_shim.cpp), and prints per
measurement its wall time and the split: the optical-properties run of
rtsolve.x (run A), the radiative-transfer runs (B, C..., the aerosol-free D;
their number in brackets) and the rest (the retrieval program, the shell
commands, clean and the shim's own process start of about a millisecond per
command); then the median and the maximum, in wall time and in CPU time
(user + system) of the rtsolve.x processes.

Then the time of one whole rtsolve.x process for a radiative-transfer deck of
1, 10 and 99 layers (the retrieval's levels, subsampled, with its aerosol
shape) at 16, 20 and 32 streams (median and fastest wall time, median CPU
time of --layer-runs runs), each after a run A in a clean folder, as the fit
starts them: run B at run A's index, the first iteration run at twice that
index (after run B), and the aerosol-free run.

Other work on the machine makes wall times noisy: --repeat N runs each
program N times and takes, per measurement, the median of the repeats; the
CPU times are the steadier figures.

    example_bench.py [--bin DIR] [--shim FILE] [--repeat N] [--layer-runs N]
"""

import argparse
import math
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import example_runs as er  # noqa: E402

TOOL = "example_bench"


def ms(v):
    return f"{1e3 * v:7.1f}" if not math.isnan(v) else "      -"


def measurement_rows(run):
    rows = []
    for m in run.measurements:
        a = m.of_kind("mie")
        rt = m.of_kind("rt", "free")
        inside = sum(r.wall for r in m.runs)
        rows.append({
            "wall": m.wall,
            "a": sum(r.wall for r in a),
            "rt": sum(r.wall for r in rt),
            "n_rt": len(rt),
            "outside": m.wall - inside,
            "a_cpu": sum(r.cpu for r in a),
            "rt_cpu": sum(r.cpu for r in rt),
            "rt_each": [r.wall for r in rt],
            "rt_each_cpu": [r.cpu for r in rt],
        })
    return rows


def combine(repeats):
    """Per measurement, the median of each figure over the repeats."""
    n = min(len(r) for r in repeats)
    out = []
    for i in range(n):
        row = {}
        for key in ("wall", "a", "rt", "outside", "a_cpu", "rt_cpu"):
            row[key] = er.median([r[i][key] for r in repeats])
        row["n_rt"] = repeats[0][i]["n_rt"]
        row["rt_each"] = [w for r in repeats for w in r[i]["rt_each"]]
        row["rt_each_cpu"] = [w for r in repeats for w in r[i]["rt_each_cpu"]]
        out.append(row)
    return out


def report_program(program, runs):
    rows = combine([measurement_rows(r) for r in runs])
    n_meas = len(rows)
    total_wall = er.median([r.wall for r in runs])
    total_cpu = er.median([r.cpu for r in runs])
    print(f"\n{program}: {n_meas} measurements with a fit; whole run {total_wall:.2f} s wall, "
          f"{total_cpu:.2f} s CPU (median of {len(runs)})")
    print("  meas    wall   run A   RT runs       outside |  CPU: run A  RT runs  [ms]")
    for i, r in enumerate(rows, 1):
        print(f"  {i:4d} {ms(r['wall'])} {ms(r['a'])} {ms(r['rt'])} ({r['n_rt']})  {ms(r['outside'])} |"
              f"     {ms(r['a_cpu'])}  {ms(r['rt_cpu'])}")
    for label, f in (("median", er.median), ("max", max)):
        if not rows:
            break
        print(f"  {label:>6}" + "".join(ms(f([r[k] for r in rows])) + (" " if k != "rt" else "     ")
                                        for k in ("wall", "a", "rt", "outside"))
              + " |     " + ms(f([r["a_cpu"] for r in rows])) + "  " + ms(f([r["rt_cpu"] for r in rows])))
    each = [w for r in rows for w in r["rt_each"]]
    each_cpu = [w for r in rows for w in r["rt_each_cpu"]]
    if each:
        print(f"  one radiative-transfer run: median {1e3 * er.median(each):.1f} ms wall, "
              f"{1e3 * er.median(each_cpu):.1f} ms CPU ({len(each)} runs)")
    bad = [e for r in runs for e in r.entries if e.status != 0]
    if bad:
        print(f"  note: {len(bad)} shimmed processes exited non-zero")
    for r in runs:
        if r.status != 0:
            print(f"  note: {program} exited with status {r.status} in {r.work}")
    return rows


# --- whole rtsolve.x processes at 1, 10 and 99 layers -----------------------

def profile_levels():
    """The 100 levels of the retrieval's atmosphere [km] (0-40 by 0.5, 41-48 by 1, 50-70 by 2)."""
    z = [0.5 * i for i in range(81)]
    z += [z[-1] + 1.0 * (i + 1) for i in range(8)]
    z += [z[-1] + 2.0 * (i + 1) for i in range(11)]
    return z


def write_profiles(d, layers):
    z_all = profile_levels()
    n = layers + 1
    idx = [round(i * (len(z_all) - 1) / (n - 1)) for i in range(n)]
    z = [z_all[i] for i in idx]
    funcs = {
        "pressure.prf": lambda h: 1013.25 * math.exp(-h / 7.0),
        "ozone.prf": lambda h: 3.3e-7 * math.exp(-0.5 * ((h - 24.0) / 6.0) ** 2),
        "temperature.prf": lambda h: 288.0 - 6.5 * h if h < 12 else 210.0 + 1.2 * (h - 12),
        # The retrieval's aerosol shape: a Gaussian of peak 0 and width 0.5 km,
        # in single precision (nothing left above 7 km).
        "aerosol.prf": lambda h: math.exp(-0.5 * (h / 0.5) ** 2) if h <= 7.0 else 0.0,
        "gas2.prf": lambda h: 2.5e11 * math.exp(-h / 8.0) if h < 1.6 else 0.0,
        "water.prf": lambda h: 0.0,
    }
    for name, f in funcs.items():
        with open(os.path.join(d, name), "w") as out:
            for h in z:
                out.write(f"{h:10.1f}{f(h):12.5E}\n")


def deck_text(streams, index, mie_only=False, aod="0.2500E+00"):
    """A deck as the fit writes them (deck 1 for mie_only, else deck 2) on the
    example's template, with both modes at the refractive index text `index`."""
    with open(os.path.join(er.ROOT, "examples", "flat.in_aer440")) as f:
        lines = [l.rstrip("\n").ljust(90) for l in f][:24]
    lines[0] = f" {aod} 0.6000E+00 0.0000E+00 0.3000E+00 0.2000E-03 0.3320000"
    lines[2] = f" 0.1450E+01 {index} 0.1450E+01 {index}"
    lines[5] = "1013.25 1.05289"
    lines[11] = "  0.10000E+00  0.10000E-03  0.10000E-05"
    lines[12] = "  0.20000E+02"
    lines[15] = " -1  4  1" if mie_only else f"{streams:3d}  3  1"
    lines[18] = " 45.000"
    lines[21] = ".T.      0.0    75.0    15.0     0.0   180.0    30.0"
    return "\n".join(lines) + "\n"


def run_in(d, exe):
    """Wall and CPU time [s] and exit status of one run of exe in folder d."""
    cwd = os.getcwd()
    os.chdir(d)
    try:
        t0 = time.monotonic()
        pid = os.posix_spawn(exe, [exe], {k: v for k, v in os.environ.items()
                                          if k != "RTSOLVE_VERBOSE"})
        _, status, ru = os.wait4(pid, 0)
        return time.monotonic() - t0, ru.ru_utime + ru.ru_stime, os.waitstatus_to_exitcode(status)
    finally:
        os.chdir(cwd)


def layer_bench(bin_dir, root, runs, k0=0.0015):
    """Whole rtsolve.x processes as the fit starts them, after run A at k0:
    run B (the index of run A), the first iteration run (twice that index)
    and the aerosol-free run."""
    exe = os.path.join(os.path.abspath(bin_dir), "rtsolve.x")
    clean = os.path.join(os.path.abspath(bin_dir), "clean")
    index = {k: fortran_e(k) for k in (k0, 2 * k0)}
    print(f"\nwhole rtsolve.x process, radiative-transfer deck at 332 nm, both modes at 1.45 - {k0}i "
          f"(run B), 1.45 - {2 * k0}i (iteration), 6 x 7 radiances;\nmedian and fastest wall, median CPU "
          f"of {runs} runs [ms]")
    print("  layers streams |       run B: wall fastest     CPU |  iteration: wall fastest     CPU"
          " | aerosol-free: wall     CPU")
    for layers in (1, 10, 99):
        for streams in (16, 20, 32):
            d = os.path.join(root, f"layers{layers}_streams{streams}")
            if os.path.exists(d):
                shutil.rmtree(d)
            os.makedirs(d)
            write_profiles(d, layers)
            deck = os.path.join(d, "flat.in")
            texts = {"A": deck_text(streams, index[k0], True), "B": deck_text(streams, index[k0]),
                     "C": deck_text(streams, index[2 * k0]),
                     "D": deck_text(streams, index[k0], aod="0.0000E+00")}

            def put(kind):
                with open(deck, "w") as f:
                    f.write(texts[kind])

            def run_a():
                run_in(d, clean)
                put("A")
                run_in(d, exe)
                shutil.copy(os.path.join(d, "phasf.out"), os.path.join(d, "phase_0.3320"))

            figures = []
            for variant in ("B", "C", "D"):
                walls, cpus = [], []
                for _ in range(runs):
                    run_a()
                    if variant != "B":
                        put("B")
                        run_in(d, exe)
                    put(variant)
                    wall, cpu, status = run_in(d, exe)
                    if status != 0:
                        print(f"  rtsolve.x failed (status {status}) in {d}")
                        return
                    walls.append(wall)
                    cpus.append(cpu)
                figures.append((er.median(walls), min(walls), er.median(cpus)))
            (bw, bf, bc), (cw, cf, cc), (fw, _, fc) = figures
            print(f"  {layers:6d} {streams:7d} |             {ms(bw)} {ms(bf)} {ms(bc)} |"
                  f"        {ms(cw)} {ms(cf)} {ms(cc)} |          {ms(fw)} {ms(fc)}")


def fortran_e(v):
    """v as "(e11.4)" writes it, without the leading blank: 0.1500E-02."""
    e = math.floor(math.log10(abs(v))) + 1
    m = round(v / 10 ** e, 4)
    if m >= 1.0:
        m /= 10
        e += 1
    return f"{m:.4f}E{e:+03d}"


def main(argv=None):
    p = argparse.ArgumentParser(prog=TOOL, description=__doc__.splitlines()[0])
    p.add_argument("--bin", default=os.path.join(er.ROOT, "build", "bin"),
                   help="folder of uvssa, uvssa_var, rtsolve.x and clean (default: build/bin)")
    p.add_argument("--shim", help="the timing shim (default: rtsolve_timing_shim in --bin, "
                   "else in build/bin)")
    p.add_argument("--repeat", type=int, default=3,
                   help="runs of each program (default 3; 0 skips them)")
    p.add_argument("--layer-runs", type=int, default=21,
                   help="runs per layer and stream count (default 21; 0 skips them)")
    p.add_argument("--program", choices=sorted(er.PROGRAMS), action="append",
                   help="only this program (repeatable; default both)")
    p.add_argument("--keep", help="run in this folder and keep it (default: a temporary one)")
    args = p.parse_args(argv)

    shim = args.shim
    if not shim:
        for cand in (os.path.join(args.bin, "rtsolve_timing_shim"),
                     os.path.join(er.ROOT, "build", "bin", "rtsolve_timing_shim")):
            if os.access(cand, os.X_OK):
                shim = cand
                break
    if not shim or not os.access(shim, os.X_OK):
        print(f"{TOOL}: rtsolve_timing_shim not found: build first", file=sys.stderr)
        return 1
    for exe in ("uvssa", "uvssa_var", "rtsolve.x", "clean"):
        if not os.access(os.path.join(args.bin, exe), os.X_OK):
            print(f"{TOOL}: {os.path.join(args.bin, exe)} not found", file=sys.stderr)
            return 1
    root = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="example_bench.")
    os.makedirs(root, exist_ok=True)
    print(f"{TOOL}: programs of {os.path.abspath(args.bin)}, in {root}; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    try:
        for program in (args.program or ["uvssa", "uvssa_var"]) if args.repeat > 0 else []:
            runs = [er.run_program(program, args.bin, shim, root, tag=f".{i}")
                    for i in range(args.repeat)]
            report_program(program, runs)
        if args.layer_runs > 0:
            layer_bench(args.bin, root, args.layer_runs)
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
