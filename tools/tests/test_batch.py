"""uvssa-batch end to end, with the fake program standing in for uvssa and uvssa_var."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

import fixtures as fx
from uvssa_tools import layouts

UVSSA_TABLE, UVSSA_LOG = layouts.UVSSA.table_file, layouts.UVSSA.log_file
VAR_TABLE, VAR_LOG, VAR_MATCH = layouts.VAR.table_file, layouts.VAR.log_file, layouts.VAR.match_file


def times(table_path, program="uvssa"):
    """(hh, mm) of every line of a table, in order."""
    hh, mm = fx.column(program, "hh"), fx.column(program, "mm")
    out = []
    with open(table_path) as f:
        next(f)
        for line in f:
            fields = line.split()
            out.append((int(fields[hh]), int(fields[mm])))
    return out


def processes_in(folder):
    """Process ids of the living processes whose working directory is inside folder."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                cwd = os.readlink(f"/proc/{entry}/cwd")
            except OSError:
                continue
            if cwd == folder or cwd.startswith(folder + "/"):
                pids.append(int(entry))
    return pids


def wait_for(condition, timeout=60, what="a condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class BatchCase(fx.TempDir, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.bin = fx.fake_bin(self.tmp)
        self.template = fx.template_dir(self.tmp)
        self.runlog = os.path.join(self.tmp, "runs.log")

    def match_file(self, program, blocks, name="match.txt"):
        """blocks: per block a list of (hh, mm, delay[, outcome[, sza]]) for its
        measurements (outcomes and screens: see fake_uvssa)."""
        lines = []
        for i, block in enumerate(blocks):
            recs = [fx.measurement_values(program, *m[:2], delay=m[2], outcome=m[3] if len(m) > 3
                                          else 0, sza=m[4] if len(m) > 4 else 0.5)
                    for m in block]
            lines += fx.block_lines(program, recs, per_line=(40, 12), day=1 + i)
        path = os.path.join(self.tmp, name)
        fx.write_file(path, "".join(lines))
        return path

    def named_after(self, name, blocks):
        """A folder called name holding the match file of blocks, the programs
        and the template, each under a name made of it: (folder, match file,
        programs, template, output folder)."""
        base = os.path.join(self.tmp, name)
        os.makedirs(base)
        match = os.path.join(base, name + ".txt")
        shutil.copyfile(self.match_file("uvssa", blocks), match)
        bin_dir = os.path.join(base, name + "-bin")
        shutil.copytree(self.bin, bin_dir, symlinks=True)
        template = os.path.join(base, name + "-template")
        shutil.copytree(self.template, template)
        return base, match, bin_dir, template, os.path.join(base, name + "-out")

    def batch_args(self, match, out, *extra):
        return ["--bin", self.bin, "--template", self.template,
                "--out", os.path.join(self.tmp, out), *extra, match]

    def batch(self, match, out="out", *extra, env=None):
        e = {"FAKE_UVSSA_RUNLOG": self.runlog}
        e.update(env or {})
        return fx.run_tool("uvssa-batch", *self.batch_args(match, out, *extra), env=e)

    def start_batch(self, match, out="out", *extra):
        """The runner started in a session of its own, as from a terminal of its own."""
        env = dict(os.environ, FAKE_UVSSA_RUNLOG=self.runlog)
        return subprocess.Popen([fx.PYTHON, os.path.join(fx.TOOLS, "uvssa-batch"),
                                 *self.batch_args(match, out, *extra)], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)

    def runs(self):
        """Shard folders in the order of their starts, one entry per run."""
        if not os.path.exists(self.runlog):
            return []
        with open(self.runlog) as f:
            return [os.path.basename(line.strip()) for line in f]

    def out(self, *parts):
        return os.path.join(self.tmp, "out", *parts)

    def serial(self, program, match, bin_dir=None):
        """(table, log) of one run of the program on the whole match file."""
        with open(match, "rb") as f:
            text = f.read()
        work = os.path.join(self.tmp, "serial")
        shutil.rmtree(work, ignore_errors=True)
        rc, table, log = fx.run_serial(program, bin_dir or self.bin, self.template, text, work)
        self.assertEqual(rc, 0)
        return table, log

    def merged(self, out="out", program="uvssa"):
        names = (UVSSA_TABLE, UVSSA_LOG) if program == "uvssa" else (VAR_TABLE, VAR_LOG)
        result = []
        for name in names:
            with open(os.path.join(self.tmp, out, name), "rb") as f:
                result.append(f.read())
        return tuple(result)

    def checks(self, out="out"):
        """The check column of verify.tsv, per shard."""
        with open(os.path.join(self.tmp, out, "verify.tsv")) as f:
            return {row[0]: row for row in (line.rstrip("\n").split("\t")
                                            for line in list(f)[1:])}

    def reruns(self, stderr):
        return int(re.search(r"re-runs with a longer prefix: (\d+)", stderr).group(1))


class Runs(BatchCase):
    def test_merge_restores_the_order(self):
        # The first shards are the slowest, so they finish last.
        blocks = [[(1, 0, 1.5), (1, 1, 0)], [(2, 0, 0.3), (2, 1, 0)], [(3, 0, 0), (3, 1, 0)],
                  [(4, 0, 0), (4, 1, 0), (4, 2, 0)], [], [(5, 0, 0), (5, 1, 0)]]
        match = self.match_file("uvssa", blocks)
        r = self.batch(match, "out", "--jobs", "4", "--shard-size", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        expected = [(hh, mm) for b in blocks for hh, mm, _ in b]
        self.assertEqual(times(self.out(UVSSA_TABLE)), expected)
        # The first slow shard really finished after the others.
        done = sorted(os.listdir(self.out()))
        shards = [d for d in done if d.startswith("shard-")]
        self.assertEqual(len(shards), 5)
        mtimes = [os.path.getmtime(self.out(s, UVSSA_TABLE)) for s in shards]
        self.assertEqual(max(mtimes), mtimes[0])
        # One header; the log holds each measurement's trace and line, in order.
        with open(self.out(UVSSA_TABLE)) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], fx.header_line("uvssa"))
        self.assertEqual(sum(1 for line in lines if "invr_dd" in line), 1)
        self.assertTrue(all(len(line) == 608 for line in lines[1:]))
        with open(self.out(UVSSA_LOG)) as f:
            log = f.read().splitlines()
        self.assertEqual(len(log), 2 * len(expected))
        hh = fx.column("uvssa", "hh") - 29        # the log leaves out table fields 8-36
        self.assertEqual([int(line.split()[hh]) for line in log[1::2]],
                         [h for h, _ in expected])
        # Each shard folder keeps its console output and its marker.
        for s in shards:
            for name in ("stdout", "stderr", "done", "exit_status"):
                self.assertTrue(os.path.exists(self.out(s, name)), (s, name))
        with open(self.out(shards[0], "stdout")) as f:
            self.assertIn("end of AERONET file encountered", f.read())
        self.assertFalse(os.path.exists(self.out("INCOMPLETE")))

    def test_variant_layout(self):
        blocks = [[(7, 0, 0)], [(8, 0, 0), (8, 1, 0)]]
        match = self.match_file("uvssa_var", blocks)
        r = self.batch(match, "out", "--program", "uvssa_var", "--shard-size", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(self.out("shard-0001", VAR_MATCH)))
        self.assertEqual(times(self.out(VAR_TABLE), "uvssa_var"), [(7, 0), (8, 0), (8, 1)])
        with open(self.out(VAR_TABLE)) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], fx.header_line("uvssa_var"))
        self.assertTrue(all(len(line) == 559 for line in lines[1:]))
        self.assertTrue(os.path.exists(self.out(VAR_LOG)))

    def test_remote_hosts(self):
        # Two "hosts" reached through a stand-in for ssh, with a bare PATH there (the
        # programs are found through --bin only), and an --out folder whose name
        # needs quoting. The last shard needs a second run with a longer prefix, which
        # goes through GNU parallel too.
        blocks = [[(h, 0, 0.2)] for h in range(1, 6)] + \
            [[(6, 0, 0), (6, 1, 0), (6, 2, 0), (6, 3, 0, 3)], [(7, 0, 0, 3)]]
        match = self.match_file("uvssa", blocks)
        ssh = os.path.join(fx.TESTS, "fake_ssh")
        hosts = os.path.join(self.tmp, "hosts.log")
        r = self.batch(match, "out dir", "--shard-size", "1", "--jobs", "1",
                       "--sshlogin", f"{ssh} host-a", "--sshlogin", f"{ssh} host-b",
                       env={"FAKE_SSH_LOG": hosts, "PATH": "/usr/bin:/bin"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.reruns(r.stderr), 1)
        self.assertEqual(self.merged("out dir"), self.serial("uvssa", match))
        with open(hosts) as f:
            self.assertEqual(set(f.read().split()), {"host-a", "host-b"})

    def test_default_plan_follows_the_jobs(self):
        # Without --shard-size: about one shard per job for a small file, kept by a
        # resumed batch that is given another number of jobs.
        blocks = [[(h, 0, 0), (h, 1, 0)] for h in range(1, 9)]
        match = self.match_file("uvssa", blocks)
        for jobs, shards in (("2", 2), ("4", 4), ("20", 8)):
            with self.subTest(jobs=jobs):
                r = fx.run_tool("uvssa-batch", "--template", self.template, "--out", self.out(),
                                "--dry-run", "--jobs", jobs, match)
                self.assertEqual(len(r.stdout.splitlines()) - 1, shards, r.stdout)
        r = self.batch(match, "out", "--jobs", "4")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.batch(match, "out", "--jobs", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("4 of 4 shards already done", r.stderr)
        self.assertEqual(len(self.runs()), 4)

    def test_progress_counts_measurements(self):
        # A screened record (75 degrees) writes no line and is not counted; the progress
        # line shows measurements, with the shards beside them, here after a resume.
        blocks = [[(1, 0, 0), (1, 1, 0, 0, 75)], [(2, 0, 0), (2, 1, 0), (2, 2, 0)], [(3, 0, 0)]]
        match = self.match_file("uvssa", blocks)
        r = self.batch(match, "out", "--shard-size", "1", "--progress", "eta",
                       env={"FAKE_UVSSA_FAIL_HH": "3"})
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, r"uvssa-batch: 4 of 5 measurements \(80%\); shards 2 done, "
                                   r"0 running, 0 pending, 1 failed; ETA")
        r = self.batch(match, "out", "--shard-size", "1", "--progress", "bar")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("[####################] 5 of 5 measurements (100%); shards 3 done",
                      r.stderr)

    def test_empty_match_file_gives_the_header(self):
        match = os.path.join(self.tmp, "empty")
        fx.write_file(match, "")
        r = self.batch(match)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.out(UVSSA_TABLE)) as f:
            self.assertEqual(f.read(), fx.header_line("uvssa") + "\n")


