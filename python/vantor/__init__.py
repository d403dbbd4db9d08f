"""Vantor: one fast, typed interface to hosted language-model services."""

from vantor import _vantor
from vantor._vantor import *  # noqa: F401,F403  (the names of _vantor.__all__, in its order)

__all__ = list(_vantor.__all__)
