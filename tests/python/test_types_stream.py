"""StreamChunk, ContentDelta and the two stream iterators, over the streams that the OpenAI and
Anthropic mocks send: getters, representations, the end and error items, and how concurrent
steps share one stream."""

import asyncio
import gc
import inspect
import threading

import pytest

from mock import anthropic, openai
from mock.kit import Pause, Reply, sse
from vantor import (
    AsyncStreamIterator,
    AsyncVantorClient,
    CompletionRequest,
    ContentDelta,
    Message,
    NetworkError,
    StopReason,
    StreamChunk,
    StreamError,
    StreamEventType,
    StreamIterator,
    Usage,
    VantorClient,
)

SSE = {"Content-Type": "text/event-stream"}
PROVIDERS = {"openai": {"api_key": "sk-test"}, "anthropic": {"api_key": "sk-ant-test"}}


@pytest.fixture
def client():
    return VantorClient(providers=PROVIDERS, retry_config=False)


@pytest.fixture
def async_client():
    return AsyncVantorClient(providers=PROVIDERS, retry_config=False)


def request(model="openai/gpt-4o"):
    return CompletionRequest(model, [Message.user("Hi")])


def serve_openai(mock, reply):
    mock.on("POST", openai.CHAT_PATH, reply, host="api.openai.com")


def serve_anthropic(mock, reply):
    mock.on("POST", anthropic.MESSAGES_PATH, reply, host=anthropic.HOST)


def texts(n):
    return [f"t{i}" for i in range(n)]


# ---- StreamChunk and ContentDelta ---------------------------------------------------------------

TOOL_START = openai.chunk(tool_calls=[openai.tool_piece(0, call_id="call_1", name="get_weather", arguments="")])
TOOL_PIECE = openai.chunk(tool_calls=[openai.tool_piece(0, arguments='{"city":"Paris"}')])

# One row per chunk of the OpenAI stream below:
# (event type, index, text, delta repr or None, as_tool_use_delta, stop reason, usage counts, chunk repr)
OPENAI_CHUNKS = [
    (StreamEventType.MessageStart, None, None, None, None, None, None,
     "StreamChunk(event_type=MessageStart, text=None)"),
    (StreamEventType.ContentBlockDelta, 0, "Hello", 'ContentDelta.text("Hello")', None, None, None,
     'StreamChunk(event_type=ContentBlockDelta, text=Some("Hello"))'),
    (StreamEventType.ContentBlockDelta, 0, "x" * 30, f'ContentDelta.text("{"x" * 30}")', None, None, None, None),
    (StreamEventType.ContentBlockDelta, 0, "x" * 31, f'ContentDelta.text("{"x" * 30}...")', None, None, None,
     f'StreamChunk(event_type=ContentBlockDelta, text=Some("{"x" * 31}"))'),  # the chunk shows it whole
    (StreamEventType.ContentBlockDelta, 0, "é" * 16, f'ContentDelta.text("{"é" * 15}...")', None, None, None, None),
    (StreamEventType.ContentBlockDelta, 0, 'a "q"\n', 'ContentDelta.text("a \\"q\\"\\n")', None, None, None,
     'StreamChunk(event_type=ContentBlockDelta, text=Some("a \\"q\\"\\n"))'),
    (StreamEventType.ContentBlockDelta, 1, None, 'ContentDelta.tool_use(Some("get_weather"))',
     {"id": "call_1", "name": "get_weather", "input_json_delta": ""}, None, None,
     "StreamChunk(event_type=ContentBlockDelta, text=None)"),
    (StreamEventType.ContentBlockDelta, 1, None, "ContentDelta.tool_use(None)",
     {"input_json_delta": '{"city":"Paris"}'}, None, None, None),
    (StreamEventType.MessageDelta, None, None, None, None, StopReason.ToolUse, None,
     "StreamChunk(event_type=MessageDelta, text=None)"),
    (StreamEventType.MessageDelta, None, None, None, None, None, (3, 2, 0, 0), None),
    (StreamEventType.MessageStop, None, None, None, None, None, None, "StreamChunk(event_type=MessageStop, text=None)"),
]


