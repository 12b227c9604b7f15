"""The shards as one Slurm job array: submission, the array's state, its
tasks' exit status, cancelling it."""

import json
import os
import re
import shlex
import subprocess
import sys
import time


from .batch_files import JOB_SCRIPT, TOOL
from .batch_shard import _write_atomic


# ---------------------------------------------------------------------------
# Slurm: the shards as one job array

SLURM_DIR = "slurm"             # the array's task lists and Slurm's output files
SLURM_STATE = "slurm.json"      # the latest array: its job id and its tasks' shards
ARRAY_SCRIPT = "array-task.sh"
# Task states of a job that has not ended; every other state is final.
SLURM_ACTIVE = {"PENDING", "RUNNING", "CONFIGURING", "COMPLETING", "SUSPENDED", "REQUEUED",
                "REQUEUE_HOLD", "REQUEUE_FED", "RESIZING", "SIGNALING", "STAGE_OUT",
                "STOPPED", "RESV_DEL_HOLD", "SPECIAL_EXIT"}


class SlurmError(Exception):
    """A Slurm command failed."""


def _task_ids(text):
    """Array task ids of an ArrayTaskId field: "3", "15-19", "2,4-9%5"."""
    ids = []
    for part in text.split("%")[0].split(","):
        lo, _, hi = part.partition("-")
        if lo.isdigit():
            ids.extend(range(int(lo), int(hi if hi.isdigit() else lo) + 1))
    return ids


