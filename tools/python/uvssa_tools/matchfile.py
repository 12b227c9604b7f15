"""The match file of uvssa and uvssa_var: record layouts and writer.

A block is one inversion record, a line with the measurement count and the
measurement records, each starting on a new line; the programs read it in
free form. uvssa reads inversion records of 156 values and measurement
records of 31; uvssa_var reads the first 155 and 30 of the same positions.
Every position is described in docs/match-file.md.
"""

import numpy as np

from . import checks, files

MARKER = -999.0         # positions no program reads and nothing fills
NOT_AVAILABLE = -9.99   # NO2 uncertainty and time offset unknown (fits f5.2)

RECORD_LENGTHS = {"uvssa": (156, 31), "uvssa_var": (155, 30)}
MATCH_FILE_NAMES = {"uvssa": "match21.332nm.hwlt.lev15.test",
                    "uvssa_var": "match30.332nm.hwlt.v2.l2_test"}

# Inversion record: position -> name.
INVERSION = {
    1: "invr_dd", 2: "invr_month", 3: "invr_yyyy", 4: "invr_hh", 5: "invr_mm", 6: "invr_ss",
    7: "invr_dayofyear",
    9: "aot1020m", 10: "aot870m", 11: "aot670m", 17: "aot500m", 20: "aot440m",
    22: "aot380m", 23: "aot340m",
    25: "invr_aot440", 26: "invr_aot670", 27: "invr_aot870", 28: "invr_aot1020",
    38: "invr_w440", 39: "invr_w670", 40: "invr_w870", 41: "invr_w1020",
    47: "rr440", 48: "rr670", 49: "rr870", 50: "rr1020",
    51: "ri440", 52: "ri670", 53: "ri870", 54: "ri1020",
    94: "vf", 95: "reff_f", 96: "rvf", 97: "lnsf", 98: "vc", 99: "reff_c", 100: "rvc",
    101: "lnsc", 151: "alb_value", 152: "site_lat", 153: "site_lon", 154: "site_alt_m",
}

# Measurement record: position -> name.
MEASUREMENT = {
    1: "dd", 2: "month", 3: "yyyy", 4: "dayofyear", 5: "hh", 6: "mm", 7: "sec",
    8: "total", 9: "diffuse", 10: "direct_normal", 11: "mfrsr_v0raw", 12: "airmass",
    13: "mfrsr_sza", 14: "earth_sun_au", 15: "surfpr", 16: "ozone", 17: "tau_no2",
    18: "aot_aer", 21: "mfrsr_aot", 22: "tau_ray", 23: "tau_ozn", 25: "mfrsr_ldir",
    27: "no2", 28: "no2_uncertainty", 29: "no2_delta_time", 30: "no2_alt",
}

INVERSION_POS = {v: k for k, v in INVERSION.items()}
MEASUREMENT_POS = {v: k for k, v in MEASUREMENT.items()}


def record(layout_pos, values, length):
    """The record of `length` values: named values at their positions, the
    marker elsewhere."""
    rec = [MARKER] * length
    for name, v in values.items():
        pos = layout_pos[name]
        if pos <= length:
            rec[pos - 1] = v
    return rec


def _real(v):
    # Nine significant digits give back every single-precision value.
    return f"{float(np.float32(v)):.9g}"


def format_block(inversion, measurements, program):
    """The text of one block: inversion values (dict by name) and the
    measurement records (dicts by name)."""
    ninv, nmeas = RECORD_LENGTHS[program]
    lines = []

    def put(values, per_line):
        for i in range(0, len(values), per_line):
            lines.append(" ".join(_real(v) for v in values[i:i + per_line]))

    put(record(INVERSION_POS, inversion, ninv), 10)
    lines.append(str(len(measurements)))
    for m in measurements:
        put(record(MEASUREMENT_POS, m, nmeas), 8)
    return "\n".join(lines) + "\n"


def write(path, blocks, program):
    """Writes the blocks [(inversion, [measurement, ...]), ...] to path
    through a temporary file in the same folder, renamed at the end, so that
    a failed run leaves no half-written match file."""
    # The last line of defence: no record with a non-finite or impossible value
    # is written, whatever path it came by.
    for b, (inv, meas) in enumerate(blocks, start=1):
        checks.check_record(inv, checks.INVERSION_RANGES,
                            f"{path}: block {b}, inversion record")
        for j, m in enumerate(meas, start=1):
            checks.check_record(m, checks.MEASUREMENT_RANGES,
                                f"{path}: block {b}, measurement record {j}")
    with files.replacing(path, ".uvssa-match-") as f:
        for inv, meas in blocks:
            f.write(format_block(inv, meas, program))


def read(path, program):
    """The blocks of a match file as lists of floats: [(inversion, [measurement...])].
    Free-form: values by count, each record starting on a new line. A value
    that is not a number, a count that is not a non-negative integer and a file
    that ends inside a record are ValueErrors naming the file and line."""
    ninv, nmeas = RECORD_LENGTHS[program]
    with open(path) as f:
        lines = [(number, text.replace(",", " ").split()) for number, text in enumerate(f, 1)]
    lines = [(number, words) for number, words in lines if words]
    blocks, i = [], 0

    def take(n, what):
        nonlocal i
        vals = []
        while len(vals) < n:
            if i >= len(lines):
                raise ValueError(f"{path}: the file ends inside {what} "
                                 f"({len(vals)} of its {n} values)")
            number, words = lines[i]
            try:
                vals.extend(float(x) for x in words)
            except ValueError:
                raise ValueError(f"{path}:{number}: a value of {what} is not a number") from None
            i += 1
        return vals[:n]

    while i < len(lines):
        inv = take(ninv, "an inversion record")
        if i >= len(lines):
            raise ValueError(f"{path}: the file ends before the measurement count of a block")
        number, words = lines[i]
        try:
            count = int(words[0])
        except ValueError:
            count = -1
        if count < 0:
            raise ValueError(f"{path}:{number}: the measurement count {words[0]!r} is not a "
                             "non-negative integer")
        i += 1
        blocks.append((inv, [take(nmeas, "a measurement record") for _ in range(count)]))
    return blocks