def test_chunks_and_deltas_of_an_openai_stream(mock, client):
    pieces = [openai.chunk(text) for text in ("Hello", "x" * 30, "x" * 31, "é" * 16, 'a "q"\n')]
    serve_openai(mock, openai.stream([*pieces, TOOL_START, TOOL_PIECE], finish_reason="tool_calls", usage=(3, 2)))
    chunks = list(client.complete_stream(request()))
    assert len(chunks) == len(OPENAI_CHUNKS)
    for chunk, (event, index, text, delta_shown, tool_use, stop, usage, shown) in zip(chunks, OPENAI_CHUNKS):
        assert type(chunk) is StreamChunk
        assert chunk.event_type == event and chunk.event_type is not event
        assert chunk.index == index
        assert chunk.text == text
        assert chunk.is_done is (event == StreamEventType.MessageStop)
        assert chunk.stop_reason == stop
        if usage is None:
            assert chunk.usage is None
        else:
            got = chunk.usage
            assert type(got) is Usage and got is not chunk.usage
            assert (got.input_tokens, got.output_tokens, got.cache_creation_input_tokens,
                    got.cache_read_input_tokens) == usage
        delta = chunk.delta
        if delta_shown is None:
            assert delta is None
        else:
            assert type(delta) is ContentDelta and delta is not chunk.delta
            assert repr(delta) == str(delta) == delta_shown
            assert delta.is_text is (text is not None)
            assert delta.is_tool_use is (tool_use is not None)
            assert delta.is_thinking is False and delta.thinking is None
            assert delta.text == text
            assert delta.as_tool_use_delta() == tool_use
            if tool_use is not None:
                assert list(delta.as_tool_use_delta()) == list(tool_use)  # id, name, input_json_delta
        if shown is not None:
            assert repr(chunk) == str(chunk) == shown


def test_thinking_deltas_never_show_their_content(mock, client):
    serve_anthropic(mock, anthropic.stream([
        anthropic.message_start(), anthropic.content_block_start(0, anthropic.thinking_block("")),
        anthropic.thinking_delta(0, "secret plan"), anthropic.content_block_stop(0),
        anthropic.message_delta("end_turn", 5), anthropic.message_stop(),
    ]))
    chunks = list(client.complete_stream(request("anthropic/claude-sonnet-4-5")))
    thinking = [chunk for chunk in chunks if chunk.delta is not None and chunk.delta.is_thinking]
    assert [chunk.delta.thinking for chunk in thinking] == ["", "secret plan"]
    delta = thinking[-1].delta
    assert (delta.text, delta.is_text, delta.is_tool_use, delta.as_tool_use_delta()) == (None, False, False, None)
    assert repr(delta) == "ContentDelta.thinking(...)"
    assert thinking[-1].text is None
    assert repr(thinking[-1]) == "StreamChunk(event_type=ContentBlockDelta, text=None)"
    assert [chunk.is_done for chunk in chunks].count(True) == 1 and chunks[-1].is_done
    stop = next(chunk for chunk in chunks if chunk.stop_reason is not None)
    assert stop.event_type == StreamEventType.MessageDelta and stop.stop_reason == StopReason.EndTurn


# ---- StreamIterator -----------------------------------------------------------------------------

def test_iterator_protocol_and_the_repeated_end(mock, client):
    serve_openai(mock, openai.stream(openai.text_chunks("a")))
    iterator = client.complete_stream(request())
    assert type(iterator) is StreamIterator
    assert iter(iterator) is iterator
    assert [chunk.text for chunk in iterator if chunk.text] == ["a"]
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(iterator)


def test_an_error_item_is_raised_as_its_class_and_the_iterator_goes_on(mock, client):
    body = openai.stream_body(openai.text_chunks("Hel"), finish_reason=None, done=False)
    serve_openai(mock, Reply(body=[body + sse(openai.error_body("the model broke"))], headers=SSE))
    iterator = client.complete_stream(request())
    seen = []
    with pytest.raises(RuntimeError) as raised:
        for chunk in iterator:
            seen.append(chunk.text)
    assert type(raised.value) is StreamError
    assert raised.value.args == ("the model broke",)
    assert "Hel" in seen
    with pytest.raises(StopIteration):  # the stream's next answer after its error: the end
        next(iterator)


