"""Run against the installed wheel, from outside the source tree."""

import vantor
from vantor import CompletionRequest, Message, VantorError, get_model_info

assert "site-packages" in vantor.__file__, vantor.__file__
assert vantor._vantor.__file__.endswith(".abi3.so"), vantor._vantor.__file__

request = CompletionRequest("openai/gpt-4o", [Message.user("hello")]).with_max_tokens(10)
assert request.model == "openai/gpt-4o" and request.max_tokens == 10, repr(request)

assert issubclass(vantor.AuthenticationError, VantorError) and issubclass(VantorError, Exception)
try:
    vantor.VantorClient(providers={})
except ValueError as error:
    assert "No providers configured" in str(error), error
else:
    raise AssertionError("a client without providers was built")

assert get_model_info("openai/gpt-4o") is not None
print("installed vantor imports from", vantor.__file__)
