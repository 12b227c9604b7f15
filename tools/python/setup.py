"""Writes uvssa_tools/_version.py into the built package from the project's
VERSION file (two folders up in a checkout), so that an installed package
reports the version it was built from, and puts beside it the description of
the programs that the CMake build writes (uvssa_layouts.json: named by
UVSSA_LAYOUTS, or found in the checkout's build folder "build"); the rest is
in pyproject.toml."""

import os
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.realpath(__file__))


def version():
    for path in (os.path.join(HERE, "..", "..", "VERSION"), os.path.join(HERE, "VERSION")):
        if os.path.isfile(path):
            with open(path) as f:
                return f.read().strip()
    raise SystemExit("uvssa-tools: no VERSION file beside the package or in the checkout")


def layouts():
    candidates = [os.environ.get("UVSSA_LAYOUTS", ""),
                  os.path.join(HERE, "uvssa_tools", "uvssa_layouts.json"),
                  os.path.join(HERE, "..", "..", "build", "tools", "python", "uvssa_tools",
                               "uvssa_layouts.json")]
    for path in candidates:
        if path and os.path.isfile(path):
            return path
    raise SystemExit("uvssa-tools: no uvssa_layouts.json: build the programs with CMake first, "
                     "or name the file of a build in UVSSA_LAYOUTS")


class BuildPy(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "uvssa_tools", "_version.py")
        with open(target, "w") as f:
            f.write(f'__version__ = "{version()}"\n')
        shutil.copyfile(layouts(), os.path.join(self.build_lib, "uvssa_tools",
                                                "uvssa_layouts.json"))


setup(version=version(), cmdclass={"build_py": BuildPy})
