"""uvssa-batch --slurm against a real single-node Slurm cluster, started for these tests.

The cluster (munged, slurmctld, slurmd; see slurm_cluster.py) runs in a temporary
folder. Where it cannot start (no root, packages missing), every test is skipped
with the reason, and run as a script this module exits with status 77, which
CTest reports as skipped.

    python3 test_slurm.py Slurm HostileNames ReadmeCommands   # all but the time limit
    python3 test_slurm.py TimeLimit    # only that one: a task past --time=1 (about 90 s)
"""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

import fixtures as fx
import slurm_cluster
from uvssa_tools import budget
from test_batch import BatchCase, HOSTILE_NAMES, UVSSA_TABLE, processes_in, times, wait_for

CLUSTER = None
UNAVAILABLE = None


def setUpModule():
    global CLUSTER, UNAVAILABLE
    try:
        # Jobs start at once, not after the default delay of 3 s for batch jobs.
        CLUSTER = slurm_cluster.SlurmCluster(scheduler_parameters="batch_sched_delay=0").start()
    except slurm_cluster.Unavailable as e:
        UNAVAILABLE = str(e)
        raise unittest.SkipTest(f"no Slurm test cluster: {e}")


def tearDownModule():
    if CLUSTER is not None:
        CLUSTER.stop()


def slurm(*cmd):
    return subprocess.run(cmd, env=CLUSTER.env, capture_output=True, text=True, timeout=60)


def job_field(job, name):
    """A field of `scontrol show job` for the first task of an array."""
    out = slurm("scontrol", "-o", "show", "job", job).stdout
    m = re.search(rf"(?:^|\s){name}=(\S*)", out)
    return m.group(1) if m else None


def array_ended(job):
    out = slurm("squeue", "-h", "-r", "-j", job).stdout
    return out.strip() == ""


class SlurmCase(BatchCase):
    def batch(self, match, out="out", *extra, env=None):
        e = dict(CLUSTER.env)
        e.update(env or {})
        return super().batch(match, out, "--slurm", *extra, env=e)

    def collect(self, out="out"):
        return fx.run_tool("uvssa-batch", "--collect", os.path.join(self.tmp, out),
                           env=dict(CLUSTER.env, FAKE_UVSSA_RUNLOG=self.runlog))


