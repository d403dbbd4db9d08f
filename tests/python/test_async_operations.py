"""AsyncVantorClient's chat, streaming, token-counting and batch operations end to end against the
mock OpenAI service: what is sent, what the future yields, which errors come at the call and which
on await."""

from __future__ import annotations

import asyncio

import pytest

from argument_kinds import check_argument_error
from mock import openai
from mock.kit import ABORT, Reply
import vantor
from vantor import (
    AsyncStreamIterator,
    AsyncVantorClient,
    AuthenticationError,
    BatchRequest,
    CompletionRequest,
    CompletionResponse,
    InvalidRequestError,
    Message,
    ProviderNotFoundError,
    RateLimitError,
    TokenCountRequest,
    VantorError,
)

OPENAI_HOST = "api.openai.com"


@pytest.fixture
def client():
    return AsyncVantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)


def request(model="openai/gpt-4o", text="Hi"):
    return CompletionRequest(model, [Message.user(text)])


def answer(mock, *replies):
    return mock.on("POST", openai.CHAT_PATH, *replies, host=OPENAI_HOST)


async def test_complete_sends_the_model_part_and_yields_the_response(mock, client):
    answer(mock, openai.completion("Hello there"))
    future = client.complete(request())
    assert asyncio.iscoroutine(future)  # what asyncio.create_task and a TaskGroup take
    response = await future
    assert isinstance(response, CompletionResponse)
    assert response.text_content() == "Hello there"
    (sent,) = mock.requests
    assert sent.json()["model"] == "gpt-4o"
    assert sent.headers["Authorization"] == "Bearer sk-test"
    assert await future is response  # awaiting again gives the same object


async def test_complete_with_provider_sends_the_model_unchanged(mock, client):
    answer(mock, openai.completion("ok"))
    await client.complete_with_provider("openai", request("openai/gpt-4o"))
    assert mock.requests[0].json()["model"] == "openai/gpt-4o"


async def test_a_future_never_awaited_still_runs_its_operation(mock, client):
    answer(mock, openai.completion("ok"))
    client.complete(request())
    await mock.wait_async(lambda: mock.requests)


async def test_the_operation_outlives_the_client_object(mock):
    answer(mock, openai.completion("still here"))
    future = AsyncVantorClient(providers={"openai": {"api_key": "k"}}, retry_config=False).complete(request())
    assert (await future).text_content() == "still here"


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda c: c.complete(request("gpt-4o")), InvalidRequestError,
         "Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: gpt-4o"),
        (lambda c: c.complete(request("meta-llama/Llama-3")), InvalidRequestError,
         "Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: meta-llama/Llama-3"),
        (lambda c: c.complete(request("anthropic/claude")), ProviderNotFoundError,
         "Provider 'anthropic' not configured. Available providers: [\"openai\"]"),
        (lambda c: c.complete_with_provider("OpenAI", request()), ProviderNotFoundError, "OpenAI"),
        (lambda c: c.complete_stream(request("gpt-4o")), InvalidRequestError,
         "Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: gpt-4o"),
        (lambda c: c.complete_stream_with_provider("nope", request()), ProviderNotFoundError, "nope"),
        (lambda c: c.count_tokens(TokenCountRequest("openai/gpt-4o", [Message.user("Hi")])), VantorError,
         "Token counting not supported by openai provider"),
        (lambda c: c.count_tokens_with_provider("nope", TokenCountRequest("gpt-4o", [])), ProviderNotFoundError,
         "nope"),
        (lambda c: c.create_batch([]), InvalidRequestError, "Batch must contain at least one request"),
        (lambda c: c.create_batch([BatchRequest("a", request()), BatchRequest("b", request("gpt-4o"))]),
         InvalidRequestError, "Model must be in 'provider/model' format (e.g., 'openai/gpt-4o'), got: gpt-4o"),
        (lambda c: c.create_batch([BatchRequest("a", request())]), VantorError,
         "Batch processing not supported by openai provider"),
        (lambda c: c.get_batch("openai", "batch_1"), VantorError, "Batch processing not supported by openai provider"),
        (lambda c: c.get_batch_results("openai", "batch_1"), VantorError,
         "Batch processing not supported by openai provider"),
        (lambda c: c.cancel_batch("openai", "batch_1"), VantorError,
         "Batch processing not supported by openai provider"),
        (lambda c: c.list_batches("openai"), VantorError, "Batch processing not supported by openai provider"),
        (lambda c: c.list_batches("openai", None), VantorError, "Batch processing not supported by openai provider"),
        (lambda c: c.list_batches("openai", limit=0), VantorError, "Batch processing not supported by openai provider"),
        (lambda c: c.get_batch("nope", "batch_1"), ProviderNotFoundError, "nope"),
        (lambda c: c.list_batches("nope", 5), ProviderNotFoundError, "nope"),
    ],
)
async def test_errors_of_the_operation_come_on_await_and_send_nothing(mock, client, call, error, message):
    future = call(client)  # no exception at the call
    with pytest.raises(error) as raised:
        await future
    assert type(raised.value) is error  # a VantorError row means exactly that class
    assert str(raised.value) == message
    assert mock.requests == []


