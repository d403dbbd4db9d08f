"""The asyncio bridge under AsyncVantorClient: concurrency without blocking the loop, cancellation
that reaches the server as a closed connection, calls outside a loop, interpreter exit with calls
in flight, and use after fork."""

from __future__ import annotations

import asyncio
import subprocess
import sys
import textwrap
import time

import pytest

from mock import openai
from mock.kit import NEVER, STALL, Pause, Reply
from vantor import AsyncVantorClient, CompletionRequest, Message, VantorError

OPENAI_HOST = "api.openai.com"


@pytest.fixture
def client():
    return AsyncVantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)


def request(text="Hi"):
    return CompletionRequest("openai/gpt-4o", [Message.user(text)])


def delayed(reply: Reply, seconds: float) -> Reply:
    reply.delay = seconds
    return reply


async def ticking(body):
    """Runs `body()` while a ticker counts 10 ms steps of the loop; returns its result and the count."""
    ticks = 0

    async def ticker():
        nonlocal ticks
        while True:
            await asyncio.sleep(0.01)
            ticks += 1

    running = asyncio.ensure_future(ticker())
    try:
        return await body(), ticks
    finally:
        running.cancel()


async def test_overlapping_calls_run_together_while_the_loop_keeps_ticking(mock, client):
    # The barrier answers only once both requests are in flight at the same time.
    route = mock.on("POST", openai.CHAT_PATH, host=OPENAI_HOST, barrier=2)
    route.reply(delayed(openai.completion("one"), 0.3), delayed(openai.completion("two"), 0.3))

    async def both():
        first = client.complete(request("a"))
        second = client.complete(request("b"))
        # Awaited in the opposite order: each future keeps its own answer.
        return (await second).text_content(), (await first).text_content()

    texts, ticks = await ticking(both)
    assert sorted(texts) == ["one", "two"]
    assert len(mock.requests) == 2 and all(r.route is route for r in mock.requests)
    assert ticks >= 15  # the loop ran on while both calls waited


@pytest.mark.parametrize("how", ["wait_for", "task_cancel"])
async def test_cancelling_the_future_closes_the_connection(mock, client, how):
    mock.on("POST", openai.CHAT_PATH, Reply(delay=NEVER), host=OPENAI_HOST)
    if how == "wait_for":
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(client.complete(request()), timeout=0.3)
    else:
        async def call():
            return await client.complete(request())

        task = asyncio.ensure_future(call())
        await mock.wait_async(lambda: mock.requests)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
    cancelled_at = time.monotonic()
    (sent,) = await mock.wait_async(lambda: mock.requests)
    await mock.wait_async(lambda: sent.connection.closed_at is not None, timeout=1.0,
                          what="the connection closed after the cancellation")
    assert sent.connection.closed_at - cancelled_at < 1.0


async def test_a_cancelled_stream_step_lets_go_of_the_stream(mock, client):
    body = openai.stream_body(openai.text_chunks("Hel"), finish_reason=None, done=False)
    mock.on("POST", openai.CHAT_PATH, Reply(body=[body, STALL], headers={"Content-Type": "text/event-stream"}),
            host=OPENAI_HOST)
    iterator = await client.complete_stream(request())
    step = iterator.__anext__()
    with pytest.raises(asyncio.TimeoutError):
        while True:
            await asyncio.wait_for(step, timeout=0.5)
            step = iterator.__anext__()
    del iterator, step
    (sent,) = mock.requests
    await mock.wait_async(lambda: sent.connection.closed_at is not None, timeout=1.0)


async def cancel_while_waiting(iterator):
    """A read cancelled while its step waits for the network (asyncio.wait's timeout, then cancel)."""
    async def drain():
        async for _ in iterator:
            pass

    task = asyncio.ensure_future(drain())
    _, pending = await asyncio.wait([task], timeout=0.3)
    assert pending == {task}
    task.cancel()
    await asyncio.wait([task])
    return task


async def cancel_once_its_item_came(iterator):
    """A read cancelled after its step took the item, before the loop could deliver it."""
    read = iterator.__anext__()
    while not isinstance(read, asyncio.Future):  # an item at hand: its read has nothing to wait for
        await read
        read = iterator.__anext__()
    time.sleep(0.6)  # the loop is held while the next chunk arrives and its step ends
    read.cancel()
    await asyncio.sleep(0.05)
    return read


@pytest.mark.parametrize("cancel", [cancel_while_waiting, cancel_once_its_item_came])
async def test_a_cancelled_read_ends_its_stream_even_while_the_iterator_is_kept(mock, client, cancel):
    first, second = (openai.stream_body([openai.chunk(text)], finish_reason=None, done=False) for text in ("He", "l"))
    mock.on("POST", openai.CHAT_PATH,
            Reply(body=[first, Pause(0.4), second, STALL], headers={"Content-Type": "text/event-stream"}),
            host=OPENAI_HOST)
    kept = []  # what an application keeps: the iterators, and the cancelled reads
    for _ in range(5):
        iterator = await client.complete_stream(request())
        await iterator.__anext__()
        kept.append((iterator, await cancel(iterator)))
    cancelled_at = time.monotonic()
    assert len(mock.requests) == 5
    await mock.wait_async(lambda: all(r.connection.closed_at is not None for r in mock.requests), timeout=1.0,
                          what="every connection closed after its read was cancelled")
    assert time.monotonic() - cancelled_at < 1.0
    # Reading on tells why the stream ended (the cut transfer, or the read given up), then ends.
    iterator, _ = kept[0]
    with pytest.raises(VantorError, match="cancelled"):
        await iterator.__anext__()
    with pytest.raises(StopAsyncIteration):
        await iterator.__anext__()


