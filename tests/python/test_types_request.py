"""CompletionRequest, TokenCountRequest and BatchRequest: constructors, builders, getters, queries,
representations and argument errors; and, through the OpenAI mock, that the settings without a
getter really are stored."""

import inspect

import pytest

from argument_kinds import check_argument_error
from mock import openai
from vantor import (
    AsyncVantorClient,
    BatchRequest,
    CompletionRequest,
    ContentBlock,
    Message,
    StructuredOutput,
    ThinkingConfig,
    ThinkingEffort,
    TokenCountRequest,
    ToolDefinition,
)

MESSAGES = [Message.system("Be brief."), Message.user("Hi"), Message.assistant("Hello")]
TOOL = ToolDefinition("get_weather", "Weather by city", {"type": "object", "properties": {"city": {"type": "string"}}})


def base(**kwargs):
    return CompletionRequest("openai/gpt-4o", [Message.user("Hi")], **kwargs)


# ---- CompletionRequest: construction ------------------------------------------------------------

# (constructor arguments, expected getters: system, max_tokens, temperature, stream, has_thinking)
CONSTRUCTIONS = [
    pytest.param({}, (None, None, None, False, False), id="defaults"),
    pytest.param({"system": "S", "max_tokens": 256, "temperature": 0.7, "stream": True},
                 ("S", 256, 0.699999988079071, True, False), id="settings"),
    pytest.param({"system": None, "max_tokens": None, "temperature": None, "top_p": None, "tools": None,
                  "stop_sequences": None, "thinking_budget": None}, (None, None, None, False, False), id="all-none"),
    pytest.param({"max_tokens": 4294967295, "temperature": 2}, (None, 4294967295, 2.0, False, False), id="limits"),
    pytest.param({"max_tokens": True}, (None, 1, None, False, False), id="bool-is-an-index"),
    pytest.param({"thinking_budget": 0}, (None, None, None, False, True), id="thinking"),
]


@pytest.mark.parametrize("kwargs, expected", CONSTRUCTIONS)
def test_constructor_stores_its_arguments(kwargs, expected):
    request = base(**kwargs)
    assert (request.system, request.max_tokens, request.temperature, request.stream, request.has_thinking()) == expected
    assert request.model == "openai/gpt-4o"


def test_every_parameter_may_be_given_by_position():
    request = CompletionRequest("m", MESSAGES, "S", 10, 0.5, 0.9, [TOOL], ["END"], True, 2000)
    assert (request.system, request.max_tokens, request.temperature, request.stream) == ("S", 10, 0.5, True)
    assert request.has_thinking()


def test_messages_come_back_as_new_copies_in_order():
    request = CompletionRequest("m", tuple(MESSAGES))  # any sequence
    first, second = request.messages, request.messages
    assert [m.text_content() for m in first] == ["Be brief.", "Hi", "Hello"]
    assert first is not second and first[0] is not second[0]
    first.append(Message.user("more"))
    assert len(request.messages) == 3


def test_an_empty_conversation_and_any_model_text_are_accepted():
    request = CompletionRequest("no-slash-model", [])
    assert request.messages == [] and request.model == "no-slash-model"


# ---- CompletionRequest: builders ----------------------------------------------------------------

# (builder, what it changes as the getters and queries see it)
def observed(request):
    return {
        "system": request.system,
        "max_tokens": request.max_tokens,
        "temperature": request.temperature,
        "stream": request.stream,
        "has_thinking": request.has_thinking(),
        "has_caching": request.has_caching(),
        "has_structured_output": request.has_structured_output(),
    }


