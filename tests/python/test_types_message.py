"""ContentBlock and Message: factories, queries, representations and argument errors."""

import inspect

import pytest

from argument_kinds import check_argument_error
from vantor import ContentBlock, Message, Role

TOOL_INPUT = {"b": "x", "a": [1, 2.5, None, True]}

# (factory call, kind flags that are True, text_value, thinking_content, as_tool_use, as_tool_result, repr)
BLOCKS = [
    pytest.param(
        lambda: ContentBlock.text("Hello"), {"is_text"}, "Hello", None, None, None, 'ContentBlock.text("Hello")',
        id="text",
    ),
    pytest.param(
        lambda: ContentBlock.text(""), {"is_text"}, "", None, None, None, 'ContentBlock.text("")', id="empty-text"
    ),
    pytest.param(
        lambda: ContentBlock.image("image/png", "aGVsbG8="), {"is_image"}, None, None, None, None,
        'ContentBlock.image("image/png", ...)', id="image",
    ),
    pytest.param(
        lambda: ContentBlock.image_url("https://example.com/cat.png?size=large"), {"is_image"}, None, None, None,
        None, 'ContentBlock.image_url("https://example.com/cat.png?size=large")', id="image-url",
    ),
    pytest.param(
        lambda: ContentBlock.tool_use("toolu_1", "get_weather", TOOL_INPUT), {"is_tool_use"}, None, None,
        ("toolu_1", "get_weather", {"a": [1, 2.5, None, True], "b": "x"}), None,
        'ContentBlock.tool_use("toolu_1", "get_weather", ...)', id="tool-use",
    ),
    pytest.param(
        lambda: ContentBlock.tool_result("call_1", "42"), {"is_tool_result"}, None, None, None,
        ("call_1", "42", False), 'ContentBlock.tool_result("call_1", is_error=false)', id="tool-result",
    ),
    pytest.param(
        lambda: ContentBlock.tool_result("call_2", "boom", is_error=True), {"is_tool_result"}, None, None, None,
        ("call_2", "boom", True), 'ContentBlock.tool_result("call_2", is_error=true)', id="tool-result-error",
    ),
    pytest.param(
        lambda: ContentBlock.thinking("secret reasoning"), {"is_thinking"}, None, "secret reasoning", None, None,
        "ContentBlock.thinking(...)", id="thinking",
    ),
    pytest.param(
        lambda: ContentBlock.pdf("JVBERi0="), {"is_document"}, None, None, None, None, "ContentBlock.document(...)",
        id="pdf",
    ),
    pytest.param(
        lambda: ContentBlock.text_cached("cached"), {"is_text"}, "cached", None, None, None,
        "ContentBlock.text_cached(...)", id="text-cached",
    ),
]

KIND_FLAGS = ["is_text", "is_image", "is_tool_use", "is_tool_result", "is_thinking", "is_document"]


@pytest.mark.parametrize("make, flags, text, thinking, tool_use, tool_result, shown", BLOCKS)
def test_block_queries_and_repr(make, flags, text, thinking, tool_use, tool_result, shown):
    block = make()
    assert type(block) is ContentBlock
    assert {flag for flag in KIND_FLAGS if getattr(block, flag) is True} == flags
    assert all(getattr(block, flag) in (True, False) for flag in KIND_FLAGS)
    assert block.text_value == text
    assert block.thinking_content == thinking
    assert block.as_tool_use() == tool_use
    assert block.as_tool_result() == tool_result
    assert repr(block) == shown


