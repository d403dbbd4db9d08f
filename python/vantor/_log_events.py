"""The core's log events, handed to the logger "vantor" of Python's logging.

The extension asks `emit` only for a level that it does not know to be off: it remembers each
level's answer until logging's levels change, which it learns from the logger's level cache
being cleared (logging clears every logger's cache on `setLevel` and `logging.disable`).
"""

import logging

# Its NullHandler is added by the package's import (vantor/__init__.py).
logger = logging.getLogger("vantor")


class _ClearedCache(dict):
    """The logger's level cache, which also tells the extension when logging clears it."""

    def __init__(self, cleared, entries):
        super().__init__(entries)
        self._cleared = cleared

    def clear(self):
        super().clear()
        self._cleared()


def watch_levels(cleared) -> bool:
    """Calls `cleared()` whenever the logger's enabled levels may have changed; False where this
    logging keeps no level cache to watch (then the extension asks for every event)."""
    cache = getattr(logger, "_cache", None)
    if type(cache) is _ClearedCache:
        cache._cleared = cleared
        return True
    if type(cache) is not dict:
        return False
    logger._cache = _ClearedCache(cleared, cache)
    return True


def emit(level: int, message: str, fields: dict) -> bool:
    """Logs one event with its fields as the record's attributes; False when the level is off."""
    if not logger.isEnabledFor(level):
        return False
    described = " ".join(f"{name}={value}" for name, value in fields.items())
    logger.log(level, "%s [%s]", message, described, extra=fields)
    return True