@pytest.mark.parametrize(
    ("call", "error", "text"),
    [
        (lambda c: c.complete({"model": "openai/gpt-4o"}), TypeError, "argument 'request': "),
        (lambda c: c.complete_with_provider(1, "not a request"), TypeError, "argument 'provider_name': "),
        (lambda c: c.complete_with_provider("openai", "not a request"), TypeError, "argument 'request': "),
        (lambda c: c.count_tokens(request()), TypeError, "argument 'request': "),
        (lambda c: c.create_batch(BatchRequest("a", request())), TypeError, "argument 'requests': "),
        (lambda c: c.create_batch("requests"), TypeError, "argument 'requests': "),
        (lambda c: c.create_batch([request()]), TypeError, "argument 'requests': "),
        (lambda c: c.get_batch("openai", 7), TypeError, "argument 'batch_id': "),
        (lambda c: c.list_batches("openai", "5"), TypeError, "argument 'limit': "),
        (lambda c: c.list_batches("openai", -1), ValueError, ""),
        (lambda c: c.list_batches("openai", 2**32), OverflowError, ""),
        (lambda c: c.complete(), TypeError, "missing 1 required positional argument: 'request'"),
        (lambda c: c.complete(request(), request()), TypeError, "takes"),
        (lambda c: AsyncVantorClient.complete(object(), request()), TypeError, "AsyncVantorClient"),
    ],
)
async def test_argument_errors_come_at_the_call(mock, client, call, error, text):
    check_argument_error(lambda: call(client), error, text, match="part")
    await asyncio.sleep(0.05)
    assert mock.requests == []


async def test_provider_errors_map_to_their_exception_classes(mock, client):
    answer(mock, openai.error(429, "slow down", code="rate_limit_exceeded"))
    with pytest.raises(RateLimitError):
        await client.complete(request())


async def test_streaming_with_async_for(mock, client):
    answer(mock, openai.stream(openai.text_chunks("Hel", "lo"), usage=(3, 2)))
    plain = request()
    iterator = await client.complete_stream(plain)
    assert isinstance(iterator, AsyncStreamIterator)
    assert iterator.__aiter__() is iterator
    texts = [chunk.text async for chunk in iterator if chunk.text]
    assert "".join(texts) == "Hello"
    assert mock.requests[0].json()["stream"] is True
    assert plain.stream is False  # the caller's request is not changed
    with pytest.raises(StopAsyncIteration):
        await iterator.__anext__()


@pytest.mark.parametrize("take", [
    pytest.param(lambda step: step, id="await"),
    pytest.param(asyncio.ensure_future, id="ensure_future"),
    pytest.param(lambda step: asyncio.wait_for(step, 5), id="wait_for"),
    pytest.param(lambda step: asyncio.gather(step), id="gather"),
])
async def test_every_way_of_awaiting_a_step_gives_the_items_in_order(mock, client, take):
    answer(mock, openai.stream(openai.text_chunks(*"abcdefgh")))
    iterator = await client.complete_stream(request())
    texts = []
    while True:
        try:
            chunk = await take(iterator.__anext__())
        except StopAsyncIteration:
            break
        chunk = chunk[0] if isinstance(chunk, list) else chunk
        if chunk.text:
            texts.append(chunk.text)
    assert "".join(texts) == "abcdefgh"


async def test_a_step_awaited_twice_gives_its_item_both_times(mock, client):
    answer(mock, openai.stream(openai.text_chunks("a", "b")))
    iterator = await client.complete_stream(request())
    step = iterator.__anext__()
    first = await step
    assert (await step).text == first.text


async def test_many_streams_on_one_loop_each_get_their_own_items_in_order(mock, client):
    words = [f"w{n} " for n in range(60)]
    replies = []
    for stream in range(40):  # each body sent in many pieces, so that steps wait for the network
        chunks = openai.text_chunks(*words, f"#{stream}")
        replies.append(openai.stream(chunks, pieces=range(300, len(openai.stream_body(chunks)), 300)))
    answer(mock, *replies)

    async def read():
        iterator = await client.complete_stream(request())
        return "".join([chunk.text async for chunk in iterator if chunk.text])

    texts = await asyncio.gather(*(read() for _ in range(40)))
    prefix = "".join(words)
    assert all(text.startswith(prefix) for text in texts)
    assert sorted(text[len(prefix):] for text in texts) == sorted(f"#{stream}" for stream in range(40))


async def test_complete_stream_with_provider_sends_the_model_unchanged(mock, client):
    answer(mock, openai.stream(openai.text_chunks("x")))
    iterator = await client.complete_stream_with_provider("openai", request("openai/gpt-4o"))
    assert [chunk async for chunk in iterator]
    assert mock.requests[0].json()["model"] == "openai/gpt-4o"


async def test_the_future_of_complete_stream_is_not_an_iterator(mock, client):
    answer(mock, openai.stream(openai.text_chunks("x")))
    future = client.complete_stream(request())
    with pytest.raises(TypeError):
        async for _ in future:  # noqa: B007
            pass
    await future


async def test_a_refused_stream_raises_on_await(mock, client):
    answer(mock, openai.error(401, "bad key", code="invalid_api_key"))
    with pytest.raises(AuthenticationError):
        await client.complete_stream(request())


async def test_a_stream_that_breaks_raises_a_network_error(mock, client):
    body = openai.stream_body(openai.text_chunks("Hel"), finish_reason=None, done=False)
    answer(mock, Reply(body=[body, ABORT], headers={"Content-Type": "text/event-stream"}))
    iterator = await client.complete_stream(request())
    with pytest.raises(RuntimeError) as raised:
        async for _ in iterator:  # noqa: B007
            pass
    assert type(raised.value) is vantor.NetworkError
