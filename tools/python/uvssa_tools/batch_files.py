"""The names of uvssa-batch's files and folders under --out and in each
shard's folder, the programs' layouts it reads, and its usage error."""

from . import layouts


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
