"""A private single-node Slurm cluster for tests and benchmarks.

Starts munged (on a key file and socket of its own), slurmctld and slurmd from a
slurm.conf in a temporary folder: one node `localhost` with the machine's CPUs,
one partition, process tracking by /proc (proctrack/linuxproc, task/none: no
cgroups), no accounting daemon, and the final states of jobs in a job
completion file (jobcomp/filetxt), which `sacct --completion` reads. Ports are
free ones picked at the start, so that several clusters can run side by side.
The daemons need root (munged and slurmd run as root here); where they cannot
start, `start` raises Unavailable with the reason.

    with SlurmCluster() as cluster:
        subprocess.run(["sbatch", ...], env=cluster.env)
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

DAEMONS = ("munged", "slurmctld", "slurmd", "sbatch", "squeue", "scontrol", "scancel", "sacct")


class Unavailable(Exception):
    """The cluster cannot run on this machine; the text says why."""


def _free_ports(n):
    socks = []
    try:
        for _ in range(n):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            socks.append(s)
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def _find(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin:/usr/bin")


class SlurmCluster:
    def __init__(self, cpus=None, keep=False, min_job_age=600, scheduler_parameters=None):
        self.cpus = cpus or os.cpu_count() or 1
        self.scheduler_parameters = scheduler_parameters
        self.keep = keep
        self.min_job_age = min_job_age
        self.dir = None
        self.procs = {}
        self.env = None

    # -- set-up
    def start(self, timeout=30):
        if os.geteuid() != 0:
            raise Unavailable("the Slurm daemons of the test cluster need root "
                              f"(running as uid {os.geteuid()})")
        missing = [d for d in DAEMONS if _find(d) is None]
        if missing:
            raise Unavailable(f"not installed: {' '.join(missing)} (Debian packages slurm-wlm, "
                              "slurm-client, munge; tools/install-deps installs them)")
        self.dir = tempfile.mkdtemp(prefix="uvssa-slurm-")
        os.chmod(self.dir, 0o755)
        try:
            self._start_munge(timeout)
            self._write_conf()
            self._start_slurm(timeout)
        except BaseException:
            self.stop()
            raise
        return self

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def _log_tail(self, name, lines=15):
        try:
            with open(self.path(name), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return "(no log)"

    def _start_munge(self, timeout):
        os.makedirs(self.path("munge"), mode=0o700)
        key = self.path("munge", "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.socket = self.path("munge", "munge.socket")
        cmd = [_find("munged"), "--foreground", "--force", f"--key-file={key}",
               f"--socket={self.socket}", f"--pid-file={self.path('munge', 'munged.pid')}",
               f"--log-file={self.path('munged.log')}",
               f"--seed-file={self.path('munge', 'munged.seed')}"]
        self.procs["munged"] = self._daemon(cmd, "munged.err")
        self._wait(lambda: os.path.exists(self.socket), timeout, "munged",
                   "munged.err", "munged.log")

    def _write_conf(self):
        for d in ("state", "spool"):
            os.makedirs(self.path(d))
        self.ctld_port, self.slurmd_port = _free_ports(2)
        self.conf = self.path("slurm.conf")
        lines = [
            f"ClusterName=uvssa{self.ctld_port}",
            "SlurmctldHost=localhost",
            "SlurmUser=root",
            "SlurmdUser=root",
            f"SlurmctldPort={self.ctld_port}",
            f"SlurmdPort={self.slurmd_port}",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            f"AuthInfo=socket={self.socket}",
            f"StateSaveLocation={self.path('state')}",
            f"SlurmdSpoolDir={self.path('spool')}",
            f"SlurmctldPidFile={self.path('slurmctld.pid')}",
            f"SlurmdPidFile={self.path('slurmd.pid')}",
            f"SlurmctldLogFile={self.path('slurmctld.log')}",
            f"SlurmdLogFile={self.path('slurmd.log')}",
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "JobCompType=jobcomp/filetxt",
            f"JobCompLoc={self.path('jobcomp.txt')}",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_CPU",
            "SchedulerType=sched/backfill",
            "MpiDefault=none",
            "ReturnToService=2",
            f"MinJobAge={self.min_job_age}",
            "KillWait=5",
            "InactiveLimit=0",
            "SlurmctldTimeout=30",
            "SlurmdTimeout=30",
            "MaxArraySize=100001",
            "MaxJobCount=200000",
        ] + ([f"SchedulerParameters={self.scheduler_parameters}"]
             if self.scheduler_parameters else []) + [
            f"NodeName=localhost NodeHostname=localhost CPUs={self.cpus} State=UNKNOWN",
            "PartitionName=batch Nodes=localhost Default=YES MaxTime=INFINITE State=UP",
        ]
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.env = dict(os.environ, SLURM_CONF=self.conf)

    def _start_slurm(self, timeout):
        self.procs["slurmctld"] = self._daemon([_find("slurmctld"), "-D", "-i", "-f", self.conf],
                                               "slurmctld.err")
        self._wait(self._ctld_up, timeout, "slurmctld", "slurmctld.err", "slurmctld.log")
        self.procs["slurmd"] = self._daemon(
            [_find("slurmd"), "-D", "-N", "localhost", "-f", self.conf], "slurmd.err")
        self._wait(self._node_idle, timeout, "slurmd", "slurmd.err", "slurmd.log")

    def _daemon(self, cmd, err):
        """Starts a daemon in the foreground, in a session of its own."""
        with open(self.path(err), "w") as f:
            return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=f, env=self.env or dict(os.environ),
                                    start_new_session=True)

    def _ctld_up(self):
        return subprocess.run([_find("scontrol"), "ping"], env=self.env, capture_output=True,
                              text=True).stdout.find("UP") >= 0

    def _node_idle(self):
        r = subprocess.run([_find("sinfo"), "-h", "-N", "-o", "%T"], env=self.env,
                           capture_output=True, text=True)
        return r.returncode == 0 and r.stdout.strip().rstrip("*") == "idle"

    def _wait(self, ready, timeout, name, *logs):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if ready():
                return
            proc = self.procs.get(name)
            if proc is not None and proc.poll() is not None:
                break
            time.sleep(0.2)
        proc = self.procs.get(name)
        why = (f"exited with status {proc.returncode}" if proc is not None and
               proc.poll() is not None else f"not ready after {timeout} s")
        raise Unavailable(f"{name} {why}: " + " | ".join(
            self._log_tail(log).strip().replace("\n", " / ") for log in logs))

    # -- tear-down
    def stop(self):
        for name in ("slurmd", "slurmctld", "munged"):
            proc = self.procs.pop(name, None)
            if proc is None or proc.poll() is not None:
                continue
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except OSError:
                pass
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        if self.dir and not self.keep:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