BUILDERS = [
    pytest.param(lambda r: r.with_system("You are terse."), {"system": "You are terse."}, id="system"),
    pytest.param(lambda r: r.with_system("a").with_system("b"), {"system": "b"}, id="system-replaced"),
    pytest.param(lambda r: r.with_max_tokens(0), {"max_tokens": 0}, id="max-tokens"),
    pytest.param(lambda r: r.with_temperature(5.0), {"temperature": 5.0}, id="temperature-unchecked"),
    pytest.param(lambda r: r.with_top_p(-1.0), {}, id="top-p-unchecked"),
    pytest.param(lambda r: r.with_streaming().with_streaming(), {"stream": True}, id="streaming-twice"),
    pytest.param(lambda r: r.with_thinking(10), {"has_thinking": True}, id="thinking"),
    pytest.param(lambda r: r.without_thinking(), {}, id="without-thinking"),
    pytest.param(lambda r: r.without_thinking().with_thinking_effort(ThinkingEffort.High), {"has_thinking": True},
                 id="effort-after-disable"),
    pytest.param(lambda r: r.with_thinking(2000).without_thinking(), {}, id="disable-after-enable"),
    pytest.param(lambda r: r.with_thinking_config(ThinkingConfig.disabled()), {}, id="config-disabled"),
    pytest.param(lambda r: r.with_thinking_config(ThinkingConfig.enabled(1)), {"has_thinking": True}, id="config"),
    pytest.param(lambda r: r.with_response_format(StructuredOutput.text()), {"has_structured_output": True},
                 id="text-format-counts"),
    pytest.param(lambda r: r.with_json_output(), {"has_structured_output": True}, id="json-output"),
    pytest.param(lambda r: r.with_json_schema("answer", {"type": "object"}), {"has_structured_output": True},
                 id="json-schema"),
    pytest.param(lambda r: r.with_system_caching(), {"has_caching": True}, id="system-caching-without-system"),
    pytest.param(lambda r: r.with_system_caching_extended().with_system_caching(), {"has_caching": True},
                 id="caching-extended-then-ephemeral"),
    pytest.param(lambda r: r.with_extended_output().with_interleaved_thinking(), {}, id="beta-features"),
    pytest.param(lambda r: r.with_prediction("draft").with_extra({}).with_tools([]).with_stop_sequences(()), {},
                 id="settings-without-getters"),
]


@pytest.mark.parametrize("build, changes", BUILDERS)
def test_builders_return_a_changed_copy_and_leave_the_receiver_alone(build, changes):
    receiver = base()
    before = observed(receiver)
    result = build(receiver)
    assert type(result) is CompletionRequest and result is not receiver
    assert observed(receiver) == before
    assert observed(result) == {**before, **changes}


@pytest.mark.parametrize(
    "blocks, cached",
    [
        ([ContentBlock.text_cached("long context")], True),
        ([ContentBlock.text("plain")], False),
        ([ContentBlock.pdf("JVBERi0=")], False),  # a document without a cache mark
        ([ContentBlock.text("a"), ContentBlock.text_cached("b")], True),
    ],
)
def test_a_cached_block_in_a_message_counts_as_caching(blocks, cached):
    assert CompletionRequest("m", [Message.user_with_content(blocks)]).has_caching() is cached


# ---- CompletionRequest: representation ----------------------------------------------------------

@pytest.mark.parametrize(
    "request_, shown",
    [
        (CompletionRequest("openai/gpt-4o", []), 'CompletionRequest(model="openai/gpt-4o", messages=[...0], stream=false)'),
        (CompletionRequest("m", MESSAGES, stream=True), 'CompletionRequest(model="m", messages=[...3], stream=true)'),
        (CompletionRequest('we"ird\\\n\tmodel\u0301', []),
         'CompletionRequest(model="we\\"ird\\\\\\n\\tmodel\\u{301}", messages=[...0], stream=false)'),
        (CompletionRequest("grüße's", []).with_system("hidden"),
         'CompletionRequest(model="grüße\'s", messages=[...0], stream=false)'),
    ],
)
def test_representation(request_, shown):
    assert repr(request_) == shown


# ---- CompletionRequest: argument errors ---------------------------------------------------------

