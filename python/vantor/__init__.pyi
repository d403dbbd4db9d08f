# The package re-exports the extension module's names; __version__ is read from its metadata.
from vantor._vantor import *
from vantor._vantor import __all__ as __all__

__version__: str
