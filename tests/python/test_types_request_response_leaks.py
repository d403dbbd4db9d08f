"""Create/drop cycles of the request, response, retry and stream classes must not leak.

Detectors: the reference count of every class involved (each live instance holds one on its
type, so a single leaked object shows), the reference counts of the arguments shared by all
cycles, and, where a cycle copies large payloads, the resident memory. Objects that only a client
makes come from the mock services: one object read many times for the objects its getters make,
and fewer but still thousands of client calls for the responses and iterators themselves.
"""

import asyncio
import gc
import sys

import pytest

from leak_check import CYCLES, PAYLOAD, LeakCheck, refused
from mock import anthropic, openai
from vantor import (
    AsyncStreamIterator,
    AsyncVantorClient,
    BatchRequest,
    CompletionRequest,
    CompletionResponse,
    ContentBlock,
    ContentDelta,
    Message,
    RetryConfig,
    StopReason,
    StreamChunk,
    StreamEventType,
    StreamIterator,
    StructuredOutput,
    ThinkingConfig,
    ThinkingEffort,
    TokenCountRequest,
    TokenCountResult,
    ToolDefinition,
    Usage,
    VantorClient,
)


SCHEMA = {"type": "object", "properties": {"text": {"type": "string", "description": PAYLOAD}}}
BAD_DICT = {"ok": PAYLOAD, "zz": 2**64}  # refused after a payload was converted
MESSAGES = [Message.user(PAYLOAD), Message.assistant(PAYLOAD)]
TOOLS = [ToolDefinition("tool", PAYLOAD, SCHEMA)]
STOPS = [PAYLOAD, "END"]
MIXED = [Message.user(PAYLOAD), 7]
REQUEST = CompletionRequest("openai/gpt-4o", MESSAGES, system=PAYLOAD, tools=TOOLS, stop_sequences=STOPS)

CLASSES = [
    CompletionRequest, TokenCountRequest, BatchRequest, RetryConfig, CompletionResponse, Usage, TokenCountResult,
    StreamChunk, ContentDelta, StreamIterator, AsyncStreamIterator, Message, ContentBlock, ToolDefinition,
    StopReason, StreamEventType,
]
SHARED = [PAYLOAD, SCHEMA, BAD_DICT, MESSAGES, TOOLS, STOPS, MIXED, REQUEST]


LEAKS = LeakCheck(CLASSES, SHARED)
assert_no_leak = LEAKS.assert_no_leak


# ---- classes Python code constructs -------------------------------------------------------------

def request_cycle():
    request = CompletionRequest("openai/gpt-4o", MESSAGES, PAYLOAD, 100, 0.5, 0.9, TOOLS, STOPS, True, 2000)
    request.messages, request.system, request.model, repr(request)


def builder_cycle():
    built = (
        REQUEST.with_system(PAYLOAD)
        .with_json_schema(PAYLOAD, SCHEMA)
        .with_extra(SCHEMA)
        .with_thinking_config(ThinkingConfig.enabled(5000))
        .with_thinking_effort(ThinkingEffort.High)
        .with_response_format(StructuredOutput.json_object())
        .with_prediction(PAYLOAD)
        .with_system_caching_extended()
        .with_extended_output()
    )
    built.has_caching(), built.has_thinking(), built.has_structured_output()


CONSTRUCTED = {
    "completion_request": request_cycle,
    "completion_builders": builder_cycle,
    "token_count_request": lambda: repr(
        TokenCountRequest.from_completion_request(REQUEST).with_system(PAYLOAD).with_tools(TOOLS).messages),
    "batch_request": lambda: BatchRequest(PAYLOAD, REQUEST).request.messages,
    "retry_config": lambda: (repr(RetryConfig(5, 500, 10000, 1.5, False)), RetryConfig.conservative().max_delay_ms),
    # Failures part-way through a conversion must release what was already made.
    "refused_message_list": lambda: refused(TypeError, lambda: CompletionRequest("m", MIXED)),
    "refused_late_argument": lambda: refused(TypeError, lambda: CompletionRequest("m", MESSAGES, PAYLOAD, stream=None)),
    "refused_extra": lambda: refused(ValueError, lambda: REQUEST.with_extra(BAD_DICT)),
    "refused_batch_request": lambda: refused(TypeError, lambda: BatchRequest(PAYLOAD, SCHEMA)),
    "refused_retry_delay": lambda: refused(ValueError, lambda: RetryConfig(max_delay_ms=2**64 - 1)),
}


@pytest.mark.parametrize("cycle", CONSTRUCTED.values(), ids=CONSTRUCTED.keys())
def test_no_leak_in_constructed_classes(cycle):
    assert_no_leak(cycle)