def test_a_cut_transfer_is_a_network_error(mock, client):
    serve_anthropic(mock, anthropic.stream(anthropic.text_events("Hel", stop=False), abort_after=True))
    iterator = client.complete_stream(request("anthropic/claude-sonnet-4-5"))
    with pytest.raises(RuntimeError) as raised:
        list(iterator)
    assert type(raised.value) is NetworkError


def test_two_threads_share_one_stream_without_loss_or_repeat(mock, client):
    expected = texts(300)
    serve_openai(mock, openai.stream([openai.chunk(text) for text in expected]))
    iterator = client.complete_stream(request())
    taken = [[], []]

    def drain(mine):
        for chunk in iterator:
            if chunk.text:
                mine.append(chunk.text)

    threads = [threading.Thread(target=drain, args=(mine,)) for mine in taken]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    assert not any(thread.is_alive() for thread in threads)
    assert not set(taken[0]) & set(taken[1])
    assert sorted(taken[0] + taken[1]) == sorted(expected)
    for mine in taken:  # each thread sees its items in stream order
        assert mine == sorted(mine, key=expected.index)


def test_the_iterator_outlives_its_client(mock):
    serve_openai(mock, openai.stream(openai.text_chunks("still", " here")))
    client = VantorClient(providers=PROVIDERS, retry_config=False)
    iterator = client.complete_stream(request())
    del client
    gc.collect()
    assert "".join(chunk.text for chunk in iterator if chunk.text) == "still here"


def test_the_interpreter_lock_is_released_while_a_step_waits(mock, client):
    first, rest = openai.stream_body([openai.chunk("a")], finish_reason=None, done=False), sse("[DONE]")
    serve_openai(mock, Reply(body=[first, Pause(0.5), rest], headers=SSE))
    iterator = client.complete_stream(request())
    assert next(iterator).event_type == StreamEventType.MessageStart
    assert next(iterator).text == "a"
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.wait(0.01):
            ticks.append(1)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        assert next(iterator).is_done  # waits out the pause
        ticked_while_waiting = len(ticks)
    finally:
        stop.set()
        ticker.join()
    assert ticked_while_waiting >= 10


# ---- AsyncStreamIterator ------------------------------------------------------------------------

async def test_async_protocol_and_the_repeated_end(mock, async_client):
    serve_openai(mock, openai.stream(openai.text_chunks("a", "b")))
    iterator = await async_client.complete_stream(request())
    assert type(iterator) is AsyncStreamIterator
    assert iterator.__aiter__() is iterator
    assert [chunk.text async for chunk in iterator if chunk.text] == ["a", "b"]
    for _ in range(2):
        with pytest.raises(StopAsyncIteration) as raised:
            await iterator.__anext__()
        assert raised.value.args == ()


async def test_async_error_item_is_raised_as_its_class(mock, async_client):
    body = openai.stream_body([], finish_reason=None, done=False) + sse(openai.error_body("boom"))
    serve_openai(mock, Reply(body=[body], headers=SSE))
    iterator = await async_client.complete_stream(request())
    with pytest.raises(RuntimeError) as raised:
        async for _ in iterator:  # noqa: B007
            pass
    assert type(raised.value) is StreamError and raised.value.args == ("boom",)


async def test_steps_started_together_take_distinct_items(mock, async_client):
    serve_openai(mock, openai.stream([openai.chunk(text) for text in texts(3)], finish_reason=None))
    iterator = await async_client.complete_stream(request())
    assert (await iterator.__anext__()).event_type == StreamEventType.MessageStart
    steps = [iterator.__anext__() for _ in range(3)]  # all started before any await
    got = [chunk.text for chunk in await asyncio.gather(*steps)]
    assert sorted(got) == texts(3)


async def test_a_step_never_awaited_still_takes_its_item(mock, async_client):
    serve_openai(mock, openai.stream([openai.chunk(text) for text in texts(2)], finish_reason=None))
    iterator = await async_client.complete_stream(request())
    iterator.__anext__()  # takes MessageStart, though nobody awaits it
    await asyncio.sleep(0.3)
    assert (await iterator.__anext__()).text == "t0"


def paused_stream():
    """"t0", then a pause, then "t1" and the end."""
    head = openai.stream_body([openai.chunk("t0")], finish_reason=None, done=False)
    return Reply(body=[head, Pause(0.6), sse(openai.chunk("t1"), "[DONE]")], headers=SSE)


