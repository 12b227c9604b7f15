"""The match file of uvssa and uvssa_var: record layouts and writer.

A block is one inversion record, a line with the measurement count and the
measurement records, each starting on a new line; the programs read it in
free form. uvssa_var reads records one value shorter than uvssa's, at the
same positions. The lengths and positions are the programs' own, from the
description that the build writes (description.py); every position is
described in docs/match-file.md.
"""

import numpy as np

from . import checks, description, files

MARKER = -999.0         # positions no program reads and nothing fills
NOT_AVAILABLE = -9.99   # NO2 uncertainty and time offset unknown (fits f5.2)

RECORD_LENGTHS = {name: (description.program(name)["inversion_values"],
                         description.program(name)["measurement_values"])
                  for name in ("uvssa", "uvssa_var")}
MATCH_FILE_NAMES = {name: description.program(name)["match_file"] for name in RECORD_LENGTHS}

# The tools' names of the values of the inversion record (the table's column
# names where the table carries them) and the programs' names of them, whose
# positions the description gives.
_INVERSION_NAMES = {
    "invr_dd": "day", "invr_month": "month", "invr_yyyy": "year", "invr_hh": "hour",
    "invr_mm": "minute", "invr_ss": "second", "invr_dayofyear": "day_of_year",
    "aot1020m": "aot1020m", "aot870m": "aot870m", "aot670m": "aot670m", "aot500m": "aot500m",
    "aot440m": "aot440m", "aot380m": "aot380m", "aot340m": "aot340m",
    "invr_aot440": "invr_aot440", "invr_aot670": "invr_aot670", "invr_aot870": "invr_aot870",
    "invr_aot1020": "invr_aot1020",
    "invr_w440": "invr_w440", "invr_w670": "invr_w670", "invr_w870": "invr_w870",
    "invr_w1020": "invr_w1020",
    "rr440": "rr440", "rr670": "rr670", "rr870": "rr870", "rr1020": "rr1020",
    "ri440": "ri440", "ri670": "ri670", "ri870": "ri870", "ri1020": "ri1020",
    "vf": "vf", "reff_f": "reff_f", "rvf": "rvf", "lnsf": "lnsf",
    "vc": "vc", "reff_c": "reff_c", "rvc": "rvc", "lnsc": "lnsc",
    "alb_value": "surface_albedo", "site_lat": "site_latitude", "site_lon": "site_longitude",
    "site_alt_m": "site_elevation",
}

# The same for a measurement record.
_MEASUREMENT_NAMES = {
    "dd": "day", "month": "month", "yyyy": "year", "dayofyear": "day_of_year",
    "hh": "hour", "mm": "minute", "sec": "second",
    "total": "total_signal", "diffuse": "diffuse_signal", "direct_normal": "direct_signal",
    "mfrsr_v0raw": "v0", "airmass": "air_mass", "mfrsr_sza": "sza",
    "earth_sun_au": "earth_sun_distance", "surfpr": "surface_pressure", "ozone": "ozone",
    "tau_no2": "tau_no2", "aot_aer": "aot_aer", "mfrsr_aot": "aot", "tau_ray": "tau_ray",
    "tau_ozn": "tau_ozn", "mfrsr_ldir": "wavelength", "no2": "no2",
    "no2_uncertainty": "no2_error", "no2_delta_time": "no2_delta_time", "no2_alt": "no2_alternative",
}


def _by_position(names, positions):
    return dict(sorted((positions[program_name], name) for name, program_name in names.items()))


# Inversion record: position -> name.
INVERSION = _by_position(_INVERSION_NAMES, description.inversion_positions())

# Measurement record: position -> name.
MEASUREMENT = _by_position(_MEASUREMENT_NAMES, description.measurement_positions())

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
