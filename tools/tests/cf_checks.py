"""Checks of a NetCDF file against the CF standard-name table in the package
(uvssa_tools/data) and udunits (Debian's libudunits2, through ctypes).

    problems(path) -> list of messages, empty for a file that passes
"""

import ctypes
import ctypes.util
import os

import netCDF4

from tools_path import TOOLS

TABLE = os.path.join(TOOLS, "python", "uvssa_tools", "data", "cf-standard-names-v80.tsv")
UT_ASCII = 0


def standard_names(path=TABLE):
    """{name: canonical units} of the entries, {alias: name} of the aliases."""
    entries, aliases = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or line.startswith("standard_name\t"):
                continue
            name, units, alias_of = (line.rstrip("\n").split("\t") + ["", ""])[:3]
            if alias_of:
                aliases[name] = alias_of
            else:
                entries[name] = units
    return entries, aliases


class Udunits:
    """The unit system of libudunits2: parse a unit, test convertibility."""

    def __init__(self):
        name = ctypes.util.find_library("udunits2") or "libudunits2.so.0"
        self.lib = ctypes.CDLL(name)
        self.lib.ut_read_xml.restype = ctypes.c_void_p
        self.lib.ut_read_xml.argtypes = [ctypes.c_char_p]
        self.lib.ut_parse.restype = ctypes.c_void_p
        self.lib.ut_parse.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.ut_are_convertible.restype = ctypes.c_int
        self.lib.ut_are_convertible.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.lib.ut_free.argtypes = [ctypes.c_void_p]
        # The library's messages for unknown units go to stderr; silence them.
        self.lib.ut_set_error_message_handler.argtypes = [ctypes.c_void_p]
        self.lib.ut_set_error_message_handler(ctypes.cast(self.lib.ut_ignore, ctypes.c_void_p))
        self.system = self.lib.ut_read_xml(None)
        if not self.system:
            raise OSError("udunits: the unit database could not be read")

    def parse(self, text):
        return self.lib.ut_parse(self.system, text.encode(), UT_ASCII)

    def valid(self, text):
        u = self.parse(text)
        if not u:
            return False
        self.lib.ut_free(u)
        return True

    def convertible(self, a, b):
        ua, ub = self.parse(a), self.parse(b)
        try:
            return bool(ua and ub and self.lib.ut_are_convertible(ua, ub))
        finally:
            for u in (ua, ub):
                if u:
                    self.lib.ut_free(u)


def problems(path, udunits=None):
    """What in a NetCDF file breaks the standard-name table or udunits: every
    `standard_name` (with an optional modifier after a blank) must be an
    entry of the table, not an alias; every `units` must parse and be
    convertible to the entry's canonical unit; every numeric variable but a
    flag variable carries units."""
    entries, aliases = standard_names()
    ud = udunits or Udunits()
    out = []
    with netCDF4.Dataset(path) as nc:
        for name, var in nc.variables.items():
            attrs = var.ncattrs()
            units = var.getncattr("units") if "units" in attrs else None
            is_flag = "flag_values" in attrs or "flag_meanings" in attrs
            numeric = var.dtype != str and getattr(var.dtype, "kind", "S") in "iuf"
            if units is None:
                if numeric and not is_flag:
                    out.append(f"{name}: no units")
            elif not ud.valid(units):
                out.append(f"{name}: units {units!r} not recognised by udunits")
            if "standard_name" not in attrs:
                continue
            std = var.getncattr("standard_name").split(" ")[0]
            if std in aliases:
                out.append(f"{name}: {std} is an alias of {aliases[std]}")
                continue
            if std not in entries:
                out.append(f"{name}: {std} is not in the standard-name table")
                continue
            canonical = entries[std]
            if canonical and units is not None and ud.valid(units):
                if std == "time" or " since " in units:
                    if " since " not in units:
                        out.append(f"{name}: time without a reference ('since')")
                elif not ud.convertible(units, canonical):
                    out.append(f"{name}: units {units!r} not convertible to {canonical!r} "
                               f"of {std}")
    return out
