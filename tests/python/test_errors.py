"""The module's exception classes."""

import builtins

import pytest

import vantor
from vantor import _vantor

# (class, base, docstring), in registration order.
EXCEPTIONS = [
    # A RuntimeError, so that handlers written when stream errors were plain RuntimeErrors still
    # catch them (and every other error of the module).
    ("VantorError", RuntimeError, "Base exception for Vantor errors."),
    ("ProviderNotFoundError", "VantorError", "Provider not found or not configured."),
    ("ConfigurationError", "VantorError", "Provider configuration error."),
    ("AuthenticationError", "VantorError", "Authentication error (invalid or missing API key)."),
    ("RateLimitError", "VantorError", "Rate limit exceeded. Check retry_after_seconds attribute."),
    ("InvalidRequestError", "VantorError", "Request validation error."),
    ("ModelNotFoundError", "VantorError", "Model not found or not supported."),
    ("ContentFilteredError", "VantorError", "Content moderation triggered."),
    ("ContextLengthError", "VantorError", "Context length exceeded."),
    ("NetworkError", "VantorError", "Network/HTTP error."),
    ("StreamError", "VantorError", "Streaming error."),
    ("TimeoutError", ("VantorError", builtins.TimeoutError), "Request timed out."),
    ("ServerError", "VantorError", "Server error from the provider. Check status attribute."),
    ("NotSupportedError", "VantorError", "Feature not supported by the provider."),
]


@pytest.mark.parametrize("name, base, doc", EXCEPTIONS)
def test_class_names_bases_and_docstrings(name, base, doc):
    cls = getattr(_vantor, name)
    bases = base if isinstance(base, tuple) else (base,)
    assert cls.__bases__ == tuple(getattr(_vantor, b) if isinstance(b, str) else b for b in bases)
    assert issubclass(cls, _vantor.VantorError)
    assert cls.__module__ == "vantor"
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__doc__ == doc
    assert getattr(vantor, name) is cls  # vantor.<name> is where __module__ points


@pytest.mark.parametrize("name", [name for name, _, _ in EXCEPTIONS])
def test_instances_carry_their_message_and_answer_both_attributes(name):
    error = getattr(_vantor, name)("the message")
    assert error.args == ("the message",)
    assert str(error) == "the message"
    # The docstrings promise these attributes; absent values read None.
    assert error.retry_after_seconds is None
    assert error.status is None


def test_instance_attributes_are_per_instance():
    first = _vantor.ServerError("a")
    first.status = 503
    assert _vantor.ServerError("b").status is None
    assert _vantor.ServerError.status is None


def test_timeout_error_is_also_the_built_in_one():
    assert _vantor.TimeoutError is not builtins.TimeoutError
    for handled in (builtins.TimeoutError, _vantor.VantorError, RuntimeError, OSError):
        with pytest.raises(handled) as raised:
            raise _vantor.TimeoutError("Request timed out")
        assert str(raised.value) == "Request timed out"
    assert not issubclass(builtins.TimeoutError, _vantor.VantorError)


def test_one_handler_catches_every_module_exception():
    for name, _, _ in EXCEPTIONS:
        with pytest.raises(_vantor.VantorError):
            raise getattr(_vantor, name)("x")