class Slurm:
    """Submits shard runs as one job array (a task per shard) and follows its tasks."""

    def __init__(self, args, out, env):
        self.args, self.out, self.env = args, out, env
        self.dir = os.path.join(out, SLURM_DIR)

    def run(self, cmd, check=True, cwd=None):
        try:
            r = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=120,
                               cwd=cwd)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise SlurmError(f"{cmd[0]}: {e}")
        if check and r.returncode != 0:
            raise SlurmError(f"{' '.join(cmd[:2])} ...: exit status {r.returncode}: "
                             f"{r.stderr.strip() or r.stdout.strip()}")
        return r

    def sbatch_command(self, n_tasks, tasks_file):
        a = self.args
        throttle = f"%{a.jobs}" if a.jobs else ""
        cmd = ["sbatch", "--parsable", "--job-name", a.job_name,
               f"--array=0-{n_tasks - 1}{throttle}",
               # sbatch runs in --out, and the array starts there. Slurm takes a % or
               # a backslash in its output path, the working folder included, for its
               # filename patterns, so no path that holds a name from the user goes to
               # sbatch: each task writes its own output file (see submit).
               "--output", "/dev/null"]
        for option, value in (("--partition", a.partition), ("--time", a.time),
                              ("--account", a.account)):
            if value:
                cmd += [option, value]
        cmd += a.sbatch_option
        return cmd + [os.path.join(SLURM_DIR, ARRAY_SCRIPT), tasks_file]

    def submit(self, folders, script):
        """Submits one array task per shard folder; returns the job id."""
        os.makedirs(self.dir, exist_ok=True)
        array = (
            "#!/bin/sh\n"
            f"# Written by {TOOL}: array task N runs the shard folder named on line N+1\n"
            "# of the task list given as $1, from the folder of the batch: the\n"
            "# script and the list hold no name that a user gave.\n"
            f'exec >"{SLURM_DIR}/${{SLURM_ARRAY_JOB_ID}}_${{SLURM_ARRAY_TASK_ID}}.out" 2>&1\n'
            'name=$(sed -n "$((SLURM_ARRAY_TASK_ID + 1))p" "$1")\n'
            'case $name in\n'
            '  shard-[0-9]*) ;;\n'
            '  *) echo "no shard for array task $SLURM_ARRAY_TASK_ID" >&2; exit 2 ;;\n'
            'esac\n'
            f'exec sh ./{JOB_SCRIPT} "./$name"\n')
        _write_atomic(os.path.join(self.dir, ARRAY_SCRIPT), array.encode())
        n = 1
        while os.path.exists(os.path.join(self.dir, f"tasks-{n}.txt")):
            n += 1
        tasks_file = os.path.join(SLURM_DIR, f"tasks-{n}.txt")   # relative to --out
        assert all(os.path.dirname(f) == self.out for f in folders) and \
            script == os.path.join(self.out, JOB_SCRIPT)
        _write_atomic(os.path.join(self.out, tasks_file),
                      ("\n".join(os.path.basename(f) for f in folders) + "\n").encode())
        cmd = self.sbatch_command(len(folders), tasks_file)
        print(f"{TOOL}: {' '.join(shlex.quote(c) for c in cmd)}", file=sys.stderr)
        job = self.run(cmd, cwd=self.out).stdout.strip().split(";")[0]
        if not job.isdigit():
            raise SlurmError(f"sbatch printed no job id: {job!r}")
        _write_atomic(os.path.join(self.out, SLURM_STATE), (json.dumps(
            {"job": job, "tasks": [os.path.basename(f) for f in folders],
             "submitted": time.time()}, indent=1) + "\n").encode())
        return job

    def states(self, job, n_tasks):
        """{task: (state, exit code text)} of an array's tasks, from the controller (tasks
        that ended lately included), else from accounting, else from a job completion
        file; tasks none of them knows are left out."""
        found = {}
        r = self.run(["scontrol", "-o", "show", "job", job], check=False)
        if r.returncode == 0:
            for line in r.stdout.splitlines():
                fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
                if fields.get("ArrayJobId") != job:
                    continue
                state = fields.get("JobState", "UNKNOWN")
                for t in _task_ids(fields.get("ArrayTaskId", "")):
                    found[t] = (state, fields.get("ExitCode", ""))
        if len(found) < n_tasks:
            r = self.run(["sacct", "-n", "-P", "-X", "-j", job, "-o", "JobID,State,ExitCode"],
                         check=False)
            if r.returncode == 0:
                for line in r.stdout.splitlines():
                    cols = line.split("|")
                    if len(cols) >= 3 and cols[0].startswith(job + "_"):
                        for t in _task_ids(cols[0][len(job) + 1:].strip("[]")):
                            found.setdefault(t, (cols[1].split()[0], cols[2]))
        if len(found) < n_tasks:
            for t, st in self.jobcomp_states(job).items():
                found.setdefault(t, st)
        return found

    def jobcomp_states(self, job):
        """Final task states from a job completion file (JobCompType=jobcomp/filetxt)."""
        found = {}
        r = self.run(["scontrol", "show", "config"], check=False)
        config = dict(re.findall(r"(?m)^(\w+)\s*=\s*(.*?)\s*$", r.stdout))
        if config.get("JobCompType") != "jobcomp/filetxt":
            return found
        try:
            with open(config.get("JobCompLoc", "")) as f:
                for line in f:
                    fields = dict(x.split("=", 1) for x in line.split() if "=" in x)
                    if fields.get("ArrayJobId") == job and fields.get("ArrayTaskId", "").isdigit():
                        found[int(fields["ArrayTaskId"])] = (fields.get("JobState", "UNKNOWN"),
                                                             fields.get("ExitCode", ""))
        except OSError:
            pass
        return found

    def active(self, job, n_tasks):
        """{task: state} of the tasks that have not ended."""
        return {t: st for t, (st, _) in self.states(job, n_tasks).items()
                if st in SLURM_ACTIVE}

    def cancel(self, job):
        self.run(["scancel", job], check=False)

    def slots(self):
        """CPUs of the partition (for the choice of the shard plan)."""
        cmd = ["sinfo", "-h", "-o", "%C"]
        if self.args.partition:
            cmd += ["-p", self.args.partition]
        try:
            r = self.run(cmd)
            return sum(int(x.split("/")[3]) for x in r.stdout.split() if x.count("/") == 3)
        except (SlurmError, ValueError, IndexError):
            return 0


def _task_exit_text(state, exit_code):
    code, _, sig = exit_code.partition(":")
    if state == "FAILED" and code not in ("", "0"):
        return f"Slurm state FAILED, exit status {code}"
    if sig not in ("", "0") and state not in ("CANCELLED", "TIMEOUT"):
        return f"Slurm state {state}, signal {sig}"
    return f"Slurm state {state}"
