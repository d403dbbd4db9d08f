"""Which interpreters scripts/package-smoke checks the wheel on, and what it says of the others: its
interpreter discovery run on its own, against a PATH of made-up interpreters."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "package-smoke"

WORKS = None  # the interpreter running this test
PYENV_SHIM = 'echo "pyenv: ${0##*/}: command not found" >&2\necho "a second line" >&2\nexit 127\n'
SILENT_FAILURE = "exit 3\n"

CASES = {
    "a failing pyenv shim is named with its answer": (
        {"python3.12": PYENV_SHIM, "python3.13": WORKS},
        ["interpreters to check: python3 python3.13",
         "interpreter skipped: python3.12: cannot make a virtual environment (pyenv: python3.12: command not found)",
         "interpreter skipped: python3.14: not on PATH"],
    ),
    "a silent failure is named with its exit status": (
        {"python3.12": WORKS, "python3.13": WORKS, "python3.14": SILENT_FAILURE},
        ["interpreters to check: python3 python3.12 python3.13",
         "interpreter skipped: python3.14: cannot make a virtual environment (exit status 3)"],
    ),
    "python3 under its versioned name is not checked twice": (
        {"python3": WORKS, "python3.13": WORKS},
        ["interpreters to check: python3",
         "interpreter skipped: python3.12: not on PATH",
         "interpreter skipped: python3.13: the same interpreter as python3",
         "interpreter skipped: python3.14: not on PATH"],
    ),
}


@pytest.mark.parametrize("interpreters, report", CASES.values(), ids=CASES.keys())
def test_every_interpreter_tried_is_reported(tmp_path, interpreters, report):
    for name, shim in interpreters.items():
        path = tmp_path / name
        if shim is WORKS:
            path.symlink_to(sys.executable)
        else:
            path.write_text("#!/bin/sh\n" + shim)
            path.chmod(0o755)
    done = subprocess.run(["/bin/bash", "-c", f'source "{SCRIPT}"; find_interpreters'], capture_output=True,
                          text=True, env={**os.environ, "PATH": str(tmp_path)}, timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.splitlines() == report
