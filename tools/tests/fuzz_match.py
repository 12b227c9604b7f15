#!/usr/bin/python3
"""A seeded mutation fuzzer of uvssa-match, and the replay of its corpus.

Every input starts from the small real inputs of the corpus's base/ folder
(an excerpt of a real AERONET inversion file, the constructed UV-MFRSR
table, a direct-sun file and a V0 file) and a valid command line, and gets
one to four mutations: bytes flipped, inserted or cut; lines dropped,
doubled, swapped or cut short; a field replaced by an awkward value (NaN,
infinities, 0, huge and tiny numbers, undecodable bytes, a 140 kB field,
times at the calendar's ends) or scaled; a column moved in the header only
or everywhere; an option added or changed. uvssa-match runs in-process on
each input. An input fails the run when

- an exception escapes (a traceback), or the tool reports an internal error;
- the exit status is other than 0, 1 or 2 (usage);
- exit status 1 or 2 comes without a one-line reason, or leaves the
  previous match file changed or a temporary file behind;
- exit status 0 writes a match file that does not read back as whole
  blocks, or holds a value that is not finite or lies outside the physical
  bounds below (wider than uvssa-match's own ranges: what no atmosphere and
  no instrument can give).

    fuzz_match.py --count 20000 --seed 1          # prints the figures
    fuzz_match.py --seconds 60 --save failures/   # keeps each failing input
    fuzz_match.py --replay                        # the corpus, through the real command

Standard library only (uvssa-match itself needs numpy and PyEphem).
"""

import argparse
import contextlib
import gzip
import io
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

TESTS = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.environ.get("UVSSA_TOOLS_DIR", os.path.dirname(TESTS))
CORPUS = os.path.join(TESTS, "data", "match-corpus")
BASE = os.path.join(CORPUS, "base")
PYTHON = "/usr/bin/python3"

# Physical bounds of the match file's positions (docs/match-file.md), by
# record and 1-based position: what no atmosphere or instrument gives.
# Markers (-999; -9.99 at measurement positions 28 and 29) are allowed where
# the layout has them.
INVERSION_BOUNDS = {
    1: (1, 31), 2: (1, 12), 3: (1900, 2200), 4: (0, 23), 5: (0, 59), 6: (0, 59),
    7: (1, 367), 20: (0, 100),
    47: (1.0, 3.0), 48: (1.0, 3.0), 51: (0.0, 3.0), 52: (0.0, 3.0),
    94: (0, 1e3), 96: (1e-3, 1e3), 97: (1e-3, 5), 98: (0, 1e3), 100: (1e-3, 1e3),
    101: (1e-3, 5), 151: (0, 1),
}
INVERSION_OPTIONAL = {9: (-1, 100), 10: (-1, 100), 11: (-1, 100), 17: (-1, 100),
                      22: (-1, 100), 23: (-1, 100), 25: (0, 100), 26: (0, 100),
                      27: (0, 100), 28: (0, 100), 38: (0, 1), 39: (0, 1), 40: (0, 1),
                      41: (0, 1), 49: (1.0, 3.0), 50: (1.0, 3.0), 53: (0, 3), 54: (0, 3),
                      95: (1e-3, 1e3), 99: (1e-3, 1e3), 152: (-90, 90),
                      153: (-360, 360), 154: (-1000, 1e4)}
MEASUREMENT_BOUNDS = {
    1: (1, 31), 2: (1, 12), 3: (1900, 2200), 4: (1, 367), 5: (0, 23), 6: (0, 59),
    7: (0, 60), 8: (0, 3e38), 9: (0, 3e38), 10: (0, 3e38), 11: (0, 3e38), 12: (0.99, 3e38),
    13: (0, 90), 14: (0.97, 1.03), 15: (1, 2000), 16: (1, 2000), 17: (-10, 100),
    18: (-10, 100), 21: (-10, 100), 22: (0, 10), 23: (-10, 100), 25: (250, 1100),
    27: (-10, 100), 30: (-10, 100),
}
MEASUREMENT_NA = {28: (0, 100), 29: (-1e4, 1e4)}
RECORD_LENGTHS = {"uvssa": (156, 31), "uvssa_var": (155, 30)}


