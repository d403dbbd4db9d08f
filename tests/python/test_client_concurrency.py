"""The blocking client and other threads: the interpreter lock is released while a call waits,
one client serves many threads at once, and Ctrl-C interrupts a waiting call."""

from __future__ import annotations

import _thread
import dataclasses
import signal
import threading
import time

import pytest
from aiohttp import web

from mock import kit, openai
from vantor import CompletionRequest, Message, VantorClient


@pytest.fixture
def client():
    return VantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=False)


def chat(text: str) -> CompletionRequest:
    return CompletionRequest(model="openai/gpt-4o", messages=[Message.user(text)])


def test_other_threads_run_while_a_call_waits(mock, client):
    mock.on("POST", openai.CHAT_PATH).reply(dataclasses.replace(openai.completion("late"), delay=0.5))
    counted = 0
    stop = threading.Event()

    def count():
        nonlocal counted
        while not stop.is_set():
            counted += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before = counted
        assert client.complete(chat("hi")).text_content() == "late"
        during = counted - before
    finally:
        stop.set()
        counter.join()
    # Half a second of a free interpreter counts far beyond this; a held lock leaves it near zero.
    assert during > 10_000


async def _echo(request: web.BaseRequest, recorded) -> web.Response:
    text = recorded.json()["messages"][-1]["content"]
    return web.json_response(openai.completion_body(f"echo: {text}"))


def test_threads_sharing_one_client_get_their_own_answers(mock, client):
    threads = 8
    # Every request waits at the barrier until all eight are in flight together.
    mock.on("POST", openai.CHAT_PATH, barrier=threads).reply(_echo)
    answers: dict[int, str] = {}
    errors: list[BaseException] = []

    def ask(number: int) -> None:
        try:
            answers[number] = client.complete(chat(f"question {number}")).text_content()
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    workers = [threading.Thread(target=ask, args=(n,)) for n in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert errors == []
    assert answers == {n: f"echo: question {n}" for n in range(threads)}


@pytest.fixture
def ctrl_c_raises():
    """Ctrl-C raises KeyboardInterrupt even where the suite runs with SIGINT ignored (nohup, some CI
    runners), where interrupt_main would do nothing."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.mark.usefixtures("ctrl_c_raises")
def test_ctrl_c_interrupts_a_waiting_call_and_aborts_its_transfer(mock, client):
    # Answered only after 5 s: a wait that ignored Ctrl-C would come back late, not hang.
    mock.on("POST", openai.CHAT_PATH).reply(dataclasses.replace(openai.completion("too late"), delay=5))
    timer = threading.Timer(0.3, _thread.interrupt_main)
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            client.complete(chat("never answered"))
    finally:
        timer.cancel()
    assert time.monotonic() - started < 2.0
    request = mock.wait(lambda: mock.requests and mock.requests[0])
    mock.wait(lambda: request.connection.closed_at is not None)
    # The client is still usable afterwards.
    mock.reset()
    mock.on("POST", openai.CHAT_PATH).reply(openai.completion("fine"))
    assert client.complete(chat("again")).text_content() == "fine"


@pytest.mark.usefixtures("ctrl_c_raises")
def test_ctrl_c_interrupts_a_stalled_stream_and_aborts_its_transfer(mock, client):
    first = openai.stream_body(openai.text_chunks("Hel"), finish_reason=None, done=False)
    mock.on("POST", openai.CHAT_PATH).reply(dataclasses.replace(openai.stream([]), body=[first, kit.STALL]))
    stream = client.complete_stream(chat("stalls after one chunk"))
    assert next(stream).event_type is not None
    timer = threading.Timer(0.3, _thread.interrupt_main)
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            for _ in stream:
                pass
    finally:
        timer.cancel()
    assert time.monotonic() - started < 2.0
    request = mock.wait(lambda: mock.requests and mock.requests[0])
    mock.wait(lambda: request.connection.closed_at is not None)
