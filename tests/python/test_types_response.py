"""CompletionResponse, Usage and TokenCountResult as a client hands them out (made from the
Anthropic and OpenAI mocks' replies): getters, queries, representations and docstrings."""

import inspect

import pytest

from mock import anthropic, openai
from vantor import (
    BatchError,
    BatchJob,
    BatchRequestCounts,
    BatchResult,
    CompletionRequest,
    CompletionResponse,
    ContentBlock,
    Message,
    StopReason,
    TokenCountRequest,
    TokenCountResult,
    Usage,
    VantorClient,
)

U32_MAX = 2**32 - 1


@pytest.fixture
def client():
    return VantorClient(providers={"anthropic": {"api_key": "sk-ant-test"}, "openai": {"api_key": "sk-test"}},
                        retry_config=False)


def ask(mock, client, reply):
    """The CompletionResponse the client makes of one Anthropic reply."""
    mock.on("POST", anthropic.MESSAGES_PATH, reply, host=anthropic.HOST)
    return client.complete(CompletionRequest("anthropic/claude-sonnet-4-5", [Message.user("Hi")]))


TEXT = anthropic.text_block
TOOL = anthropic.tool_use_block("toolu_1", "get_weather", {"city": "Paris"})

# (content blocks, stop reason on the wire, text_content, tool-use ids, has_tool_use, StopReason)
ANSWERS = [
    pytest.param([TEXT("A"), TOOL, TEXT("B")], "tool_use", "AB", ["toolu_1"], True, StopReason.ToolUse,
                 id="text-tool-text"),
    pytest.param([TEXT("only text")], "tool_use", "only text", [], True, StopReason.ToolUse,
                 id="tool-stop-without-block"),
    pytest.param([TOOL], "end_turn", "", ["toolu_1"], True, StopReason.EndTurn, id="tool-block-end-turn"),
    pytest.param([anthropic.thinking_block("hmm"), TEXT("x")], "max_tokens", "x", [], False, StopReason.MaxTokens,
                 id="thinking-is-not-text"),
    pytest.param([], "stop_sequence", "", [], False, StopReason.StopSequence, id="empty"),
]


@pytest.mark.parametrize("content, stop, text, tool_ids, has_tool, reason", ANSWERS)
def test_response_queries(mock, client, content, stop, text, tool_ids, has_tool, reason):
    response = ask(mock, client, anthropic.message(content=content, stop_reason=stop))
    assert type(response) is CompletionResponse
    assert response.text_content() == text
    uses = response.tool_uses()
    assert [use.as_tool_use()[0] for use in uses] == tool_ids
    assert all(type(use) is ContentBlock and use.is_tool_use for use in uses)
    assert response.has_tool_use() is has_tool
    assert response.stop_reason == reason
    assert response.stop_reason is not reason
    assert len(response.content) == len(content)


def test_getters_hand_out_new_copies(mock, client):
    response = ask(mock, client, anthropic.message(content=[TEXT("A"), TOOL], message_id="msg_1", model="claude-x"))
    assert (response.id, response.model) == ("msg_1", "claude-x")
    first = response.content
    assert first is not response.content and first[0] is not response.content[0]
    first.clear()
    assert len(response.content) == 2
    assert response.usage is not response.usage
    assert response.tool_uses()[0].as_tool_use() == ("toolu_1", "get_weather", {"city": "Paris"})


@pytest.mark.parametrize(
    "text, preview",
    [
        ("Hello", "Hello"),
        ("x" * 50, "x" * 50),  # exactly 50 bytes: whole
        ("x" * 51, "x" * 50 + "..."),
        ('say "hi"\\\n', 'say \\"hi\\"\\\\\\n'),
        ("é" * 30, "é" * 25 + "..."),  # the cut never splits a character
        ("x" * 49 + "é", "x" * 49 + "..."),
    ],
)
def test_representation_previews_the_text(mock, client, text, preview):
    response = ask(mock, client, anthropic.message(content=[TOOL, TEXT(text)], message_id="msg_1",
                                                   model="claude-x", stop_reason="end_turn"))
    assert repr(response) == (
        f'CompletionResponse(id="msg_1", model="claude-x", content="{preview}", stop_reason=EndTurn)'
    )


def test_representation_of_a_response_without_text(mock, client):
    response = ask(mock, client, anthropic.message(content=[TOOL], stop_reason="tool_use", message_id="m",
                                                   model="c"))
    assert repr(response) == 'CompletionResponse(id="m", model="c", content="", stop_reason=ToolUse)'


