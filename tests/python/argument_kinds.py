"""Argument values and the argument-error check shared by the value-class and client tests."""

import pytest


class Index:
    """Converts to an integer (and so to a float) only through the integer-index protocol."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


# The routing error's text for a model without its provider part, followed by the model.
MODEL_FORMAT_ERROR = "Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: "


def check_argument_error(call, error, message=None, *, match="start"):
    """Calls `call` and checks the one rule every refused argument follows: the error is exactly
    `error` (not a subclass), its text holds `message` (at the "start", as the "whole" text, or as
    a "part" of it), and only a TypeError names the argument it refused ("argument 'x': ...").
    Returns the error."""
    with pytest.raises(error) as raised:
        call()
    text = str(raised.value)
    assert type(raised.value) is error, f"{type(raised.value).__name__}: {text}"
    if message is not None:
        held = {"start": text.startswith, "whole": text.__eq__, "part": text.__contains__}[match]
        assert held(message), text
    if error is not TypeError:
        assert "argument '" not in text, text
    return raised.value
