"""The library's log events are records of the logger "vantor" in Python's logging."""

import logging
import subprocess
import sys
import textwrap

import pytest

from mock import openai
from vantor import CompletionRequest, Message, RetryConfig, VantorClient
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