@pytest.mark.parametrize(
    "counts, total",
    [
        ((100, 20, 5, 7), 120),  # the cache counts are not part of the total
        ((0, 0, 0, 0), 0),
        ((U32_MAX, 0, U32_MAX, U32_MAX), U32_MAX),
        # Beyond 32 bits the total is the exact sum, not a wrapped one.
        ((U32_MAX, 1, 0, 0), 2**32),
        ((U32_MAX, U32_MAX, 0, 0), 2 * U32_MAX),
    ],
)
def test_usage(mock, client, counts, total):
    usage_body = anthropic.usage_body(counts[0], counts[1], cache_creation=counts[2], cache_read=counts[3])
    usage = ask(mock, client, anthropic.message(usage=usage_body)).usage
    assert type(usage) is Usage
    assert (usage.input_tokens, usage.output_tokens, usage.cache_creation_input_tokens,
            usage.cache_read_input_tokens) == counts
    assert usage.total_tokens() == total
    assert repr(usage) == f"Usage(input_tokens={counts[0]}, output_tokens={counts[1]}, total={total})"


def test_openai_usage_and_stop_reason(mock, client):
    mock.on("POST", openai.CHAT_PATH, openai.completion("ok", usage=(3, 4), finish_reason="length"),
            host="api.openai.com")
    response = client.complete(CompletionRequest("openai/gpt-4o", [Message.user("Hi")]))
    assert response.stop_reason == StopReason.MaxTokens
    assert repr(response.usage) == "Usage(input_tokens=3, output_tokens=4, total=7)"


@pytest.mark.parametrize("count", [0, 42, U32_MAX])
def test_token_count_result(mock, client, count):
    mock.on("POST", anthropic.COUNT_TOKENS_PATH, anthropic.token_count(count), host=anthropic.HOST)
    result = client.count_tokens(TokenCountRequest("anthropic/claude-sonnet-4-5", [Message.user("Hi")]))
    assert type(result) is TokenCountResult
    assert result.input_tokens == count
    assert repr(result) == f"TokenCountResult(input_tokens={count})"


# ---- the classes themselves ---------------------------------------------------------------------

@pytest.mark.parametrize(
    "cls", [CompletionResponse, Usage, TokenCountResult, BatchJob, BatchRequestCounts, BatchResult, BatchError]
)
def test_made_by_the_system_only(cls):
    with pytest.raises(TypeError, match=rf"^cannot create 'vantor.{cls.__name__}' instances$"):
        cls()


@pytest.mark.parametrize(
    "member, doc",
    [
        (CompletionResponse.text_content,
         "Get all text content from the response concatenated.\n\nReturns:\n    str: All text content joined together"),
        (CompletionResponse.tool_uses,
         "Extract all tool use blocks from the response.\n\n"
         "Returns:\n    List[ContentBlock]: List of tool use content blocks"),
        (CompletionResponse.has_tool_use,
         "Check if the response contains tool use.\n\nReturns:\n    bool: True if there are tool use blocks"),
        (Usage.total_tokens, "Total tokens used (input + output)."),
    ],
)
def test_method_docstrings(member, doc):
    assert member.__doc__ == doc
    assert str(inspect.signature(member)) == "(self, /)"


@pytest.mark.parametrize(
    "cls, doc, getters",
    [
        (CompletionResponse, "Response from a completion request.", ["id", "model", "content", "stop_reason", "usage"]),
        (Usage, "Token usage information.",
         ["input_tokens", "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"]),
        (TokenCountResult, "Result of a token counting request.", ["input_tokens"]),
        (BatchJob, "Information about a batch job.",
         ["id", "status", "created_at", "started_at", "ended_at", "expires_at", "request_counts", "error"]),
        (BatchRequestCounts, "Request counts for a batch job.", ["total", "succeeded", "failed", "pending"]),
        (BatchResult, "Result of a single request in a batch.",
         ["custom_id", "response", "error", "is_success", "is_error"]),
        (BatchError, "Error from a batch request.", ["error_type", "message"]),
    ],
)
def test_class_docstrings_and_getters(cls, doc, getters):
    assert cls.__doc__.startswith(doc)
    assert cls.__text_signature__ is None  # no constructor, no signature line
    for name in getters:
        assert type(cls.__dict__[name]).__name__ == "getset_descriptor"
