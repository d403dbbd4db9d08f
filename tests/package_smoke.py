"""Run against the installed wheel, from outside the source tree."""

import vantor

assert "site-packages" in vantor.__file__, vantor.__file__
assert vantor._vantor.__file__.endswith(".abi3.so"), vantor._vantor.__file__
print("installed vantor imports from", vantor.__file__)
