"""The library's log events are records of the logger "vantor" in Python's logging."""

import asyncio
import dataclasses
import logging
import subprocess
import sys
import textwrap
import threading

import pytest

from mock import openai
from vantor import AsyncVantorClient, CompletionRequest, Message, RetryConfig, VantorClient, VantorError
from vantor import _log_events

FAST_RETRY = RetryConfig(max_retries=3, initial_delay_ms=1, max_delay_ms=5, jitter=False)
RETRIED = (
    "Retryable error, will retry after delay",
    "Retryable error, will retry after delay",
    "Operation succeeded after retry",
)


def chat(model="gpt-4o", temperature=None):
    request = CompletionRequest(model=f"openai/{model}", messages=[Message.user("Hi")])
    return request if temperature is None else request.with_temperature(temperature)


def fail_twice_then_answer(mock, calls=1):
    each = (openai.error(500, "oops"), openai.error(500, "oops"), openai.completion("third time"))
    mock.on("POST", openai.CHAT_PATH, host="api.openai.com").reply(*each * calls)


def vantor_records(caplog):
    return [record for record in caplog.records if record.name == "vantor"]


@pytest.fixture
def emitted(monkeypatch):
    """Each event the extension brought into Python, which it does holding the interpreter lock."""
    calls = []
    emit = _log_events.emit

    def counted(level, message, fields):
        calls.append(message)
        return emit(level, message, fields)

    monkeypatch.setattr(_log_events, "emit", counted)
    return calls


def test_retries_are_info_records_with_their_fields(mock, caplog):
    caplog.set_level(logging.INFO, logger="vantor")
    fail_twice_then_answer(mock)
    VantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=FAST_RETRY).complete(chat())
    records = vantor_records(caplog)
    messages = [record.getMessage() for record in records]
    assert [message.split(" [")[0] for message in messages] == list(RETRIED)
    assert messages[0].startswith("Retryable error, will retry after delay [provider=openai operation=complete "
                                  "attempt=1 max_retries=3 delay_ms=")
    assert {record.levelno for record in records} == {logging.INFO}
    first, second, done = records
    assert (first.provider, first.operation, first.attempt, first.max_retries) == ("openai", "complete", 1, 3)
    assert (second.attempt, done.attempt) == (2, 3)
    assert type(first.delay_ms) is int and "500" in first.error
    assert [type(handler) for handler in logging.getLogger("vantor").handlers] == [logging.NullHandler]


def test_the_logger_has_its_null_handler_from_the_import_on():
    script = textwrap.dedent("""
        import logging
        import vantor
        print([type(handler).__name__ for handler in logging.getLogger("vantor").handlers])
        vantor.VantorClient.from_env()
        print([type(handler).__name__ for handler in logging.getLogger("vantor").handlers])
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert (done.stdout, done.stderr) == ("['NullHandler']\n" * 2, "")


def test_a_caught_failure_prints_nothing_where_logging_is_not_set_up():
    # Outside pytest, whose own handlers sit on the root logger: a retry given up is an ERROR record
    # that logging's last-resort handler would print.
    script = textwrap.dedent("""
        from vantor import CompletionRequest, Message, NetworkError, RetryConfig, VantorClient
        client = VantorClient({"openai": {"api_key": "sk-openai", "base_url": "http://127.0.0.1:9/v1/chat/completions"}},
                              retry_config=RetryConfig(max_retries=1, initial_delay_ms=1, max_delay_ms=1, jitter=False))
        try:
            client.complete(CompletionRequest("openai/gpt-5.2", [Message.user("Hi")]))
        except NetworkError:
            print("caught")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert (done.stdout, done.stderr) == ("caught\n", "")


def test_a_setting_left_out_is_a_warning_naming_provider_and_model(mock, caplog):
    mock.on("POST", openai.CHAT_PATH, host="api.openai.com").reply(openai.completion("ok"))
    client = VantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=False)
    with caplog.at_level(logging.WARNING, logger="vantor"):
        client.complete(chat("o3-mini", temperature=0.5))
    (record,) = vantor_records(caplog)
    assert record.levelno == logging.WARNING
    assert (record.provider, record.model) == ("openai", "o3-mini")
    assert record.getMessage().startswith("temperature and top_p left out")


