#!/usr/bin/python3
"""Benchmark of uvssa-batch against a serial run of the same match file.

Builds a match file of a few hundred measurements from an example directory
(its match file repeated block by block), runs the program once serially in a
working directory of its own, then through uvssa-batch with 1, 2, 4, ... jobs
up to the number of cores, and prints the wall time, speed-up and parallel
efficiency of each run. uvssa-batch chooses its shards itself for every number
of jobs (unless --shard-size is given); the work of the shards' prefixes, and
of the runs again with a longer prefix, is part of its wall time. Every merged
output table (and convergence log) is compared byte by byte with the serial
run's.

With --slurm the batches go through Slurm (uvssa-batch --slurm, one job
array per batch, --jobs as its throttle) on the cluster that SLURM_CONF or
the default configuration names; --local-slurm starts a private single-node
cluster for the benchmark (as the tests do; root only). For every batch it
also prints the scheduler's overhead per task: the core time that the batch
held (jobs x wall time) but no shard run used (from the start and end of each
shard's run, seen in its folder), divided by the number of tasks. It holds
the scheduler's latency, the runner's polling, and cores idle at the end.

The machine's own ceiling: N copies of the serial run started at once, each in
a working directory of its own in the file system of the batch, for every N
of the batches; the ceiling is the wall time of one copy alone over the mean
wall time of a copy among N. It holds what the cores cannot share (vector
units, memory bandwidth, the file system), and no scheduling: a batch at N
jobs cannot beat it. Every batch row shows its efficiency against it.

With --scratch DIR every batch runs twice: in the work folder as it is, and
with uvssa-batch --scratch DIR (each shard's program in a private folder
under DIR, e.g. /dev/shm or a local disk), with a ceiling of its own in DIR.

Exit status 0 when every run succeeded and every merged table is identical
to the serial one, 1 otherwise, 2 for a usage error.
"""

import argparse
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)

# Columns that carry values from one measurement to the next inside a run (the
# persistent radiances and the results a failed or short fit leaves unset), so
# they can differ at the first lines of a shard.
CARRY_OVER = {"zenith_ray", "zenith_ratio", "calc_par", "jacobian_dd_k", "meas_par", "nit"}


sys.path.insert(0, os.path.join(TOOLS, "python"))

from uvssa_tools import batch  # noqa: E402


def build_match(source, layout, wanted):
    """The whole blocks of source, repeated until they hold at least `wanted` records."""
    with open(source, "rb") as f:
        data = f.read()
    lines = data.splitlines(keepends=True)
    blocks, tail = batch.scan_blocks(lines, layout.inversion_values, layout.measurement_values)
    per_copy = sum(b.measurements for b in blocks)
    if per_copy == 0:
        raise SystemExit(f"batch_bench: {source} holds no measurement records")
    text = b"".join(b"".join(lines[b.first:b.end]) for b in blocks)
    if not text.endswith(b"\n"):
        text += b"\n"
    copies = math.ceil(wanted / per_copy)
    return text * copies, per_copy * copies, len(blocks) * copies, copies


def leading_blocks(text, layout, wanted):
    """(text, records) of the first whole blocks of a match text that hold at least
    `wanted` measurement records."""
    lines = text.splitlines(keepends=True)
    blocks, _ = batch.scan_blocks(lines, layout.inversion_values, layout.measurement_values)
    records = 0
    for b in blocks:
        records += b.measurements
        if records >= wanted:
            return b"".join(lines[:b.end]), records
    return text, records


def run_serial(work, example, layout, program, match, env):
    os.makedirs(os.path.join(work, "DATA"))
    for name in batch.TEMPLATE_FILES:
        shutil.copyfile(os.path.join(example, name), os.path.join(work, name))
    with open(os.path.join(work, layout.match_file), "wb") as f:
        f.write(match)
    start = time.monotonic()
    with open(os.path.join(work, "stdout"), "wb") as out, \
            open(os.path.join(work, "stderr"), "wb") as err:
        rc = subprocess.run([program], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=out, stderr=err).returncode
    return time.monotonic() - start, rc