def read_match(path, program):
    """The blocks of a match file, read as the programs read it (values by count,
    every record on a new line); ValueError where that fails."""
    ninv, nmeas = RECORD_LENGTHS[program]
    with open(path) as f:
        lines = [ln.replace(",", " ").split() for ln in f]
    lines = [ln for ln in lines if ln]
    blocks, i = [], 0

    def take(n):
        nonlocal i
        vals = []
        while len(vals) < n:
            if i >= len(lines):
                raise ValueError("the file ends inside a record")
            vals.extend(float(x) for x in lines[i])
            i += 1
        if len(vals) != n:
            raise ValueError(f"a record of {len(vals)} values, not {n}")
        return vals

    while i < len(lines):
        inv = take(ninv)
        if i >= len(lines) or len(lines[i]) != 1:
            raise ValueError("no count line after an inversion record")
        count = int(lines[i][0])
        i += 1
        if count <= 0:
            raise ValueError(f"a block of {count} measurements")
        blocks.append((inv, [take(nmeas) for _ in range(count)]))
    return blocks


def _bad_value(rec, bounds, optional, markers):
    for pos, x in enumerate(rec, start=1):
        if not math.isfinite(x):
            return f"position {pos}: {x!r}"
        if pos in bounds:
            lo, hi = bounds[pos]
        elif pos in optional:
            if any(abs(x - m) < 1e-6 for m in markers):
                continue
            lo, hi = optional[pos]
        else:
            continue
        if not lo <= x <= hi:
            return f"position {pos}: {x!r} outside [{lo}, {hi}]"
    return None


def check_match_file(path, program):
    """What is wrong with a written match file, or '' when nothing is."""
    try:
        blocks = read_match(path, program)
    except (ValueError, OSError) as e:
        return f"unreadable match file: {e}"
    for b, (inv, meas) in enumerate(blocks, start=1):
        why = _bad_value(inv, INVERSION_BOUNDS, INVERSION_OPTIONAL, (-999.0,))
        if why:
            return f"block {b}, inversion record, {why}"
        for j, m in enumerate(meas, start=1):
            why = _bad_value(m, MEASUREMENT_BOUNDS, {}, ()) or \
                _bad_value(m, {}, MEASUREMENT_NA, (-9.99,))
            if why:
                return f"block {b}, measurement {j}, {why}"
    return ""


# ---------------------------------------------------------------------------
# Mutations

AWKWARD = [
    "nan", "NaN", "inf", "-inf", "Infinity", "0", "-0", "-1", "1e39", "-1e39", "1e-300",
    "-300", "7", "0.5", "-999", "-999.0", "", "N/A", "1e308", "-1e308", "3.4e38", "1e7",
    "0x10", "1_000", " 1 ", "+", "-", ".", "e5", "1e", "\"", "\"1,2\"", "'", "1,5",
    "\udcff\udcfe", "\x00", "\r", "\u00e9", "9" * 400, "-0.0000001", "1e-45", "89.999",
    "90", "180", "-90", "366.99", "367", "0001-01-01T00:00:00+14:00",
    "9999-12-31T23:59:59-14:00", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z",
    "2023-06-06T12:35:00+25:00", "2023-02-30T12:00:00Z", "1969-12-31T23:59:59Z",
    "2023-06-06T12:35:00.123456Z", "2023-06-06", "31:12:9999", "01:01:0001",
    "29:02:2023", "24:00:00", "23:59:60", "00:00:00",
]
SCALES = [-1.0, 0.0, 1e-6, 1e-3, 0.5, 2.0, 10.0, 1e3, 1e6, 1e30]
OPTIONS = {
    "--alt": ["1e7", "-1e7", "nan", "inf", "0", "5000", "-500", "9000", "x"],
    "--lat": ["nan", "91", "-90", "90", "38.99", "1e300", "-inf"],
    "--lon": ["nan", "181", "-180", "360", "-76.84", "1e300"],
    "--window": ["0", "-5", "nan", "1e9", "720", "1440", "0.001", "inf"],
    "--albedo": ["7", "-1", "nan", "0", "1", "0.05", "inf"],
    "--site-pressure": ["0", "-1", "nan", "990", "1e9", "300", "1100"],
    "--program": ["uvssa_var", "uvssa", "other"],
    "--airmass": ["plane", "kasten-young", "other"],
    "--ozone-height": ["nan", "-1", "0", "22", "1e9", "inf", "x"],
    "--min-aod440": ["nan", "-1", "0", "0.4", "1e9", "inf"],
    "--max-site-distance": ["nan", "-1", "0", "5", "1e9", "inf"],
}

