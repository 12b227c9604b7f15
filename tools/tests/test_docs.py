"""Every shell command of tools/README.md (but the uvssa-batch sections,
whose runs their own tests cover) and of docs/ runs as written, from a
folder laid out like the source tree with a build in build/."""

import os
import re
import subprocess
import unittest

import fixtures as fx
from tools_path import ROOT

BIN = os.environ.get("UVSSA_BIN_DIR", os.path.join(ROOT, "build", "bin"))
SKIPPED_SECTIONS = ("uvssa-batch", "batch_bench")


def shell_blocks(path):
    """(section heading, block text) of every ```sh block."""
    with open(path) as f:
        text = f.read()
    out, heading = [], ""
    for part in re.split(r"(?m)^(## .*)$", text):
        if part.startswith("## "):
            heading = part
            continue
        for block in re.findall(r"```sh\n(.*?)```", part, flags=re.S):
            out.append((heading, block))
    return out


def documented():
    pages = [os.path.join(ROOT, "tools", "README.md")]
    docs = os.path.join(ROOT, "docs")
    pages += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    for page in pages:
        for heading, block in shell_blocks(page):
            if page.endswith(os.path.join("tools", "README.md")) and any(
                    s in heading for s in SKIPPED_SECTIONS):
                continue
            yield os.path.relpath(page, ROOT), heading, block


@unittest.skipUnless(os.access(os.path.join(BIN, "uvssa"), os.X_OK), "the programs are not built")
@unittest.skipIf(os.environ.get("UVSSA_SANITIZE") == "ON",
                 "sanitizer build: a run of the whole example takes minutes there; the plain "
                 "build runs this test")
class Commands(fx.TempDir, unittest.TestCase):
    def test_commands_run_as_written(self):
        # The tree's folders as links, so that what the commands write lands here.
        for name in ("tools", "examples", "docs", "rtsolve"):
            os.symlink(os.path.join(ROOT, name), os.path.join(self.tmp, name))
        os.symlink(os.path.dirname(os.path.abspath(BIN)), os.path.join(self.tmp, "build"))
        blocks = list(documented())
        self.assertGreaterEqual(len(blocks), 4)
        for page, heading, block in blocks:
            with self.subTest(page=page, section=heading):
                r = subprocess.run(["bash", "-e", "-c", block], cwd=self.tmp,
                                   capture_output=True, text=True, timeout=900)
                self.assertEqual(r.returncode, 0, f"{block}\n{r.stdout[-2000:]}\n{r.stderr}")
                self.assertNotIn("Traceback", r.stderr)


if __name__ == "__main__":
    unittest.main()
