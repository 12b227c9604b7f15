"""Run uvssa or uvssa_var on a large match file, in shards, in parallel.

The match file is cut at inversion-block boundaries into shards of whole
blocks. Every shard gets a working directory of its own under --out (the
template files, an empty DATA/, the shard under the program's match-file
name), the program runs once in each, and the shards' output tables and
convergence logs are merged, in the order of the match file, into --out under
the program's own file names.

Priming. Inside one run a few result columns carry over from one measurement
to the next (a fit that fails or converges at once leaves them as they were).
So that every shard writes what one run on the whole file writes, a shard
after the first starts with a prefix: the last measurement records before it
(with their inversion record), whose lines are dropped at the merge. The only
state that a measurement hands on to later lines is the set of result values
on its table line, so a shard is exact from the first of its lines that
  - is byte-identical to the line that the exact shards before it wrote for
    the same measurement (the prefix's last line), or
  - shows every result column away from the zero it starts from: then every
    carried value was set inside this run, by the same measurements as in a
    run on the whole file.
A shard that is exact neither way at its first own line runs again with a
longer prefix, up to the whole text before it, which is always exact.

A shard whose run ended with exit status 0 is marked done and is not run again
when the same command is repeated: an interrupted or partly failed batch is
resumed by running it again.

The batch runner is shared by modules of one concern each: batch_files (the
names of its files and folders), batch_plan (the match file cut into shards),
batch_shard (a shard's text, folder and state), batch_merge (what the runs
wrote and the merge), batch_session (processes, lock, signals, progress) and
batch_slurm (the Slurm array); this module runs the shards and holds the
command line.
"""

import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

from . import cli, files
from .batch_files import (DEFAULT_PRIME, DONE, ENDED, EXIT_STATUS, HELPER_COMMANDS, HOST,
                          INCOMPLETE, JOBLOG, JOB_SCRIPT, LAYOUTS, STDERR, STDOUT, TEMPLATE_FILES,
                          TOOL, UsageError, VERIFY)
from .batch_plan import (Block, auto_shard_count, plan_balanced, plan_shards, predicted_line,
                         scan_blocks, split_match_file)
from .batch_shard import (Prefix, _write_atomic, check_or_write_config, is_done,
                          prepare_shard, read_config, read_prefix, remove_left_scratch,
                          remove_trash, remove_tree, scratch_root, shard_status, shard_text,
                          write_job_script, write_manifest)
from .batch_merge import analyse, merge, next_level, settle
from .batch_session import Lock, Progress, Stop, _proc_stat, read_joblog, stop_session
from .batch_slurm import SLURM_ACTIVE, SLURM_STATE, Slurm, SlurmError, _task_exit_text


# The names that the tests, the benchmark and the entry script use.
__all__ = ["Block", "LAYOUTS", "TEMPLATE_FILES", "UsageError", "main", "plan_balanced",
           "plan_shards", "predicted_line", "run", "scan_blocks", "split_match_file"]


# ---------------------------------------------------------------------------
# Running

def _is_local(logins):
    return not logins or any(part.strip() == ":" or part.strip().endswith("/:")
                             for login in logins for part in login.split(","))


def check_commands(program, bin_dirs):
    path = os.pathsep.join(list(bin_dirs) + [os.environ.get("PATH", "")])
    for cmd in (program,) + HELPER_COMMANDS:
        if shutil.which(cmd, path=path) is None:
            raise UsageError(f"{cmd} is not found on PATH; put the build's bin and "
                             "libexec/uvssa folders first on PATH, or name them with --bin")


