"""The processes of a batch (GNU parallel and its shard runs in a session of
their own), the lock on --out, SIGINT and SIGTERM, progress, GNU parallel's
job log."""

import fcntl
import json
import os
import signal
import socket
import sys
import threading
import time


from .batch_files import DONE, ENDED, EXIT_STATUS, HOST, LOCK, TOOL, UsageError


# ---------------------------------------------------------------------------
# The processes of a batch: GNU parallel and its shard runs in a session of their
# own, the lock on --out, SIGINT and SIGTERM, progress

def _proc_stat(pid):
    """(state, session, start time in clock ticks) of a process, or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            rest = f.read().rsplit(b")", 1)[1].split()
        return rest[0].decode(), int(rest[3]), int(rest[19])
    except (OSError, IndexError, ValueError):
        return None


def session_members(sid, since=0):
    """Living processes (zombies left out) of session sid started at `since` or later."""
    members = []
    try:
        entries = os.listdir("/proc")
    except OSError:
        return members
    for entry in entries:
        if entry.isdigit():
            st = _proc_stat(entry)
            if st and st[1] == sid and st[0] != "Z" and st[2] >= since:
                members.append(int(entry))
    return members


def stop_session(sid, since, grace=3.0):
    """Stops every process left in a session: SIGTERM, then SIGKILL after `grace` s."""
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 2.0)):
        members = session_members(sid, since)
        if not members:
            return
        for pid in members:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and session_members(sid, since):
            time.sleep(0.05)


def _boot_id():
    """This boot of the machine (process ids and start times begin afresh at a reboot)."""
    try:
        with open("/proc/sys/kernel/random/boot_id") as f:
            return f.read().strip()
    except OSError:
        return ""


class Lock:
    """Keeps a second runner out of --out: while this runner lives (an flock on the lock
    file), and while processes that it started still run after it ended without cleaning
    up (a SIGKILL): the lock file holds the runner's process id, the session of GNU
    parallel and its shard runs, or the Slurm job.
    """

    def __init__(self, out):
        self.out = out
        self.path = os.path.join(out, LOCK)
        self.file = open(self.path, "a+")
        try:
            fcntl.flock(self.file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            holder = self.read().get("runner", "?")
            raise UsageError(f"another {TOOL} (process {holder}) is running on {out}")
        self.left = self.read()      # what an earlier runner recorded

    def read(self):
        try:
            self.file.seek(0)
            state = json.loads(self.file.read() or "{}")
            return state if isinstance(state, dict) else {}
        except (OSError, ValueError):
            return {}

    def write(self, **state):
        state = {"runner": os.getpid(), "host": socket.gethostname(), "boot": _boot_id(),
                 **state}
        self.file.seek(0)
        self.file.truncate()
        self.file.write(json.dumps(state) + "\n")
        self.file.flush()

    def leftover_processes(self):
        """Processes of the session that an earlier runner recorded and that still run."""
        sid = self.left.get("session")
        if not sid or self.left.get("host") != socket.gethostname() or \
                self.left.get("boot") != _boot_id():
            return []
        return session_members(sid, self.left.get("since", 0))

    def check_left(self):
        pids = self.leftover_processes()
        if pids:
            sid = self.left["session"]
            raise UsageError(
                f"shard runs of an earlier {TOOL} on {self.out} still run (session {sid}, "
                f"processes {' '.join(map(str, sorted(pids)[:20]))}); wait for them to end, "
                f"or stop them with: kill -TERM {' '.join(map(str, sorted(pids)))}")


class Stop:
    """SIGINT and SIGTERM, from a terminal or from any other process: the runner stops what
    it started (GNU parallel, which stops its shard runs by its --termseq; the Slurm array),
    then merges what finished and exits with 128 + the signal's number."""

    def __init__(self):
        self.signum = None
        self.child = None           # GNU parallel, while it runs
        self.on_stop = []           # further actions (cancelling a Slurm array)
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, self.handle)

    def handle(self, signum, frame):
        if self.signum is None:
            self.signum = signum
            print(f"\n{TOOL}: {signal.Signals(signum).name}: stopping the shard runs",
                  file=sys.stderr)
        self.stop_child()

    def stop_child(self):
        child = self.child
        if child is not None and child.poll() is None:
            try:
                child.send_signal(signal.SIGTERM)
            except OSError:
                pass

    @property
    def status(self):
        return 128 + self.signum if self.signum else None