@pytest.mark.parametrize(
    "make, signature, redacted, thinking, shown",
    [
        (lambda: ContentBlock.thinking("t", signature="EqQBCgIY"), "EqQBCgIY", False, "t", "ContentBlock.thinking(...)"),
        (lambda: ContentBlock.thinking("t", None), None, False, "t", "ContentBlock.thinking(...)"),
        (lambda: ContentBlock.redacted_thinking("EmwKAhgB"), "EmwKAhgB", True, "",
         "ContentBlock.redacted_thinking(...)"),
        (lambda: ContentBlock.tool_use("i", "n", {}, "c2ln"), "c2ln", False, None, 'ContentBlock.tool_use("i", "n", ...)'),
        (lambda: ContentBlock.text("x"), None, False, None, 'ContentBlock.text("x")'),
        (lambda: ContentBlock.text("x", signature="commentary"), "commentary", False, None, 'ContentBlock.text("x")'),
        (lambda: ContentBlock.tool_result("i", "r"), None, False, None, 'ContentBlock.tool_result("i", is_error=false)'),
    ],
    ids=["signed thinking", "unsigned thinking", "redacted thinking", "signed tool use", "text", "signed text",
         "tool result"],
)
def test_a_blocks_signature_is_readable_and_never_shown(make, signature, redacted, thinking, shown):
    block = make()
    assert block.signature == signature
    assert block.is_redacted_thinking is redacted
    assert block.thinking_content == thinking
    assert block.is_thinking is (thinking is not None)
    assert repr(block) == shown
    for message in (Message.assistant_with_content([block]), Message.user_with_content([block])):
        (copy,) = message.content
        assert (copy.signature, copy.is_redacted_thinking) == (signature, redacted)


def test_a_signature_must_be_text():
    check_argument_error(lambda: ContentBlock.thinking("t", signature=5), TypeError,
                         "argument 'signature': 'int' object cannot be cast as 'str'")
    check_argument_error(lambda: ContentBlock.redacted_thinking(None), TypeError,
                         "argument 'data': 'NoneType' object cannot be cast as 'str'")


def test_tool_use_input_comes_back_sorted_and_new_on_every_call():
    block = ContentBlock.tool_use("id", "name", TOOL_INPUT)
    first = block.as_tool_use()[2]
    assert list(first) == ["a", "b"]
    first["a"].append("changed")
    second = block.as_tool_use()[2]
    assert second == {"a": [1, 2.5, None, True], "b": "x"}
    assert second is not first
    assert TOOL_INPUT == {"b": "x", "a": [1, 2.5, None, True]}  # the caller's dict is untouched


@pytest.mark.parametrize(
    "value, expected",
    [
        (
            {"z": [{"k": (1, 2)}], "y": -(2**63), "x": 2**64 - 1},
            {"x": 2**64 - 1, "y": -(2**63), "z": [{"k": [1, 2]}]},  # a tuple becomes a list
        ),
        (
            {"unicode": "grüße \u2603", "float": 1e308, "empty": {}, "list": [], "false": False},
            {"empty": {}, "false": False, "float": 1e308, "list": [], "unicode": "grüße \u2603"},
        ),
    ],
)
def test_tool_use_input_round_trip(value, expected):
    got = ContentBlock.tool_use("i", "n", value).as_tool_use()[2]
    assert got == expected
    assert list(got) == list(expected)  # keys in ascending byte order


class StrSubclass(str):
    pass


class DictSubclass(dict):
    pass


