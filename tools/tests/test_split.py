"""Splitting a match file into shards of whole inversion blocks."""

import unittest

import fixtures as fx
from uvssa_tools import batch


def meas(program, n, per_line=31):
    return [fx.measurement_values(program, hh=10 + i) for i in range(n)]


def build(segments):
    """Joins segments (lists of lines); returns the text and each segment's first line."""
    starts, lines = [], []
    for seg in segments:
        starts.append(len(lines))
        lines += seg
    return "".join(lines), starts


def split(program, text, shard_size=1):
    """(lines, shards, tail) of a match file cut into shards of shard_size records."""
    lines, _, shards, tail = batch.split_match_file(text.encode(), batch.LAYOUTS[program],
                                                    shard_size)
    return lines, shards, tail


class ScanBlocks(unittest.TestCase):
    def check(self, program, segments, counts, problem=None):
        """segments: the blocks' lines, then optionally a tail's; counts: records per block."""
        text, starts = build(segments)
        lines = text.encode().splitlines(keepends=True)
        layout = batch.LAYOUTS[program]
        blocks, tail = batch.scan_blocks(lines, layout.inversion_values,
                                         layout.measurement_values)
        self.assertEqual([b.first for b in blocks], starts[:len(counts)])
        self.assertEqual([b.measurements for b in blocks], counts)
        # Blocks follow each other without gaps.
        for a, b in zip(blocks, blocks[1:]):
            self.assertEqual(a.end, b.first)
        if problem is None:
            self.assertIsNone(tail)
            self.assertEqual(blocks[-1].end if blocks else 0, len(lines))
        else:
            self.assertEqual(tail.first, starts[len(counts)] if len(starts) > len(counts)
                             else len(lines))
            self.assertEqual(tail.end, len(lines))
            self.assertIn(problem, tail.problem)
        # Shards are verbatim, whole-block pieces of the file, the tail in the last one.
        _, shards, _ = split(program, text)
        self.assertEqual(b"".join(b"".join(lines[s.first:s.end]) for s in shards),
                         text.encode())
        block_starts = {b.first for b in blocks} | {0} | ({tail.first} if tail else set())
        for s in shards:
            self.assertIn(s.first, block_starts)

    def test_layouts(self):
        P, V = "uvssa", "uvssa_var"
        surplus_inv = fx.write_values(fx.inversion_values(P), 156)
        surplus_inv[0] = surplus_inv[0].rstrip("\n") + "  7 8\n"   # lost, not the count
        surplus_meas = fx.write_values(fx.measurement_values(P, 12), 31)
        surplus_meas[0] = surplus_meas[0].rstrip("\n") + " 99\n"
        blank_commas = [line.replace("  ", ",") for line in fx.block_lines(P, meas(P, 2))]
        blank_commas[1] = blank_commas[1].replace(",", " , ", 3)
        blank_commas = ["\n", "  \t \n"] + blank_commas[:3] + ["\n"] + blank_commas[3:]
        tabs = [line.replace("  ", "\t") for line in fx.block_lines(P, meas(P, 1))]
        cases = {
            "one record per line": (P, [fx.block_lines(P, meas(P, 2), per_line=(156, 31)),
                                        fx.block_lines(P, meas(P, 1), per_line=(156, 31))],
                                    [2, 1]),
            "records over several lines": (P, [fx.block_lines(P, meas(P, 3), per_line=(7, 4)),
                                               fx.block_lines(P, meas(P, 2), per_line=(50, 10))],
                                           [3, 2]),
            "counts of 0 and below": (P, [fx.block_lines(P, []),
                                          fx.block_lines(P, [], count=-3),
                                          fx.block_lines(P, meas(P, 1)),
                                          fx.block_lines(P, [], count=0)], [0, 0, 1, 0]),
            "surplus values after a record": (P, [surplus_inv + ["1\n"] + surplus_meas,
                                                  fx.block_lines(P, meas(P, 1))], [1, 1]),
            "blank lines, commas and tabs": (P, [blank_commas, ["\n"] + tabs], [2, 1]),
            "variant record lengths": (V, [fx.block_lines(V, meas(V, 2), per_line=(155, 30)),
                                           fx.block_lines(V, meas(V, 1), per_line=(31, 7))],
                                       [2, 1]),
        }
        for name, (program, segments, counts) in cases.items():
            with self.subTest(name):
                self.check(program, segments, counts)

    def test_last_block_without_newline(self):
        last = fx.block_lines("uvssa", meas("uvssa", 1))
        last[-1] = last[-1].rstrip("\n")
        self.check("uvssa", [fx.block_lines("uvssa", meas("uvssa", 1)), last], [1, 1])

    def test_broken_last_block(self):
        P = "uvssa"
        full = fx.block_lines(P, meas(P, 2), per_line=(20, 10))
        inv_lines = len(fx.write_values(fx.inversion_values(P), 20))
        cases = {
            "inside an inversion record": (full[:3], "inside an inversion record"),
            "before the measurement count": (full[:inv_lines], "before the measurement count"),
            "inside measurement record": (full[:-1], "inside measurement record 2 of 2"),
            "count not an integer": (full[:inv_lines] + ["2.0\n"] + full[inv_lines + 1:],
                                     "'2.0' on line"),
            "only blank lines": (["\n", "   \n"], ""),
        }
        for name, (tail, problem) in cases.items():
            with self.subTest(name):
                self.check(P, [fx.block_lines(P, meas(P, 1)), tail], [1], problem)
                # A broken block is the last shard on its own; blank lines join the last.
                text, starts = build([fx.block_lines(P, meas(P, 1)), tail])
                _, shards, _ = split(P, text, shard_size=1)
                self.assertEqual(len(shards), 2 if problem else 1)
                self.assertEqual(shards[-1].first, starts[1] if problem else 0)
                self.assertIn(problem, shards[-1].tail)
                self.assertEqual(bool(shards[-1].tail), bool(problem))

    def test_a_shifted_record_length_is_noticed(self):
        # A variant file read with the retrieval program's record lengths does not
        # line up: the scan must not find the variant's blocks.
        V = "uvssa_var"
        text, starts = build([fx.block_lines(V, meas(V, 2), per_line=(155, 30))] * 3)
        lines = text.encode().splitlines(keepends=True)
        blocks, _ = batch.scan_blocks(lines, 156, 31)
        self.assertNotEqual([b.first for b in blocks], starts)