def run_copies(base, n, example, layout, program, match, env):
    """Wall time of each of n copies of a serial run started at once, each in a working
    directory of its own under base."""
    procs = []
    for i in range(n):
        work = os.path.join(base, f"copy-{n}-{i}")
        if os.path.exists(work):
            shutil.rmtree(work)
        os.makedirs(os.path.join(work, "DATA"))
        for name in batch.TEMPLATE_FILES:
            shutil.copyfile(os.path.join(example, name), os.path.join(work, name))
        with open(os.path.join(work, layout.match_file), "wb") as f:
            f.write(match)
        procs.append(work)
    walls = [None] * n
    rcs = [None] * n

    def one(i):
        start = time.monotonic()
        with open(os.path.join(procs[i], "stdout"), "wb") as out:
            rcs[i] = subprocess.run([program], cwd=procs[i], env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT).returncode
        walls[i] = time.monotonic() - start

    threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for work in procs:
        shutil.rmtree(work, ignore_errors=True)
    if any(rcs):
        raise SystemExit(f"batch_bench: a copy of the serial run failed (exit status "
                         f"{max(rcs)}) in {base}")
    return walls


def ceiling(base, counts, example, layout, program, match, env, label):
    """{n: (ceiling, walls)} for n copies at once of a serial run in base."""
    os.makedirs(base, exist_ok=True)
    result = {}
    alone = None
    print(f"batch_bench: ceiling in {label}: N copies of a serial run at once")
    print(f"{'copies':>12} {'wall per copy [s]':>24} {'ceiling':>8} {'load':>5}")
    for n in counts:
        load = os.getloadavg()[0]
        walls = run_copies(base, n, example, layout, program, match, env)
        mean = sum(walls) / n
        if alone is None:
            alone = walls[0] if n == 1 else \
                run_copies(base, 1, example, layout, program, match, env)[0]
        result[n] = (alone / mean, walls)
        span = f"{mean:.2f} ({min(walls):.2f}-{max(walls):.2f})"
        print(f"{n:12d} {span:>24} {100 * alone / mean:7.1f}% {load:5.1f}", flush=True)
    return result


def run_batch(out, example, program, match_path, jobs, extra, bins, env):
    cmd = [sys.executable, os.path.join(TOOLS, "uvssa-batch"), "--program", program,
           "--jobs", str(jobs), "--template", example, "--out", out, "--progress", "none"]
    cmd += extra
    for b in bins:
        cmd += ["--bin", b]
    begun = time.time()
    start = time.monotonic()
    r = subprocess.run(cmd + [match_path], env=env, capture_output=True, text=True)
    wall = time.monotonic() - start
    return wall, r, begun, begun + wall