@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: CompletionRequest(), TypeError,
         "CompletionRequest.__new__() missing 2 required positional arguments: 'model' and 'messages'"),
        (lambda: CompletionRequest("m", [], model="x"), TypeError,
         "CompletionRequest.__new__() got multiple values for argument 'model'"),
        (lambda: CompletionRequest("m", [], budget=1), TypeError,
         "CompletionRequest.__new__() got an unexpected keyword argument 'budget'"),
        (lambda: CompletionRequest("m", [], None, None, None, None, None, None, False, None, 1), TypeError,
         "CompletionRequest.__new__() takes from 2 to 10 positional arguments but 11 were given"),
        (lambda: CompletionRequest(None, []), TypeError, "argument 'model': 'NoneType' object cannot be cast as 'str'"),
        (lambda: CompletionRequest("m", "hello"), TypeError, "argument 'messages': Can't extract `str` to `Vec`"),
        (lambda: CompletionRequest("m", None), TypeError,
         "argument 'messages': 'NoneType' object cannot be cast as 'Sequence'"),
        (lambda: CompletionRequest("m", [Message.user("a"), "b"]), TypeError,
         "argument 'messages': 'str' object cannot be cast as 'Message'"),
        (lambda: CompletionRequest("m", [], system={"a": 1}), TypeError, "argument 'system': "),
        (lambda: CompletionRequest("m", [], max_tokens=4294967296), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: CompletionRequest("m", [], max_tokens=-1), ValueError, "must not be negative"),
        (lambda: CompletionRequest("m", [], thinking_budget=2**32), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: CompletionRequest("m", [], max_tokens=1.5), TypeError, "argument 'max_tokens': "),
        (lambda: CompletionRequest("m", [], temperature="hot"), TypeError, "argument 'temperature': "),
        (lambda: CompletionRequest("m", [], tools="tool"), TypeError, "argument 'tools': Can't extract `str` to `Vec`"),
        (lambda: CompletionRequest("m", [], tools=[{"name": "x"}]), TypeError,
         "argument 'tools': 'dict' object cannot be cast as 'ToolDefinition'"),
        (lambda: CompletionRequest("m", [], stop_sequences="END"), TypeError, "argument 'stop_sequences': "),
        (lambda: CompletionRequest("m", [], stop_sequences=["a", 1]), TypeError, "argument 'stop_sequences': "),
        (lambda: CompletionRequest("m", [], stream=None), TypeError,
         "argument 'stream': 'NoneType' object cannot be cast as 'bool'"),
        (lambda: CompletionRequest("m", [], stream="yes"), TypeError, "argument 'stream': "),
        # The first failing argument in signature order is the one reported.
        (lambda: CompletionRequest("m", "x", stream="yes"), TypeError, "argument 'messages': "),
        (lambda: base().with_system(None), TypeError, "argument 'system': "),
        (lambda: base().with_max_tokens(2**32), OverflowError, "out of range integral type conversion attempted"),
        (lambda: base().with_thinking(-5), ValueError, "must not be negative"),
        (lambda: base().with_max_tokens(-5), ValueError, "argument 'max_tokens': must not be negative, got -5"),
        (lambda: base().with_tools(None), TypeError, "argument 'tools': 'NoneType' object cannot be cast as 'Sequence'"),
        (lambda: base().with_stop_sequences("END"), TypeError, "argument 'stop_sequences': Can't extract `str` to `Vec`"),
        (lambda: base().with_thinking_config(ThinkingEffort.High), TypeError,
         "argument 'config': 'ThinkingEffort' object cannot be cast as 'ThinkingConfig'"),
        (lambda: base().with_thinking_effort("high"), TypeError,
         "argument 'effort': 'str' object cannot be cast as 'ThinkingEffort'"),
        (lambda: base().with_thinking_effort(2), TypeError, "argument 'effort': "),
        (lambda: base().with_response_format({"type": "json_object"}), TypeError,
         "argument 'format': 'dict' object cannot be cast as 'StructuredOutput'"),
        (lambda: base().with_json_schema(1, []), TypeError, "argument 'name': "),  # name before schema
        (lambda: base().with_json_schema("n", [1]), TypeError, "argument 'schema': 'list' object cannot be cast as 'dict'"),
        (lambda: base().with_json_schema("n", {"a": object()}), ValueError, "'object' object has no JSON form"),
        (lambda: base().with_extra([]), TypeError, "argument 'extra': 'list' object cannot be cast as 'dict'"),
        (lambda: base().with_extra({1: "x"}), ValueError, "dict key must be str, not int"),
        # A number JSON cannot carry would go out as null.
        (lambda: CompletionRequest("m", [], temperature=float("nan")), ValueError,
         "argument 'temperature': must be a finite number that JSON can carry, got nan"),
        (lambda: CompletionRequest("m", [], top_p=float("inf")), ValueError,
         "argument 'top_p': must be a finite number that JSON can carry, got inf"),
        (lambda: base().with_temperature(1e39), ValueError,  # beyond a 32-bit float
         "argument 'temperature': must be a finite number that JSON can carry, got 1e+39"),
        (lambda: base().with_top_p(float("-inf")), ValueError,
         "argument 'top_p': must be a finite number that JSON can carry, got -inf"),
        (lambda: base().with_extra({"presence_penalty": float("nan")}), ValueError,
         "'presence_penalty' must be a finite number that JSON can carry, got nan"),
        (lambda: base().with_extra({"logit_bias": [1.0, float("inf")]}), ValueError,
         "must be a finite number that JSON can carry, got inf"),
        (lambda: base().with_prediction(b"x"), TypeError, "argument 'predicted_content': "),
        (lambda: base().with_streaming(True), TypeError, "takes no arguments"),
        (lambda: base().with_system(), TypeError,
         "CompletionRequest.with_system() missing 1 required positional argument: 'system'"),
    ],
)
def test_argument_errors(call, error, message):
    check_argument_error(call, error, message, match="part")