class PlanShards(unittest.TestCase):
    def plan(self, counts, size):
        blocks, pos = [], 0
        for c in counts:
            blocks.append(batch.Block(pos, pos + 2 + c, c))
            pos += 2 + c
        return batch.plan_shards(pos, blocks, None, size)

    def test_grouping(self):
        cases = [
            # (records per block, shard size, records per shard, blocks per shard)
            ([3, 0, 5, 1, 1, 1, 0], 4, [8, 3], [3, 4]),
            ([4, 0], 4, [4], [2]),          # a trailing empty block joins the last shard
            ([12, 1, 1], 5, [12, 2], [1, 2]),  # a big block is never split
            ([0, 0], 3, [0], [2]),
            ([1, 1, 1], 1, [1, 1, 1], [1, 1, 1]),
        ]
        for counts, size, per_shard, blocks in cases:
            with self.subTest(counts=counts, size=size):
                shards = self.plan(counts, size)
                self.assertEqual([s.measurements for s in shards], per_shard)
                self.assertEqual([s.blocks for s in shards], blocks)
                self.assertEqual(shards[0].first, 0)
                for a, b in zip(shards, shards[1:]):
                    self.assertEqual(a.end, b.first)

    def test_balanced(self):
        # (records per block, of them screened out, shards wanted, weight per shard)
        cases = [
            ([4] * 12, [0] * 12, 5, [8, 8, 12, 8, 12]),
            ([10, 1, 1, 1, 1, 1], [0] * 6, 3, [10, 2, 3]),   # a heavy block stays whole
            ([4, 4, 4, 4], [4, 0, 0, 4], 2, [4, 4]),         # screened records weigh nothing
            ([2, 2], [0, 0], 5, [2, 2]),                     # not more shards than blocks
            ([3, 0, 3, 0], [0, 0, 0, 0], 2, [3, 3]),
            ([5, 0, 0], [0, 0, 0], 2, [5]),                  # empty blocks join the last
        ]
        for counts, screened, n, weights in cases:
            with self.subTest(counts=counts, n=n):
                blocks, pos = [], 0
                for c, x in zip(counts, screened):
                    blocks.append(batch.Block(pos, pos + 2 + c, c, live=[i >= x for i in range(c)]))
                    pos += 2 + c
                shards = batch.plan_balanced(pos, blocks, None, n)
                self.assertEqual([s.weight for s in shards], weights)
                self.assertEqual([(s.first, s.end) for s in shards][0][0], 0)
                for a, b in zip(shards, shards[1:]):
                    self.assertEqual((a.end, a.block1), (b.first, b.block0))
                self.assertEqual(shards[-1].end, pos)

    def test_screens_of_the_programs(self):
        # Which records the split expects to write a line: the optical thickness and the
        # zenith-angle screens in single precision, NaN angles for the variant only.
        cases = [("uvssa", 70.0, 0.5, True), ("uvssa", 70.0000001, 0.5, True),
                 ("uvssa", 70.01, 0.5, False), ("uvssa", 45, -0.001, False),
                 ("uvssa", "nan", 0.5, True), ("uvssa_var", "nan", 0.5, False),
                 ("uvssa_var", 78.0, 0.5, True), ("uvssa_var", 78.5, 0.5, False),
                 ("uvssa", "1.0D0", "x", True)]
        for program, sza, aot, live in cases:
            with self.subTest(program=program, sza=sza, aot=aot):
                rec = fx.measurement_values(program, 12)
                values = [f"{x:g}" for x in rec]
                values[12], values[20] = str(sza), str(aot)
                layout = batch.LAYOUTS[program]
                got = batch.predicted_line([v.encode() for v in values], layout.sza_limit,
                                           layout.skip_nan_sza)
                self.assertEqual(got, live)

    def test_empty_file_gives_one_shard(self):
        _, shards, tail = split("uvssa", "")
        self.assertEqual([(s.first, s.end, s.name) for s in shards], [(0, 0, "shard-0001")])
        self.assertIsNone(tail)

    def test_names_sort_in_order(self):
        shards = self.plan([1] * 10001, 1)
        names = [s.name for s in shards]
        self.assertEqual(names, sorted(names))
        self.assertEqual(names[0], "shard-00001")


if __name__ == "__main__":
    unittest.main()
