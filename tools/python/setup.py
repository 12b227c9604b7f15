"""Writes uvssa_tools/_version.py into the built package from the project's
VERSION file (two folders up in a checkout), so that an installed package
reports the version it was built from; the rest is in pyproject.toml."""

import os

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.realpath(__file__))


def version():
    for path in (os.path.join(HERE, "..", "..", "VERSION"), os.path.join(HERE, "VERSION")):
        if os.path.isfile(path):
            with open(path) as f:
                return f.read().strip()
    raise SystemExit("uvssa-tools: no VERSION file beside the package or in the checkout")


class BuildPy(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "uvssa_tools", "_version.py")
        with open(target, "w") as f:
            f.write(f'__version__ = "{version()}"\n')


setup(version=version(), cmdclass={"build_py": BuildPy})
