#!/usr/bin/python3
"""Outputs of rtsolve.x on every deck of the example, before and after a change.

  check_outputs.py capture --bin DIR OUT
      runs uvssa and uvssa_var on the example with the programs of DIR
      through the timing shim, keeping every rtsolve.x run's inputs and the
      files it wrote (OUT/<program>/runs/NNNNNN/{in,out}), the output table,
      the convergence log and the console output.
  check_outputs.py replay --bin DIR CAPTURED OUT
      runs the rtsolve.x (and clean) of DIR on the captured inputs, in their
      order and with clean where the retrieval ran it, so that every run sees
      the decks of the captured run whatever the new program computes.
  check_outputs.py reference --bin DIR --line7 TEXT CAPTURED OUT
      the same as replay, but every deck's line 7 (the Mie quadrature)
      replaced by TEXT: a denser quadrature gives the reference figures.
  check_outputs.py compare OLD NEW [--reference REF]
      compares run by run "aerosol.phs" (line by line, the lines the fit
      reads separately), "phasf.out" (every value, to its printed digits),
      the result files (every line), and, when both hold them, the output
      tables, the convergence logs and the console output. With --reference, every value of
      "aerosol.phs" and "phasf.out" that differs is set against the reference:
      the report counts where the new value is the closer one.
      Exit status 1 when a file the fit reads differs in a line it reads
      (the three lines of "aerosol.phs", a value of "phasf.out" - without
      --reference any, with it one not nearer the reference -, a result
      file), or a line of the output table or of the console output.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import example_runs as er  # noqa: E402

TOOL = "check_outputs"
OUTPUTS = ("aerosol.phs", "phasf.out", "miecalc.dat")
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][-+]?\d+)?")


def find_shim(bin_dir):
    for cand in (os.path.join(bin_dir, "rtsolve_timing_shim"),
                 os.path.join(er.ROOT, "build", "bin", "rtsolve_timing_shim")):
        if os.access(cand, os.X_OK):
            return cand
    sys.exit(f"{TOOL}: rtsolve_timing_shim not found: build first")


def capture(args):
    shim = find_shim(args.bin)
    os.makedirs(args.out, exist_ok=True)
    for program, files in er.PROGRAMS.items():
        dest = os.path.join(args.out, program)
        if os.path.exists(dest):
            shutil.rmtree(dest)
        os.makedirs(dest)
        run = er.run_program(program, args.bin, shim, os.path.join(args.out, "work"),
                             capture=os.path.join(dest, "runs"))
        for name, key in (("table", "table"), ("convergence", "log")):
            src = os.path.join(run.work, files[key])
            if os.path.exists(src):
                shutil.copy(src, os.path.join(dest, name))
        shutil.copy(os.path.join(run.work, "console.log"), os.path.join(dest, "console.log"))
        shutil.copy(os.path.join(run.work, "shim.log"), os.path.join(dest, "shim.log"))
        print(f"{program}: exit status {run.status}, {len(run.measurements)} measurements, "
              f"{sum(1 for e in run.entries if e.name == 'rtsolve.x')} rtsolve.x runs")
    shutil.rmtree(os.path.join(args.out, "work"), ignore_errors=True)
    return 0


def run_sequence(program_dir):
    """The captured runs in order, each with whether clean ran before it."""
    with open(os.path.join(program_dir, "shim.log")) as f:
        entries = [er.Entry(l) for l in f if l.strip()]
    seq, clean_before = [], False
    runs = sorted(glob.glob(os.path.join(program_dir, "runs", "*")))
    i = 0
    for e in entries:
        if e.name == "clean":
            clean_before = True
        else:
            seq.append((runs[i], clean_before))
            clean_before = False
            i += 1
    return seq


def replay(args, line7=None):
    exe = os.path.join(os.path.abspath(args.bin), "rtsolve.x")
    clean = os.path.join(os.path.abspath(args.bin), "clean")
    for program in er.PROGRAMS:
        src = os.path.join(args.captured, program)
        if not os.path.isdir(src):
            continue
        dest = os.path.join(args.out, program)
        if os.path.exists(dest):
            shutil.rmtree(dest)
        work = os.path.join(args.out, "work-" + program)
        if os.path.exists(work):
            shutil.rmtree(work)
        os.makedirs(work)
        for name in ("table", "convergence", "shim.log"):
            if os.path.exists(os.path.join(src, name)) and name == "shim.log":
                os.makedirs(dest, exist_ok=True)
                shutil.copy(os.path.join(src, name), os.path.join(dest, name))
        n = 0
        for run_dir, clean_before in run_sequence(src):
            if clean_before:
                subprocess.run([clean], cwd=work, check=False)
            for f in os.listdir(os.path.join(run_dir, "in")):
                shutil.copy(os.path.join(run_dir, "in", f), os.path.join(work, f))
            if line7 is not None:
                path = os.path.join(work, "flat.in")
                with open(path) as f:
                    lines = f.read().split("\n")
                lines[6] = line7
                with open(path, "w") as f:
                    f.write("\n".join(lines))
            # What the program writes this time, and only that.
            for f in list(OUTPUTS) + [os.path.basename(p) for p in glob.glob(os.path.join(work, "rtsolve.s*.bot"))]:
                if os.path.exists(os.path.join(work, f)):
                    os.remove(os.path.join(work, f))
            status = subprocess.run([exe], cwd=work, check=False).returncode
            out = os.path.join(dest, "runs", os.path.basename(run_dir), "out")
            os.makedirs(out)
            for f in os.listdir(work):
                if f in OUTPUTS or (f.startswith("rtsolve.s") and f.endswith(".bot")):
                    shutil.copy(os.path.join(work, f), os.path.join(out, f))
            if status != 0:
                print(f"{program}: run {os.path.basename(run_dir)} exited with status {status}")
            n += 1
        shutil.rmtree(work, ignore_errors=True)
        print(f"{program}: {n} runs replayed")
    return 0


def numbers(line):
    return [float(v.replace("D", "E").replace("d", "e")) for v in NUMBER.findall(line)]


def read_lines(path):
    with open(path) as f:
        return f.read().splitlines()


class Report:
    def __init__(self):
        self.fatal = 0
        self.lines = []

    def note(self, text, fatal=False):
        self.lines.append(("FAIL " if fatal else "     ") + text)
        self.fatal += int(fatal)


def kind_of(run_dir):
    deck = os.path.join(run_dir, "in", "flat.in")
    if not os.path.exists(deck):
        return "?"
    lines = read_lines(deck)
    first = int(lines[15].split()[0])
    if first <= 0:
        return "mie"
    return "free" if float(lines[0].split()[0]) == 0.0 else "rt"


def compare(args):
    rep = Report()
    for program in er.PROGRAMS:
        old_p, new_p = os.path.join(args.old, program), os.path.join(args.new, program)
        if not (os.path.isdir(old_p) and os.path.isdir(new_p)):
            continue
        ref_p = os.path.join(args.reference, program) if args.reference else None
        for name in ("table", "convergence", "console.log"):
            a, b = os.path.join(old_p, name), os.path.join(new_p, name)
            if os.path.exists(a) and os.path.exists(b):
                la, lb = read_lines(a), read_lines(b)
                diff = [i for i in range(max(len(la), len(lb)))
                        if i >= len(la) or i >= len(lb) or la[i] != lb[i]]
                rep.note(f"{program}: {name}: {len(la)} lines, {len(diff)} differ"
                         + "".join(f"\n        line {i + 1}:\n          {la[i] if i < len(la) else ''}"
                                   f"\n          {lb[i] if i < len(lb) else ''}" for i in diff[:10]),
                         fatal=bool(diff) and name in ("table", "console.log"))
        runs = sorted(os.listdir(os.path.join(old_p, "runs")))
        stats = {"phs_read": 0, "phs_other": 0, "phs_other_max": 0.0, "phs_missing": [],
                 "phase_values": 0, "phase_diff": 0, "phase_rel_max": 0.0, "phase_nearer": 0,
                 "phase_farther": [], "result_files": 0, "result_diff": [], "runs": 0,
                 "phs_nearer": 0, "phs_farther": [], "phs_header": 0}
        for r in runs:
            od = os.path.join(old_p, "runs", r, "out")
            nd = os.path.join(new_p, "runs", r, "out")
            rd = os.path.join(ref_p, "runs", r, "out") if ref_p else None
            if not os.path.isdir(nd):
                rep.note(f"{program}: run {r} missing in {args.new}", fatal=True)
                continue
            stats["runs"] += 1
            kind = kind_of(os.path.join(old_p, "runs", r))
            # aerosol.phs
            a, b = os.path.join(od, "aerosol.phs"), os.path.join(nd, "aerosol.phs")
            if os.path.exists(a) and not os.path.exists(b):
                stats["phs_missing"].append(f"{r} ({kind})")
            elif os.path.exists(a):
                la, lb = read_lines(a), read_lines(b)
                n_head = 12 if len(la) > 12 and "mode 2" in "".join(la[:12]) else 8
                read_at = {n_head, n_head + 2}
                lr = read_lines(os.path.join(rd, "aerosol.phs")) if rd and os.path.exists(
                    os.path.join(rd, "aerosol.phs")) else None
                for i, (x, y) in enumerate(zip(la, lb)):
                    if x == y:
                        continue
                    if "radius nodes" in x or i < n_head:
                        stats["phs_header"] += 1
                        continue  # the header and the quadrature's own description
                    if i in read_at:
                        stats["phs_read"] += 1
                        rep.note(f"{program}: run {r} ({kind}) aerosol.phs line {i + 1}:\n"
                                 f"          {x}\n          {y}", fatal=True)
                        continue
                    stats["phs_other"] += 1
                    nx, ny = numbers(x), numbers(y)
                    d = max((abs(u - v) for u, v in zip(nx, ny)), default=0.0)
                    stats["phs_other_max"] = max(stats["phs_other_max"], d)
                    if lr is not None:
                        nr = numbers(lr[i])
                        for u, v, w in zip(nx, ny, nr):
                            if u != v:
                                if abs(v - w) <= abs(u - w):
                                    stats["phs_nearer"] += 1
                                else:
                                    stats["phs_farther"].append(
                                        f"{r} line {i + 1}: old {u!r} new {v!r} reference {w!r}")
            # phasf.out
            a, b = os.path.join(od, "phasf.out"), os.path.join(nd, "phasf.out")
            if os.path.exists(a) and os.path.exists(b):
                pa = [numbers(l)[1] for l in read_lines(a)]
                pb = [numbers(l)[1] for l in read_lines(b)]
                pr = None
                if rd and os.path.exists(os.path.join(rd, "phasf.out")):
                    pr = [numbers(l)[1] for l in read_lines(os.path.join(rd, "phasf.out"))]
                for j, (u, v) in enumerate(zip(pa, pb)):
                    stats["phase_values"] += 1
                    if u == v:
                        continue
                    stats["phase_diff"] += 1
                    stats["phase_rel_max"] = max(stats["phase_rel_max"], abs(v / u - 1.0))
                    if pr is not None:
                        if abs(v - pr[j]) <= abs(u - pr[j]):
                            stats["phase_nearer"] += 1
                        else:
                            stats["phase_farther"].append(
                                f"{r} ({kind}) {j} deg: old {u!r} new {v!r} reference {pr[j]!r}"
                                f" (new off {abs(v / pr[j] - 1):.1e}, old {abs(u / pr[j] - 1):.1e})")
            elif os.path.exists(a) != os.path.exists(b):
                rep.note(f"{program}: run {r} ({kind}) phasf.out only in "
                         f"{'old' if os.path.exists(a) else 'new'}", fatal=kind == "mie")
            # result files
            for f in sorted(glob.glob(os.path.join(od, "rtsolve.s*.bot"))):
                stats["result_files"] += 1
                g = os.path.join(nd, os.path.basename(f))
                if not os.path.exists(g):
                    stats["result_diff"].append(f"{r} {os.path.basename(f)} missing")
                    continue
                la, lb = read_lines(f), read_lines(g)
                diff = [i for i in range(10, max(len(la), len(lb)))
                        if i >= len(la) or i >= len(lb) or la[i] != lb[i]]
                if diff:
                    stats["result_diff"].append(
                        f"{r} ({kind}) {os.path.basename(f)} lines {[i + 1 for i in diff][:8]}")
        s = stats
        rep.note(f"{program}: {s['runs']} runs compared")
        rep.note(f"{program}: aerosol.phs: {s['phs_header']} header or quadrature lines differ; "
                 f"{s['phs_read']} differing lines that the fit reads; "
                 f"{s['phs_other']} other lines differ (largest change of a value "
                 f"{s['phs_other_max']:.2e})" + (f", of their differing values {s['phs_nearer']} nearer the "
                                                   f"reference, {len(s['phs_farther'])} not" if ref_p else ""))
        if s["phs_missing"]:
            rep.note(f"{program}: aerosol.phs not written by the new program in "
                     f"{len(s['phs_missing'])} runs: " + ", ".join(s["phs_missing"][:6])
                     + (" ..." if len(s["phs_missing"]) > 6 else ""))
        for line in s["phs_farther"][:10]:
            rep.note(f"{program}: aerosol.phs value farther from the reference: {line}")
        rep.note(f"{program}: phasf.out: {s['phase_diff']} of {s['phase_values']} printed values differ"
                 f" (largest relative change {s['phase_rel_max']:.2e})"
                 + (f"; {s['phase_nearer']} of them nearer the reference, "
                    f"{len(s['phase_farther'])} not" if ref_p else ""),
                 fatal=bool(s["phase_farther"]) if ref_p else s["phase_diff"] > 0)
        for line in s["phase_farther"][:10]:
            rep.note(f"{program}: phasf.out value farther from the reference: {line}")
        rep.note(f"{program}: result files: {s['result_files']} compared, {len(s['result_diff'])} differ"
                 + "".join(f"\n        {d}" for d in s["result_diff"][:10]),
                 fatal=bool(s["result_diff"]))
    print("\n".join(rep.lines))
    print(f"{TOOL}: {'no difference in what the fit reads' if rep.fatal == 0 else f'{rep.fatal} failures'}")
    return 1 if rep.fatal else 0


def main(argv=None):
    p = argparse.ArgumentParser(prog=TOOL, description=__doc__.splitlines()[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog=__doc__.split("\n", 1)[1])
    sub = p.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("capture")
    c.add_argument("--bin", default=os.path.join(er.ROOT, "build", "bin"))
    c.add_argument("out")
    r = sub.add_parser("replay")
    r.add_argument("--bin", default=os.path.join(er.ROOT, "build", "bin"))
    r.add_argument("captured")
    r.add_argument("out")
    f = sub.add_parser("reference")
    f.add_argument("--bin", default=os.path.join(er.ROOT, "build", "bin"))
    f.add_argument("--line7", required=True)
    f.add_argument("captured")
    f.add_argument("out")
    m = sub.add_parser("compare")
    m.add_argument("old")
    m.add_argument("new")
    m.add_argument("--reference")
    args = p.parse_args(argv)
    if args.cmd == "capture":
        return capture(args)
    if args.cmd == "replay":
        return replay(args)
    if args.cmd == "reference":
        return replay(args, line7=args.line7)
    return compare(args)


if __name__ == "__main__":
    sys.exit(main())