class Priming(BatchCase):
    """Shards that start with values carried over from the text before them."""

    def test_unprimed_merge_differs_primed_is_identical(self):
        # Fits that converge at once (3) leave jacobian_dd_k, failed fits (1) leave every
        # carried value as it was; skipped records (sza 75) and a fit without a line (4)
        # sit at shard boundaries.
        blocks = [[(1, 0, 0.2), (1, 1, 0, 3)], [(2, 0, 0, 3), (2, 1, 0, 1)],
                  [(3, 0, 0, 1), (3, 1, 0, 0), (3, 2, 0, 0, 75)], [(4, 0, 0, 3)],
                  [(5, 0, 0, 0), (5, 1, 0, 4)], [(6, 0, 0, 3), (6, 1, 0, 0)], [(7, 0, 0, 1)]]
        match = self.match_file("uvssa", blocks)
        serial = self.serial("uvssa", match)
        r = self.batch(match, "plain", "--shard-size", "1", "--jobs", "3", "--no-prime")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("--no-prime: columns that carry over", r.stderr)
        plain = self.merged("plain")
        self.assertNotEqual(plain[0], serial[0])
        self.assertEqual(len(plain[0].splitlines()), len(serial[0].splitlines()))
        r = self.batch(match, "primed", "--shard-size", "1", "--jobs", "3")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.merged("primed"), serial)
        self.assertIn("6 of 6 primed shards checked exact", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "primed", "INCOMPLETE")))

    def test_boundaries(self):
        # (program, blocks, re-runs, check of the last shard, its prefix records). Every
        # block is a shard; the serial run is the reference for table and log.
        P, V = "uvssa", "uvssa_var"
        cases = {
            "a fit before the boundary sets everything":
                (P, [[(1, 0, 0), (1, 1, 0, 3), (1, 2, 0)], [(2, 0, 0, 3)]], 0, "fresh line", 1),
            "the shard's first fit sets everything":
                (P, [[(1, 0, 0), (1, 1, 0, 3)], [(2, 0, 0)]], 0, "fresh line", 1),
            "values at zero in a single run too":
                (V, [[(1, 0, 0, 0, 80), (1, 1, 0, 1)], [(2, 0, 0, 1)]], 0, "prefix line", 1),
            "one record is not enough":
                (P, [[(1, 0, 0), (1, 1, 0), (1, 2, 0), (1, 3, 0, 3)], [(2, 0, 0, 3)]],
                 1, "fresh line", 3),
            "screened records before the boundary are passed over":
                (P, [[(1, 0, 0), (1, 1, 0), (1, 2, 0, 0, 75), (1, 3, 0, 3, 80)], [(2, 0, 0, 3)]],
                 0, "fresh line", 3),
            "no record before gives a line: the whole text":
                (P, [[(1, 0, 0, 0, 85)], [(2, 0, 0, 3)]], 0, "full history", 1),
            "a fit without a line at the boundary":
                (P, [[(1, 0, 0), (1, 1, 0), (1, 2, 0, 4)], [(2, 0, 0, 3)]], 1, "fresh line", 2),
            "two fits without a line at the boundary":
                (P, [[(1, 0, 0), (1, 1, 0, 4), (1, 2, 0, 4)], [(2, 0, 0)]], 2, "full history", 3),
            "a fit without a line, and one that leaves a value, at the boundary":
                (P, [[(1, 0, 0), (1, 1, 0, 3), (1, 2, 0, 4)], [(2, 0, 0, 3)]],
                 2, "full history", 3),
            "failed fits carry the radiances over two blocks":
                (P, [[(1, 0, 0)], [(2, 0, 0, 1), (2, 1, 0, 1)], [(3, 0, 0, 1)]], 1,
                 "full history", 3),
            "variant: failed fits, 78 degrees":
                (V, [[(1, 0, 0), (1, 1, 0, 0, 77), (1, 2, 0, 1)], [(2, 0, 0, 1), (2, 1, 0)],
                     [(3, 0, 0, 0, 78.5), (3, 1, 0, 1)]], 1, "fresh line", 1),
        }
        for name, (program, blocks, reruns, check, records) in cases.items():
            with self.subTest(name):
                match = self.match_file(program, blocks)
                out = f"out-{len(os.listdir(self.tmp))}"
                r = self.batch(match, out, "--program", program, "--shard-size", "1",
                               "--jobs", "2")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.merged(out, program), self.serial(program, match))
                self.assertEqual(self.reruns(r.stderr), reruns)
                row = self.checks(out)[f"shard-{len(blocks):04d}"]
                self.assertEqual((row[5], int(row[3])), (check, records))

    def test_resumed_batch_keeps_the_longer_prefix(self):
        blocks = [[(1, 0, 0), (1, 1, 0), (1, 2, 0), (1, 3, 0, 3)], [(2, 0, 0, 3)], [(3, 0, 0)]]
        match = self.match_file("uvssa", blocks)
        r = self.batch(match, "out", "--shard-size", "1")
        self.assertEqual((r.returncode, self.reruns(r.stderr)), (0, 1), r.stderr)
        self.assertEqual(self.runs().count("shard-0002"), 2)
        r = self.batch(match, "out", "--shard-size", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("3 of 3 shards already done", r.stderr)
        self.assertEqual(len(self.runs()), 4)
        self.assertEqual(self.merged(), self.serial("uvssa", match))


class Failures(BatchCase):
    def test_failed_shard_is_reported_and_resumed(self):
        blocks = [[(1, 0, 0)], [(2, 0, 0), (13, 0, 0), (2, 2, 0)], [(3, 0, 0)]]
        match = self.match_file("uvssa", blocks)
        r = self.batch(match, "out", "--shard-size", "1", env={"FAKE_UVSSA_FAIL_HH": "13"})
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r"1 of 3 shards did not end normally")
        self.assertRegex(r.stderr, r"shard-0002 \(match-file lines \d+-\d+, 3 measurements\): "
                                   r"exit status 1")
        self.assertNotRegex(r.stderr, r"shard-000[13] \(")
        with open(self.out("INCOMPLETE")) as f:
            self.assertRegex(f.read(), r"(?m)^shard-0002\texit status 1\t")
        # The finished shards are merged, with what the failed one wrote before its stop.
        self.assertEqual(times(self.out(UVSSA_TABLE)), [(1, 0), (2, 0), (3, 0)])
        self.assertFalse(os.path.exists(self.out("shard-0002", "done")))
        self.assertEqual(sorted(self.runs()), ["shard-0001", "shard-0002", "shard-0003"])

        # Again, without the failure: only the failed shard runs, on a fresh template.
        r = self.batch(match, "out", "--shard-size", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.runs()[3:], ["shard-0002"])
        self.assertEqual(times(self.out(UVSSA_TABLE)),
                         [(1, 0), (2, 0), (13, 0), (2, 2), (3, 0)])
        self.assertFalse(os.path.exists(self.out("INCOMPLETE")))

        # Once everything is done, a repeat runs nothing and merges the same.
        with open(self.out(UVSSA_TABLE), "rb") as f:
            before = f.read()
        r = self.batch(match, "out", "--shard-size", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(self.runs()), 4)
        with open(self.out(UVSSA_TABLE), "rb") as f:
            self.assertEqual(f.read(), before)

    def test_stop_inside_the_prefix(self):
        # The record that stops the program ends shard 2 and is the prefix of shard 3:
        # shard 3 runs again without it, so that its own records are processed, but it
        # cannot be checked while shard 2 fails.
        blocks = [[(1, 0, 0)], [(2, 0, 0), (13, 0, 0)], [(3, 0, 0, 3)]]
        match = self.match_file("uvssa", blocks)
        r = self.batch(match, "out", "--shard-size", "1", env={"FAKE_UVSSA_FAIL_HH": "13"})
        self.assertEqual(r.returncode, 1)
        self.assertEqual(times(self.out(UVSSA_TABLE)), [(1, 0), (2, 0), (3, 0)])
        with open(self.out("INCOMPLETE")) as f:
            text = f.read()
        self.assertRegex(text, r"(?m)^shard-0002\texit status 1\t")
        self.assertRegex(text, r"(?m)^shard-0003\tended normally, but is not checked exact: "
                               r"a shard before it failed\t")
        self.assertIn("stopped inside it", self.checks()["shard-0003"][5])
        # Mended: both run again, primed, and the merge is that of a single run.
        r = self.batch(match, "out", "--shard-size", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(self.runs()[4:]), ["shard-0002", "shard-0003"])
        self.assertEqual(self.merged(), self.serial("uvssa", match))
        self.assertFalse(os.path.exists(self.out("INCOMPLETE")))

    def test_truncated_last_block_fails_in_the_last_shard(self):
        match = self.match_file("uvssa", [[(1, 0, 0)], [(2, 0, 0)], [(3, 0, 0), (3, 1, 0)]])
        with open(match) as f:
            text = f.read()
        fx.write_file(match, text[:text.rstrip("\n").rfind("\n") + 1])   # lose the last line
        r = self.batch(match, "out", "--shard-size", "1")
        self.assertEqual(r.returncode, 1)
        self.assertIn("inside measurement record 2 of 2", r.stderr)
        self.assertRegex(r.stderr, r"1 of 3 shards did not end normally:\n"
                                   r"  shard-0003 \(.*broken last block\): exit status 2")
        self.assertEqual(times(self.out(UVSSA_TABLE)), [(1, 0), (2, 0), (3, 0)])
        with open(self.out("shard-0003", "stderr")) as f:
            self.assertIn("end of file in the middle of a record", f.read())

    def test_other_settings_on_the_same_out_are_refused(self):
        match = self.match_file("uvssa", [[(1, 0, 0)], [(2, 0, 0)]])
        self.assertEqual(self.batch(match, "out", "--shard-size", "1").returncode, 0)
        for extra, word in ((["--shard-size", "2"], "shard plan"),
                            (["--program", "uvssa_var", "--shard-size", "1"], "program")):
            with self.subTest(word):
                r = self.batch(match, "out", *extra)
                self.assertEqual(r.returncode, 2)
                self.assertIn(word, r.stderr)
        with open(match, "a") as f:
            f.write("\n1 2 3\n")
        r = self.batch(match, "out", "--shard-size", "1")
        self.assertEqual(r.returncode, 2)
        self.assertIn("match sha256", r.stderr)
        self.assertIn("--update", r.stderr)
        self.assertEqual(len(self.runs()), 2)

    def test_update_reruns_only_changed_shards(self):
        blocks = [[(1, 0, 0)], [(2, 0, 0), (2, 1, 0)], [(3, 0, 0)], [(4, 0, 0)]]
        match = self.match_file("uvssa", blocks)
        self.assertEqual(self.batch(match, "out", "--shard-size", "1").returncode, 0)
        blocks[1][0] = (2, 7, 0)                       # one record of block 2 edited
        blocks[3:] = []                                # the last block dropped
        self.match_file("uvssa", blocks)
        r = self.batch(match, "out", "--shard-size", "1", "--update")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.runs()[4:], ["shard-0002"])
        self.assertEqual(times(self.out(UVSSA_TABLE)), [(2, 7) if t == (2, 0) else t
                                                        for t in [(1, 0), (2, 0), (2, 1), (3, 0)]])
        self.assertFalse(os.path.exists(self.out("shard-0004")))
        # The last record of block 2 is also the prefix of shard 3: both run again.
        blocks[1][1] = (2, 8, 0)
        self.match_file("uvssa", blocks)
        r = self.batch(match, "out", "--shard-size", "1", "--update")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(self.runs()[5:]), ["shard-0002", "shard-0003"])
        self.assertEqual(times(self.out(UVSSA_TABLE)), [(1, 0), (2, 7), (2, 8), (3, 0)])

    def test_usage_errors(self):
        match = self.match_file("uvssa", [[(1, 0, 0)]])
        os.remove(os.path.join(self.bin, "rtsolve.x"))
        empty = os.path.join(self.tmp, "empty-template")
        os.mkdir(empty)
        cases = {
            "missing match file": (["--bin", self.bin, "--template", self.template,
                                    "--out", self.out(), "nothere"], "cannot read the match"),
            "missing template file": (["--bin", self.bin, "--template", empty,
                                       "--out", self.out(), match], "no flat.in_aer440"),
            "missing helper command": (["--bin", self.bin, "--template", self.template,
                                        "--out", self.out(), match], "rtsolve.x is not found"),
            "bad shard size": (["--template", self.template, "--out", self.out(),
                                "--shard-size", "0", match], "--shard-size"),
            "bad jobs": (["--template", self.template, "--out", self.out(), "--jobs", "x",
                          match], "--jobs"),
            "no --out": (["--template", self.template, match], "--out"),
        }
        for name, (args, message) in cases.items():
            with self.subTest(name):
                r = fx.run_tool("uvssa-batch", *args, env={"PATH": "/usr/bin:/bin"})
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr)
        self.assertEqual(self.runs(), [])

    def test_help_and_dry_run(self):
        r = fx.run_tool("uvssa-batch", "--help")
        self.assertEqual(r.returncode, 0)
        for word in ("--sshlogin", "--jobs", "--shard-size", "--template", "--out", "--bin"):
            self.assertIn(word, r.stdout)
        match = self.match_file("uvssa", [[(1, 0, 0)], [(2, 0, 0)], [(3, 0, 0)]])
        r = fx.run_tool("uvssa-batch", "--template", self.template, "--out", self.out(),
                        "--dry-run", "--shard-size", "2", match)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [re.split(r"\t", line) for line in r.stdout.splitlines()[1:]]
        self.assertEqual([(row[0], row[4]) for row in rows],
                         [("shard-0001", "2"), ("shard-0002", "1")])
        self.assertFalse(os.path.exists(self.out()))

    def test_closed_pipe_ends_the_listing_quietly(self):
        # More rows than a pipe holds, so that the runner meets the closed pipe.
        match = self.match_file("uvssa", [[(i % 24, 0, 0)] for i in range(4000)])
        proc = subprocess.Popen([fx.PYTHON, os.path.join(fx.TOOLS, "uvssa-batch"), "--dry-run",
                                 "--shard-size", "1", match], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.assertTrue(proc.stdout.readline().startswith("shard\tfirst_line"))
        proc.stdout.close()
        err = proc.stderr.read()
        self.assertEqual((proc.wait(timeout=120), err), (0, ""))


class Stops(BatchCase):
    """Signals to the runner, a lock on --out, timeouts."""

    # Eight shards of two measurements of 0.4 s, two at a time: the batch takes over
    # 3 s, so that a second runner started after the kill meets shard runs still going.
    BLOCKS = [[(h, m, 0.4) for m in range(2)] for h in range(1, 9)]

    def test_signals_stop_every_run_and_a_resume_finishes(self):
        match = self.match_file("uvssa", self.BLOCKS)
        serial = self.serial("uvssa", match)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            with self.subTest(sig.name):
                out = f"out-{sig.name}"
                folder = os.path.join(self.tmp, out)
                proc = self.start_batch(match, out, "--shard-size", "2", "--jobs", "2")
                # Signalled once the first lines are written, from another process.
                wait_for(lambda: any(
                    os.path.exists(os.path.join(folder, d, UVSSA_TABLE)) and
                    os.path.getsize(os.path.join(folder, d, UVSSA_TABLE)) > 700
                    for d in (os.listdir(folder) if os.path.isdir(folder) else [])),
                    what="a table line")
                if sig == signal.SIGKILL:
                    os.killpg(proc.pid, sig)       # the runner's whole group
                    proc.wait()         # (its pipes stay open: GNU parallel holds them)
                    # Its shard runs go on: a second runner is kept out until they end.
                    r = self.batch(match, out, "--shard-size", "2", "--jobs", "2")
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn("still run", r.stderr)
                    wait_for(lambda: not processes_in(folder), what="the shard runs to end")
                    proc.communicate()
                else:
                    r = self.batch(match, out, "--shard-size", "2")
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertRegex(r.stderr, rf"another uvssa-batch \(process {proc.pid}\)")
                    proc.send_signal(sig)
                    _, err = proc.communicate(timeout=60)
                    self.assertEqual(proc.returncode, 128 + sig, err)
                    self.assertEqual(processes_in(folder), [])
                    self.assertIn(f"stopped by {sig.name}", err)
                    with open(os.path.join(folder, "INCOMPLETE")) as f:
                        self.assertRegex(f.read(), rf"\t(stopped|not started \()"
                                                   rf"({sig.name}|by {sig.name})")
                r = self.batch(match, out, "--shard-size", "2", "--jobs", "2")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.merged(out), serial)
                self.assertFalse(os.path.exists(os.path.join(folder, "INCOMPLETE")))

    def test_resume_over_half_removed_folders(self):
        blocks = [[(1, 0, 0)], [(2, 0, 0), (13, 0, 0)], [(3, 0, 0)], [(4, 0, 0)]]
        match = self.match_file("uvssa", blocks)
        r = self.batch(match, "out", "--shard-size", "1", env={"FAKE_UVSSA_FAIL_HH": "13"})
        self.assertEqual(r.returncode, 1, r.stderr)
        # A removal stopped half-way: the failed shard lost part of its files, and a
        # folder on its way out is left over.
        shutil.rmtree(self.out("shard-0002", "DATA"))
        os.remove(self.out("shard-0002", "stdout"))
        shutil.copytree(self.out("shard-0003"), self.out(".trash-shard-0003-1-1"))
        os.remove(self.out(".trash-shard-0003-1-1", "done"))
        r = self.batch(match, "out", "--shard-size", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.merged(), self.serial("uvssa", match))
        self.assertEqual(sorted(e for e in os.listdir(self.out()) if e.startswith(".trash")), [])

    def test_a_shard_that_hangs_times_out(self):
        blocks = [[(1, 0, 0)], [(2, 0, 120)], [(3, 0, 0)]]
        match = self.match_file("uvssa", blocks)
        start = time.monotonic()
        r = self.batch(match, "out", "--shard-size", "1", "--timeout", "1", "--no-prime")
        self.assertLess(time.monotonic() - start, 60)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, r"1 of 3 shards did not end normally:\n"
                                   r"  shard-0002 \(.*\): timed out after 1 s \(--timeout\)")
        with open(self.out("INCOMPLETE")) as f:
            self.assertRegex(f.read(), r"(?m)^shard-0002\ttimed out after 1 s")
        self.assertEqual(times(self.out(UVSSA_TABLE)), [(1, 0), (3, 0)])
        self.assertEqual(processes_in(self.out()), [])