def test_subclasses_of_str_and_dict_are_accepted():
    assert ContentBlock.text(StrSubclass("hi")).text_value == "hi"
    assert ContentBlock.tool_use("i", "n", DictSubclass(a=1)).as_tool_use()[2] == {"a": 1}


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: ContentBlock.text(None), TypeError, "argument 'text': 'NoneType' object cannot be cast as 'str'"),
        (lambda: ContentBlock.text(b"bytes"), TypeError, "argument 'text': 'bytes' object cannot be cast as 'str'"),
        (lambda: ContentBlock.image("image/png", 5), TypeError, "argument 'data': 'int' object cannot be cast as 'str'"),
        (lambda: ContentBlock.image(5, 5), TypeError, "argument 'media_type': "),  # first failing argument
        (lambda: ContentBlock.tool_use("i", "n", [1]), TypeError, "argument 'input': 'list' object cannot be cast as 'dict'"),
        (lambda: ContentBlock.tool_use(1, "n", [1]), TypeError, "argument 'id': "),
        (lambda: ContentBlock.tool_result("i", "c", None), TypeError, "argument 'is_error': 'NoneType' object cannot be cast as 'bool'"),
        (lambda: ContentBlock.tool_result("i", "c", 1), TypeError, "argument 'is_error': 'int' object cannot be cast as 'bool'"),
        (lambda: ContentBlock.text(), TypeError, "ContentBlock.text() missing 1 required positional argument: 'text'"),
        (lambda: ContentBlock.image("a"), TypeError, "ContentBlock.image() missing 1 required positional argument: 'data'"),
        (lambda: ContentBlock.text("a", "b", "c"), TypeError, "ContentBlock.text() takes from 1 to 2 positional arguments"),
        (lambda: ContentBlock.text("a", text="b"), TypeError, "ContentBlock.text() got multiple values for argument 'text'"),
        (lambda: ContentBlock.text(txt="a"), TypeError, "ContentBlock.text() got an unexpected keyword argument 'txt'"),
        (lambda: Message.user(3), TypeError, "argument 'text': 'int' object cannot be cast as 'str'"),
        (lambda: Message.user_with_content("hello"), TypeError, "argument 'content': "),
        (lambda: Message.user_with_content(7), TypeError, "argument 'content': 'int' object cannot be cast as 'Sequence'"),
        (lambda: Message.assistant_with_content([ContentBlock.text("a"), "b"]), TypeError, "argument 'content': 'str' object cannot be cast as 'ContentBlock'"),
        (lambda: Message.tool_results([Message.user("x")]), TypeError, "argument 'results': 'Message' object cannot be cast as 'ContentBlock'"),
        (lambda: ContentBlock(), TypeError, "cannot create 'vantor.ContentBlock' instances"),
        (lambda: Message(), TypeError, "cannot create 'vantor.Message' instances"),
    ],
)
def test_argument_errors(call, error, message):
    check_argument_error(call, error, message)


@pytest.mark.parametrize(
    "value",
    [{1: "not a str key"}, {"x": 2**64}, {"x": -(2**63) - 1}, {"x": object()}, {"x": {1, 2}}],
    ids=["int-key", "too-big", "too-small", "object", "set"],
)
def test_tool_use_input_the_converter_refuses(value):
    with pytest.raises(ValueError):
        ContentBlock.tool_use("i", "n", value)


def test_tool_use_input_that_contains_itself_is_refused():
    looped = {}
    looped["self"] = looped
    with pytest.raises(ValueError):
        ContentBlock.tool_use("i", "n", looped)


# ---- the quoted form and the preview ------------------------------------------------------------


@pytest.mark.parametrize(
    "text, shown",
    [
        ('say "hi"', '"say \\"hi\\""'),
        ("back\\slash", '"back\\\\slash"'),
        ("line\nfeed\r\ttab\0nul", '"line\\nfeed\\r\\ttab\\0nul"'),
        ("it's", '"it\'s"'),  # single quotes stand as they are
        ("\x01\x1f\x7f", '"\\u{1}\\u{1f}\\u{7f}"'),  # other controls: code point, no leading zeros
        ("grüße 日本 🎉", '"grüße 日本 🎉"'),  # letters and symbols beyond ASCII stand as they are
        ("e\u0301", '"e\\u{301}"'),  # a combining mark
        ("a\u00a0b\u200bc\u2028d", '"a\\u{a0}b\\u{200b}c\\u{2028}d"'),  # separators and format characters
        ("\U000e0001 \U0010ffff", '"\\u{e0001} \\u{10ffff}"'),  # a tag, a non-character
    ],
)
def test_quoted_form(text, shown):
    assert repr(ContentBlock.text(text)) == f"ContentBlock.text({shown})"
    assert repr(ContentBlock.image_url(text)) == f"ContentBlock.image_url({shown})"


@pytest.mark.parametrize(
    "text, shown",
    [
        ("x" * 50, "x" * 50),
        ("x" * 51, "x" * 50 + "..."),
        ("x" * 1000, "x" * 50 + "..."),
        ("x" * 48 + "é", "x" * 48 + "é"),  # 50 bytes: whole
        ("x" * 49 + "é", "x" * 49 + "..."),  # the cut falls inside the last character
        ("x" * 48 + "🎉y", "x" * 48 + "..."),  # the 50th byte inside a four-byte character
        ('"' * 60, '\\"' * 50 + "..."),  # the limit counts the text's bytes, not the escapes
    ],
)
def test_text_preview(text, shown):
    assert repr(ContentBlock.text(text)) == f'ContentBlock.text("{shown}")'
    assert repr(Message.user(text)) == f'Message.user("{shown}")'