async def test_cancelling_a_queued_step_leaves_the_stream_to_the_others(mock, async_client):
    serve_openai(mock, paused_stream())
    iterator = await async_client.complete_stream(request())
    assert (await iterator.__anext__()).event_type == StreamEventType.MessageStart
    assert (await iterator.__anext__()).text == "t0"
    holder = iterator.__anext__()
    await asyncio.sleep(0.1)  # steps started together may take the stream in either order
    queued = iterator.__anext__()  # waits for the holder, which waits out the pause
    await asyncio.sleep(0.1)
    queued.cancel()
    assert (await asyncio.wait_for(holder, 5)).text == "t1"
    assert (await asyncio.wait_for(iterator.__anext__(), 5)).is_done


async def test_cancelling_the_step_that_holds_the_stream_frees_it(mock, async_client):
    serve_openai(mock, paused_stream())
    iterator = await async_client.complete_stream(request())
    await iterator.__anext__()
    await iterator.__anext__()
    holder = iterator.__anext__()
    await asyncio.sleep(0.1)
    later = iterator.__anext__()
    await asyncio.sleep(0.1)
    holder.cancel()
    # The next step gets the stream's answer after the abandoned read (its transfer was cut, an
    # error item), and does not hang; then the end.
    with pytest.raises(NetworkError):
        await asyncio.wait_for(later, 5)
    with pytest.raises(StopAsyncIteration):
        await asyncio.wait_for(iterator.__anext__(), 5)


async def test_anext_outside_a_running_loop_takes_nothing(mock, async_client):
    serve_openai(mock, openai.stream(openai.text_chunks("a")))
    iterator = await async_client.complete_stream(request())
    result = await asyncio.get_running_loop().run_in_executor(None, lambda: _call_without_loop(iterator))
    assert isinstance(result, RuntimeError)
    assert (await iterator.__anext__()).event_type == StreamEventType.MessageStart


def _call_without_loop(iterator):
    try:
        iterator.__anext__()
    except RuntimeError as error:
        return error
    return None


def test_anext_after_its_loop_has_ended_takes_nothing(mock):
    # The loop that ran the earlier steps is remembered for the next ones; once its run is over, a
    # step without a loop must still be refused, and the item it would have taken left in place.
    serve_openai(mock, openai.stream(openai.text_chunks("a", "b")))
    client = AsyncVantorClient(providers=PROVIDERS, retry_config=False)

    async def open_and_take_first():
        iterator = await client.complete_stream(request())
        return iterator, await iterator.__anext__()

    async def take_rest(iterator):
        return [chunk async for chunk in iterator]

    def seen(chunks):
        return [(chunk.event_type, chunk.text) for chunk in chunks]

    iterator, first = asyncio.run(open_and_take_first())
    whole = [first, *asyncio.run(take_rest(iterator))]

    iterator, first = asyncio.run(open_and_take_first())
    with pytest.raises(RuntimeError, match="no running event loop"):
        iterator.__anext__()
    assert seen([first, *asyncio.run(take_rest(iterator))]) == seen(whole)


# ---- the classes themselves ---------------------------------------------------------------------

@pytest.mark.parametrize("cls", [StreamChunk, ContentDelta, StreamIterator, AsyncStreamIterator])
def test_made_by_the_system_only(cls):
    with pytest.raises(TypeError, match=rf"^cannot create 'vantor.{cls.__name__}' instances$"):
        cls()


@pytest.mark.parametrize(
    "cls, doc",
    [
        (StreamChunk, "A chunk from a streaming response."),
        (ContentDelta, "Delta content for streaming responses."),
        (StreamIterator, "Synchronous stream iterator for blocking contexts."),
        (AsyncStreamIterator, "Async stream iterator for async contexts."),
    ],
)
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc
    assert cls.__text_signature__ is None


def test_member_docstrings():
    assert ContentDelta.as_tool_use_delta.__doc__ == (
        "Get tool use delta details.\n\nReturns:\n    Optional dict with 'id', 'name', 'input_json_delta' keys "
        "(all optional)")
    assert str(inspect.signature(ContentDelta.as_tool_use_delta)) == "(self, /)"
    assert StreamChunk.text.__doc__ == "Convenience: Get text from delta if present."
    assert StreamChunk.stop_reason.__doc__ == "Stop reason (only on message_stop)."