def test_the_detectors_see_a_real_leak():
    small = CompletionRequest("m", [])
    LEAKS.assert_sees_a_leak(lambda: BatchRequest(PAYLOAD + "x", small), BatchRequest)


# ---- classes a client makes ---------------------------------------------------------------------

@pytest.fixture
def client():
    return VantorClient(providers={"openai": {"api_key": "sk-test"}, "anthropic": {"api_key": "sk-ant-test"}},
                        retry_config=False)


def claude(text=PAYLOAD):
    return CompletionRequest("anthropic/claude-sonnet-4-5", [Message.user(text)])


def test_no_leak_in_what_getters_of_client_objects_make(mock, client):
    content = [anthropic.text_block(PAYLOAD), anthropic.tool_use_block("toolu_1", "f", SCHEMA)]
    mock.on("POST", anthropic.MESSAGES_PATH, anthropic.message(content=content, stop_reason="tool_use"),
            host=anthropic.HOST)
    response = client.complete(claude())
    mock.reset()
    mock.on("POST", openai.CHAT_PATH, openai.stream([
        openai.chunk(PAYLOAD),
        openai.chunk(tool_calls=[openai.tool_piece(0, call_id="c", name=PAYLOAD, arguments=PAYLOAD)]),
    ], usage=(3, 2)), host="api.openai.com")
    chunks = list(client.complete_stream(CompletionRequest("openai/gpt-4o", [Message.user("Hi")])))
    text_chunk, tool_chunk, usage_chunk = chunks[1], chunks[2], chunks[-2]

    def cycle():
        usage = response.usage
        response.content, response.tool_uses(), response.text_content(), response.stop_reason, repr(response)
        usage.total_tokens(), repr(usage)
        text_chunk.delta.text, repr(text_chunk.delta), repr(text_chunk), text_chunk.event_type
        tool_chunk.delta.as_tool_use_delta(), repr(tool_chunk.delta), usage_chunk.usage

    assert_no_leak(cycle)


def test_no_leak_in_completion_responses(mock, client):
    mock.on("POST", anthropic.MESSAGES_PATH, anthropic.message(PAYLOAD * 16), host=anthropic.HOST)
    request = claude("Hi")
    # Thousands of calls: the class reference count shows every leaked response exactly, and a
    # leaked 32 KB text per call would grow memory far past the limit.
    assert_no_leak(lambda: client.complete(request).usage, cycles=2000)


def test_no_leak_in_token_count_results(mock, client):
    mock.on("POST", anthropic.COUNT_TOKENS_PATH, anthropic.token_count(7), host=anthropic.HOST)
    request = TokenCountRequest("anthropic/claude-sonnet-4-5", MESSAGES)
    assert_no_leak(lambda: repr(client.count_tokens(request)), cycles=2000)


def test_no_leak_in_stream_chunks(mock, client):
    # One stream of 100,000 chunks, each made into a StreamChunk and dropped.
    mock.on("POST", openai.CHAT_PATH, openai.stream([openai.chunk("x")] * CYCLES), host="api.openai.com")
    iterator = client.complete_stream(CompletionRequest("openai/gpt-4o", [Message.user("Hi")]))
    assert next(iterator).event_type == StreamEventType.MessageStart
    classes_before = [sys.getrefcount(cls) for cls in CLASSES]
    count = sum(1 for chunk in iterator if chunk.text)
    gc.collect()
    assert count == CYCLES
    assert [sys.getrefcount(cls) for cls in CLASSES] == classes_before


def test_no_leak_in_stream_iterators(mock, client):
    mock.on("POST", openai.CHAT_PATH, openai.stream(openai.text_chunks(PAYLOAD)), host="api.openai.com")
    request = CompletionRequest("openai/gpt-4o", [Message.user("Hi")])
    assert_no_leak(lambda: sum(1 for _ in client.complete_stream(request)), cycles=1000)
    # Dropped before the end: the stream and its transfer go with the iterator.
    assert_no_leak(lambda: next(client.complete_stream(request)), cycles=1000)


def test_no_leak_in_async_stream_iterators(mock):
    mock.on("POST", openai.CHAT_PATH, openai.stream(openai.text_chunks(PAYLOAD)), host="api.openai.com")
    client = AsyncVantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)
    request = CompletionRequest("openai/gpt-4o", [Message.user("Hi")])

    async def one_stream():
        iterator = await client.complete_stream(request)
        return [chunk.text async for chunk in iterator]

    loop = asyncio.new_event_loop()
    try:
        assert_no_leak(lambda: loop.run_until_complete(one_stream()), cycles=1000)
    finally:
        loop.close()
