"""Vantor: one fast, typed interface to hosted language-model services."""

from vantor._vantor import *  # noqa: F401,F403
from vantor import _vantor

__all__ = list(getattr(_vantor, "__all__", []))
