"""The match file cut at inversion-block boundaries into shards: the
blocks and their records as the programs read them, and the plans of shards
by size or by count."""

import bisect
import math
import re
import struct
from dataclasses import dataclass, field

from . import layouts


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


def auto_shard_count(weight, slots, primed=True):
    """Shards for `slots` jobs at once: one per job while the work is small (every shard
    after the first adds its prefix's work), up to four per job for an even spread when
    there is plenty, and no shard of more than 1000 expected lines (for resuming).
    Unprimed shards add no work of their own: up to eight per job then, of at least 25
    lines, so that the last ones to end leave fewer cores idle."""
    per_job = weight / max(slots, 1)
    if not primed:
        per = 1 if slots <= 1 else min(8, max(1, int(per_job // 25)))
    else:
        per = 1 if slots <= 1 and weight < 200 else min(4, max(1, int(per_job // 100)))
    return max(1, min(max(weight, 1), max(slots * per, math.ceil(weight / 1000))))