FLAGS = ["--langley", "--v0", "--aod", "--drop-aod", "--drop-v0-column", "--bogus",
         "--allow-other-site"]


def _encode(text):
    return text.encode("utf-8", "surrogateescape")


def _decode(data):
    return data.decode("utf-8", "surrogateescape")


def _fields_mutation(rnd, text):
    lines = text.split("\n")
    candidates = [i for i, ln in enumerate(lines) if "," in ln]
    if not candidates:
        return text
    i = rnd.choice(candidates)
    fields = lines[i].split(",")
    k = rnd.randrange(len(fields))
    if rnd.random() < 0.7:
        fields[k] = rnd.choice(AWKWARD)
    else:
        try:
            fields[k] = repr(float(fields[k]) * rnd.choice(SCALES))
        except ValueError:
            fields[k] = rnd.choice(AWKWARD)
    lines[i] = ",".join(fields)
    return "\n".join(lines)


def _huge_field(rnd, text):
    lines = text.split("\n")
    candidates = [i for i, ln in enumerate(lines) if "," in ln]
    if not candidates:
        return text + "7" * 140000
    i = rnd.choice(candidates)
    fields = lines[i].split(",")
    fields[rnd.randrange(len(fields))] = rnd.choice("7x,") * rnd.choice((140000, 70000))
    lines[i] = ",".join(fields)
    return "\n".join(lines)


def _move_column(rnd, text, header_only):
    lines = text.split("\n")
    rows = [i for i, ln in enumerate(lines) if ln.count(",") >= 2]
    if not rows:
        return text
    ncol = len(lines[rows[0]].split(","))
    a, b = rnd.randrange(ncol), rnd.randrange(ncol)
    for n, i in enumerate(rows):
        if header_only and n > 0:
            break
        f = lines[i].split(",")
        if a < len(f):
            f.insert(min(b, len(f) - 1), f.pop(a))
        if not header_only and n > 0 and rnd.random() < 0.3:
            f = f[:rnd.randrange(1, len(f) + 1)]
        lines[i] = ",".join(f)
    return "\n".join(lines)


def _line_mutation(rnd, text):
    lines = text.split("\n")
    if len(lines) < 2:
        return text
    i, j = rnd.randrange(len(lines)), rnd.randrange(len(lines))
    kind = rnd.randrange(5)
    if kind == 0:
        del lines[i]
    elif kind == 1:
        lines.insert(j, lines[i])
    elif kind == 2:
        lines[i], lines[j] = lines[j], lines[i]
    elif kind == 3:
        lines[i] = lines[i][:rnd.randrange(len(lines[i]) + 1)]
    else:
        lines.insert(i, "")
    return "\n".join(lines)


def _byte_mutation(rnd, data):
    data = bytearray(data)
    if not data:
        return bytes(rnd.randrange(256) for _ in range(4))
    kind = rnd.randrange(5)
    i = rnd.randrange(len(data))
    if kind == 0:
        data[i] ^= 1 << rnd.randrange(8)
    elif kind == 1:
        data[i:i] = bytes(rnd.choice((0x00, 0x0d, 0x22, 0x2c, 0x80, 0xc3, 0xfe, 0xff))
                          for _ in range(rnd.randrange(1, 5)))
    elif kind == 2:
        del data[i:i + rnd.randrange(1, 64)]
    elif kind == 3:
        del data[i:]
    else:
        data[i:i] = data[i:i + rnd.randrange(1, 200)]
    return bytes(data)