def local_slots(jobs):
    """Jobs at once on this machine for --jobs (N, N%, +N, -N; default: CPU threads)."""
    cpus = os.cpu_count() or 1
    if not jobs:
        return cpus
    if jobs.endswith("%"):
        return max(1, cpus * int(jobs[:-1]) // 100)
    if jobs[0] in "+-":
        return max(1, cpus + int(jobs))
    return max(1, int(jobs))


def slot_estimate(args):
    """Jobs at once over all hosts, for the choice of the shard plan."""
    if getattr(args, "slots", 0):
        return args.slots
    if not args.sshlogin and not args.sshloginfile:
        return local_slots(args.jobs)
    hosts = len(args.sshlogin)
    for path in args.sshloginfile:
        try:
            with open(path) as f:
                hosts += sum(1 for line in f if line.strip() and not line.startswith("#"))
        except OSError:
            hosts += 1
    return max(1, hosts) * local_slots(args.jobs)


class Runner:
    """Runs shards, judges them as their runs finish, and runs again those that need a
    longer prefix."""

    def __init__(self, args, layout, lines, blocks, shards, template, program_path, env):
        self.args, self.layout = args, layout
        self.lines, self.blocks, self.shards = lines, blocks, shards
        self.template, self.program_path, self.env = template, program_path, env
        self.runs = {}
        self.reruns = 0             # runs because a prefix was too short
        self.fallbacks = set()      # shards run without a prefix after it stopped inside it
        self.started = 0
        self.by_name = {s.name: s for s in shards}
        self.prefix_lines = {}      # per shard to run: table lines expected of its prefix
        self.progress = None

    def folder(self, s):
        return os.path.join(self.args.out, s.name)

    def prepare(self, s, level, fallback=False):
        text, prefix = shard_text(self.lines, self.blocks, s, level, fallback)
        prepare_shard(self.folder(s), self.template, self.layout, text, prefix)
        self.prefix_lines[s.name] = prefix.lines
        self.runs.pop(s.name, None)

    def finished(self, s):
        remove_left_scratch(self.folder(s))
        prefix = read_prefix(self.folder(s)) or Prefix(0)
        self.runs[s.name] = analyse(self.folder(s), self.layout, prefix)

    def decide(self):
        """The shards to run again now, with their new prefix levels."""
        verdicts, before = settle(self.shards, self.runs, self.layout, self.args.prime)
        again = []
        for s, v in zip(self.shards, verdicts):
            run = self.runs.get(s.name)
            if run is None:
                continue
            if v.state == "rerun":
                again.append((s, next_level(self.blocks, s, run, before[s.number - 1],
                                            self.layout), False))
            elif v.state == "failed" and self.args.prime and not run.reached \
                    and run.prefix.blocks and s.name not in self.fallbacks \
                    and os.path.exists(os.path.join(self.folder(s), STDOUT)):
                # The run stopped inside its prefix, on a record of the shards before it,
                # where a run on the whole file stops too: run its own records unprimed.
                again.append((s, 0, True))
        for s, level, fallback in again:
            if fallback:
                self.fallbacks.add(s.name)
            else:
                self.reruns += 1
            self.prepare(s, level, fallback)
        return [s for s, _, _ in again]

    def mark_unfinished(self, todo, why):
        """Records why the runs of a round that have no exit status ended."""
        for s in todo:
            folder = self.folder(s)
            if any(os.path.exists(os.path.join(folder, n)) for n in (DONE, EXIT_STATUS, ENDED)):
                continue
            started = os.path.exists(os.path.join(folder, HOST))
            try:
                with open(os.path.join(folder, ENDED), "w") as f:
                    f.write(why(s, started) + "\n")
            except OSError:
                pass

    # -- through GNU parallel, in rounds: a round runs every shard to run, the
    #    check then sends back the shards whose prefix was too short
    def run_parallel(self, todo, script, lock):
        while todo and not STOP.signum:
            self.progress_round(todo)
            rc = run_parallel(self.args, script, [self.folder(s) for s in todo], lock)
            if STOP.signum:
                name = signal.Signals(STOP.signum).name
                self.mark_unfinished(todo, lambda s, started: f"stopped by {name}" if started
                                     else f"not started ({name})")
            elif rc == 255 or (rc != 0 and
                               not os.path.exists(os.path.join(self.args.out, JOBLOG))):
                print(f"{TOOL}: GNU parallel stopped with exit status {rc}", file=sys.stderr)
                if rc == 255:
                    print(f"{TOOL}: (a host that cannot be reached, or an option GNU parallel "
                          "does not take?)", file=sys.stderr)
            if self.args.timeout and not STOP.signum:
                log = read_joblog(os.path.join(self.args.out, JOBLOG),
                                  [self.folder(s) for s in todo])
                timeout = self.args.timeout
                self.mark_unfinished(
                    [s for s in todo if log.get(self.folder(s), (0,))[0] >= 0.99 * timeout],
                    lambda s, started: f"timed out after {timeout:g} s (--timeout)")
            for s in todo:
                self.finished(s)
            self.started += len(todo)
            todo = [] if STOP.signum else self.decide()
        self.end_progress()

    # -- through Slurm: one job array per round
    def run_slurm(self, todo, script, lock, slurm, wait=True):
        """Runs the rounds as job arrays; returns the job id of the last one. Without
        waiting, returns after the first submission."""
        job = None
        while todo and not STOP.signum:
            job = slurm.submit([self.folder(s) for s in todo], script)
            lock.write(slurm_job=job, slurm_tasks=len(todo))
            if not wait:
                return job
            print(f"{TOOL}: submitted {len(todo)} shards as Slurm job {job}; waiting for it",
                  file=sys.stderr)
            self.progress_round(todo)
            if self.progress is not None:
                self.progress.extra = f"; Slurm job {job}"
            states = self.wait_array(slurm, job, todo)
            self.record_states(job, todo, states)
            for s in todo:
                self.finished(s)
            self.started += len(todo)
            todo = [] if STOP.signum else self.decide()
        self.end_progress()
        return job

    def wait_array(self, slurm, job, todo):
        """Waits until no task of the array is pending or running (after SIGINT or SIGTERM:
        cancels the array first); returns the tasks' states. The shard folders are
        watched closely and the controller is asked every few seconds, and at once
        when every shard has ended."""
        start = time.monotonic()
        last_query = -1e9
        cancelled = None
        unknown_rounds = 0
        unseen_since = None
        states = {}
        markers = [(os.path.join(self.folder(s), EXIT_STATUS), os.path.join(self.folder(s), ENDED))
                   for s in todo]
        while True:
            now = time.monotonic()
            if STOP.signum and cancelled is None:
                print(f"{TOOL}: cancelling Slurm job {job}: scancel {job}", file=sys.stderr)
                slurm.cancel(job)
                cancelled = now
            ended = all(os.path.exists(a) or os.path.exists(b) for a, b in markers)
            interval = min(10.0, max(1.0, (now - start) / 30))
            if ended or cancelled is not None or now - last_query >= interval:
                try:
                    states = slurm.states(job, len(todo))
                except SlurmError as e:
                    print(f"{TOOL}: {e}", file=sys.stderr)
                last_query = now
                active = [t for t, (st, _) in states.items() if st in SLURM_ACTIVE]
                unknown_rounds = unknown_rounds + 1 if not states else 0
                # A task that Slurm reports COMPLETED but whose exit status is not seen
                # yet: a shared file system shows it after a while.
                unseen = [t for t, (st, _) in states.items() if st == "COMPLETED" and
                          t < len(markers) and not os.path.exists(markers[t][0])]
                if unseen and not active and unseen_since is None:
                    unseen_since = now
                if not active and (states or ended or unknown_rounds >= 3) and \
                        (not unseen or now - unseen_since > 60):
                    return states
                if cancelled is not None and now - cancelled > 300:
                    print(f"{TOOL}: Slurm job {job} still has tasks {active} 300 s after "
                          "scancel; giving up waiting", file=sys.stderr)
                    return states
            time.sleep(0.25 if cancelled is None else 0.5)

    def record_states(self, job, tasks, states, only=None):
        """Notes in the shard folders why tasks of an array did not end normally."""
        for t, s in enumerate(tasks):
            if only is not None and s.name not in only:
                continue
            folder = self.folder(s)
            if os.path.exists(os.path.join(folder, DONE)):
                continue
            st = states.get(t)
            if st is None:
                if os.path.exists(os.path.join(folder, EXIT_STATUS)):
                    continue
                why = "no final state from Slurm"
            elif st[0] == "COMPLETED":
                continue
            else:
                why = _task_exit_text(*st)
            try:
                # What the task's own script found wrong comes first.
                with open(os.path.join(folder, ENDED)) as f:
                    own = f.read().strip()
            except OSError:
                own = ""
            try:
                with open(os.path.join(folder, ENDED), "w") as f:
                    f.write(f"{own}; {why}" if own else why)
                    f.write(f" (array task {job}_{t})\n")
            except OSError:
                pass

    def collect(self, slurm, lock):
        """--collect: takes in what the tasks of the latest array finished. Returns
        ({shard: text} of tasks still pending or running, the job, the job of the shards
        submitted again with a longer prefix, or None)."""
        try:
            with open(os.path.join(self.args.out, SLURM_STATE)) as f:
                state = json.load(f)
            job, names = str(state["job"]), list(state["tasks"])
        except (OSError, ValueError, KeyError, TypeError):
            raise UsageError(f"no Slurm array was submitted from {self.args.out} "
                             f"(no readable {SLURM_STATE})")
        try:
            states = slurm.states(job, len(names))
        except SlurmError as e:
            raise UsageError(str(e))
        active = {}
        for t, (st, _) in states.items():
            if st in SLURM_ACTIVE and t < len(names):
                active[names[t]] = f"not finished: Slurm state {st} (array task {job}_{t})"
        tasks = [self.by_name[n] for n in names if n in self.by_name]
        if len(tasks) == len(names):
            self.record_states(job, tasks, states, only={n for n in names if n not in active})
        for s in self.shards:
            if s.name not in active:
                self.finished(s)
        again = None
        if not active:
            todo = self.decide()
            if todo:
                again = slurm.submit([self.folder(s) for s in todo],
                                     os.path.join(self.args.out, JOB_SCRIPT))
                lock.write(slurm_job=again, slurm_tasks=len(todo))
                print(f"{TOOL}: {len(todo)} shards need a longer prefix: submitted again as "
                      f"Slurm job {again}", file=sys.stderr)
                cli.say(again)
                for s in todo:
                    active[s.name] = f"submitted again with a longer prefix (Slurm job {again})"
        return active, job, again

    def progress_round(self, todo):
        if self.args.progress_mode == "none":
            return
        if self.progress is None:
            self.progress = Progress(self, self.args.progress_mode,
                                     getattr(self.args, "progress_interval", None))
            self.progress.todo = todo
            self.progress.line()        # the measurements done before the start
            self.progress.start()
        self.progress.todo = todo

    def end_progress(self):
        if self.progress is not None:
            self.progress.close()
            self.progress = None


def run_parallel(args, script, folders, lock):
    """One round of GNU parallel over the shard folders. GNU parallel and its jobs run in a
    session of their own, recorded in the lock; SIGINT or SIGTERM of the runner reach
    GNU parallel as SIGTERM, on which it stops its running jobs by the --termseq
    sequence; whatever is left in the session afterwards is stopped too."""
    cmd = ["parallel", "--will-cite", "--halt", "never", "--termseq", "TERM,2000,KILL,25",
           "--joblog", os.path.join(args.out, JOBLOG)]
    if args.jobs:
        cmd += ["--jobs", args.jobs]
    if args.timeout:
        cmd += ["--timeout", f"{args.timeout:g}"]
    for login in args.sshlogin:
        cmd += ["--sshlogin", login]
    for login_file in args.sshloginfile:
        cmd += ["--sshloginfile", login_file]
    # The command template is constant: GNU parallel's replacement strings ({}, {#},
    # {= perl =}) and the shell's syntax in a user's path would be taken as such. The
    # shard folders come as input, separated by NUL (a path cannot hold one, but may
    # hold a line break); parallel quotes every input for the shell, and {//}, the
    # folder of the shard folder, is --out, where the job script lies.
    assert os.path.dirname(script) == os.path.dirname(folders[0]) and \
        os.path.basename(script) == JOB_SCRIPT
    cmd += ["--null", "sh {//}/" + JOB_SCRIPT + " {}"]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=sys.stderr,
                            start_new_session=True)
    st = _proc_stat(proc.pid)
    since = st[2] if st else 0
    lock.write(session=proc.pid, since=since)
    STOP.child = proc
    if STOP.signum:
        STOP.stop_child()
    try:
        proc.stdin.write(b"".join(os.fsencode(f) + b"\0" for f in folders))
        proc.stdin.close()
    except OSError:                 # stopped already
        pass
    proc.wait()
    STOP.child = None
    stop_session(proc.pid, since)
    lock.write()
    return proc.returncode


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=TOOL,
        description="Run uvssa or uvssa_var on a large match file: split it at inversion-block "
                    "boundaries into shards, run the program once per shard through GNU parallel "
                    "(on the cores of this machine or, with --sshlogin, on several sharing a "
                    "file system), and merge the output tables and convergence logs in order "
                    "into --out. Every shard after the first starts with a prefix from the text "
                    "before it, so that the merge is byte-identical to a single run.",
        epilog="Repeating the same command resumes a batch: shards that ended with exit status 0 "
               "are not run again. Exit status: 0 when every shard ended normally (and, primed, "
               "was checked exact); 1 when a shard failed (the finished output is merged all the "
               "same and --out/INCOMPLETE lists the failed shards); 2 for a usage or input "
               "error; 3 for --collect while tasks still run; 130 or 143 when stopped by "
               "SIGINT or SIGTERM (the shard runs are stopped, what finished is merged). The "
               "program, rtsolve.x and clean are looked up on PATH (after the --bin folders), "
               "on every host that runs shards.")
    cli.add_version(p, TOOL)
    p.add_argument("matchfile", metavar="MATCHFILE", nargs="?",
                   help="the match file to process")
    p.add_argument("--program", choices=sorted(LAYOUTS), default="uvssa",
                   help="program to run (default: uvssa)")
    p.add_argument("--template", metavar="DIR",
                   help="folder holding " + " and ".join(TEMPLATE_FILES))
    p.add_argument("--out", metavar="DIR",
                   help="folder for the shards and the merged output (created if missing)")
    p.add_argument("--jobs", "-j", metavar="N",
                   help="shards run at once per host (N, N%%, +N, -N of the CPU threads; "
                        "default: one per CPU thread of each host)")
    p.add_argument("--sshlogin", "-S", action="append", default=[], metavar="LOGIN",
                   help="run shards through GNU parallel on LOGIN (its --sshlogin; ':' is this "
                        "machine, which takes part only when named); repeatable; --out must "
                        "have the same path on a file system shared by all hosts")
    p.add_argument("--sshloginfile", action="append", default=[], metavar="FILE",
                   help="file of sshlogins, one per line (GNU parallel's --sshloginfile)")
    p.add_argument("--shard-size", type=int, metavar="M",
                   help="measurement records per shard: whole blocks are added until a shard "
                        "holds at least M (default: chosen from the number of jobs, see "
                        "the README)")
    p.add_argument("--prime", action=argparse.BooleanOptionalAction, default=True,
                   help="start every shard after the first with the end of the text before "
                        "it and check that its lines are those of a single run (default); "
                        "--no-prime saves that work, but the columns that carry over from "
                        "one measurement to the next may then differ at a shard's start")
    p.add_argument("--bin", action="append", default=[], metavar="DIR",
                   help="folder put in front of PATH for the program runs (repeatable; e.g. the "
                        "build's bin and libexec/uvssa folders)")
    p.add_argument("--progress", choices=("auto", "bar", "eta", "none"), default="auto",
                   help="progress display on standard error (default: one when standard "
                        "error is a terminal)")
    p.add_argument("--update", action="store_true",
                   help="accept a changed match file in an --out of an earlier run: shards "
                        "whose text is unchanged keep their results, the others run again")
    p.add_argument("--timeout", type=float, metavar="SECONDS",
                   help="stop a shard's run after SECONDS (the run is then reported as "
                        "failed, and a repeat of the command runs it again)")
    g = p.add_argument_group(
        "Slurm", "Run the shards as one Slurm job array (sbatch --array, a task per shard) "
        "instead of through GNU parallel; --out must be on a file system that the compute "
        "nodes share. --jobs N is then the array's throttle (%%N): tasks at once.")
    g.add_argument("--slurm", action="store_true", help="submit the shards to Slurm")
    g.add_argument("--partition", help="sbatch --partition")
    g.add_argument("--time", help="sbatch --time: the time limit of every task (e.g. 30, "
                                  "2:00:00)")
    g.add_argument("--account", help="sbatch --account")
    g.add_argument("--sbatch-option", action="append", default=[], metavar="OPTION",
                   help="a further sbatch option, passed as it is (repeatable; e.g. "
                        "--sbatch-option=--mem=2G)")
    g.add_argument("--job-name", default=TOOL, help=f"the array's job name (default: {TOOL})")
    g.add_argument("--no-wait", action="store_true",
                   help="submit, print the job id and return; merge later with --collect")
    g.add_argument("--collect", metavar="OUT",
                   help="merge what the tasks of an array submitted from OUT finished (the "
                        "other settings come from OUT); exit status 3 while tasks are still "
                        "pending or running")
    p.add_argument("--scratch", metavar="DIR",
                   help="run every shard's program in a fresh private folder under DIR on the "
                        "host that runs it (a local disk, or $TMPDIR, quoted: an environment "
                        "variable at the start is expanded there) and copy its files back into "
                        "the shard folder when it ends; saves the shared file system the "
                        "program's many small files")
    p.add_argument("--dry-run", action="store_true",
                   help="only list the shards the match file splits into")
    args = p.parse_args(argv)
    if args.collect:
        if args.matchfile or args.template or args.out or args.dry_run or args.scratch:
            p.error("--collect OUT takes its settings from OUT: give no MATCHFILE, --template, "
                    "--out, --scratch or --dry-run")
        args.slurm = True
    elif args.matchfile is None or (not args.dry_run and (args.template is None or
                                                          args.out is None)):
        p.error("MATCHFILE, --template and --out are needed (or --collect OUT)")
    slurm_only = [o for o, v in (("--partition", args.partition), ("--time", args.time),
                                 ("--account", args.account), ("--no-wait", args.no_wait),
                                 ("--sbatch-option", args.sbatch_option)) if v]
    if slurm_only and not args.slurm:
        p.error(f"{', '.join(slurm_only)} need --slurm")
    if args.slurm and (args.sshlogin or args.sshloginfile):
        p.error("--slurm runs the shards on the cluster: no --sshlogin")
    if args.slurm and args.timeout is not None:
        p.error("with --slurm the time limit of a task is Slurm's: give --time, not --timeout")
    if args.slurm and args.jobs is not None and not re.fullmatch(r"[0-9]+", args.jobs):
        p.error("with --slurm, --jobs is the number of tasks at once: a plain number")
    if args.timeout is not None and not args.timeout > 0:
        p.error("--timeout must be above 0 seconds")
    if args.shard_size is not None and args.shard_size < 1:
        p.error("--shard-size must be at least 1")
    if args.jobs is not None and not re.fullmatch(r"[+-]?[0-9]+%?", args.jobs):
        p.error(f"--jobs {args.jobs!r}: expected N, N%, +N or -N")
    if args.jobs is not None and re.fullmatch(r"[0-9]+", args.jobs) and int(args.jobs) < 1:
        p.error("--jobs must be at least 1")
    if args.scratch is not None:
        try:
            variable, rest = scratch_root(args.scratch)
        except UsageError as e:
            p.error(str(e))
        if variable is None:
            args.scratch = os.path.abspath(args.scratch)
    args.progress_mode = args.progress
    if args.progress == "auto":
        args.progress_mode = "bar" if sys.stderr.isatty() else "none"
    return args


