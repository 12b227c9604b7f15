#!/usr/bin/python3
"""Coverage of the uncertainty budget on twins with input errors.

For every seed, uvssa-synth makes a twin whose files give the retrieval inputs
drawn from the stated errors (--input-errors: the same sigmas as the budget
assumes), with the truth computed with the phase function of the true k.
uvssa-budget then runs each program on the twin's raw files (through
uvssa-match and uvssa-batch), and the budget is compared with the truth:

- coverage: the fraction of retrievable values with |ssa - truth| <= u_ssa
  (1 sigma, 68 % for a standard uncertainty) and <= 2 u_ssa (95 %), beside
  the same for the fit-tolerance component alone;
- the median u_ssa and the retrievable count by the channel's true aerosol
  optical depth;
- that no first guess or failed fit is flagged retrievable;
- the cost of the budget per measurement: wall and CPU time, with --jobs N
  and, with --serial, with one job; beside it the cost of one plain retrieval.

With --bias it also runs the honest twin without input errors (one retrieval
per measurement) and prints the model's own bias in k and ssa by the ratio of
the true UV k to the 440-nm k.

    tools/bench/coverage.py --bin build/bin --seeds 1 2 3 --jobs 8 --serial --bias
"""

import argparse
import csv
import math
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))

from uvssa_tools import budget  # noqa: E402

PROGRAMS = ("uvssa", "uvssa_var")
AOD_CLASSES = ((0.0, 0.3), (0.3, 0.6), (0.6, 10.0))


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd, env, log):
    t0, c0 = time.monotonic(), children_cpu()
    with open(log, "w") as f:
        p = subprocess.run(cmd, env=env, stdout=f, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        sys.exit(f"coverage: {' '.join(cmd[:2])} ... failed with exit status {p.returncode}; "
                 f"see {log}")
    return time.monotonic() - t0, children_cpu() - c0


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(line for line in f if not line.startswith("#")))