def test_urls_ids_and_names_are_quoted_whole():
    long = "u" * 200
    assert repr(ContentBlock.image_url(long)) == f'ContentBlock.image_url("{long}")'
    assert repr(ContentBlock.tool_use(long, long, {})) == f'ContentBlock.tool_use("{long}", "{long}", ...)'
    assert repr(ContentBlock.tool_result(long, "c")) == f'ContentBlock.tool_result("{long}", is_error=false)'


def test_payloads_never_appear_in_the_repr():
    for block in [
        ContentBlock.image("image/png", "SECRETDATA"),
        ContentBlock.tool_use("i", "n", {"key": "SECRETDATA"}),
        ContentBlock.tool_result("i", "SECRETDATA"),
        ContentBlock.thinking("SECRETDATA"),
        ContentBlock.pdf("SECRETDATA"),
        ContentBlock.text_cached("SECRETDATA"),
    ]:
        assert "SECRETDATA" not in repr(block)


# ---- Message ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "factory, role, name",
    [(Message.system, Role.System, "system"), (Message.user, Role.User, "user"), (Message.assistant, Role.Assistant, "assistant")],
)
def test_text_factories(factory, role, name):
    message = factory("You are helpful")
    assert message.role == role
    assert [block.text_value for block in message.content] == ["You are helpful"]
    assert [block.is_text for block in message.content] == [True]
    assert message.text_content() == "You are helpful"
    assert message.has_tool_use() is False
    assert message.tool_uses() == []
    assert repr(message) == f'Message.{name}("You are helpful")'


@pytest.mark.parametrize(
    "factory, role, name",
    [
        (Message.user_with_content, Role.User, "user"),
        (Message.assistant_with_content, Role.Assistant, "assistant"),
        (Message.tool_results, Role.User, "user"),
    ],
)
def test_block_factories(factory, role, name):
    blocks = [
        ContentBlock.text("A"),
        ContentBlock.tool_use("t1", "lookup", {"q": 1}),
        ContentBlock.text_cached("B"),
        ContentBlock.thinking("hidden"),
        ContentBlock.tool_result("t0", "result"),
    ]
    message = factory(blocks)
    assert message.role == role
    assert [repr(block) for block in message.content] == [repr(block) for block in blocks]
    assert message.text_content() == "AB"
    assert message.has_tool_use() is True
    uses = message.tool_uses()
    assert [use.as_tool_use() for use in uses] == [("t1", "lookup", {"q": 1})]
    assert repr(message) == f'Message.{name}("AB")'


@pytest.mark.parametrize("sequence", [tuple, list], ids=["tuple", "list"])
def test_any_sequence_of_blocks_is_accepted(sequence):
    message = Message.user_with_content(sequence([ContentBlock.text("x"), ContentBlock.text("y")]))
    assert message.text_content() == "xy"


def test_empty_content():
    message = Message.user_with_content([])
    assert message.content == []
    assert message.text_content() == ""
    assert message.has_tool_use() is False
    assert message.tool_uses() == []
    assert repr(message) == 'Message.user("")'


def test_tool_results_takes_blocks_of_any_kind():
    message = Message.tool_results([ContentBlock.text("plain")])
    assert message.role == Role.User
    assert [block.text_value for block in message.content] == ["plain"]


def test_message_copies_its_blocks_and_hands_out_new_objects():
    block = ContentBlock.text("original")
    blocks = [block]
    message = Message.user_with_content(blocks)
    blocks.append(ContentBlock.text("later"))
    content = message.content
    assert content[0] is not block
    content.append(ContentBlock.text("appended"))
    content.pop(0)
    assert [b.text_value for b in message.content] == ["original"]
    assert message.content is not message.content
    assert message.role is not message.role and message.role == message.role


