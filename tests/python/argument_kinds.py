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
    a "part" of it), and only a TypeError, a negative count or a number that JSON cannot carry
    names the argument it refused ("argument 'x': ...").
    Returns the error."""
    with pytest.raises(error) as raised:
        call()
    text = str(raised.value)
    assert type(raised.value) is error, f"{type(raised.value).__name__}: {text}"
    if message is not None:
        held = {"start": text.startswith, "whole": text.__eq__, "part": text.__contains__}[match]
        assert held(message), text
    if error is not TypeError and "must not be negative" not in text and "JSON can carry" not in text:
        assert "argument '" not in text, text
    return raised.value


def check_enumeration(cls, names, doc):
    """The rule every enumeration class follows: its docstring, one member object per name (the
    same object on every access) whose int is its position, shown as "Class.Name", equal to its
    position only, and no construction from Python."""
    assert cls.__doc__ == doc
    assert cls.__module__ == "vantor"
    for value, name in enumerate(names):
        member = getattr(cls, name)
        assert type(member) is cls and member is getattr(cls, name)
        assert int(member) == value
        assert repr(member) == str(member) == f"{cls.__name__}.{name}"
        assert member == value and not member != value
        assert member != value + 1 and not member == value + 1
        assert member == member and member != getattr(cls, names[(value + 1) % len(names)])
    with pytest.raises(TypeError, match=rf"^cannot create 'vantor.{cls.__name__}' instances$"):
        cls()


def check_enumeration_equality(member, other, equal):
    """Equality of a member with `other` is `equal` from both sides, and != agrees."""
    assert (member == other) is equal
    assert (member != other) is not equal
    assert (other == member) is equal