STOP = None


class Progress(threading.Thread):
    """A progress line on standard error: measurements (table lines expected) done, of
    all in the batch, with the shards done, running, pending and failed, and the time
    left at the rate since the start."""

    def __init__(self, runner, mode, interval=None):
        super().__init__(daemon=True)
        self.runner, self.mode = runner, mode
        self.tty = sys.stderr.isatty()
        self.interval = interval or (1.0 if self.tty else 10.0)
        self.total = sum(s.weight for s in runner.shards)
        self.start_time = time.monotonic()
        self.start_done = None
        self.todo = []
        self.finished = threading.Event()
        self.extra = ""             # e.g. the Slurm job
        self.written = False

    def shard_done(self, s):
        folder = self.runner.folder(s)
        if os.path.exists(os.path.join(folder, DONE)):
            return "done", s.weight
        started = os.path.exists(os.path.join(folder, HOST))
        ended = os.path.exists(os.path.join(folder, EXIT_STATUS)) or \
            os.path.exists(os.path.join(folder, ENDED))
        try:
            with open(os.path.join(folder, self.runner.layout.table_file), "rb") as f:
                lines = f.read().count(b"\n") - 1
        except OSError:
            lines = 0
        prefix = self.runner.prefix_lines.get(s.name, 0)
        done = max(0, min(s.weight, lines - prefix))
        return ("failed" if ended else "running" if started else "pending"), done

    def line(self):
        todo = set(s.name for s in self.todo)
        states = {"done": 0, "running": 0, "pending": 0, "failed": 0}
        done = 0
        for s in self.runner.shards:
            if s.name in todo:
                state, n = self.shard_done(s)
            else:
                state, n = "done", s.weight
            states[state] += 1
            done += n
        if self.start_done is None:
            self.start_done = done
        elapsed = time.monotonic() - self.start_time
        rate = (done - self.start_done) / elapsed if elapsed > 0 else 0
        left = self.total - done
        eta = "00:00:00" if left <= 0 else \
            time.strftime("%H:%M:%S", time.gmtime(left / rate)) if rate > 0 else "?"
        share = done / self.total if self.total else 1.0
        text = (f"{done} of {self.total} measurements ({100 * share:.0f}%); shards "
                f"{states['done']} done, {states['running']} running, {states['pending']} "
                f"pending, {states['failed']} failed; ETA {eta}{self.extra}")
        if self.mode == "bar":
            width = 20
            text = "[" + "#" * int(width * share) + "." * (width - int(width * share)) + "] " \
                + text
        return text

    def show(self):
        text = f"{TOOL}: {self.line()}"
        if self.tty:
            sys.stderr.write("\r" + text + "\033[K")
        else:
            sys.stderr.write(text + "\n")
        sys.stderr.flush()
        self.written = True

    def run(self):
        while not self.finished.wait(self.interval):
            try:
                self.show()
            except Exception:       # a folder replaced under our feet: next time
                pass

    def close(self):
        self.finished.set()
        if self.is_alive():
            self.join()
        self.show()
        if self.tty:
            sys.stderr.write("\n")


def read_joblog(path, folders):
    """GNU parallel's job log of a round over `folders` (its input, in order):
    {shard folder: (run time [s], exit value, signal)}. A job is known by its sequence
    number, not by its command: a folder's name may hold a line break, which would
    cut the command's column into lines."""
    jobs = {}
    try:
        with open(path, errors="replace") as f:
            next(f, None)
            for row in f:
                cols = row.rstrip("\n").split("\t")
                if len(cols) < 9 or not cols[0].isdigit():
                    continue
                seq = int(cols[0])
                try:
                    if 1 <= seq <= len(folders):
                        jobs[folders[seq - 1]] = (float(cols[3]), int(cols[6]), int(cols[7]))
                except ValueError:
                    continue
    except OSError:
        pass
    return jobs
