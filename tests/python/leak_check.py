"""Measuring leaks of the module's objects: class reference counts, the reference counts of values
shared by every cycle, and resident memory growth.

A leaked reference to a class or a shared argument shows exactly in its count; a leaked copy of a
2 KiB payload per cycle shows in resident memory (100,000 cycles would hold 200 MB).
"""

from __future__ import annotations

import ctypes
import gc
import os
import sys
from typing import Any, Callable, Sequence

CYCLES = 100_000
PAYLOAD = "p" * 2048
RSS_LIMIT = 32 * 1024 * 1024


def release_free_memory() -> None:
    """Hands free heap pages back to the system, so that memory other tests freed cannot hide a
    leak here (and what one test frees does not hide one elsewhere)."""
    gc.collect()
    ctypes.CDLL(None).malloc_trim(0)


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def refused(error: type[BaseException], call: Callable[[], Any]) -> None:
    """Runs `call`, which must raise `error`."""
    try:
        call()
    except error:
        return
    raise AssertionError(f"{error.__name__} not raised")


class LeakCheck:
    def __init__(self, classes: Sequence[type], shared: Sequence[Any]):
        self.classes = list(classes)
        self.shared = list(shared)

    def measure(self, cycle: Callable[[], Any], cycles: int = CYCLES, keep: list | None = None):
        """Runs `cycle` `cycles` times; returns (class refcount changes, shared refcount changes, RSS growth)."""
        for _ in range(min(1000, cycles // 10)):  # warm caches, free lists and the allocator
            cycle()
        release_free_memory()
        classes_before = [sys.getrefcount(cls) for cls in self.classes]
        shared_before = [sys.getrefcount(value) for value in self.shared]
        rss_before = resident_bytes()
        for _ in range(cycles):
            result = cycle()
            if keep is not None:
                keep.append(result)
        del result  # the last cycle's value is not a leak
        gc.collect()
        # Counted exactly as before the cycles: a loop over zip() would hold one more reference.
        classes_after = [sys.getrefcount(cls) for cls in self.classes]
        shared_after = [sys.getrefcount(value) for value in self.shared]
        class_changes = {
            cls.__name__: after - before
            for cls, before, after in zip(self.classes, classes_before, classes_after)
            if after != before
        }
        shared_changes = [after - before for before, after in zip(shared_before, shared_after)]
        return class_changes, shared_changes, resident_bytes() - rss_before

    def assert_no_leak(self, cycle: Callable[[], Any], cycles: int = CYCLES) -> None:
        class_changes, shared_changes, rss_growth = self.measure(cycle, cycles)
        assert class_changes == {}
        assert shared_changes == [0] * len(self.shared)
        assert rss_growth < RSS_LIMIT, f"resident memory grew by {rss_growth / 2**20:.1f} MiB"

    def assert_sees_a_leak(self, make: Callable[[], Any], cls: type) -> None:
        """The same measurement, with every cycle's object kept alive, must report it."""
        kept: list = []
        class_changes, _, rss_growth = self.measure(make, keep=kept)
        assert class_changes == {cls.__name__: CYCLES}
        assert rss_growth > RSS_LIMIT
        kept.clear()
        release_free_memory()