def _plan(args, layout, data, old):
    """The shard plan (--shard-size, or the plan of an earlier run in --out, or one chosen
    from the number of jobs) and (lines, blocks, shards, tail)."""
    lines = data.splitlines(keepends=True)
    blocks, tail = scan_blocks(lines, layout.inversion_values, layout.measurement_values,
                               layout.sza_limit, layout.skip_nan_sza)
    if args.shard_size is not None:
        plan = {"shard_size": args.shard_size}
    elif old is not None and "shard_plan" in old:
        plan = old["shard_plan"]
    else:
        # Array tasks of Slurm keep the primed spread: each waits for the scheduler.
        primed = args.prime or bool(args.slurm)
        plan = {"shards": auto_shard_count(sum(b.weight for b in blocks), slot_estimate(args),
                                           primed=primed)}
    if "shard_size" in plan:
        shards = plan_shards(len(lines), blocks, tail, plan["shard_size"])
    else:
        shards = plan_balanced(len(lines), blocks, tail, plan["shards"])
    return plan, (lines, blocks, shards, tail)


def _print_shards(shards):
    cli.say("shard\tfirst_line\tlast_line\tblocks\tmeasurements\tnote")
    for s in shards:
        cli.say(f"{s.name}\t{s.first + 1}\t{s.end}\t{s.blocks}\t{s.measurements}\t{s.tail}")


