#!/usr/bin/python3
"""Twin experiment: synthetic measurements with a known k, retrieved again.

uvssa-synth makes noise-free measurements with the retrieval's own decks and
our rtsolve.x at a known imaginary index k, with the phase function frozen at
the fit's starting k as the fit itself keeps it (--frozen-phase), so that this
checks the fit's arithmetic and not the model's bias; uvssa and uvssa_var then retrieve
them. Each fit stops as soon as its fitted quantity q (the diffuse
transmittance for uvssa, the total transmittance for uvssa_var) is within its
tolerance of the measured one:

    uvssa      |q(k) - q_meas| <= max(0.001 * q_meas, 0.001)
               (0.001 relative inside the iteration, 0.001 absolute at the
               first calculation, whichever path ends the fit)
    uvssa_var  |q(k) - q_meas| <= 0.004 (absolute, both tests)

The result file of the outside program keeps four significant digits, so the
measured and the calculated q each carry a rounding of up to half a unit of
the fourth digit (below 1e-4 for q < 1, 2e-4 for both together). To first
order in k the retrieved k can therefore differ from the truth by at most

    (tolerance + 2e-4) / |dq/dk|,

with dq/dk the sensitivity at the truth that the generator writes in
sensitivity.csv (a central difference over +-20% of k). The check allows 1.5
times that bound for the curvature of q(k) over the distance and needs every
measurement inside the program's zenith-angle limit to converge.

Prints the largest and median |dk| and |d ssa| per program.
"""

import argparse
import math
import csv
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

# The acceptance band of each fit, in the fitted quantity q.
BOUNDS = {"uvssa": lambda q: max(0.001 * q, 0.001), "uvssa_var": lambda q: 0.004}


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bin", required=True, help="folder with uvssa, uvssa_var, rtsolve.x, clean, uvssa-synth")
    p.add_argument("--example", required=True, help="example folder (template, sfcalb.dat)")
    p.add_argument("--tools", required=True, help="tools folder (its python/ holds uvssa_tools)")
    p.add_argument("--inversions", type=int, default=4)
    p.add_argument("--per-inversion", type=int, default=3)
    p.add_argument("--seed", type=int, default=11)
    p.add_argument("--keep", help="work in this folder and keep it")
    args = p.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(args.tools), "python"))
    from uvssa_tools import layouts, read_table

    work = args.keep or tempfile.mkdtemp(prefix="uvssa-twin-")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ)
    env["PATH"] = os.path.abspath(args.bin) + os.pathsep + env.get("PATH", "")
    synth = os.path.join(work, "synth")
    with open(os.path.join(work, "synth.log"), "w") as log:
        subprocess.run([os.path.join(args.bin, "uvssa-synth"), "--out", synth,
                        "--example", args.example, "--inversions", str(args.inversions),
                        "--per-inversion", str(args.per_inversion), "--seed", str(args.seed),
                        "--frozen-phase"],
                       env=env, stdout=log, stderr=subprocess.STDOUT, check=True)
    truth = rows(os.path.join(synth, "truth.csv"))
    sens = {(r["program"], r["block"], r["record"]): r
            for r in rows(os.path.join(synth, "sensitivity.csv"))}

    failures = []
    for layout in layouts.LAYOUTS:
        program = layout.program
        run = os.path.join(work, program)
        os.makedirs(os.path.join(run, "DATA"), exist_ok=True)
        for name in ("flat.in_aer440", "sfcalb.dat"):
            shutil.copy(os.path.join(args.example, name), run)
        shutil.copy(os.path.join(synth, layout.match_file), run)
        with open(os.path.join(run, "console.log"), "w") as log:
            status = subprocess.run([os.path.join(args.bin, program)], cwd=run, env=env,
                                    stdout=log, stderr=subprocess.STDOUT).returncode
        if status != 0:
            failures.append(f"{program}: exit status {status} (see {run}/console.log)")
            continue
        df = read_table(os.path.join(run, layout.table_file))
        table = {}
        for i in range(len(df)):
            r = df.iloc[i]
            table[(int(r["hh"]), int(r["mm"]), int(r["sec"]), round(float(r["lam"])))] = r
        dks, dws = [], []
        for t in truth:
            if t["program"] != program or float(t["sza_deg"]) > layout.sza_limit:
                continue
            key = (int(t["hh"]), int(t["mm"]), int(t["sec"]), round(float(t["lam_nm"])))
            r = table.get(key)
            where = f"{program} block {t['block']} record {t['record']}"
            if r is None:
                failures.append(f"{where}: no result line")
                continue
            if math.isnan(r["k_real"]):                     # missing: the fit failed
                failures.append(f"{where}: the fit failed (nit {r['nit']})")
                continue
            s = sens[(program, t["block"], t["record"])]
            bound = 1.5 * (BOUNDS[program](float(s["q_true"])) + 2e-4) / abs(float(s["dq_dk"]))
            dk = abs(float(r["k_real"]) - float(t["k_true"]))
            dks.append(dk)
            if not math.isnan(r["ssa_mfrsr"]):
                dws.append(abs(float(r["ssa_mfrsr"]) - float(t["ssa_true"])))
            status = "ok" if dk <= bound else "OUTSIDE THE BOUND"
            print(f"{where}: k true {float(t['k_true']):.6f} retrieved {float(r['k_real']):.6f} "
                  f"|dk| {dk:.2e} bound {bound:.2e} nit {r['nit']}  {status}")
            if dk > bound:
                failures.append(f"{where}: |dk| {dk:.3e} above the bound {bound:.3e}")
        if dks:
            print(f"{program}: {len(dks)} fits; |dk| largest {max(dks):.2e} median "
                  f"{statistics.median(dks):.2e}; |d ssa| largest {max(dws):.2e} median "
                  f"{statistics.median(dws):.2e}")
        else:
            failures.append(f"{program}: no measurement retrieved")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f"twin_check: {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