@pytest.mark.parametrize("quieted", [
    lambda logger: logger.setLevel(logging.ERROR),
    lambda logger: logging.disable(logging.WARNING),
])
def test_a_level_nobody_listens_to_is_learnt_once_then_not_brought_in(mock, caplog, emitted, quieted):
    logger = logging.getLogger("vantor")
    caplog.set_level(logging.INFO, logger="vantor")
    client = VantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=FAST_RETRY)
    try:
        quieted(logger)
        fail_twice_then_answer(mock, calls=3)
        client.complete(chat())
        client.complete(chat())
        assert vantor_records(caplog) == []
        assert len(emitted) <= 1  # the one question that learns the level is off

        # A change of logging's levels is seen at the next event.
        logging.disable(logging.NOTSET)
        logger.setLevel(logging.INFO)
        client.complete(chat())
        assert [r.getMessage().split(" [")[0] for r in vantor_records(caplog)] == list(RETRIED)
    finally:
        logging.disable(logging.NOTSET)


class CallingHandler(logging.Handler):
    """Runs `act` for the first record it gets, on the thread logging calls it on."""

    def __init__(self, act):
        super().__init__(logging.INFO)
        self.act, self.entered, self.outcome = act, threading.Event(), []

    def emit(self, record):
        if self.entered.is_set():
            return
        self.entered.set()
        try:
            self.outcome.append(self.act())
        except Exception as error:  # what a handler that calls a client would catch
            self.outcome.append(error)


@pytest.fixture
def vantor_handler():
    logger = logging.getLogger("vantor")
    added = []

    def add(handler):
        added.append(handler)
        logger.addHandler(handler)
        logger.setLevel(logging.INFO)
        return handler

    yield add
    for handler in added:
        logger.removeHandler(handler)
    logger.setLevel(logging.NOTSET)


def test_a_log_handler_that_blocks_holds_up_no_other_call_on_the_same_client(mock, vantor_handler):
    mock.on("POST", openai.CHAT_PATH, host="api.openai.com").reply(
        openai.error(500, "oops"), openai.completion("answered"), openai.completion("answered"))
    client = VantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=FAST_RETRY)
    released = threading.Event()
    handler = vantor_handler(CallingHandler(lambda: released.wait(10)))
    retried = threading.Thread(target=lambda: client.complete(chat()))
    retried.start()
    try:
        assert handler.entered.wait(10)
        other = threading.Thread(target=lambda: handler.outcome.append(client.complete(chat()).text_content()))
        other.start()
        other.join(5)
        assert not other.is_alive() and handler.outcome == ["answered"]
    finally:
        released.set()
        retried.join(10)


def test_a_log_handler_may_call_a_client(mock, vantor_handler):
    mock.on("POST", openai.CHAT_PATH, host="api.openai.com").reply(
        openai.error(500, "oops"), openai.completion("answered"), openai.completion("answered"))
    client = VantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=FAST_RETRY)
    handler = vantor_handler(CallingHandler(lambda: client.complete(chat()).text_content()))
    assert client.complete(chat()).text_content() == "answered"
    assert handler.outcome == ["answered"] and len(mock.requests) == 3


def test_a_log_handler_of_an_async_clients_record_may_make_a_blocking_call(mock, vantor_handler):
    # The record comes on the log's delivering thread, not on a runtime worker inside the call.
    mock.on("POST", openai.CHAT_PATH, host="api.openai.com").reply(
        openai.error(500, "oops"), openai.completion("answered"), openai.completion("answered"))
    sync_client = VantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=False)
    handler = vantor_handler(CallingHandler(lambda: (threading.current_thread(),
                                                     sync_client.complete(chat()).text_content())))

    async def call():
        client = AsyncVantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=FAST_RETRY)
        return (await client.complete(chat())).text_content()

    assert asyncio.run(call()) == "answered"
    assert handler.entered.wait(10)
    mock.wait(lambda: handler.outcome)
    ((thread, text),) = handler.outcome
    assert text == "answered" and thread is not threading.main_thread()


AWAITING_HANDLER = textwrap.dedent("""
    import asyncio
    import logging
    from vantor import AsyncVantorClient, CompletionRequest, Message, RetryConfig, VantorClient

    retry = RetryConfig(max_retries=3, initial_delay_ms=1, max_delay_ms=5, jitter=False)
    request = CompletionRequest("openai/gpt-4o", [Message.user("Hi")])
    async_client = AsyncVantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=retry)

    class Awaiting(logging.Handler):
        # On the sync call's retry record: an asynchronous call, which makes a retry record of its own.
        def __init__(self):
            super().__init__(logging.INFO)
            self.answers = []

        def emit(self, record):
            if not self.answers:
                self.answers.append(None)
                self.answers[0] = asyncio.run(async_client.complete(request)).text_content()

    logger = logging.getLogger("vantor")
    logger.setLevel(logging.INFO)
    handler = Awaiting()
    logger.addHandler(handler)
    outer = VantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=retry).complete(request).text_content()
    print(handler.answers, outer)
""")