def write_verify(out, shards, runs, verdicts):
    rows = ["shard\tprefix_first_line\tprefix_blocks\tprefix_records\tprefix_lines\tcheck"]
    for s, v in zip(shards, verdicts):
        run = runs.get(s.name)
        pre = run.prefix if run else Prefix(0)
        what = v.how if v.state == "exact" else {
            "failed": "run failed", "wait": "not checked: an earlier shard is not exact",
            "unprimed": "not checked (--no-prime)", "rerun": "prefix too short"}.get(v.state,
                                                                                  v.state)
        if pre.fallback:
            what += " (run without a prefix: it stopped inside it)"
        first = f"{pre.first_line + 1}" if pre.blocks else "-"
        rows.append(f"{s.name}\t{first}\t{pre.blocks}\t{pre.records}\t"
                    f"{run.P if run else '-'}\t{what}")
    _write_atomic(os.path.join(out, VERIFY), ("\n".join(rows) + "\n").encode())


def main(argv=None):
    global STOP
    STOP = Stop()
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if args.collect:
        settings_from(args)
    layout = LAYOUTS[args.program]
    try:
        with open(args.matchfile, "rb") as f:
            data = f.read()
    except OSError as e:
        raise UsageError(f"cannot read the match file: {e}")

    if args.dry_run:
        old = read_config(os.path.abspath(args.out)) if args.out and os.path.isdir(args.out) \
            else None
        _, (_, _, shards, _) = _plan(args, layout, data, old)
        _print_shards(shards)
        return 0

    if args.slurm:
        for cmd in ("sbatch", "scontrol", "scancel", "sinfo"):
            if shutil.which(cmd) is None:
                raise UsageError(f"Slurm's {cmd} is not found on PATH")
    elif shutil.which("parallel") is None:
        raise UsageError("GNU parallel is not installed (Debian package 'parallel')")
    template = os.path.abspath(args.template)
    for name in TEMPLATE_FILES:
        if not os.path.isfile(os.path.join(template, name)):
            raise UsageError(f"the template folder {args.template} has no {name}")
    bin_dirs = [os.path.abspath(d) for d in args.bin]
    for d in bin_dirs:
        if ":" in d:
            # PATH separates its folders by colons: no quoting can put one inside.
            raise UsageError(f"--bin {d}: a folder with ':' in its name cannot go on PATH")
    if _is_local(args.sshlogin) and not args.sshloginfile:
        check_commands(args.program, bin_dirs)
        if args.scratch and not args.slurm and not args.scratch.startswith("$") and \
                not os.path.isdir(args.scratch):
            raise UsageError(f"--scratch {args.scratch}: no such folder")

    out = os.path.abspath(args.out)
    args.out = out
    try:
        os.makedirs(out, exist_ok=True)
        lock = Lock(out)
    except OSError as e:
        raise UsageError(f"cannot use --out {args.out}: {e}")
    lock.check_left()
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(bin_dirs + [env.get("PATH", "")])
    slurm = Slurm(args, out, env) if args.slurm else None
    if not args.collect and lock.left.get("slurm_job") and shutil.which("scontrol"):
        check_left_array(lock, slurm or Slurm(args, out, env), out)
    lock.write(**{k: v for k, v in lock.left.items() if k.startswith("slurm_")})
    remove_trash(out)

    old = read_config(out)
    if slurm is not None and args.jobs is None and not args.shard_size and old is None:
        args.slots = slurm.slots()
    plan, (lines, blocks, shards, tail) = _plan(args, layout, data, old)
    config = {
        "program": args.program,
        "match_file": os.path.abspath(args.matchfile),
        "match_sha256": hashlib.sha256(data).hexdigest(),
        "shard_plan": plan,
        "template_sha256": {n: files.sha256(os.path.join(template, n)) for n in TEMPLATE_FILES},
        "shards": len(shards),
        # What --collect needs to merge the output of an array submitted earlier.
        "settings": {"template": template, "bin": bin_dirs, "prime": args.prime,
                     "match_file": os.path.abspath(args.matchfile),
                     "slurm": {k: getattr(args, k) for k in SLURM_SETTINGS}},
    }
    check_or_write_config(out, config, old, args.update)
    resumed = old is not None
    write_manifest(out, shards)
    names = {s.name for s in shards}
    for entry in os.listdir(out):
        if entry.startswith("shard-") and entry not in names:
            remove_tree(os.path.join(out, entry))     # left by an earlier split
    if tail is not None and tail.problem:
        print(f"{TOOL}: line {tail.first + 1}: {tail.problem}; this text is left as it stands "
              f"in the last shard, {shards[-1].name}, for {args.program} to meet",
              file=sys.stderr)

    program_path = shutil.which(args.program, path=env["PATH"]) or args.program
    runner = Runner(args, layout, lines, blocks, shards, template, program_path, env)

    active, job = {}, None
    if args.collect:
        active, job, again = runner.collect(slurm, lock)
    else:
        job = start_runs(args, layout, lines, blocks, shards, runner, lock, slurm, resumed,
                         bin_dirs)
        if args.no_wait:
            if job is None:
                print(f"{TOOL}: nothing to submit: every shard is done", file=sys.stderr)
            else:
                cli.say(job)
                print(f"{TOOL}: submitted as Slurm job {job}; merge what it finished with: "
                      f"{TOOL} --collect {shlex.quote(out)}", file=sys.stderr)
                return 0
    return finish(args, layout, shards, runner, out, active)


