"""What the shard runs wrote, whether each shard is exact from its first own
line, and the merge of the exact lines into the program's own files."""

import mmap
import os
from dataclasses import dataclass, field


from .batch_files import (BLOCK_MARK, DEFAULT_PRIME, FULL, LINE_MARK, STDOUT, UsageError,
                          result_fields)
from .batch_shard import Prefix, _write_atomic, shard_status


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