def test_a_refused_builder_argument_leaves_the_receiver_unchanged():
    receiver = base(system="S")
    with pytest.raises(ValueError):
        receiver.with_extra({"ok": 1, 2: 3})
    assert receiver.system == "S"


# ---- CompletionRequest: docstrings --------------------------------------------------------------

CONSTRUCTOR_SIGNATURE = (
    "(model, messages, system=None, max_tokens=None, temperature=None, top_p=None, tools=None, "
    "stop_sequences=None, stream=False, thinking_budget=None)"
)

METHODS = [
    ("with_system", "(self, /, system)", "Builder method: Set the system prompt."),
    ("with_max_tokens", "(self, /, max_tokens)", "Builder method: Set max tokens."),
    ("with_temperature", "(self, /, temperature)", "Builder method: Set temperature."),
    ("with_top_p", "(self, /, top_p)", "Builder method: Set top_p (nucleus sampling)."),
    ("with_tools", "(self, /, tools)", "Builder method: Set tools."),
    ("with_stop_sequences", "(self, /, stop_sequences)", "Builder method: Set stop sequences."),
    ("with_streaming", "(self, /)", "Builder method: Enable streaming."),
    ("with_thinking", "(self, /, budget_tokens)", "Builder method: Enable extended thinking with token budget."),
    ("with_thinking_config", "(self, /, config)", "Builder method: Set thinking configuration."),
    ("without_thinking", "(self, /)", "Builder method: Disable thinking/reasoning."),
    ("with_thinking_effort", "(self, /, effort)", "Builder method: Set thinking effort level."),
    ("with_json_schema", "(self, /, name, schema)", "Builder method: Set JSON schema for structured output."),
    ("with_response_format", "(self, /, format)", "Builder method: Set response format."),
    ("with_json_output", "(self, /)", "Builder method: Enable JSON object output."),
    ("with_prediction", "(self, /, predicted_content)",
     "Builder method: Set predicted output for speculative decoding."),
    ("with_system_caching", "(self, /)", "Builder method: Enable system prompt caching (ephemeral)."),
    ("with_system_caching_extended", "(self, /)",
     "Builder method: Enable system prompt caching (extended, 1-hour TTL)."),
    ("with_extended_output", "(self, /)", "Builder method: Enable extended output (128k tokens, Anthropic beta)."),
    ("with_interleaved_thinking", "(self, /)", "Builder method: Enable interleaved thinking (Anthropic beta)."),
    ("with_extra", "(self, /, extra)", "Builder method: Set extra provider-specific options."),
    ("has_caching", "(self, /)", "Check if the request has caching enabled."),
    ("has_thinking", "(self, /)", "Check if the request has thinking enabled."),
    ("has_structured_output", "(self, /)", "Check if the request has structured output."),
]