def check_left_array(lock, slurm, out):
    """Refuses to submit into an --out whose latest array still has tasks to run."""
    job = lock.left.get("slurm_job")
    if not job:
        return
    try:
        active = slurm.active(str(job), int(lock.left.get("slurm_tasks", 1)))
    except SlurmError:
        return
    if active:
        raise UsageError(f"Slurm job {job}, submitted from {out}, still has {len(active)} "
                         f"tasks pending or running; wait for them and merge with "
                         f"{TOOL} --collect {shlex.quote(out)}, or cancel them: scancel {job}")


SLURM_SETTINGS = ("partition", "time", "account", "sbatch_option", "job_name", "jobs")


def settings_from(args):
    """--collect OUT: the settings of the batch submitted from OUT."""
    out = os.path.abspath(args.collect)
    config = read_config(out) if os.path.isdir(out) else None
    if not config or "settings" not in config:
        raise UsageError(f"{args.collect} holds no batch submitted with --slurm")
    st = config["settings"]
    args.out, args.program = out, config["program"]
    args.matchfile, args.template, args.bin = st["match_file"], st["template"], st["bin"]
    args.prime = st["prime"]
    for k in SLURM_SETTINGS:
        setattr(args, k, st.get("slurm", {}).get(k, getattr(args, k, None)))
    args.shard_size = config.get("shard_plan", {}).get("shard_size")