def mutate_file(rnd, data):
    kind = rnd.random()
    if kind < 0.45:
        return _encode(_fields_mutation(rnd, _decode(data)))
    if kind < 0.6:
        return _encode(_line_mutation(rnd, _decode(data)))
    if kind < 0.75:
        return _byte_mutation(rnd, data)
    if kind < 0.82:
        return _encode(_move_column(rnd, _decode(data), header_only=True))
    if kind < 0.9:
        return _encode(_move_column(rnd, _decode(data), header_only=False))
    if kind < 0.93:
        return _encode(_huge_field(rnd, _decode(data)))
    return data


def base_inputs():
    files = {}
    for name in ("gsfc.all", "uv.csv", "aod.lev20", "v0.csv", "uv-langley.csv"):
        with open(os.path.join(BASE, name), "rb") as f:
            files[name] = f.read()
    # The radiometer files of the other layouts (a UVMRP data set and its V0 file;
    # an ARM NetCDF file, which the fuzzer passes on whole: its bytes are the
    # NetCDF library's to check).
    for name, source in (("uvmrp.csv", "uvmrp_irradiance_constructed.csv"),
                         ("uvmrp.v0.csv", "uvmrp_irradiance_constructed.v0.csv"),
                         ("uvmrp-mv.csv", "uvmrp_voltage_constructed.csv"),
                         ("uvmrp-mv.v0.csv", "uvmrp_voltage_constructed.v0.csv"),
                         ("arm.nc", "arm_uvmfrsr_constructed.nc")):
        with open(os.path.join(TESTS, "data", source), "rb") as f:
            files[name] = f.read()
    # The table without its V0 and ozone columns: the calibration and the
    # columns then come from the other files.
    lines = _decode(files["uv.csv"]).split("\n")
    names = lines[0].split(",")
    keep = [k for k, n in enumerate(names) if n not in ("v0", "ozone_du")]
    files["uv-bare.csv"] = _encode("\n".join(
        ",".join(ln.split(",")[k] for k in keep if k < len(ln.split(","))) if ln else ln
        for ln in lines))
    return files


def make_case(rnd, base):
    """(files {name: bytes}, argument list with {dir} for the folder)."""
    files = dict(base)
    kind = rnd.random()
    bare, clear_morning = 0.15 <= kind < 0.45, kind < 0.15
    table = "uv-langley.csv" if clear_morning else "uv-bare.csv" if bare else "uv.csv"
    uvmrp = None
    if 0.45 <= kind < 0.55:
        uvmrp = rnd.choice(("uvmrp", "uvmrp-mv"))
        table = uvmrp + ".csv"
    elif 0.62 <= kind < 0.66:
        table = "arm.nc"
    args = ["--inversion", "{dir}/gsfc.all", "--mfrsr", "{dir}/" + table, "-o",
            "{dir}/out.match"]
    if bare or table == "arm.nc" or rnd.random() < 0.3:
        args += ["--aod", "{dir}/aod.lev20"]
    if bare:
        args += ["--v0", "{dir}/v0.csv"]
    if uvmrp:
        args += ["--v0", "{dir}/" + uvmrp + ".v0.csv"]
    if clear_morning:
        args += ["--langley"]
    if 0.55 <= kind < 0.62:
        mapping = ",".join(f"{n}={n}" for n in ("time", "wavelength_nm", "total", "diffuse",
                                                 "direct_normal", "v0", "ozone_du", "no2_du"))
        if rnd.random() < 0.5:
            mapping = _fields_mutation(rnd, mapping.replace("=", ",=,")).replace(",=,", "=")
        args += ["--columns", mapping]
    for _ in range(rnd.choice((1, 1, 2, 2, 3, 4))):
        r = rnd.random()
        if r < 0.75:
            name = rnd.choice(sorted(n for n in files if n != "arm.nc"))
            files[name] = mutate_file(rnd, files[name])
        elif r < 0.92:
            opt = rnd.choice(sorted(OPTIONS))
            args += [opt, rnd.choice(OPTIONS[opt])]
        else:
            flag = rnd.choice(FLAGS)
            if flag == "--langley":
                args = [a for a in args if a not in ("--v0", "{dir}/v0.csv")] + ["--langley"]
            elif flag == "--v0":
                args += ["--v0", "{dir}/v0.csv"]
            elif flag == "--aod":
                args += ["--aod", "{dir}/aod.lev20", "{dir}/aod.lev20"]
            elif flag == "--drop-aod":
                args = [a for a in args if a not in ("--aod", "{dir}/aod.lev20")]
            elif flag == "--allow-other-site":
                args += [flag]
            elif flag == "--drop-v0-column":
                files["uv.csv"] = files["uv.csv"].replace(b",v0,", b",v1,")
            else:
                args += [rnd.choice(("--bogus", "--window", "-o", "--inversion"))]
    return files, args


