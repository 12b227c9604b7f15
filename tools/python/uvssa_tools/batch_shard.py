"""A shard's text with its prefix, its working directory and the state kept
there and under --out (configuration, manifest, job script, private scratch
folders, exit status)."""

import json
import os
import re
import shlex
import shutil
import signal
from dataclasses import dataclass


from .batch_files import (CONFIG, DONE, ENDED, EXIT_STATUS, FULL, HOST, JOB_SCRIPT, MANIFEST,
                          PREFIX, SCRATCH, STDERR, STDOUT, TEMPLATE_FILES, TOOL, TRASH, UsageError)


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