def num(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return math.nan


def budget_cmd(args, program, synth, out, jobs, sigmas, extra_match):
    return (["uvssa-budget", "--program", program, "--out", out, "--workdir", args.example,
             "--jobs", str(jobs), "--bin", args.bin, "--progress", "none",
             "--inversion", os.path.join(synth, "synth.all"),
             "--aod", os.path.join(synth, "synth.lev20"),
             "--mfrsr", os.path.join(synth, f"uvmfrsr.{program}.csv"),
             "--window", "720", "--airmass", "plane"] + extra_match
            + [x for s in sigmas for x in ("--sigma", s)])


def joined(program, synth, out):
    truth = {(t["time"], round(float(t["lam_nm"]))): t for t in read_csv(
        os.path.join(synth, "truth.csv")) if t["program"] == program}
    rows = []
    for r in read_csv(os.path.join(out, "budget.csv")):
        t = truth.get((r["time"], round(float(r["wavelength_nm"]))))
        if t is None:
            sys.exit(f"coverage: {out}: no truth for {r['time']} {r['wavelength_nm']}")
        rows.append((r, t))
    return rows


def pct(a, b):
    return f"{100.0 * a / b:5.1f} %" if b else "    -  "


def report(program, rows, max_u):
    ok = [(r, t) for r, t in rows if r["retrievable"] == "true"]
    err = [abs(num(r["ssa"]) - num(t["ssa_true"])) for r, t in ok]
    u = [num(r["u_ssa"]) for r, _ in ok]
    u_fit = [num(r["u_ssa_fit"]) for r, _ in ok]
    in1 = sum(e <= x for e, x in zip(err, u))
    in2 = sum(e <= 2 * x for e, x in zip(err, u))
    fit1 = sum(e <= x for e, x in zip(err, u_fit))
    wrong = sum(1 for r, _ in ok if r["status"] != "converged")
    statuses = {}
    for r, _ in rows:
        key = r["status"] if r["status"] != "converged" or r["retrievable"] == "true" else \
            "converged, not retrievable"
        statuses[key] = statuses.get(key, 0) + 1
    print(f"\n{program}: {len(rows)} measurements fitted, {len(ok)} retrievable "
          f"(u_ssa <= {max_u:g}), {len(rows) - len(ok)} not; first guesses or failures "
          f"flagged retrievable: {wrong}")
    print("  " + ", ".join(f"{k} {v}" for k, v in sorted(statuses.items())))
    print(f"  coverage among retrievable: 1 sigma {pct(in1, len(ok))}  2 sigma "
          f"{pct(in2, len(ok))}   (fit tolerance alone, 1 sigma: {pct(fit1, len(ok))})")
    if err:
        print(f"  |ssa - truth| median {statistics.median(err):.4f}, u_ssa median "
              f"{statistics.median(u):.4f}")
    print(f"  {'true AOD':>10} {'fitted':>6} {'retr.':>5} {'median u_ssa':>12} "
          f"{'(all converged)':>15} {'1 sigma':>8} {'2 sigma':>8}")
    for lo, hi in AOD_CLASSES:
        cls = [(r, t) for r, t in rows if lo < num(t["aot_true"]) <= hi]
        conv = [num(r["u_ssa"]) for r, _ in cls if math.isfinite(num(r["u_ssa"]))]
        okc = [(r, t) for r, t in cls if r["retrievable"] == "true"]
        e = [abs(num(r["ssa"]) - num(t["ssa_true"])) for r, t in okc]
        uu = [num(r["u_ssa"]) for r, _ in okc]
        name = f"{lo:g}-{hi:g}" if hi < 10 else f"> {lo:g}"
        med = f"{statistics.median(uu):.4f}" if uu else "-"
        med_all = f"{statistics.median(conv):.4f}" if conv else "-"
        print(f"  {name:>10} {len(cls):6d} {len(okc):5d} {med:>12} {med_all:>15} "
              f"{pct(sum(a <= b for a, b in zip(e, uu)), len(okc)):>8} "
              f"{pct(sum(a <= 2 * b for a, b in zip(e, uu)), len(okc)):>8}")
    # The absorption optical depth (1 - ssa) x aod, against the truth's.
    aa = [(abs(num(r["aaod"]) - (1 - num(t["ssa_true"])) * num(t["aot_true"])),
           num(r["u_aaod"])) for r, t in ok if "u_aaod" in r]
    if aa:
        print(f"  aaod among retrievable: 1 sigma {pct(sum(e <= x for e, x in aa), len(aa))}  "
              f"2 sigma {pct(sum(e <= 2 * x for e, x in aa), len(aa))}   u_aaod median "
              f"{statistics.median(x for _, x in aa):.4f}")
    high = [num(r["u_ssa"]) for r, t in ok if num(t["aot_true"]) > 0.3]
    if high:
        print(f"  median u_ssa of the retrievable values at AOD > 0.3: "
              f"{statistics.median(high):.4f} ({len(high)} values)")
    return {"n": len(rows), "ok": len(ok), "in1": in1, "in2": in2, "wrong": wrong,
            "u_high": high}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bin", default="build/bin")
    p.add_argument("--example", default=os.path.join(os.path.dirname(os.path.dirname(HERE)),
                                                     "examples"))
    p.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3])
    p.add_argument("--inversions", type=int, default=8)
    p.add_argument("--per-inversion", type=int, default=6)
    p.add_argument("--jobs", type=int, default=8)
    p.add_argument("--serial", action="store_true",
                   help="also time the budget of the first seed with one job")
    p.add_argument("--bias", action="store_true",
                   help="also the honest twin without input errors: the model's bias")
    p.add_argument("--monte-carlo", type=int, default=0, metavar="N",
                   help="Monte Carlo draws per measurement on the first seed, beside the "
                        "linear budget")
    p.add_argument("--sigma", action="append", default=[], metavar="SOURCE=VALUE",
                   help="input errors of the twin and of the budget alike")
    p.add_argument("--max-u-ssa", type=float, default=budget.DEFAULT_MAX_U_SSA)
    p.add_argument("--work", help="folder for the runs (default: a temporary one, removed)")
    p.add_argument("--programs", nargs="+", choices=PROGRAMS, default=list(PROGRAMS))
    p.add_argument("--reuse", action="store_true",
                   help="take the budgets already in --work as they are (their cost is not "
                        "measured again)")
    args = p.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.example = os.path.abspath(args.example)
    budget.parse_sigmas(args.sigma)
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="coverage-")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, PATH=args.bin + os.pathsep + os.environ.get("PATH", ""))
    # The synthetic inversions span low optical depths on purpose (the low-AOD
    # class of the coverage table) and each lies at a latitude of its own, so
    # that its times and zenith angles agree.
    extra_match = ["--min-aod440", "0", "--allow-other-site"]
    sigma_synth = [x for s in args.sigma for x in ("--sigma", s)]
    print(f"twins: seeds {' '.join(map(str, args.seeds))} x {args.inversions} inversions x "
          f"{args.per_inversion} measurements, input errors "
          f"{' '.join(args.sigma) or 'at the budget defaults'}; work in {work}")
    print("uvssa-match: --min-aod440 0 --allow-other-site (every synthetic inversion kept)")

    results = {prog: [] for prog in args.programs}
    costs = {prog: [] for prog in args.programs}
    for seed in args.seeds:
        synth = os.path.join(work, f"synth-{seed}")
        if not os.path.exists(os.path.join(synth, "truth.csv")):
            shutil.rmtree(synth, ignore_errors=True)
            timed([os.path.join(args.bin, "uvssa-synth"), "--out", synth, "--example",
                   args.example, "--inversions", str(args.inversions), "--per-inversion",
                   str(args.per_inversion), "--seed", str(seed), "--input-errors"] + sigma_synth,
                  env, os.path.join(work, f"synth-{seed}.log"))
        for prog in args.programs:
            out = os.path.join(work, f"budget-{prog}-{seed}")
            mc = ["--monte-carlo", str(args.monte_carlo)] if args.monte_carlo and \
                seed == args.seeds[0] else []
            reused = args.reuse and os.path.exists(os.path.join(out, "budget.csv"))
            if not reused:
                shutil.rmtree(out, ignore_errors=True)
                cmd = budget_cmd(args, prog, synth, out, args.jobs, args.sigma, extra_match) + \
                    mc + ["--max-u-ssa", str(args.max_u_ssa)]
                wall, cpu = timed(cmd, env, out + ".log")
            rows = joined(prog, synth, out)
            results[prog] += rows
            if not mc and not reused:
                costs[prog].append(("budget", args.jobs, len(rows), wall, cpu))
            if mc:
                ratio = [num(r["u_ssa_mc"]) / num(r["u_ssa"]) for r, _ in rows
                         if r["retrievable"] == "true" and num(r["u_ssa"]) > 0
                         and math.isfinite(num(r["u_ssa_mc"]))]
                if ratio:
                    print(f"{prog} seed {seed}: Monte Carlo ({args.monte_carlo} draws) over "
                          f"linear u_ssa, retrievable values: median "
                          f"{statistics.median(ratio):.2f}, range {min(ratio):.2f}-"
                          f"{max(ratio):.2f} ({len(ratio)} values)")
            if args.serial and seed == args.seeds[0] and not reused:
                out1 = out + "-serial"
                shutil.rmtree(out1, ignore_errors=True)
                wall1, cpu1 = timed(budget_cmd(args, prog, synth, out1, 1, args.sigma,
                                               extra_match), env, out1 + ".log")
                costs[prog].append(("budget", 1, len(rows), wall1, cpu1))
                plain = out + "-plain"
                shutil.rmtree(plain, ignore_errors=True)
                zero = [f"{s}=0" for s in budget.SOURCES]
                wall0, cpu0 = timed(budget_cmd(args, prog, synth, plain, 1, zero, extra_match),
                                    env, plain + ".log")
                costs[prog].append(("plain", 1, len(rows), wall0, cpu0))

    print("\n=== coverage on twins with input errors drawn from the stated sigmas ===")
    summary = {}
    for prog in args.programs:
        summary[prog] = report(prog, results[prog], args.max_u_ssa)
    print("\n=== cost per measurement (measurements that pass the screens) ===")
    print(f"  {'program':>9} {'run':>7} {'jobs':>4} {'meas.':>5} {'wall s':>8} {'CPU s':>8} "
          f"{'wall/meas':>10} {'CPU/meas':>9}")
    for prog in args.programs:
        for kind, jobs, n, wall, cpu in costs[prog]:
            print(f"  {prog:>9} {kind:>7} {jobs:4d} {n:5d} {wall:8.1f} {cpu:8.1f} "
                  f"{wall / n:9.3f}s {cpu / n:8.3f}s")
    print("  (budget: the retrieval and 2 runs per active source per measurement; plain: one "
          "retrieval per measurement; CPU of all processes)")

    if args.bias:
        print("\n=== model bias: the honest twin without input errors ===")
        synth = os.path.join(work, "synth-bias")
        if not os.path.exists(os.path.join(synth, "truth.csv")):
            timed([os.path.join(args.bin, "uvssa-synth"), "--out", synth, "--example",
                   args.example, "--inversions", str(args.inversions), "--per-inversion",
                   str(args.per_inversion), "--seed", str(args.seeds[0])], env,
                  os.path.join(work, "synth-bias.log"))
        zero = [f"{s}=0" for s in budget.SOURCES]
        for prog in args.programs:
            out = os.path.join(work, f"bias-{prog}")
            shutil.rmtree(out, ignore_errors=True)
            timed(budget_cmd(args, prog, synth, out, args.jobs, zero, extra_match), env,
                  out + ".log")
            rows = joined(prog, synth, out)
            by = {}
            for r, t in rows:
                if r["status"] != "converged":
                    continue
                by.setdefault(round(num(t["k_true"]), 5), []).append(
                    ((num(r["k"]) - num(t["k_true"])) / num(t["k_true"]),
                     num(r["ssa"]) - num(t["ssa_true"]), num(t["aot_true"])))
            print(f"  {prog}: {sum(1 for r, _ in rows if r['status'] == 'converged')} of "
                  f"{len(rows)} converged")
            print(f"    {'k true':>8} {'n':>3} {'median dk/k':>12} {'median dssa':>12} "
                  f"{'(AOD > 0.3: n, dk/k)':>22}")
            for k, vals in sorted(by.items()):
                high = [v[0] for v in vals if v[2] > 0.3]
                hm = f"{len(high)}, {100 * statistics.median(high):+.2f} %" if high else "-"
                print(f"    {k:8.5f} {len(vals):3d} {100 * statistics.median([v[0] for v in vals]):+11.2f}% "
                      f"{statistics.median([v[1] for v in vals]):+12.4f} {hm:>22}")

    ok = True
    for prog, s in summary.items():
        if s["ok"]:
            c1, c2 = s["in1"] / s["ok"], s["in2"] / s["ok"]
            ok &= 0.60 <= c1 <= 0.80 and c2 >= 0.90
        ok &= s["wrong"] == 0
        if s["u_high"]:
            med = statistics.median(s["u_high"])
            ok &= 0.01 <= med <= 0.04
    print("\ntargets (1 sigma 60-80 %, 2 sigma >= 90 %, median u_ssa 0.01-0.04 at AOD > 0.3, "
          f"no first guess or failure retrievable): {'met' if ok else 'NOT met'}")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
