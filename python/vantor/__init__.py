"""Vantor: one fast, typed interface to hosted language-model services."""

import logging

from vantor import _vantor
from vantor._vantor import *  # noqa: F401,F403  (the names of _vantor.__all__, in its order)

__all__ = list(_vantor.__all__)

# Python's rule for a library's logger, in place from the import on: without a handler anywhere,
# logging's last resort would write each WARNING and ERROR (a retry given up on a failure the
# caller catches) to stderr.
logging.getLogger("vantor").addHandler(logging.NullHandler())
del logging


def __getattr__(name: str):
    # __version__ comes from the installed package's metadata, read on first use so that importing
    # vantor does not pay for importlib.metadata. A build tree that was never installed has none.
    if name == "__version__":
        from importlib.metadata import PackageNotFoundError, version

        try:
            value = version("vantor")
        except PackageNotFoundError:
            value = "0+unknown"
        globals()["__version__"] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
