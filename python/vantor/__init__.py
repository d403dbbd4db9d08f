"""Vantor: one fast, typed interface to hosted language-model services."""

import logging

from vantor import _vantor
from vantor._vantor import *  # noqa: F401,F403  (the names of _vantor.__all__, in its order)
from vantor._version import version as __version__

__all__ = list(_vantor.__all__)

# Python's rule for a library's logger, in place from the import on: without a handler anywhere,
# logging's last resort would write each WARNING and ERROR (a retry given up on a failure the
# caller catches) to stderr.
logging.getLogger("vantor").addHandler(logging.NullHandler())
del logging