class Slurm(SlurmCase):
    def test_example_matches_a_serial_run(self):
        bin_dir = os.environ.get("UVSSA_BIN_DIR", "")
        if not os.path.isfile(os.path.join(bin_dir, "uvssa")):
            self.skipTest(f"no uvssa in UVSSA_BIN_DIR={bin_dir!r} (build the programs first)")
        example = os.path.join(os.path.dirname(fx.TOOLS), "examples")
        match = os.path.join(example, "match21.332nm.hwlt.lev15.test")
        self.template, self.bin = example, bin_dir
        serial = self.serial("uvssa", match, bin_dir)
        r = self.batch(match, "out", "--shard-size", "5", "--jobs", "2", "--partition", "batch",
                       "--time", "10", "--account", "uvssa-test",
                       "--sbatch-option=--comment=uvssa example", "--progress", "eta")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.merged(), serial)
        self.assertIn("3 of 3 primed shards checked exact", r.stderr)
        # The sbatch line: one task per shard, the throttle from --jobs, the options.
        line = re.search(r"uvssa-batch: (sbatch .*)", r.stderr).group(1)
        self.assertIn("--array=0-3%2", line)
        job = re.search(r"Slurm job (\d+)", r.stderr).group(1)
        for name, value in (("Partition", "batch"), ("TimeLimit", "00:10:00"),
                            ("Account", "uvssa-test"), ("JobName", "uvssa-batch")):
            self.assertEqual(job_field(job, name), value, name)
        self.assertIn("Comment=uvssa example", slurm("scontrol", "-o", "show", "job", job).stdout)
        self.assertRegex(r.stderr, r"\d+ of \d+ measurements \(100%\); shards 4 done")

    def test_failed_task_is_listed_and_resumed(self):
        blocks = [[(1, 0, 0)], [(2, 0, 0), (13, 0, 0), (2, 2, 0)], [(3, 0, 0, 3)], [(4, 0, 0)]]
        match = self.match_file("uvssa", blocks)
        r = self.batch(match, "out", "--shard-size", "1", env={"FAKE_UVSSA_FAIL_HH": "13"})
        self.assertEqual(r.returncode, 1, r.stderr)
        job = re.search(r"Slurm job (\d+)", r.stderr).group(1)
        self.assertRegex(r.stderr, r"1 of 4 shards did not end normally:\n  shard-0002 \(.*\): "
                                   rf"Slurm state FAILED, exit status 1 \(array task {job}_\d\)")
        with open(self.out("INCOMPLETE")) as f:
            self.assertRegex(f.read(), r"(?m)^shard-0002\tSlurm state FAILED")
        self.assertEqual(times(self.out(UVSSA_TABLE)), [(1, 0), (2, 0), (3, 0), (4, 0)])
        r = self.batch(match, "out", "--shard-size", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("--array=0-0 ", r.stderr)       # only the failed shard again
        self.assertEqual(self.merged(), self.serial("uvssa", match))
        self.assertFalse(os.path.exists(self.out("INCOMPLETE")))

    def test_scratch_on_the_node(self):
        # The scratch folder named by a variable of the task's environment. A folder the
        # node lacks fails every task with the script's reason; a shard that fails leaves
        # what it wrote, no done marker and no scratch folder; the resume merges the same
        # as a serial run.
        blocks = [[(1, 0, 0)], [(2, 0, 0), (13, 0, 0), (2, 2, 0)], [(3, 0, 0)]]
        match = self.match_file("uvssa", blocks)
        scratch = os.path.join(self.tmp, "scratch")
        os.makedirs(scratch)
        r = self.batch(match, "out", "--shard-size", "1", "--scratch", "$UVSSA_TEST_SCRATCH/x",
                       env={"UVSSA_TEST_SCRATCH": scratch})
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, rf"shard-0001 \(.*\): scratch folder \$UVSSA_TEST_SCRATCH/x: "
                                   rf"no folder {scratch}/x on this node; Slurm state FAILED, "
                                   r"exit status 2 \(array task \d+_\d\)")
        r = self.batch(match, "out", "--shard-size", "1", "--scratch", "$UVSSA_TEST_SCRATCH",
                       env={"UVSSA_TEST_SCRATCH": scratch, "FAKE_UVSSA_FAIL_HH": "13"})
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, r"1 of 3 shards did not end normally:\n  shard-0002 \(.*\): "
                                   r"Slurm state FAILED, exit status 1 ")
        self.assertEqual(times(self.out(UVSSA_TABLE)), [(1, 0), (2, 0), (3, 0)])
        self.assertFalse(os.path.exists(self.out("shard-0002", "done")))
        self.assertEqual(os.listdir(scratch), [])
        with open(self.runlog) as f:
            self.assertTrue(all(d.startswith(scratch + "/uvssa-shard.") for d in f.read().split()))
        r = self.batch(match, "out", "--shard-size", "1", "--scratch", "$UVSSA_TEST_SCRATCH",
                       env={"UVSSA_TEST_SCRATCH": scratch})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.merged(), self.serial("uvssa", match))
        self.assertEqual(os.listdir(scratch), [])

    def test_signal_cancels_the_array_and_a_resume_finishes(self):
        blocks = [[(h, m, 0.5) for m in range(3)] for h in range(1, 7)]
        match = self.match_file("uvssa", blocks)
        env = dict(CLUSTER.env, FAKE_UVSSA_RUNLOG=self.runlog)
        proc = subprocess.Popen([fx.PYTHON, os.path.join(fx.TOOLS, "uvssa-batch"), "--slurm",
                                 *self.batch_args(match, "out", "--shard-size", "3", "--jobs",
                                                  "2")],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, start_new_session=True)
        wait_for(lambda: len(self.runs()) >= 2, what="two tasks to start")
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 130, err)
        job = re.search(r"Slurm job (\d+)", err).group(1)
        self.assertIn(f"scancel {job}", err)
        self.assertTrue(array_ended(job))
        self.assertEqual(processes_in(self.out()), [])
        with open(self.out("INCOMPLETE")) as f:
            text = f.read()
        self.assertRegex(text, rf"\tSlurm state CANCELLED \(array task {job}_\d\)")
        r = self.batch(match, "out", "--shard-size", "3", "--jobs", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.merged(), self.serial("uvssa", match))

    def test_no_wait_then_collect(self):
        # The last shard's first prefix is too short (see test_batch): the collect that
        # finds this submits it again, and a later collect merges.
        blocks = [[(1, 0, 0.5), (1, 1, 0.5), (1, 2, 0), (1, 3, 0, 3)], [(2, 0, 0, 3)],
                  [(3, 0, 0.5)]]
        match = self.match_file("uvssa", blocks)
        r = self.batch(match, "out", "--shard-size", "1", "--no-wait")
        self.assertEqual(r.returncode, 0, r.stderr)
        job = r.stdout.strip()
        self.assertRegex(job, r"^\d+$")
        self.assertIn(f"--collect {self.out()}", r.stderr)
        # The array is not finished: no second submission into the same --out.
        r = self.batch(match, "out", "--shard-size", "1")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn(f"Slurm job {job}", r.stderr)
        self.assertIn("pending or running", r.stderr)
        r = self.collect()
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertRegex(r.stderr, rf"not finished: Slurm state (PENDING|RUNNING) "
                                   rf"\(array task {job}_\d\)")
        wait_for(lambda: array_ended(job), what="the array to end")
        r = self.collect()
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("shards need a longer prefix: submitted again", r.stderr)
        again = r.stdout.strip()
        wait_for(lambda: array_ended(again), what="the second array to end")
        r = self.collect()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.merged(), self.serial("uvssa", match))
        self.assertEqual(self.runs().count("shard-0002"), 2)

    def test_benchmark_through_slurm(self):
        # The benchmark's Slurm rows on the fake program: a check that it works and
        # prints the overhead per task, not a timing.
        blocks = [[(h, m, 0) for m in range(3)] for h in range(1, 5)]
        match = self.match_file("uvssa", blocks)
        fx.write_file(os.path.join(self.template, "match21.332nm.hwlt.lev15.test"),
                      open(match).read())
        r = fx.run_tool(os.path.join("bench", "batch_bench.py"), "--bin", self.bin, "--slurm",
                        "--measurements", "12", "--max-jobs", "2", "uvssa", self.template,
                        env=CLUSTER.env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("through Slurm", r.stdout)
        rows = re.findall(r"uvssa-batch\s+-\s+(\d+)\s+\d+\s+\d+\s+[\d.]+\s+[\d.]+\s+[\d.]+%\s+"
                          r"[\d.]+%\s+[\d.]+%\s+(-?[\d.]+)\s+-?[\d.]+\s+-?[\d.]+\s+[\d.]+\s+(.*)",
                          r.stdout)
        self.assertEqual([(j, v) for j, _, v in rows], [("1", "table and log identical"),
                                                        ("2", "table and log identical")])

    def test_budget_through_slurm_equals_a_local_one(self):
        # The real programs on a small twin: uvssa-budget hands --slurm and its
        # options to the batch runner, and the array's budget is the local one.
        bin_dir = os.environ.get("UVSSA_BIN_DIR", "")
        if not os.path.isfile(os.path.join(bin_dir, "uvssa-synth")):
            self.skipTest(f"no programs in UVSSA_BIN_DIR={bin_dir!r} (build them first)")
        example = os.path.join(os.path.dirname(fx.TOOLS), "examples")
        env = dict(CLUSTER.env, PATH=bin_dir + os.pathsep + CLUSTER.env.get("PATH", ""))
        synth = os.path.join(self.tmp, "synth")
        subprocess.run([os.path.join(bin_dir, "uvssa-synth"), "--out", synth, "--example",
                        example, "--inversions", "2", "--per-inversion", "2", "--seed", "6",
                        "--input-errors"], env=env, check=True, capture_output=True, timeout=600)
        sources = ["--sigma", "v0=0.02"] + [x for s in budget.SOURCES if s != "v0"
                                            for x in ("--sigma", f"{s}=0")]

        def run_budget(out, *extra):
            return fx.run_tool("uvssa-budget", "--program", "uvssa", "--out",
                               os.path.join(self.tmp, out), "--workdir", example, "--bin",
                               bin_dir, "--progress", "none",
                               "--inversion", os.path.join(synth, "synth.all"),
                               "--aod", os.path.join(synth, "synth.lev20"),
                               "--mfrsr", os.path.join(synth, "uvmfrsr.uvssa.csv"),
                               "--window", "720", "--airmass", "plane", "--min-aod440", "0",
                               "--allow-other-site", *sources, *extra, env=env)
        local = run_budget("local", "--jobs", "2")
        self.assertEqual(local.returncode, 0, local.stderr)
        r = run_budget("array", "--slurm", "--jobs", "2", "--shard-size", "3",
                       "--partition", "batch", "--time", "10")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr, r"submitted \d+ shards as Slurm job \d+")
        with open(os.path.join(self.tmp, "array", "budget.csv")) as f, \
                open(os.path.join(self.tmp, "local", "budget.csv")) as g:
            self.assertEqual(f.read(), g.read())

    def test_usage(self):
        match = self.match_file("uvssa", [[(1, 0, 0)]])
        cases = {
            "a time limit of GNU parallel": (["--timeout", "5"], "--time, not --timeout"),
            "a relative --jobs": (["--jobs", "50%"], "a plain number"),
            "Slurm options without --slurm": None,
            "no batch in --collect": None,
        }
        for name, case in cases.items():
            with self.subTest(name):
                if name == "Slurm options without --slurm":
                    r = fx.run_tool("uvssa-batch", "--template", self.template, "--out",
                                    self.out(), "--partition", "x", match)
                    message = "need --slurm"
                elif name == "no batch in --collect":
                    r = fx.run_tool("uvssa-batch", "--collect", self.tmp, env=CLUSTER.env)
                    message = "holds no batch submitted with --slurm"
                else:
                    r = self.batch(match, "out", *case[0])
                    message = case[1]
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr)