def test_a_log_handler_that_awaits_an_async_call_in_a_sync_calls_record_never_hangs(mock):
    mock.on("POST", openai.CHAT_PATH, host="api.openai.com").reply(
        openai.error(500, "oops"), openai.error(500, "oops"), openai.completion("inner"), openai.completion("outer"))
    # In a process of its own, bounded: a hang fails the test instead of holding up the suite.
    try:
        done = subprocess.run([sys.executable, "-c", AWAITING_HANDLER], capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        pytest.fail("the handler's asynchronous call hung", pytrace=False)
    assert (done.stdout, done.stderr) == ("['inner'] outer\n", ""), done.stderr
    assert len(mock.requests) == 4


def test_each_record_reaches_the_handler_on_the_thread_whose_call_made_it(mock, vantor_handler):
    # A filter that tags a record with a request id kept in a thread-local, as applications do,
    # tags the right request only on the caller's thread.
    threads, calls = 8, 5
    attempts: dict[str, int] = {}

    async def fail_twice_naming_the_call(http, request):
        text = request.json()["messages"][-1]["content"]
        attempts[text] = attempts.get(text, 0) + 1
        if attempts[text] <= 2:
            return await mock.answer(http, openai.error(500, f"oops from {text}"))
        return await mock.answer(http, openai.completion("answered"))

    mock.on("POST", openai.CHAT_PATH, fail_twice_naming_the_call, host="api.openai.com")
    local = threading.local()
    seen: list[tuple[str, str]] = []

    class Tagging(logging.Handler):
        def emit(self, record):
            if hasattr(record, "error"):
                seen.append((getattr(local, "tag", "no thread of a call"), record.error))

    vantor_handler(Tagging(logging.INFO))
    client = VantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=FAST_RETRY)
    start = threading.Barrier(threads)

    def caller(number):
        local.tag = f"thread {number}"
        start.wait()
        for call in range(calls):
            request = CompletionRequest("openai/gpt-4o", [Message.user(f"thread {number} call {call} ")])
            assert client.complete(request).text_content() == "answered"

    workers = [threading.Thread(target=caller, args=(number,)) for number in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(60)
    assert len(seen) == 2 * threads * calls
    wrong = [(tag, error) for tag, error in seen if f"oops from {tag} call" not in error]
    assert wrong == []


def test_while_one_calls_handler_blocks_another_call_never_delivers_its_records(mock, vantor_handler):
    # B's call drives the shared client while A's handler blocks: it runs A's retry, whose record
    # goes back to A's thread instead of waiting in B's call for A's handler.
    asked: list[str] = []

    async def service(http, request):
        asked.append(request.json()["messages"][-1]["content"])
        if asked == ["A"]:
            return await mock.answer(http, openai.error(500, "oops"))
        delay = 0.3 if asked[-1] == "B" else 0
        return await mock.answer(http, dataclasses.replace(openai.completion("answered"), delay=delay))

    mock.on("POST", openai.CHAT_PATH, service, host="api.openai.com")
    client = VantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=FAST_RETRY)
    released = threading.Event()
    delivered_on: list[threading.Thread] = []

    class BlockingFirst(CallingHandler):
        def emit(self, record):
            delivered_on.append(threading.current_thread())
            super().emit(record)

    handler = vantor_handler(BlockingFirst(lambda: released.wait(10)))
    a = threading.Thread(target=lambda: client.complete(CompletionRequest("openai/gpt-4o", [Message.user("A")])))
    a.start()
    try:
        assert handler.entered.wait(10)
        b = threading.Thread(target=lambda: handler.outcome.append(
            client.complete(CompletionRequest("openai/gpt-4o", [Message.user("B")])).text_content()))
        b.start()
        b.join(5)
        assert not b.is_alive() and handler.outcome == ["answered"]
        assert not released.is_set() and sorted(asked) == ["A", "A", "B"]  # A's retry went out during B's call
    finally:
        released.set()
        a.join(10)
    assert delivered_on == [a, a]  # the retry record and the success one, both on A's thread