@pytest.mark.parametrize("name, signature, summary", METHODS)
def test_method_signatures_and_summaries(name, signature, summary):
    method = getattr(CompletionRequest, name)
    assert str(inspect.signature(method)) == signature
    assert method.__doc__.split("\n\n")[0] == summary
    if name.startswith(("with", "without")):
        assert "Returns:\n    CompletionRequest" in method.__doc__


def test_class_docstring_and_getter_docs():
    assert str(inspect.signature(CompletionRequest)) == CONSTRUCTOR_SIGNATURE
    assert CompletionRequest.__doc__.startswith("Request to complete a conversation.\n")
    assert ".with_system(" in CompletionRequest.__doc__  # the builder example
    assert CompletionRequest.temperature.__doc__ == "Sampling temperature."
    assert "Controls how much reasoning effort the model uses." in CompletionRequest.with_thinking_effort.__doc__


def test_getters_are_read_only():
    request = base()
    with pytest.raises(AttributeError):
        request.model = "x"
    assert not hasattr(request, "top_p")


# ---- the settings without a getter, as a provider receives them ---------------------------------

@pytest.fixture
def client():
    return AsyncVantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)


async def sent_body(mock, client, request):
    mock.on("POST", openai.CHAT_PATH, openai.completion("ok"), host="api.openai.com")
    await client.complete(request)
    return mock.requests[-1].json()


@pytest.mark.parametrize(
    "request_, expected",
    [
        (base(top_p=0.25, stop_sequences=["END", "STOP"]), {"top_p": 0.25, "stop": ["END", "STOP"]}),
        (base().with_top_p(0.5).with_stop_sequences(("X",)), {"top_p": 0.5, "stop": ["X"]}),
        (base(tools=[TOOL]).with_tools([]), {"tools": []}),  # replaced whole
        (base().with_prediction("draft"), {"prediction": {"type": "content", "content": "draft"}}),
        (base().with_json_output(), {"response_format": {"type": "json_object"}}),
    ],
)
async def test_stored_settings_reach_the_wire(mock, client, request_, expected):
    body = await sent_body(mock, client, request_)
    assert {key: body.get(key) for key in expected} == expected


async def test_tools_none_and_empty_differ(mock, client):
    absent = await sent_body(mock, client, base(tools=None))
    empty = await sent_body(mock, client, base(tools=[]))
    given = await sent_body(mock, client, base(tools=[TOOL]))
    assert "tools" not in absent
    assert empty.get("tools") == []
    assert given["tools"][0]["function"]["name"] == "get_weather"


# ---- TokenCountRequest --------------------------------------------------------------------------

def test_token_count_request_constructor_and_getters():
    request = TokenCountRequest("anthropic/claude", MESSAGES, system="S", tools=[])
    assert (request.model, request.system) == ("anthropic/claude", "S")
    assert [m.text_content() for m in request.messages] == ["Be brief.", "Hi", "Hello"]
    assert request.messages[0] is not request.messages[0]
    assert TokenCountRequest("m", []).system is None
    assert repr(TokenCountRequest("m", [])) == 'TokenCountRequest(model="m", messages=[...0])'
    assert repr(TokenCountRequest('a"b', MESSAGES)) == 'TokenCountRequest(model="a\\"b", messages=[...3])'