def test_no_value_equality_of_their_own():
    assert ContentBlock.text("a") != ContentBlock.text("a")
    assert Message.user("a") != Message.user("a")
    block = ContentBlock.text("a")
    assert block == block


def test_objects_are_immutable():
    block = ContentBlock.text("a")
    message = Message.user("a")
    for target, attribute in [(block, "is_text"), (block, "text_value"), (message, "role"), (message, "content")]:
        with pytest.raises(AttributeError):
            setattr(target, attribute, None)
    with pytest.raises(AttributeError):
        block.anything = 1


def test_receiver_of_the_wrong_class():
    with pytest.raises(TypeError):
        Message.text_content(ContentBlock.text("a"))
    with pytest.raises(TypeError):
        ContentBlock.is_text.__get__(Message.user("a"))


# ---- docstrings and signatures ------------------------------------------------------------------


@pytest.mark.parametrize(
    "function, signature, summary",
    [
        (ContentBlock.text, "(text, signature=None)", "Create a text content block."),
        (ContentBlock.image, "(media_type, data)", "Create an image content block from base64 data."),
        (ContentBlock.image_url, "(url)", "Create an image content block from URL."),
        (ContentBlock.tool_use, "(id, name, input, signature=None)", "Create a tool use content block."),
        (ContentBlock.tool_result, "(tool_use_id, content, is_error=False)", "Create a tool result content block."),
        (ContentBlock.thinking, "(thinking, signature=None)", "Create a thinking content block."),
            (ContentBlock.redacted_thinking, "(data)", "Create a redacted thinking content block."),
        (ContentBlock.pdf, "(data)", "Create a PDF document content block."),
        (ContentBlock.text_cached, "(text)", "Create a text content block with ephemeral caching."),
        (ContentBlock.as_tool_use, "(self, /)", "Get tool use details if this is a tool use block."),
        (ContentBlock.as_tool_result, "(self, /)", "Get tool result details if this is a tool result block."),
        (Message.system, "(text)", "Create a system message with text content."),
        (Message.user, "(text)", "Create a user message with text content."),
        (Message.assistant, "(text)", "Create an assistant message with text content."),
        (Message.user_with_content, "(content)", "Create a user message with multiple content blocks."),
        (Message.assistant_with_content, "(content)", "Create an assistant message with multiple content blocks."),
        (Message.tool_results, "(results)", "Create a user message with tool results."),
        (Message.text_content, "(self, /)", "Get all text content from the message concatenated."),
        (Message.has_tool_use, "(self, /)", "Check if the message contains any tool use blocks."),
        (Message.tool_uses, "(self, /)", "Extract all tool use blocks from the message."),
    ],
)
def test_method_signatures_and_docstrings(function, signature, summary):
    assert str(inspect.signature(function)) == signature
    assert function.__doc__.startswith(summary + "\n\n")
    assert "\nReturns:\n    " in function.__doc__


def test_keyword_arguments_follow_the_signature():
    block = ContentBlock.tool_result(tool_use_id="a", content="b", is_error=True)
    assert block.as_tool_result() == ("a", "b", True)
    assert Message.user_with_content(content=[]).content == []


@pytest.mark.parametrize(
    "cls, first_line, example",
    [
        (ContentBlock, "A block of content within a message.", '- `ContentBlock.text("Hello")`'),
        (Message, "A message in a conversation.", '- `Message.system("You are helpful")`'),
    ],
)
def test_class_docstrings(cls, first_line, example):
    assert cls.__doc__.startswith(first_line + "\n\nUse the static factory methods to create instances:\n")
    assert example in cls.__doc__.splitlines()
    assert len(cls.__doc__.splitlines()) == 6


@pytest.mark.parametrize(
    "attribute, doc",
    [
        (ContentBlock.is_text, "True if this is a text block."),
        (ContentBlock.text_value, "Get text content if this is a text block."),
        (ContentBlock.thinking_content, "Get thinking content if this is a thinking block."),
        (Message.role, "The role of the message sender."),
        (Message.content, "The content blocks in this message."),
    ],
)
def test_attribute_docstrings(attribute, doc):
    assert attribute.__doc__ == doc