# Folder and file names that a shell or GNU parallel would take for syntax: its
# replacement strings (and the Perl code between {= and =}), quotes, a command
# substitution, a leading dash, a line break, Slurm's filename patterns.
HOSTILE_NAMES = ("runs{}x", "runs{#}x", "runs{= qx(touch PWNED) =}x", "it's \"q\" a  b",
                 "$(touch PWNED)", "`touch PWNED`", "-dash", "new\nline", "semi;c|&*?[a]",
                 "pct%A_%a%%", "back\\slash", "{.}{%}{-1}{1}{##}")


class HostileNames(BatchCase):
    def test_any_name_reaches_the_shards_as_it_is(self):
        blocks = [[(1, 0, 0), (1, 1, 0)], [(2, 0, 0)], [(3, 0, 0, 3)], [(4, 0, 0)]]
        for name in HOSTILE_NAMES:
            with self.subTest(name=name):
                base, match, bin_dir, template, out = self.named_after(name, blocks)
                extra = []
                if "$" not in name and "`" not in name:   # $ starts a variable there
                    scratch = os.path.join(base, name + "-scratch")
                    os.makedirs(scratch)
                    extra = ["--scratch", scratch]
                r = fx.run_tool("uvssa-batch", "--bin", bin_dir, "--template", template,
                                "--out", out, "--shard-size", "1", *extra, match,
                                cwd=base)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(os.path.join(out, UVSSA_TABLE), "rb") as f:
                    table = f.read()
                self.assertEqual(table, self.serial("uvssa", match, bin_dir)[0])
                shards = sorted(d for d in os.listdir(out) if d.startswith("shard-"))
                self.assertEqual(len(shards), 4)
                for s in shards:
                    self.assertTrue(os.path.exists(os.path.join(out, s, "done")), s)
                if extra:
                    self.assertEqual(os.listdir(extra[1]), [])
        planted = [os.path.join(d, f) for d, _, files in os.walk(self.tmp) for f in files
                   if f == "PWNED"]
        self.assertEqual(planted, [])

    def test_relative_names_with_a_leading_dash(self):
        blocks = [[(1, 0, 0)], [(2, 0, 0)]]
        work = os.path.join(self.tmp, "work")
        os.makedirs(work)
        shutil.copyfile(self.match_file("uvssa", blocks), os.path.join(work, "-m.txt"))
        shutil.copytree(self.bin, os.path.join(work, "-bin"), symlinks=True)
        shutil.copytree(self.template, os.path.join(work, "-t"))
        r = fx.run_tool("uvssa-batch", "--bin=-bin", "--template=-t", "--out=-o",
                        "--shard-size", "1", "--", "-m.txt", cwd=work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(times(os.path.join(work, "-o", UVSSA_TABLE)), [(1, 0), (2, 0)])


class Scratch(BatchCase):
    """--scratch: every run in a private folder under a node-local folder, its files copied
    back into the shard folder before the shard is marked."""

    def setUp(self):
        super().setUp()
        # A name that the job script must quote: blanks, quotes, a command substitution.
        self.scratch = os.path.join(self.tmp, "scratch 'a' \"b\"; `touch x`")
        os.makedirs(os.path.join(self.scratch, "sub"))

    def run_folders(self):
        with open(self.runlog) as f:
            return [line.strip() for line in f]

    def test_runs_in_scratch_merge_identical_and_resume(self):
        # Shard 3's first prefix is too short (its first fit converges at once): its
        # second run goes through the scratch folder too. Shard 2 fails on its second
        # record the first time.
        blocks = [[(1, 0, 0), (1, 1, 0)], [(2, 0, 0), (13, 0, 0)], [(3, 0, 0, 3)], [(4, 0, 0)]]
        match = self.match_file("uvssa", blocks)
        serial = self.serial("uvssa", match)
        r = self.batch(match, "out", "--shard-size", "1", "--scratch", "$UVSSA_TEST_SCRATCH/sub",
                       env={"FAKE_UVSSA_FAIL_HH": "13", "UVSSA_TEST_SCRATCH": self.scratch})
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("2 of 4 shards did not end normally", r.stderr)
        self.assertRegex(r.stderr, r"shard-0002 \(.*\): exit status 1")
        self.assertRegex(r.stderr, r"shard-0003 \(.*\): ended normally, but is not checked")
        runs = self.run_folders()
        self.assertTrue(all(re.fullmatch(re.escape(self.scratch) + r"/sub/uvssa-shard\.\w{8}", d)
                            for d in runs), runs)
        self.assertEqual(os.listdir(os.path.join(self.scratch, "sub")), [])
        # What the failed run wrote came back, but it is not marked done.
        self.assertFalse(os.path.exists(self.out("shard-0002", "done")))
        with open(self.out("shard-0002", "exit_status")) as f:
            self.assertEqual(f.read(), "1\n")
        self.assertEqual(times(self.out(UVSSA_TABLE)), [(1, 0), (1, 1), (2, 0), (3, 0), (4, 0)])
        for s in ("shard-0001", "shard-0003", "shard-0004"):
            self.assertTrue(os.path.exists(self.out(s, "done")), s)
            self.assertFalse(os.path.exists(self.out(s, "scratch")), s)
            for name in ("stdout", "stderr", UVSSA_TABLE, UVSSA_LOG):
                self.assertTrue(os.path.exists(self.out(s, name)), (s, name))
        # The resume runs the failed shard, then shard 3 with a longer prefix; a literal
        # scratch folder works alike.
        r = self.batch(match, "out", "--shard-size", "1", "--scratch", self.scratch)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.reruns(r.stderr), 1)
        self.assertTrue(all(d.startswith(self.scratch + "/uvssa-shard.")
                            for d in self.run_folders()[len(runs):]))
        self.assertEqual(self.merged(), serial)
        self.assertEqual(sorted(os.listdir(self.scratch)), ["sub"])
        self.assertFalse(any(os.path.exists(os.path.join(d, "x"))
                             for d in (self.tmp, self.out(), self.out("shard-0001"))))

    def test_scratch_that_the_node_lacks_fails_its_shards(self):
        match = self.match_file("uvssa", [[(1, 0, 0)], [(2, 0, 0)]])
        cases = (("$UVSSA_UNSET_SCRATCH", "not an absolute path on this node (empty)"),
                 ("${UVSSA_TEST_SCRATCH}/missing",
                  f"no folder {self.scratch}/missing on this node"))
        for scratch, message in cases:
            with self.subTest(scratch):
                out = "out-" + str(len(message))
                r = self.batch(match, out, "--shard-size", "1", "--scratch", scratch,
                               env={"UVSSA_TEST_SCRATCH": self.scratch})
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("2 of 2 shards did not end normally", r.stderr)
                with open(os.path.join(self.tmp, out, "INCOMPLETE")) as f:
                    self.assertIn(f"shard-0002\tscratch folder {scratch}: {message}\t",
                                  f.read())
                self.assertFalse(os.path.exists(os.path.join(self.tmp, out, "shard-0001",
                                                             "done")))

    def test_usage(self):
        match = self.match_file("uvssa", [[(1, 0, 0)]])
        for scratch, message in (("/tmp/$USER", "only a leading $NAME"),
                                 ("$TMPDIR-x", "after $TMPDIR comes a /"),
                                 ("", "an empty folder name"),
                                 (os.path.join(self.tmp, "none"), "no such folder")):
            with self.subTest(scratch):
                r = self.batch(match, "out", "--scratch", scratch)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(os.listdir(self.scratch), ["sub"])

    def test_stopped_and_killed_runs_leave_no_scratch_folder(self):
        match = self.match_file("uvssa", Stops.BLOCKS)
        serial = self.serial("uvssa", match)
        proc = self.start_batch(match, "out", "--shard-size", "2", "--jobs", "2",
                                "--scratch", self.scratch)
        wait_for(lambda: len(os.listdir(self.scratch)) == 3, what="two runs in scratch")
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 143, err)
        self.assertEqual(processes_in(self.out()), [])
        self.assertEqual(os.listdir(self.scratch), ["sub"])
        # A run killed outright (its trap cannot run) leaves its folder and the note that
        # names it: the next runner on this host removes it.
        left = os.path.join(self.scratch, "uvssa-shard.abcdefgh")
        os.makedirs(os.path.join(left, "DATA"))
        fx.write_file(self.out("shard-0003", "scratch"), left + "\n")
        fx.write_file(self.out("shard-0003", "host"), os.uname().nodename + "\n")
        r = self.batch(match, "out", "--shard-size", "2", "--jobs", "2", "--scratch",
                       self.scratch)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.merged(), serial)
        self.assertEqual(os.listdir(self.scratch), ["sub"])


class RealProgram(BatchCase):
    """The real uvssa on the bundled example, split into its four blocks."""

    def test_example(self):
        bin_dir = os.environ.get("UVSSA_BIN_DIR", "")
        if not os.path.isfile(os.path.join(bin_dir, "uvssa")):
            self.skipTest(f"no uvssa in UVSSA_BIN_DIR={bin_dir!r} (set by CMake for ctest; "
                          "build the programs first)")
        example = os.path.join(os.path.dirname(fx.TOOLS), "examples")
        match = os.path.join(example, "match21.332nm.hwlt.lev15.test")
        self.template = example
        serial = self.serial("uvssa", match, bin_dir)
        self.bin = bin_dir
        r = self.batch(match, "plain", "--shard-size", "5", "--jobs", "4", "--no-prime")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotEqual(self.merged("plain")[0], serial[0])
        r = self.batch(match, "primed", "--shard-size", "5", "--jobs", "4")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.merged("primed"), serial)
        self.assertIn("3 of 3 primed shards checked exact", r.stderr)


if __name__ == "__main__":
    unittest.main()
