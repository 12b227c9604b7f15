"""Puts the tools' package folder (tools/python) first on sys.path, as the
entry scripts do, and imports it: `from tools_path import uvssa_tools`."""

import os
import sys

TESTS = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.environ.get("UVSSA_TOOLS_DIR", os.path.dirname(TESTS))
ROOT = os.path.dirname(os.path.abspath(TOOLS))
sys.path.insert(0, os.path.join(TOOLS, "python"))

import uvssa_tools  # noqa: E402,F401