def test_a_call_outside_an_event_loop_starts_when_a_loop_awaits_it(mock, client):
    # As a coroutine would: asyncio.run(client.complete(request)) makes the call before its loop.
    mock.on("POST", openai.CHAT_PATH, openai.completion("started late"), host=OPENAI_HOST)
    call = client.complete(request())
    time.sleep(0.2)
    assert mock.requests == []
    with pytest.raises(RuntimeError, match="no running event loop"):
        call.send(None)  # stepped by hand where no loop runs: it stays to be started
    assert asyncio.run(call).text_content() == "started late"
    assert len(mock.requests) == 1
    never_awaited = client.complete(request())
    never_awaited.close()
    del never_awaited
    time.sleep(0.2)
    assert len(mock.requests) == 1


def run_script(source: str, timeout: float = 20) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(source)], capture_output=True, text=True,
                          timeout=timeout)


def test_the_interpreter_exits_cleanly_with_calls_in_flight(mock):
    mock.on("POST", openai.CHAT_PATH, Reply(delay=NEVER), host=OPENAI_HOST)
    started = time.monotonic()
    done = run_script("""
        import asyncio, sys
        from vantor import AsyncVantorClient, CompletionRequest, Message, VantorError

        client = AsyncVantorClient(providers={"openai": {"api_key": "k"}}, retry_config=False)
        pending = []

        async def main():
            for i in range(20):
                pending.append(client.complete(CompletionRequest("openai/gpt-4o", [Message.user(str(i))])))
            await asyncio.sleep(0.5)
            print("in flight", flush=True)
            sys.exit(0)

        asyncio.run(main())
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "in flight\n"
    assert "Traceback" not in done.stderr and "Fatal" not in done.stderr
    assert time.monotonic() - started < 15
    assert len(mock.requests) == 20
    mock.wait(lambda: all(r.connection.closed_at is not None for r in mock.requests), what="every connection closed")


# Each leaves asyncio.run while the given-up call's outcome (its cancellation, or the late answer)
# is still on its way, so that the outcome finds the loop closed; the script waits for it.
GIVING_UP = {
    "wait_for": ["try:", "    await asyncio.wait_for(call(), timeout=0.2)", "except asyncio.TimeoutError:",
                 "    pass"],
    "timeout": ["try:", "    async with asyncio.timeout(0.2):", "        await call()", "except TimeoutError:",
                "    pass"],
    "left_pending": ["asyncio.ensure_future(call())", "await asyncio.sleep(0.2)"],
}


@pytest.mark.parametrize("ending", GIVING_UP)
def test_a_call_given_up_leaves_stderr_empty(mock, ending):
    mock.on("POST", openai.CHAT_PATH, delayed(openai.completion("late"), 0.6), host=OPENAI_HOST)
    body = "\n            ".join(GIVING_UP[ending])
    done = run_script(f"""
        import asyncio, time
        from vantor import AsyncVantorClient, CompletionRequest, Message

        client = AsyncVantorClient(providers={{"openai": {{"api_key": "k"}}}}, retry_config=False)

        def call():
            return client.complete(CompletionRequest("openai/gpt-4o", [Message.user("Hi")]))

        async def main():
            {body}
            print("gave up", flush=True)

        asyncio.run(main())
        time.sleep(1.0)
    """)
    assert (done.returncode, done.stdout, done.stderr) == (0, "gave up\n", "")
    assert len(mock.requests) == 1


def test_a_forked_child_uses_the_module_again(mock):
    mock.on("POST", openai.CHAT_PATH, openai.completion("pong"), host=OPENAI_HOST)
    done = run_script("""
        import asyncio, os
        from vantor import AsyncVantorClient, CompletionRequest, Message, VantorError

        client = AsyncVantorClient(providers={"openai": {"api_key": "k"}}, retry_config=False)

        async def call():
            response = await client.complete(CompletionRequest("openai/gpt-4o", [Message.user("ping")]))
            return response.text_content()

        print("parent", asyncio.run(call()), flush=True)
        child = os.fork()
        if child == 0:
            try:
                print("child", asyncio.run(call()), flush=True)
                os._exit(0)
            except BaseException as error:
                print("child failed", repr(error), flush=True)
                os._exit(1)
        _, status = os.waitpid(child, 0)
        # A child that leaves through the interpreter's normal exit, the bridge untouched there.
        quiet = os.fork()
        if quiet == 0:
            raise SystemExit(0)
        _, quiet_status = os.waitpid(quiet, 0)
        print("parent again", asyncio.run(call()), flush=True)
        raise SystemExit(os.waitstatus_to_exitcode(status) or os.waitstatus_to_exitcode(quiet_status))
    """)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines() == ["parent pong", "child pong", "parent again pong"]
    assert len(mock.requests) == 3