def start_runs(args, layout, lines, blocks, shards, runner, lock, slurm, resumed, bin_dirs):
    """Prepares every shard that is not done and runs them, through GNU parallel or as
    Slurm job arrays; returns the job id of the (last) array."""
    out = args.out
    todo = []
    for s in shards:
        folder = os.path.join(out, s.name)
        stored = read_prefix(folder)
        if not args.prime or s.number == 1:
            level, fallback = 0, False
        elif stored is not None and (stored.level or stored.fallback):
            level, fallback = stored.level, stored.fallback
        else:
            level, fallback = DEFAULT_PRIME, False
        text, _ = shard_text(lines, blocks, s, level, fallback)
        if is_done(folder, layout, text):
            runner.finished(s)
            continue
        runner.prepare(s, level, fallback)
        todo.append(s)
    skipped = len(shards) - len(todo)
    if resumed:
        print(f"{TOOL}: resuming {out}: {skipped} of {len(shards)} shards already done",
              file=sys.stderr)
    todo += runner.decide()         # done shards that the check sends back

    job = None
    if todo and not STOP.signum:
        # Largest shards first, so that the last jobs to start are short ones and the
        # hosts run out of work at about the same time. The merge keeps the file's order.
        todo.sort(key=lambda s: -s.weight)
        script = write_job_script(out, args.program, layout, bin_dirs, args.scratch)
        if slurm is not None:
            try:
                job = runner.run_slurm(todo, script, lock, slurm, wait=not args.no_wait)
            except SlurmError as e:
                runner.end_progress()
                raise UsageError(str(e))
        else:
            runner.run_parallel(todo, script, lock)
    return job


