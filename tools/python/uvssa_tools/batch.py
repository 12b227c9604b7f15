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
"""

import argparse
import bisect
import fcntl
import hashlib
import json
import math
import mmap
import os
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field

from . import cli, layouts

TOOL = "uvssa-batch"


# What each program reads and writes in its working directory comes from
# uvssa_tools.layouts: file names, record sizes, zenith screens, the table
# line's fields, the log's summary lines.
LAYOUTS = {layout.program: layout for layout in layouts.LAYOUTS}


# 0-based fields of a table line that hold results of the fit or the persistent
# radiances (not copies of match-file values): all zero before the first fit of a run.
_RESULT_FIELDS = {layout.program: tuple(layout.index(name) for name in layout.result_columns)
                  for layout in layouts.LAYOUTS}


def result_fields(layout):
    return _RESULT_FIELDS[layout.program]


# Standard-output records of the programs: one at the start of every inversion
# block (and once more before the end of the file is met), one per table line.
BLOCK_MARK = b"start reading new AERONET retrieval"
LINE_MARK = b"mfrsr measurement processed"

TEMPLATE_FILES = ("flat.in_aer440", "sfcalb.dat")
# Commands the programs start through the shell; they must be on PATH too.
HELPER_COMMANDS = ("rtsolve.x", "clean")

DEFAULT_PRIME = 1           # measurement records of the first prefix that are not screened out

# Book-keeping files in a shard folder, next to the program's own files.
DONE = "done"
EXIT_STATUS = "exit_status"
STDOUT = "stdout"
STDERR = "stderr"
HOST = "host"
PREFIX = "prefix.json"
ENDED = "ended"             # why a run ended abnormally, as seen from outside it (a timeout)
SCRATCH = "scratch"         # the private scratch folder of a run that has not ended

CONFIG = "batch.json"
MANIFEST = "shards.tsv"
VERIFY = "verify.tsv"
INCOMPLETE = "INCOMPLETE"
JOBLOG = "joblog"
JOB_SCRIPT = "run-shard.sh"
LOCK = ".lock"
TRASH = ".trash-"           # folders being removed

FULL = -1                   # prefix level: the whole text before the shard


class UsageError(Exception):
    """A problem with the command line, the inputs or --out: exit status 2."""


# ---------------------------------------------------------------------------
# Splitting

# The programs read the match file in free form: values are separated by
# blanks, tabs or commas; each read starts on a new line and skips whatever
# is left on the line that held its last value.
_SEPARATORS = re.compile(rb"[ \t,]+")
_INTEGER = re.compile(rb"[+-]?[0-9]+")
_INT_MAX = 2**31 - 1


def _tokens(line):
    return [t for t in _SEPARATORS.split(line.rstrip(b"\r\n")) if t]


def _single(text):
    """The value of a token as the programs hold it (single precision), or None."""
    try:
        value = float(text)
    except ValueError:
        return None
    try:
        return struct.unpack("f", struct.pack("f", value))[0]
    except OverflowError:
        return math.copysign(math.inf, value)


def predicted_line(values, sza_limit, skip_nan_sza):
    """Whether a measurement record passes the programs' screens of its optical
    thickness and solar zenith angle. Only a guess of which records write a
    line; the checks after the runs do not rely on it."""
    aot_at, sza_at = layouts.MEAS_AOT, layouts.MEAS_SZA
    if sza_limit is None or len(values) < max(aot_at, sza_at):
        return True
    aot, sza = _single(values[aot_at - 1]), _single(values[sza_at - 1])
    if aot is not None and aot < 0:
        return False
    if sza is not None and (sza > sza_limit or (skip_nan_sza and math.isnan(sza))):
        return False
    return True


@dataclass
class Block:
    first: int          # index of its first line (blank lines before it included)
    end: int            # index one past its last line
    measurements: int   # measurement records (0 for a count of 0 or below)
    count_line: int = -1                          # the line that holds the count
    records: list = field(default_factory=list)   # first line of every record
    live: list = field(default_factory=list)      # every record: expected to write a line

    @property
    def weight(self):
        return sum(self.live) if self.live else self.measurements


@dataclass
class Tail:
    """Text after the last complete block: blank lines or a broken block."""
    first: int
    end: int
    problem: str        # "" when the tail holds no values at all


@dataclass
class Shard:
    number: int
    first: int
    end: int
    blocks: int = 0
    measurements: int = 0
    tail: str = ""      # problem of a broken last block kept in this shard
    name: str = field(default="")
    block0: int = 0     # its blocks are blocks[block0:block1]
    block1: int = 0
    weight: int = 0     # records expected to write a line


def scan_blocks(lines, inversion_values, measurement_values, sza_limit=None,
                skip_nan_sza=False):
    """Finds the inversion blocks of a match file given as a list of lines.

    Returns (blocks, tail). The blocks cover the lines from the start of the
    file without gaps; the tail (None when the file ends right after a block)
    covers the rest.
    """
    n_lines = len(lines)

    def read(pos, wanted):
        """One read statement from line pos: (values, next line), or (values, None) at the
        end of the file."""
        got = []
        while len(got) < wanted:
            if pos >= n_lines:
                return got, None
            toks = _tokens(lines[pos])
            pos += 1
            got.extend(toks[:wanted - len(got)])
        return got, pos

    blocks = []
    pos = 0
    while True:
        start = pos
        values, pos = read(start, inversion_values)
        if pos is None:
            problem = ""
            if values:
                problem = ("the file ends inside an inversion record "
                           f"({len(values)} of {inversion_values} values)")
            return blocks, (Tail(start, n_lines, problem) if start < n_lines else None)
        count, after = read(pos, 1)
        if after is None:
            return blocks, Tail(start, n_lines, "the file ends before the measurement count")
        text = count[0]
        if not _INTEGER.fullmatch(text) or abs(int(text)) > _INT_MAX:
            return blocks, Tail(start, n_lines,
                                f"the measurement count {text.decode(errors='replace')!r} "
                                f"on line {after} is not an integer")
        n = max(int(text), 0)
        block = Block(start, after, n, count_line=after - 1)
        pos = after
        for i in range(n):
            block.records.append(pos)
            values, pos = read(pos, measurement_values)
            if pos is None:
                return blocks, Tail(start, n_lines,
                                    f"the file ends inside measurement record {i + 1} of {n}")
            block.live.append(predicted_line(values, sza_limit, skip_nan_sza))
        block.end = pos
        blocks.append(block)


def _finish_plan(n_lines, blocks, tail, shards, current):
    """Closes a plan: empty blocks at the end, the tail, at least one shard, names."""
    if current is not None:
        if current.measurements == 0 and shards:
            last = shards[-1]
            last.end = current.end
            last.blocks += current.blocks
            last.block1 = current.block1
        else:
            shards.append(current)
    nb = len(blocks)
    if tail is not None and tail.problem:
        shards.append(Shard(len(shards) + 1, tail.first, tail.end, tail=tail.problem,
                            block0=nb, block1=nb))
    elif not shards:
        shards.append(Shard(1, 0, n_lines, block0=nb, block1=nb))
    elif tail is not None:
        shards[-1].end = tail.end
    width = max(4, len(str(len(shards))))
    for s in shards:
        s.name = f"shard-{s.number:0{width}d}"
    return shards


def _add_block(shards, current, index, b):
    if current is None:
        current = Shard(len(shards) + 1, b.first, b.end, block0=index)
    current.end = b.end
    current.block1 = index + 1
    current.blocks += 1
    current.measurements += b.measurements
    current.weight += b.weight
    return current


def plan_shards(n_lines, blocks, tail, shard_size):
    """Groups whole blocks into shards of at least shard_size measurement records.

    A shard is closed as soon as it holds shard_size records or more, so a
    block larger than that is a shard of its own; blocks without records at
    the end of the file join the last shard. Blank lines at the end join the
    last shard too; a broken last block (see scan_blocks) becomes the last
    shard on its own, so that the program meets and reports it exactly as a
    run on the whole file would, while the blocks before it run normally.
    There is always at least one shard, so that even an empty match file gives
    the program's header.
    """
    shards = []
    current = None
    for i, b in enumerate(blocks):
        current = _add_block(shards, current, i, b)
        if current.measurements >= shard_size:
            shards.append(current)
            current = None
    return _finish_plan(n_lines, blocks, tail, shards, current)


def plan_balanced(n_lines, blocks, tail, n_shards):
    """Groups whole blocks into n_shards shards (fewer when there are fewer blocks) of
    about equal weight (records expected to write a line): every shard ends at the block
    boundary nearest to an equal share of the weight that the shards before it left."""
    weights = [b.weight for b in blocks]
    if sum(weights) == 0:
        weights = [max(b.measurements, 1) for b in blocks]
    cumulative = [0]
    for w in weights:
        cumulative.append(cumulative[-1] + w)
    total = cumulative[-1]
    ends = set()
    last = 0
    n = min(n_shards, len(blocks))
    for k in range(1, n):
        target = cumulative[last] + (total - cumulative[last]) / (n - k + 1)
        j = bisect.bisect_left(cumulative, target, last + 1)
        if j > last + 1 and (j > len(blocks) or
                             target - cumulative[j - 1] <= cumulative[j] - target):
            j -= 1
        j = min(j, len(blocks) - (n - k))
        if j > last:
            ends.add(j)
            last = j
    shards = []
    current = None
    for i, b in enumerate(blocks):
        current = _add_block(shards, current, i, b)
        if i + 1 in ends:
            shards.append(current)
            current = None
    return _finish_plan(n_lines, blocks, tail, shards, current)


def split_match_file(data, layout, shard_size=None, n_shards=None):
    """Returns (lines, blocks, shards, tail) for the bytes of a match file: shards of
    shard_size records, or n_shards shards of equal weight."""
    lines = data.splitlines(keepends=True)
    blocks, tail = scan_blocks(lines, layout.inversion_values, layout.measurement_values,
                               layout.sza_limit, layout.skip_nan_sza)
    if shard_size is not None:
        shards = plan_shards(len(lines), blocks, tail, shard_size)
    else:
        shards = plan_balanced(len(lines), blocks, tail, n_shards or 1)
    return lines, blocks, shards, tail


def auto_shard_count(weight, slots):
    """Shards for `slots` jobs at once: one per job while the work is small (every shard
    after the first adds its prefix's work), up to four per job for an even spread when
    there is plenty, and no shard of more than 1000 expected lines (for resuming)."""
    per_job = weight / max(slots, 1)
    per = 1 if slots <= 1 and weight < 200 else min(4, max(1, int(per_job // 100)))
    return max(1, min(max(weight, 1), max(slots * per, math.ceil(weight / 1000))))


# ---------------------------------------------------------------------------
# Prefixes

@dataclass
class Prefix:
    level: int          # 0: none; m >= 1: back to the m-th last expected line; FULL
    blocks: int = 0     # inversion blocks of the prefix
    full: bool = False  # the whole text before the shard
    first_line: int = 0     # match-file line where it starts (0-based)
    records: int = 0    # measurement records in it
    fallback: bool = False  # unprimed after a run that stopped inside its prefix
    lines: int = 0      # of its records, those expected to write a table line


def shard_text(lines, blocks, shard, level, fallback=False):
    """(text, Prefix) of a shard run with a prefix of the given level.

    The prefix is the end of the match text before the shard, from the m-th
    last measurement record expected to write a line: that record's inversion
    record with the count rewritten, the records from there on, and the whole
    blocks after it. Without enough such records it is the whole text before
    the shard.
    """
    own = b"".join(lines[shard.first:shard.end])
    if level == 0 or shard.number == 1:
        return own, Prefix(0, fallback=fallback)
    b0 = shard.block0
    if level != FULL:
        need = level
        for j in range(b0 - 1, -1, -1):
            b = blocks[j]
            for i in range(b.measurements - 1, -1, -1):
                if b.live[i]:
                    need -= 1
                    if need == 0:
                        break
            if need == 0:
                break
        if need == 0 and (j > 0 or i > 0):
            records = sum(blocks[x].measurements for x in range(j + 1, b0)) + b.measurements - i
            expected = sum(blocks[x].weight for x in range(j + 1, b0)) + sum(b.live[i:])
            if i == 0:
                head = b"".join(lines[b.first:shard.first])
            else:
                count = lines[b.count_line]
                ending = count[len(count.rstrip(b"\r\n")):] or b"\n"
                head = (b"".join(lines[b.first:b.count_line]) + str(b.measurements - i).encode()
                        + ending + b"".join(lines[b.records[i]:shard.first]))
            return head + own, Prefix(level, b0 - j, False, b.first, records, lines=expected)
    records = sum(blocks[x].measurements for x in range(b0))
    expected = sum(blocks[x].weight for x in range(b0))
    return b"".join(lines[:shard.first]) + own, Prefix(FULL, b0, True, 0, records,
                                                       lines=expected)


def read_prefix(folder):
    try:
        with open(os.path.join(folder, PREFIX)) as f:
            d = json.load(f)
        return Prefix(**d)
    except (OSError, ValueError, TypeError):
        return None


# ---------------------------------------------------------------------------
# Working directories and their state

def _sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def _write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def read_config(out):
    path = os.path.join(out, CONFIG)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        try:
            old = json.load(f)
        except ValueError as e:
            raise UsageError(f"{path} is not readable ({e}); remove {out} to start afresh")
    if "shard_plan" not in old and "shard_size" in old:      # written by an older version
        old["shard_plan"] = {"shard_size": old["shard_size"]}
    return old


def check_or_write_config(out, config, old, update):
    """Checks the batch's settings against those of an earlier run in out, and records them.

    Another program, shard plan or template makes every result in out useless,
    and is refused. Another match file is refused too unless update is set:
    then the shards whose text has not changed keep their results.
    """
    if old is not None:
        for key in ("program", "shard_plan", "template_sha256", "match_sha256"):
            if old.get(key) == config[key] or (key == "match_sha256" and update):
                continue
            hint = (" (or give --update to run only the shards of the match file that changed)"
                    if key == "match_sha256" else "")
            raise UsageError(
                f"{out} holds a batch with another {key.replace('_', ' ')} "
                f"({old.get(key)!r}, now {config[key]!r}); use another --out, "
                f"or remove {out} to start afresh{hint}")
    _write_atomic(os.path.join(out, CONFIG), (json.dumps(config, indent=2) + "\n").encode())


def is_done(folder, layout, text):
    """A shard is done when its run ended normally on the same text as now."""
    if not os.path.exists(os.path.join(folder, DONE)):
        return False
    try:
        with open(os.path.join(folder, layout.match_file), "rb") as f:
            return f.read() == text
    except OSError:
        return False


def write_manifest(out, shards):
    rows = ["shard\tfirst_line\tlast_line\tblocks\tmeasurements\tnote"]
    for s in shards:
        rows.append(f"{s.name}\t{s.first + 1}\t{s.end}\t{s.blocks}\t{s.measurements}\t{s.tail}")
    _write_atomic(os.path.join(out, MANIFEST), ("\n".join(rows) + "\n").encode())


_trash_count = iter(range(1, 1 << 62))


def remove_tree(path):
    """Removes a folder, also one half removed before or one that a stray process still
    writes into: it is first renamed out of the way in one step, then removed as far as
    it goes; whatever is left is removed at the next start (remove_trash)."""
    if os.path.isdir(path) and not os.path.islink(path):
        trash = os.path.join(os.path.dirname(path), f"{TRASH}{os.path.basename(path)}-"
                                                    f"{os.getpid()}-{next(_trash_count)}")
        try:
            os.rename(path, trash)
        except FileNotFoundError:
            return
        shutil.rmtree(trash, ignore_errors=True)
    elif os.path.lexists(path):
        os.remove(path)


def remove_trash(out):
    for entry in os.listdir(out):
        if entry.startswith(TRASH):
            shutil.rmtree(os.path.join(out, entry), ignore_errors=True)


def prepare_shard(folder, template, layout, text, prefix):
    """A fresh working directory: the template files, DATA/ and the shard's match file."""
    remove_left_scratch(folder)
    remove_tree(folder)
    os.makedirs(os.path.join(folder, "DATA"))
    for name in TEMPLATE_FILES:
        shutil.copyfile(os.path.join(template, name), os.path.join(folder, name))
    with open(os.path.join(folder, layout.match_file), "wb") as f:
        f.write(text)
    with open(os.path.join(folder, PREFIX), "w") as f:
        json.dump(prefix.__dict__, f)


# A scratch folder: a literal path, or one that starts with an environment variable
# of the node that runs the shard ($TMPDIR, ${TMPDIR}/uvssa), expanded there.
_SCRATCH_VARIABLE = re.compile(r"\$(?:([A-Za-z_][A-Za-z0-9_]*)|\{([A-Za-z_][A-Za-z0-9_]*)\})(.*)",
                               re.S)
SCRATCH_NAME = "uvssa-shard."  # private folders under --scratch: uvssa-shard.XXXXXXXX


def scratch_root(text):
    """(variable or None, the rest) of a --scratch value; UsageError for a value that the
    job script cannot use as it stands."""
    if not text:
        raise UsageError("--scratch: an empty folder name")
    if "\0" in text:
        raise UsageError("--scratch: a folder name with a NUL character")
    m = _SCRATCH_VARIABLE.fullmatch(text)
    variable, rest = (m.group(1) or m.group(2), m.group(3)) if m else (None, text)
    if "$" in rest:
        raise UsageError(f"--scratch {text}: only a leading $NAME or ${{NAME}} is expanded "
                         "(on the node that runs the shard)")
    if variable is not None and rest and not rest.startswith("/"):
        raise UsageError(f"--scratch {text}: after ${variable} comes a / and a path, or "
                         "nothing")
    return variable, rest


def _scratch_lines(scratch, program, layout):
    """The shell lines that run the program in a private folder under the scratch folder
    and copy what it wrote back into the shard folder ($shard)."""
    variable, rest = scratch_root(scratch)
    root = (f'"${{{variable}}}"' if variable else "") + (shlex.quote(rest) if rest else "")
    inputs = " ".join(shlex.quote(n) for n in TEMPLATE_FILES + (layout.match_file,))
    return (
        f"what={shlex.quote(scratch)}\n"
        f"root={root}\n"
        "fail() {\n"
        f'  echo "$1" >"$shard/{ENDED}"\n'
        f'  echo "{TOOL}: $(uname -n 2>/dev/null): $shard: $1" >&2\n'
        "  exit 2\n"
        "}\n"
        "# The private folder goes away however the run ends, short of SIGKILL (then the\n"
        f"# runner removes it when it sees the note {SCRATCH} on the same host).\n"
        "work=\n"
        f'trap \'[ -z "$work" ] || rm -rf "$work"; rm -f "$shard/{SCRATCH}"\' EXIT\n'
        "trap 'exit 129' HUP\n"
        "trap 'exit 130' INT\n"
        "trap 'exit 143' TERM\n"
        'case $root in\n'
        '  /*) ;;\n'
        '  *) fail "scratch folder $what: not an absolute path on this node (${root:-empty})" ;;\n'
        'esac\n'
        '[ -d "$root" ] || fail "scratch folder $what: no folder $root on this node"\n'
        f'work=$(mktemp -d "$root/{SCRATCH_NAME}XXXXXXXX") || '
        'fail "scratch folder $what: cannot make a folder in $root"\n'
        f'echo "$work" >"$shard/{SCRATCH}"\n'
        f'{{ mkdir "$work/DATA" && cp {inputs} "$work/"; }} || '
        'fail "scratch folder $what: cannot copy the shard\'s input into $work"\n'
        'cd "$work" || fail "scratch folder $what: cannot enter $work"\n'
        f"{shlex.quote(program)} </dev/null >{STDOUT} 2>{STDERR}\n"
        "rc=$?\n"
        "# Everything the run wrote goes back before the shard is marked, so that a marked\n"
        "# shard holds all of it.\n"
        'cp -R . "$shard/" || fail "the copy of the run\'s files from the scratch folder '
        '$work back to the shard folder failed"\n'
        'cd "$shard" || exit 2\n')


def write_job_script(out, program, layout, bin_dirs, scratch=None):
    """The command that GNU parallel or a Slurm array task runs for a shard (on this or
    another host). With scratch, the program runs in a private folder under that
    folder of the host, and its files are copied back into the shard folder at the end."""
    path_line = ""
    if bin_dirs:
        path_line = f"PATH={shlex.quote(':'.join(bin_dirs))}:$PATH; export PATH\n"
    where = (f"in a private folder under {scratch} and copies its files back into\n"
             "# the shard folder given as $1" if scratch else "in the shard folder given as $1")
    run = (_scratch_lines(scratch, program, layout) if scratch else
           f"{shlex.quote(program)} </dev/null >{STDOUT} 2>{STDERR}\nrc=$?\n")
    script = (
        "#!/bin/sh\n"
        f"# Written by {TOOL}: runs {program} {where}.\n"
        'cd "$1" || exit 2\n'
        "shard=$(pwd) || exit 2\n"
        f"{path_line}"
        f"rm -f {DONE} {EXIT_STATUS} {ENDED} {SCRATCH}\n"
        f"uname -n >{HOST} 2>/dev/null\n"
        f"{run}"
        f'echo "$rc" >{EXIT_STATUS}\n'
        f'if [ "$rc" -eq 0 ] && [ -f {shlex.quote(layout.table_file)} ]; then : >{DONE}; fi\n'
        'exit "$rc"\n')
    path = os.path.join(out, JOB_SCRIPT)
    _write_atomic(path, script.encode())
    os.chmod(path, 0o755)
    return path


def remove_left_scratch(folder):
    """Removes the private scratch folder of a shard run that was killed outright
    (SIGKILL: its trap did not run), when the run was on this host."""
    note = os.path.join(folder, SCRATCH)
    try:
        with open(note) as f:
            work = f.read().strip()
        with open(os.path.join(folder, HOST)) as f:
            host = f.read().strip()
    except OSError:
        return
    if host == os.uname().nodename and os.path.isabs(work) and \
            os.path.basename(work).startswith(SCRATCH_NAME) and \
            os.path.isdir(work) and not os.path.islink(work):
        shutil.rmtree(work, ignore_errors=True)
    if not os.path.exists(work):
        try:
            os.remove(note)
        except OSError:
            pass


def _exit_text(rc):
    if rc.isdigit() and int(rc) > 128:
        try:
            return f"exit status {rc} (killed by {signal.Signals(int(rc) - 128).name})"
        except ValueError:
            pass
    return f"exit status {rc}"


def shard_status(folder, layout):
    """(done, text) for a shard folder after the run."""
    if os.path.exists(os.path.join(folder, DONE)):
        return True, "done"
    try:
        with open(os.path.join(folder, ENDED)) as f:
            return False, f.read().strip()
    except OSError:
        pass
    try:
        with open(os.path.join(folder, EXIT_STATUS)) as f:
            rc = f.read().strip()
    except FileNotFoundError:
        return False, "did not finish (no exit status recorded)"
    if rc == "0":
        return False, f"exit status 0, but no {layout.table_file} was written"
    return False, _exit_text(rc)


# ---------------------------------------------------------------------------
# What a run wrote

def _complete_lines(path):
    """The whole lines of a file (a last line without its newline is left out), or None."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    lines = data.splitlines(keepends=True)
    if lines and not lines[-1].endswith(b"\n"):
        lines.pop()
    return lines


def count_prefix_lines(path, prefix_blocks):
    """(table lines written before the run's block prefix_blocks + 1 began, whether it
    began), from the program's standard output."""
    if prefix_blocks == 0:
        return 0, True
    try:
        with open(path, "rb") as f:
            if os.fstat(f.fileno()).st_size == 0:
                return 0, False
            with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
                pos = -1
                for _ in range(prefix_blocks + 1):
                    pos = m.find(BLOCK_MARK, pos + 1)
                    if pos < 0:
                        return 0, False
                n, at = 0, m.find(LINE_MARK, 0, pos)
                while at >= 0:
                    n += 1
                    at = m.find(LINE_MARK, at + 1, pos)
                return n, True
    except OSError:
        return 0, False


@dataclass
class Run:
    """The outputs of one finished run of a shard, split into its prefix's and its own."""
    ok: bool            # exit status 0 and a table
    prefix: Prefix
    header: bytes = None
    table: list = field(default_factory=list)   # table lines after the header
    log: list = field(default_factory=list)
    summary: list = field(default_factory=list)  # index in log of every table line's summary
    P: int = 0          # table lines of the prefix
    reached: bool = True    # the run got past its prefix
    fresh: int = -1     # first table line (index) with every result field set, or -1

    @property
    def own(self):
        return self.table[self.P:]

    def log_bounds(self):
        """(start, end) of the run's own log lines: after the prefix's last summary line
        up to and including the last summary line; trace records after that (of fits that
        wrote no line) follow from end on."""
        s = self.summary
        if not self.reached:
            return len(self.log), len(self.log)
        start = s[self.P - 1] + 1 if 0 < self.P <= len(s) else 0
        end = s[len(self.table) - 1] + 1 if len(self.table) > self.P and \
            len(s) >= len(self.table) else start
        if self.P > len(s):
            start = end = len(self.log)
        return start, max(start, end)


def result_fields_set(line, layout):
    """Whether every result field of a table line is away from the zero it starts from."""
    fields = line.split()
    if len(fields) != len(layout.fields):
        return False
    for i in result_fields(layout):
        try:
            if float(fields[i]) == 0:
                return False
        except ValueError:
            pass                    # asterisks: a value too large for its field
    return True


def summary_of(line, layout):
    """The log's summary line for a table line."""
    body = line.rstrip(b"\r\n")
    head, blanks, rest = layout.log_splice
    return body[:head] + b" " * blanks + body[rest:] + line[len(body):]


def analyse(folder, layout, prefix):
    """Reads what a finished run wrote in its folder."""
    done, _ = shard_status(folder, layout)
    run = Run(done, prefix)
    table = _complete_lines(os.path.join(folder, layout.table_file)) or []
    if table:
        run.header, run.table = table[0], table[1:]
    run.log = _complete_lines(os.path.join(folder, layout.log_file)) or []
    at = 0
    for line in run.table:
        want = summary_of(line, layout)
        while at < len(run.log) and run.log[at] != want:
            at += 1
        if at == len(run.log):
            break
        run.summary.append(at)
        at += 1
    run.P, run.reached = count_prefix_lines(os.path.join(folder, STDOUT), prefix.blocks)
    # A run that stopped inside its prefix wrote nothing of its own.
    run.P = min(run.P, len(run.table)) if run.reached else len(run.table)
    last = run.P if len(run.table) > run.P else run.P - 1
    for i in range(min(last + 1, len(run.table))):
        if result_fields_set(run.table[i], layout):
            run.fresh = i
            break
    return run


def trailing_run(lines, fields, limit=10000):
    """The longest run of equal values at the end of `lines` in any of the given fields
    (0-based) of a table line."""
    runs = {}
    last = None
    n = 0
    for n, line in enumerate(reversed(lines[-limit:])):
        values = line.split()
        if len(values) <= max(fields, default=0):
            return n
        if last is None:
            runs = set(fields)
        else:
            runs = {i for i in runs if values[i] == last[i]}
            if not runs:
                return n
        last = values
    return n + 1 if last is not None else 0


def differing_fields(a, b, layout):
    """The result fields in which two table lines differ."""
    fa, fb = a.split(), b.split()
    if len(fa) != len(fb):
        return list(result_fields(layout))
    return [i for i in result_fields(layout) if fa[i] != fb[i]]


# ---------------------------------------------------------------------------
# Checking the shards against each other

@dataclass
class Verdict:
    state: str          # exact, wait, rerun, failed, unprimed, unverified
    how: str = ""       # for exact: first shard, full history, prefix line, fresh line


def settle(shards, runs, layout, prime):
    """Judges every shard from the runs finished so far, in file order.

    Returns (verdicts, exact): a shard is exact when its first own line is
    proven to be that of a single run, see the module text; `wait` when that
    depends on an earlier shard not yet judged exact. exact[k] is the list of
    the own lines of the exact shards before shard k (None when one of them
    is not exact).
    """
    verdicts = []
    before = []
    exact_own = []          # own lines of the leading exact shards, one list per shard
    all_exact = True
    for s in shards:
        before.append(exact_own[:] if all_exact else None)
        run = runs.get(s.name)
        if run is None:
            v = Verdict("wait")
        elif not run.ok:
            v = Verdict("failed")
        elif s.number == 1:
            v = Verdict("exact", "first shard")
        elif not prime:
            v = Verdict("unprimed")
        elif run.prefix.full:
            v = Verdict("exact", "full history")
        elif run.prefix.fallback:
            # Run without its prefix because that stopped the program; once the shards
            # before it are exact, the prefix runs through and the shard can be primed.
            v = Verdict("rerun" if all_exact else "wait")
        elif run.prefix.level == 0 or run.P == 0 or not run.reached:
            v = Verdict("rerun")
        elif 0 <= run.fresh <= run.P:
            v = Verdict("exact", "fresh line")
        elif not all_exact:
            v = Verdict("wait")
        else:
            last = next((lines[-1] for lines in reversed(exact_own) if lines), None)
            v = Verdict("exact", "prefix line") if last == run.table[run.P - 1] \
                else Verdict("rerun")
        verdicts.append(v)
        if v.state == "exact" and all_exact:
            exact_own.append(run.own)
        else:
            all_exact = False
    return verdicts, before


def next_level(blocks, shard, run, exact_before, layout):
    """The prefix level of a shard's next run: twice as many records; when its prefix's
    last line differs from the exact line before the shard, at least back to where the
    fields that differ took the values they have there; or the whole text before it."""
    prefix = run.prefix
    if prefix.fallback or prefix.level == 0:
        return DEFAULT_PRIME
    level = 2 * prefix.level
    exact = [line for lines in exact_before or [] for line in lines][-10000:]
    if exact and run.P > 0:
        fields = differing_fields(run.table[run.P - 1], exact[-1], layout)
        level = max(level, trailing_run(exact, fields) + 1)
    available = sum(b.weight for b in blocks[:shard.block0])
    return FULL if level >= available else level


# ---------------------------------------------------------------------------
# Merging

def merge(out, shards, runs, layout):
    """Merges the shards' own tables and logs in shard order; returns the number of table
    lines, or None when no shard wrote a table."""
    header = None
    table = []
    log = []
    for k, s in enumerate(shards):
        run = runs.get(s.name)
        if run is None or run.header is None:
            continue
        if header is None:
            header = run.header
        elif run.header != header:
            raise UsageError(f"{s.name}: the header of {layout.table_file} differs "
                             "from that of the shards before it")
        table.extend(run.own)
        start, end = run.log_bounds()
        # Trace records after the last line of a shard belong to fits whose lines (if any)
        # come later: the next shard's prefix reaches back over them and writes them again
        # before its own first line.
        nxt = runs.get(shards[k + 1].name) if k + 1 < len(shards) else None
        if nxt is None or not run.ok or not (nxt.P > 0 or nxt.prefix.full):
            end = len(run.log)
        log.extend(run.log[start:end])
    table_path = os.path.join(out, layout.table_file)
    log_path = os.path.join(out, layout.log_file)
    os.makedirs(os.path.dirname(table_path), exist_ok=True)
    if header is None:
        # No shard wrote a table: leave nothing that could pass for a result.
        for p in (table_path, log_path):
            if os.path.exists(p):
                os.remove(p)
        return None
    _write_atomic(table_path, header + b"".join(table))
    _write_atomic(log_path, b"".join(log))
    return len(table)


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
        plan = {"shards": auto_shard_count(sum(b.weight for b in blocks), slot_estimate(args))}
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
        "template_sha256": {n: _sha256(os.path.join(template, n)) for n in TEMPLATE_FILES},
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
