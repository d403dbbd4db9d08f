"""The benchmark report's verdicts: a figure on the right side of its goal is met, whatever its sign,
and a missed one says how far it falls short."""

from __future__ import annotations

import importlib.util
from pathlib import Path

import pytest

REPORT = Path(__file__).resolve().parents[2] / "bench" / "report.py"
_spec = importlib.util.spec_from_file_location("bench_report", REPORT)
report = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(report)


@pytest.mark.parametrize(
    "kind, measured, limit, verdict",
    [
        ("at_most", 1.18, 1.3, "**met**, 9% under the limit"),
        ("at_most", 1.3, 1.3, "**met**, 0% under the limit"),
        ("at_most", 1.56, 1.3, "**missed**, 1.2× short"),
        ("at_most", 0.0, 5.0, "**met**, nothing above zero"),  # a growth of nothing
        ("at_most", -0.3, 5.0, "**met**, nothing above zero"),  # memory that shrank
        ("at_least", 6.1, 5.0, "**met**, 22% above the goal"),
        ("at_least", 2.41, 3.0, "**missed**, 1.2× short"),
        ("at_least", 0.0, 1.0, "**missed**"),
    ],
)
def test_verdicts(kind, measured, limit, verdict):
    targets = report.Targets()
    getattr(targets, kind)("goal", measured, limit, "measured as")
    assert targets.rows[0][-1] == verdict


def test_a_figure_not_measured_is_pending():
    targets = report.Targets()
    targets.at_most("goal", None, 1.3, "measured as")
    assert targets.rows[0][-1] == "pending"