class HostileNames(SlurmCase):
    def test_any_name_reaches_the_tasks_as_it_is(self):
        # Slurm takes a % in --output for a pattern; the shell and sed of the array task
        # would split a name at a line break.
        blocks = [[(1, 0, 0)], [(2, 0, 0, 3)], [(3, 0, 0)]]
        for name in HOSTILE_NAMES:
            with self.subTest(name=name):
                base, match, bin_dir, template, out = self.named_after(name, blocks)
                r = fx.run_tool("uvssa-batch", "--slurm", "--bin", bin_dir, "--template",
                                template, "--out", out, "--shard-size", "1", match,
                                env=CLUSTER.env, cwd=base)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(out, UVSSA_TABLE), "rb") as f:
                    self.assertEqual(f.read(), self.serial("uvssa", match, bin_dir)[0])
                job = re.search(r"Slurm job (\d+)", r.stderr).group(1)
                self.assertEqual(sorted(os.listdir(os.path.join(out, "slurm"))),
                                 sorted([f"{job}_0.out", f"{job}_1.out", f"{job}_2.out",
                                         "array-task.sh", "tasks-1.txt"]))
        planted = [os.path.join(d, f) for d, _, files in os.walk(self.tmp) for f in files
                   if f == "PWNED"]
        self.assertEqual(planted, [])