@pytest.mark.parametrize(
    "source, system",
    [
        (CompletionRequest("m", MESSAGES, system="S", max_tokens=5, tools=[TOOL], thinking_budget=2000), "S"),
        (CompletionRequest("m", MESSAGES), None),
    ],
)
def test_token_count_request_from_completion_request(source, system):
    request = TokenCountRequest.from_completion_request(source)
    assert type(request) is TokenCountRequest
    assert (request.model, request.system, len(request.messages)) == ("m", system, 3)
    assert not hasattr(request, "max_tokens")


def test_token_count_builders_return_new_requests():
    receiver = TokenCountRequest("m", [])
    changed = receiver.with_system("S").with_tools([TOOL])
    assert (receiver.system, changed.system) == (None, "S")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: TokenCountRequest("m", "hello"), "argument 'messages': Can't extract `str` to `Vec`"),
        (lambda: TokenCountRequest("m", [], tools="t"), "argument 'tools': Can't extract `str` to `Vec`"),
        (lambda: TokenCountRequest("m"), "TokenCountRequest.__new__() missing 1 required positional argument: 'messages'"),
        (lambda: TokenCountRequest.from_completion_request({"model": "m"}),
         "argument 'request': 'dict' object cannot be cast as 'CompletionRequest'"),
        (lambda: TokenCountRequest.from_completion_request(TokenCountRequest("m", [])),
         "argument 'request': 'TokenCountRequest' object cannot be cast as 'CompletionRequest'"),
        (lambda: TokenCountRequest("m", []).with_tools(None), "argument 'tools': "),
        (lambda: TokenCountRequest("m", []).with_system(None), "argument 'system': "),
    ],
)
def test_token_count_argument_errors(call, message):
    check_argument_error(call, TypeError, message, match="part")


def test_token_count_docstrings():
    assert str(inspect.signature(TokenCountRequest)) == "(model, messages, system=None, tools=None)"
    assert TokenCountRequest.__doc__.startswith("Request to count tokens for a model.")
    assert str(inspect.signature(TokenCountRequest.from_completion_request)) == "(request)"
    assert TokenCountRequest.from_completion_request.__doc__.startswith(
        "Create a token count request from an existing completion request.")
    assert "TokenCountRequest with the same model, messages, system, and tools" in (
        TokenCountRequest.from_completion_request.__doc__)
    assert TokenCountRequest.with_tools.__doc__.split("\n\n")[0] == "Builder method: Set the tools."


# ---- BatchRequest -------------------------------------------------------------------------------

def test_batch_request_keeps_its_own_copy():
    source = CompletionRequest("anthropic/claude", MESSAGES, system="S")
    entry = BatchRequest("req-001", source)
    first, second = entry.request, entry.request
    assert first is not second
    assert (first.model, first.system, len(first.messages)) == ("anthropic/claude", "S", 3)
    assert repr(first) == repr(second) == repr(source)
    assert entry.custom_id == "req-001"
    assert repr(entry) == 'BatchRequest(custom_id="req-001")'
    assert repr(BatchRequest('x"\n', source)) == 'BatchRequest(custom_id="x\\"\\n")'


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: BatchRequest("id", {"model": "m"}), "argument 'request': 'dict' object cannot be cast as 'CompletionRequest'"),
        (lambda: BatchRequest(1, base()), "argument 'custom_id': 'int' object cannot be cast as 'str'"),
        (lambda: BatchRequest("id"), "BatchRequest.__new__() missing 1 required positional argument: 'request'"),
    ],
)
def test_batch_request_argument_errors(call, message):
    check_argument_error(call, TypeError, message, match="part")


def test_batch_request_docstring():
    assert str(inspect.signature(BatchRequest)) == "(custom_id, request)"
    assert BatchRequest.__doc__.startswith("A single request within a batch.")
