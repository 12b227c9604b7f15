"""The description of uvssa and uvssa_var that the build writes from the
programs' own definitions (uvssa_layouts.json): their file names, the lengths
and positions of the match file's records, the table's column names and the
formats of the table and log lines, the zenith-angle screens, the radiometer
channels and the Dobson-unit conversion. The tools take every such value
from here and restate none.

The file is looked for, in order: where UVSSA_LAYOUTS names it (and only
there when it is set); beside these
modules (an installed package); in the build tree of the programs that
UVSSA_BIN_DIR names or that holds the running script (build/bin/..); in the
checkout's default build folder "build".
"""

import functools
import json
import os
import sys

FILE_NAME = "uvssa_layouts.json"
_IN_BUILD = os.path.join("tools", "python", "uvssa_tools", FILE_NAME)


def candidates():
    """The places searched for the description, in order."""
    here = os.path.dirname(os.path.realpath(__file__))
    if os.environ.get("UVSSA_LAYOUTS"):
        return [os.environ["UVSSA_LAYOUTS"]]
    out = []
    out.append(os.path.join(here, FILE_NAME))
    if os.environ.get("UVSSA_BIN_DIR"):
        out.append(os.path.join(os.environ["UVSSA_BIN_DIR"], os.pardir, _IN_BUILD))
    if sys.argv and sys.argv[0]:
        out.append(os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), os.pardir,
                                _IN_BUILD))
    out.append(os.path.join(here, os.pardir, os.pardir, os.pardir, "build", _IN_BUILD))
    return out


@functools.lru_cache(maxsize=None)
def path():
    """The description file in use."""
    named = os.environ.get("UVSSA_LAYOUTS")
    if named and not os.path.isfile(named):
        raise RuntimeError(f"uvssa_tools: UVSSA_LAYOUTS names {named}, which is no file")
    for p in candidates():
        if os.path.isfile(p):
            return os.path.normpath(p)
    raise RuntimeError(
        f"uvssa_tools: no {FILE_NAME} (the description of the programs that the build "
        "writes); build the project (cmake --build) or name the file in UVSSA_LAYOUTS")


@functools.lru_cache(maxsize=None)
def data():
    with open(path()) as f:
        return json.load(f)


def program(name):
    """File names, record lengths, layouts and screens of one program."""
    return data()["programs"][name]


def inversion_positions():
    """1-based position of every named value of the inversion record."""
    return dict(data()["match_positions"]["inversion"])


def measurement_positions():
    """1-based position of every named value of a measurement record."""
    return dict(data()["match_positions"]["measurement"])


def channels():
    """The radiometer channels in order of wavelength, as dicts."""
    return [dict(c) for c in data()["channels"]]


def atm_cm_per_du():
    return data()["atm_cm_per_du"]