class ReadmeCommands(SlurmCase):
    def test_commands_run_as_written(self):
        # The commands of the README's Slurm section, in a folder that has the build's
        # bin folder at build/bin and the example at examples/, with uvssa-batch on PATH.
        bin_dir = os.environ.get("UVSSA_BIN_DIR", "")
        if not os.path.isfile(os.path.join(bin_dir, "uvssa")):
            self.skipTest(f"no uvssa in UVSSA_BIN_DIR={bin_dir!r} (build the programs first)")
        with open(os.path.join(fx.TOOLS, "README.md")) as f:
            text = f.read()
        section = text.split("### On a Slurm cluster", 1)[1].split("\n### ", 1)[0]
        commands = []
        for block in re.findall(r"```sh\n(.*?)```", section, re.S):
            block = re.sub(r"\\\n\s*", "", block)
            commands += [line.strip() for line in block.splitlines() if line.strip()]
        self.assertEqual(len(commands), 3, commands)
        work = os.path.join(self.tmp, "work")
        os.makedirs(os.path.join(work, "build"))
        os.symlink(bin_dir, os.path.join(work, "build", "bin"))
        example = os.path.join(os.path.dirname(fx.TOOLS), "examples")
        os.symlink(example, os.path.join(work, "examples"))
        env = dict(CLUSTER.env, PATH=fx.TOOLS + os.pathsep + os.environ["PATH"])
        for cmd in commands:
            deadline = time.monotonic() + 120
            while True:
                r = subprocess.run(cmd, shell=True, cwd=work, env=env, capture_output=True,
                                   text=True, timeout=300)
                if not (cmd.startswith("uvssa-batch --collect") and r.returncode == 3 and
                        time.monotonic() < deadline):
                    break
                time.sleep(1)
            self.assertEqual(r.returncode, 0, f"{cmd}\n{r.stderr}")
        self.template = example
        serial = self.serial("uvssa", os.path.join(example, "match21.332nm.hwlt.lev15.test"),
                             bin_dir)
        for out in ("example-slurm", "example-later"):
            with open(os.path.join(work, "runs", out, UVSSA_TABLE), "rb") as f:
                self.assertEqual(f.read(), serial[0], out)


class TimeLimit(SlurmCase):
    """LONG (about 90 s): Slurm's time limits have minute resolution."""

    def test_task_past_its_time_limit(self):
        match = self.match_file("uvssa", [[(1, 0, 300)]])
        start = time.monotonic()
        r = self.batch(match, "out", "--time", "1")
        self.assertLess(time.monotonic() - start, 200)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, r"shard-0001 \(.*\): Slurm state TIMEOUT \(array task \d+_0\)")
        self.assertEqual(processes_in(self.out()), [])


if __name__ == "__main__":
    program = unittest.main(exit=False)
    if UNAVAILABLE is not None:
        print(f"SKIPPED: no Slurm test cluster: {UNAVAILABLE}", file=sys.stderr)
        sys.exit(77)
    sys.exit(0 if program.result.wasSuccessful() else 1)