def busy_time(out):
    """(runs, core seconds inside shard runs, first start, last end) of a batch: from the
    start (the `host` file) to the end (`exit_status`) of the latest run in every shard
    folder; the times on the clock of time.time()."""
    runs, busy = 0, 0.0
    first, last = math.inf, -math.inf
    for entry in os.listdir(out):
        folder = os.path.join(out, entry)
        try:
            start = os.path.getmtime(os.path.join(folder, "host"))
            end = os.path.getmtime(os.path.join(folder, "exit_status"))
        except OSError:
            continue
        runs += 1
        busy += max(0.0, end - start)
        first, last = min(first, start), max(last, end)
    return runs, busy, first, last


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def describe_difference(serial_table, merged_table):
    """Which lines and columns differ, read with the tools' table reader."""
    from uvssa_tools import TableError, read_table
    try:
        a, b = read_table(serial_table), read_table(merged_table)
    except TableError as e:
        return f"cannot compare by column: {e}"
    if len(a) != len(b):
        return f"{len(a)} lines in the serial table, {len(b)} merged"
    names = [n for n in a.columns if n != "time"]
    lines, columns = 0, set()
    def differs(n, i):
        na, nb = a[n].isna().iloc[i], b[n].isna().iloc[i]
        return na != nb or (not na and a[n].iloc[i] != b[n].iloc[i])

    for i in range(len(a)):
        cols = {n for n in names if differs(n, i)}
        lines += bool(cols)
        columns |= cols
    note = ""
    if columns and columns <= CARRY_OVER:
        note = (" (only columns that carry over from one measurement to the next: they start "
                "afresh in every shard)")
    return f"{lines} lines differ, in columns {', '.join(sorted(columns))}{note}"


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="batch_bench.py",
        description="Time uvssa-batch against a serial run of the same match file and check "
                    "that the merged output table is byte-identical to the serial one.")
    p.add_argument("program", choices=sorted(batch.LAYOUTS), help="program to benchmark")
    p.add_argument("example", metavar="EXAMPLE_DIR",
                   help="folder with flat.in_aer440, sfcalb.dat and the program's match file")
    p.add_argument("--match", metavar="FILE",
                   help="match file to repeat (default: the program's match file in EXAMPLE_DIR)")
    p.add_argument("--measurements", type=int, default=300, metavar="N",
                   help="measurement records of the benchmark's match file (default: 300)")
    p.add_argument("--max-jobs", type=int, default=os.cpu_count(), metavar="N",
                   help=f"largest number of jobs (default: the number of cores, {os.cpu_count()})")
    p.add_argument("--jobs", metavar="N,N,...",
                   help="the numbers of jobs to run (default: 1, 2, 4, ... up to --max-jobs)")
    p.add_argument("--shard-size", type=int, metavar="M",
                   help="uvssa-batch --shard-size for every run (default: uvssa-batch's own "
                        "choice for each number of jobs)")
    p.add_argument("--no-prime", action="store_true",
                   help="run uvssa-batch --no-prime (faster, but carried-over columns may "
                        "differ from the serial run)")
    p.add_argument("--bin", action="append", default=[], metavar="DIR",
                   help="folder put in front of PATH (repeatable: the build's bin and "
                        "libexec/uvssa folders)")
    p.add_argument("--slurm", action="store_true",
                   help="run the batches through Slurm (uvssa-batch --slurm)")
    p.add_argument("--local-slurm", action="store_true",
                   help="start a private single-node Slurm cluster for the benchmark (root; "
                        "implies --slurm)")
    p.add_argument("--scheduler-parameters", metavar="TEXT",
                   help="SchedulerParameters of the --local-slurm cluster (default: Slurm's, "
                        "e.g. a delay of up to 3 s before batch jobs are scheduled; "
                        "batch_sched_delay=0 removes it)")
    p.add_argument("--partition", help="Slurm partition (uvssa-batch --partition)")
    p.add_argument("--scratch", metavar="DIR",
                   help="also run every batch with uvssa-batch --scratch DIR (e.g. /dev/shm or "
                        "a local disk), with a ceiling measured in DIR")
    p.add_argument("--ceiling-measurements", type=int, metavar="N",
                   help="measurement records of each copy in the ceiling runs (default: the "
                        "whole benchmark file, as the serial run; fewer make the ceiling "
                        "quicker to measure)")
    p.add_argument("--no-ceiling", action="store_true", help="leave out the ceiling runs")
    p.add_argument("--work", metavar="DIR", help="working folder (default: a temporary one, "
                                                  "removed at the end)")
    args = p.parse_args(argv)
    args.slurm = args.slurm or args.local_slurm
    if args.jobs is not None:
        try:
            args.jobs = [int(j) for j in args.jobs.split(",")]
        except ValueError:
            p.error(f"--jobs {args.jobs}: a list of numbers, e.g. 1,8,15")
        if min(args.jobs) < 1:
            p.error("--jobs: every number must be at least 1")
    if args.measurements < 1 or args.max_jobs < 1 or (args.shard_size or 1) < 1 or \
            (args.ceiling_measurements or 1) < 1:
        p.error("--measurements, --max-jobs, --shard-size and --ceiling-measurements must be "
                "at least 1")
    if args.scratch is not None:
        if not os.path.isdir(args.scratch):
            p.error(f"--scratch {args.scratch}: no such folder")
        args.scratch = os.path.abspath(args.scratch)
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    # SIGTERM ends the benchmark through its clean-up: the private cluster is stopped.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    layout = batch.LAYOUTS[args.program]
    example = os.path.abspath(args.example)
    bins = [os.path.abspath(b) for b in args.bin]
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(bins + [env.get("PATH", "")])
    program = shutil.which(args.program, path=env["PATH"])
    if program is None:
        print(f"batch_bench: {args.program} is not found on PATH (use --bin)", file=sys.stderr)
        return 2
    source = args.match or os.path.join(example, layout.match_file)
    match, n_meas, n_blocks, copies = build_match(source, layout, args.measurements)
    cluster = None
    if args.local_slurm:
        sys.path.insert(0, os.path.join(TOOLS, "tests"))
        import slurm_cluster
        try:
            cluster = slurm_cluster.SlurmCluster(
                scheduler_parameters=args.scheduler_parameters).start()
        except slurm_cluster.Unavailable as e:
            print(f"batch_bench: no local Slurm cluster: {e}", file=sys.stderr)
            return 2
        env["SLURM_CONF"] = cluster.env["SLURM_CONF"]
    try:
        return bench(args, layout, example, bins, env, program, match, n_meas, n_blocks,
                     copies, source)
    finally:
        if cluster is not None:
            cluster.stop()