# ---------------------------------------------------------------------------
# Running

def _import_match():
    sys.path.insert(0, os.path.join(TOOLS, "python"))
    from uvssa_tools import match
    return match


PREVIOUS = b"previous match file\n"


def run_case(match, files, args, work):
    """(outcome, detail): outcome 'ok', 'rejected' (exit 1 or 2) or a failure kind."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    out = os.path.join(work, "out.match")
    with open(out, "wb") as f:
        f.write(PREVIOUS)
    argv = [a.replace("{dir}", work) for a in args]
    program = "uvssa"       # the last --program counts, as for argparse
    for k, a in enumerate(argv[:-1]):
        if a == "--program":
            program = argv[k + 1]
    err = io.StringIO()
    try:
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            try:
                status = match.main(argv, err=err)
            except SystemExit as e:
                status = e.code if isinstance(e.code, int) else 2
    except Exception:   # noqa: BLE001 -- what the fuzzer is after
        return "traceback", traceback.format_exc(limit=-3)
    text = err.getvalue()
    if status == getattr(match, "INTERNAL_ERROR", 70) or "internal error" in text:
        return "internal error", text.strip()[-500:]
    if status not in (0, 1, 2):
        return "exit status", f"{status}: {text.strip()[-300:]}"
    # A written match file has its companion, the inputs and quality levels per block.
    companion = "out.match.inputs.csv" if status == 0 else None
    left = sorted(n for n in os.listdir(work)
                  if n not in files and n not in ("out.match", companion))
    if left:
        return "left files", f"exit status {status}: {left!r}"
    if status != 0:
        if not text.strip():
            return "no reason", f"exit status {status} without a message"
        with open(out, "rb") as f:
            if f.read() != PREVIOUS:
                return "changed output", f"exit status {status} changed the match file"
        return "rejected", text.strip().splitlines()[-1][:300]
    with open(out, "rb") as f:
        if f.read() == PREVIOUS:
            return "no output", "exit status 0 without writing the match file"
    why = check_match_file(out, program)
    if why:
        return "bad output", why
    return "ok", ""


def fuzz(count=None, seconds=None, seed=1, save=None, quiet=False):
    """Runs the fuzzer; returns the counts {'inputs', 'ok', 'rejected', failure kinds...}
    and the list of failures [(kind, detail, case number)]."""
    match = _import_match()
    rnd = random.Random(seed)
    base = base_inputs()
    counts = {"inputs": 0, "ok": 0, "rejected": 0, "written": 0}
    failures = []
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="uvssa-fuzz-") as tmp:
        work = os.path.join(tmp, "case")
        n = 0
        while (count is None or n < count) and \
                (seconds is None or time.monotonic() - start < seconds):
            files, args = make_case(rnd, base)
            outcome, detail = run_case(match, files, args, work)
            n += 1
            counts["inputs"] = n
            counts[outcome] = counts.get(outcome, 0) + 1
            if outcome == "ok":
                counts["written"] += 1
            if outcome not in ("ok", "rejected"):
                failures.append((outcome, detail, n))
                if not quiet:
                    print(f"input {n}: {outcome}: {detail}", file=sys.stderr)
                if save:
                    d = os.path.join(save, f"{seed}-{n:07d}")
                    shutil.copytree(work, d, dirs_exist_ok=True)
                    with open(os.path.join(d, "args"), "w") as f:
                        f.write("\n".join(a.replace("{dir}", ".") for a in args) + "\n")
    counts["seconds"] = time.monotonic() - start
    return counts, failures


# ---------------------------------------------------------------------------
# The corpus, replayed through the real command

def corpus_cases():
    return sorted(d for d in os.listdir(CORPUS)
                  if os.path.isfile(os.path.join(CORPUS, d, "expect")))


def replay(name, tool, tmp):
    """Runs one corpus case through the command `tool` in a copy under tmp:
    (exit status, standard error, expected status, expected text, and None without a
    match file, else what is wrong with it or '' when nothing is)."""
    work = os.path.join(tmp, name)
    shutil.copytree(os.path.join(CORPUS, name), work)
    if not os.path.isdir(os.path.join(tmp, "base")):
        shutil.copytree(BASE, os.path.join(tmp, "base"))
    for fname in os.listdir(work):
        if fname.endswith(".gz"):
            with gzip.open(os.path.join(work, fname)) as src, \
                    open(os.path.join(work, fname[:-3]), "wb") as dst:
                shutil.copyfileobj(src, dst)
    with open(os.path.join(work, "expect")) as f:
        status, text = f.read().split("\n")[:2]
    with open(os.path.join(work, "args")) as f:
        args = [a.replace("{out}", "out.match") for a in f.read().split("\n")[:-1]]
    r = subprocess.run([PYTHON, tool] + args, cwd=work, capture_output=True, text=True,
                       errors="replace", timeout=300)
    out = os.path.join(work, "out.match")
    return (r.returncode, r.stderr, int(status), text,
            check_match_file(out, "uvssa") if os.path.exists(out) else None)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--count", type=int, help="inputs to try (default 2000 without --seconds)")
    p.add_argument("--seconds", type=float, help="stop after this time")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--save", metavar="DIR", help="copy every failing input into DIR")
    p.add_argument("--replay", action="store_true",
                   help="run the corpus through the command (--tool) instead")
    p.add_argument("--tool", default=os.path.join(TOOLS, "uvssa-match"),
                   help="the uvssa-match script for --replay")
    a = p.parse_args()
    if a.replay:
        bad = 0
        with tempfile.TemporaryDirectory(prefix="uvssa-corpus-") as tmp:
            for name in corpus_cases():
                rc, err, want_rc, want, written = replay(name, a.tool, tmp)
                ok = rc == want_rc and want in err and "Traceback" not in err and \
                    (written is None if rc else written == "")
                bad += not ok
                last = err.strip().splitlines()[-1] if err.strip() else ""
                print(f"{'ok  ' if ok else 'FAIL'} {name}: exit {rc}: {last[:150]}")
        print(f"corpus: {len(corpus_cases())} cases, {bad} not as expected")
        return 1 if bad else 0
    if a.count is None and a.seconds is None:
        a.count = 2000
    counts, failures = fuzz(a.count, a.seconds, a.seed, a.save)
    kinds = {}
    for kind, _, _ in failures:
        kinds[kind] = kinds.get(kind, 0) + 1
    print(f"seed {a.seed}: {counts['inputs']} inputs in {counts['seconds']:.1f} s "
          f"({counts['inputs'] / max(counts['seconds'], 1e-9):.0f}/s): "
          f"{counts['written']} match files written and checked, "
          f"{counts['rejected']} rejected (exit 1 or 2)")
    print(f"failures: {len(failures)} (tracebacks {kinds.get('traceback', 0)}, internal errors "
          f"{kinds.get('internal error', 0)}, other exit statuses {kinds.get('exit status', 0)}, "
          f"non-finite or out-of-range output {kinds.get('bad output', 0)}, "
          f"others {len(failures) - sum(kinds.get(k, 0) for k in ('traceback', 'internal error', 'exit status', 'bad output'))})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