def finish(args, layout, shards, runner, out, active):
    """Checks the shards, merges them, and reports: the exit status."""
    interrupted = STOP.signum is not None
    for s in shards:
        if s.name not in runner.runs and s.name not in active:
            runner.finished(s)
    verdicts, _ = settle(shards, runner.runs, layout, args.prime)
    write_verify(out, shards, runner.runs, verdicts)
    n_lines = merge(out, shards, runner.runs, layout)

    failed = []
    for s, v in zip(shards, verdicts):
        ok, text = shard_status(os.path.join(out, s.name), layout)
        if s.name in active:
            failed.append((s, active[s.name]))
        elif not ok:
            failed.append((s, text))
        elif v.state not in ("exact", "unprimed"):
            failed.append((s, "ended normally, but is not checked exact: "
                              + ("a shard before it failed" if v.state == "wait"
                                 else "its prefix is too short")))
    incomplete = os.path.join(out, INCOMPLETE)
    where = os.path.join(out, layout.table_file)
    primed = sum(1 for v in verdicts if v.how in ("prefix line", "fresh line", "full history"))
    if args.prime and len(shards) > 1:
        print(f"{TOOL}: {primed} of {len(shards) - 1} primed shards checked exact; "
              f"re-runs with a longer prefix: {runner.reruns}", file=sys.stderr)
    if not failed:
        if os.path.exists(incomplete):
            os.remove(incomplete)
        print(f"{TOOL}: {len(shards)} shards done ({runner.started} runs now); "
              f"{n_lines} table lines merged into {where}", file=sys.stderr)
        if not args.prime and len(shards) > 1:
            print(f"{TOOL}: --no-prime: columns that carry over from one measurement to the "
                  "next may differ from a single run at the start of a shard", file=sys.stderr)
        return STOP.status or 0

    rows = ["# These shards did not end normally; the merged output lacks what they did not "
            "write.", "shard\tstatus\tfirst_line\tlast_line\tmeasurements"]
    if interrupted:
        print(f"{TOOL}: stopped by {signal.Signals(STOP.signum).name}", file=sys.stderr)
    print(f"{TOOL}: {len(failed)} of {len(shards)} shards did not end normally:",
          file=sys.stderr)
    for s, text in failed:
        rows.append(f"{s.name}\t{text}\t{s.first + 1}\t{s.end}\t{s.measurements}")
        what = "the broken last block" if s.tail else f"{s.measurements} measurements"
        print(f"  {s.name} (match-file lines {s.first + 1}-{s.end}, {what}): {text}; "
              f"see {os.path.join(out, s.name, STDOUT)} and {STDERR}", file=sys.stderr)
    _write_atomic(incomplete, ("\n".join(rows) + "\n").encode())
    if n_lines is None:
        print(f"{TOOL}: no shard wrote an output table; nothing merged", file=sys.stderr)
    else:
        print(f"{TOOL}: the {n_lines} table lines merged into {where} are INCOMPLETE (see "
              f"{incomplete}); run the same command again to retry the failed shards",
              file=sys.stderr)
    if active:
        print(f"{TOOL}: {len(active)} shards are not finished yet: collect again later",
              file=sys.stderr)
    return STOP.status or (3 if active else 1)


def run():
    """The entry point of the uvssa-batch script."""
    # The runner writes to GNU parallel through a pipe and must see its end as an
    # error there, not die of it: a reader of standard output that leaves early
    # (--dry-run | head) is met in cli.run, not by the default SIGPIPE action.
    cli.run(TOOL, main, usage_errors=(UsageError,), die_of_sigpipe=False)