def bench(args, layout, example, bins, env, program, match, n_meas, n_blocks, copies, source):
    extra = ["--shard-size", str(args.shard_size)] if args.shard_size else []
    if args.slurm:
        extra += ["--slurm"] + (["--partition", args.partition] if args.partition else [])
    if args.no_prime:
        extra.append("--no-prime")
    jobs = []
    j = 1
    while j < args.max_jobs:
        jobs.append(j)
        j *= 2
    jobs.append(args.max_jobs)
    jobs = args.jobs or jobs

    work = args.work or tempfile.mkdtemp(prefix="batch-bench-")
    os.makedirs(work, exist_ok=True)
    match_path = os.path.join(work, "bench.match")
    with open(match_path, "wb") as f:
        f.write(match)
    plan = f"shard size {args.shard_size}" if args.shard_size else "uvssa-batch's own shards"
    plan += "; through Slurm" if args.slurm else "; through GNU parallel"
    if args.local_slurm:
        plan += f" (a private single-node cluster; SchedulerParameters " \
                f"{args.scheduler_parameters or 'Slurm defaults'})"
    print(f"batch_bench: {args.program} ({program}) on {n_meas} measurements in {n_blocks} "
          f"blocks ({source} x {copies}); {plan}{', --no-prime' if args.no_prime else ''}; "
          f"{os.cpu_count()} cores; work folder {work}")
    ok = True
    try:
        serial_dir = os.path.join(work, "serial")
        if os.path.exists(serial_dir):
            shutil.rmtree(serial_dir)
        t_serial, rc = run_serial(serial_dir, example, layout, program, match, env)
        serial_table = read(os.path.join(serial_dir, layout.table_file))
        serial_log = read(os.path.join(serial_dir, layout.log_file))
        print(f"{'serial':>12}: {t_serial:.2f} s in {work} (exit status {rc})", flush=True)
        if rc != 0 or serial_table is None:
            print(f"batch_bench: the serial run failed (exit status {rc}); see {serial_dir}",
                  file=sys.stderr)
            return 1
        variants = [("-", [], work)]
        if args.scratch:
            variants.append(("scratch", ["--scratch", args.scratch], args.scratch))
        ceilings = {}
        if not args.no_ceiling:
            copy_match, per_copy = match, f"{n_meas} measurements"
            if args.ceiling_measurements:
                copy_match, n = leading_blocks(match, layout, args.ceiling_measurements)
                per_copy = f"{n} measurements"
            for name, _, folder in variants:
                base = os.path.join(folder, f"ceiling-{os.getpid()}")
                try:
                    ceilings[name] = ceiling(base, jobs, example, layout, program, copy_match,
                                             env, f"{folder} ({per_copy} per copy)")
                finally:
                    shutil.rmtree(base, ignore_errors=True)
        print(f"{'run':>12} {'scratch':>7} {'jobs':>5} {'shards':>6} {'re-runs':>7} "
              f"{'wall [s]':>9} {'speed-up':>9} {'efficiency':>11} {'ceiling':>8} "
              f"{'of ceiling':>10} {'overhead/task [s]':>18} {'start':>7} {'end':>7} "
              f"{'load':>5}  merged output")
        for name, options, _ in variants:
            for j in jobs:
                out = os.path.join(work, f"jobs-{j}{'-scratch' if options else ''}")
                if os.path.exists(out):
                    shutil.rmtree(out)
                load = os.getloadavg()[0]
                t, r, begun, ended = run_batch(out, example, args.program, match_path, j,
                                               extra + options, bins, env)
                shards = re.search(r"(\d+) shards done", r.stderr)
                reruns = re.search(r"re-runs with a longer prefix: (\d+)", r.stderr)
                shards = shards.group(1) if shards else "?"
                reruns = reruns.group(1) if reruns else ("0" if shards == "1" else "-")
                merged_table = os.path.join(out, layout.table_file)
                if r.returncode != 0:
                    verdict = f"uvssa-batch failed (exit status {r.returncode})"
                    sys.stderr.write(r.stderr)
                    ok = False
                elif read(merged_table) != serial_table:
                    verdict = "table DIFFERS: " + describe_difference(
                        os.path.join(serial_dir, layout.table_file), merged_table)
                    ok = False
                elif read(os.path.join(out, layout.log_file)) != serial_log:
                    verdict = "table identical, convergence log DIFFERS"
                    ok = False
                else:
                    verdict = "table and log identical"
                speedup = t_serial / t
                efficiency = speedup / j
                runs, busy, first, last = busy_time(out)
                overhead = f"{(j * t - busy) / runs:18.2f}" if runs else f"{'-':>18}"
                ends = f"{first - begun:7.2f} {ended - last:7.2f}" if runs else \
                    f"{'-':>7} {'-':>7}"
                if name in ceilings:
                    c = ceilings[name][j][0]
                    against = f"{100 * c:7.1f}% {100 * efficiency / c:9.1f}%"
                else:
                    against = f"{'-':>8} {'-':>10}"
                print(f"{'uvssa-batch':>12} {name:>7} {j:5d} {shards:>6} {reruns:>7} {t:9.2f} "
                      f"{speedup:9.2f} {100 * efficiency:10.1f}% {against} {overhead} {ends} "
                      f"{load:5.1f}  {verdict}", flush=True)
        print("batch_bench: efficiency = serial time / (jobs x wall time); target >= "
              f"{85 if args.slurm else 90}%; ceiling = wall time of one copy of a serial run "
              "alone / mean wall time of a copy among N at once (the same file system); "
              "of ceiling = efficiency / ceiling; overhead/task = (jobs x wall time - time "
              "inside the shard runs) / shard runs; start = from the start of uvssa-batch to the "
              "start of its first shard run [s]; end = from the end of its last shard run to "
              "the end of uvssa-batch [s]; load = 1-minute load average before the run")
    finally:
        if not args.work and ok:
            shutil.rmtree(work, ignore_errors=True)
        elif not ok:
            print(f"batch_bench: kept {work} for inspection", file=sys.stderr)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
