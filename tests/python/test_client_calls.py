"""The blocking client's calls end to end against the mock services: routing and its errors,
completions, streams, retries, token counting, batches and the registry listings."""

from __future__ import annotations

import dataclasses
import gc
import subprocess
import sys
import textwrap

import pytest

from argument_kinds import check_argument_error, MODEL_FORMAT_ERROR as FORMAT
from mock import anthropic, openai
from mock.kit import ABORT, Reply
import vantor
from vantor import (
    BatchRequest,
    CompletionRequest,
    InvalidRequestError,
    Message,
    ProviderNotFoundError,
    RetryConfig,
    ServerError,
    TokenCountRequest,
    VantorClient,
    VantorError,
)

FAST_RETRY = RetryConfig(max_retries=3, initial_delay_ms=1, max_delay_ms=5, jitter=False)


@pytest.fixture
def client():
    return VantorClient({"openai": {"api_key": "sk-openai"}, "anthropic": {"api_key": "sk-ant-test"}},
                        retry_config=False)


def chat(model: str, text: str = "Hi") -> CompletionRequest:
    return CompletionRequest(model=model, messages=[Message.user(text)])


def openai_route(mock):
    return mock.on("POST", openai.CHAT_PATH, host="api.openai.com")


def test_complete_sends_the_model_part_to_the_named_provider(mock, client):
    openai_route(mock).reply(openai.completion("Hello there"))
    request = chat("openai/gpt-4o")
    response = client.complete(request)
    assert response.text_content() == "Hello there"
    sent = mock.requests[0]
    assert sent.headers["authorization"] == "Bearer sk-openai"
    assert sent.json()["model"] == "gpt-4o"
    assert sent.json()["stream"] is False
    assert request.model == "openai/gpt-4o"

    client.complete_with_provider("openai", request)
    assert mock.requests[1].json()["model"] == "openai/gpt-4o"


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda c: c.complete(chat("gpt-4o")), InvalidRequestError, FORMAT + "gpt-4o"),
        (lambda c: c.complete(chat("meta-llama/Llama-3-8b")), InvalidRequestError, FORMAT + "meta-llama/Llama-3-8b"),
        (lambda c: c.complete(chat("/gpt-4o")), InvalidRequestError, FORMAT + "/gpt-4o"),
        (lambda c: c.count_tokens(TokenCountRequest("gpt-4o", [])), InvalidRequestError, FORMAT + "gpt-4o"),
        (lambda c: c.complete_stream(chat("mistral/large")), ProviderNotFoundError,
         "Provider 'mistral' not configured. Available providers: "),
        (lambda c: c.complete(chat("OpenAI/gpt-4o")), ProviderNotFoundError,
         "Provider 'OpenAI' not configured. Available providers: "),
        (lambda c: c.complete_with_provider("nope", chat("openai/gpt-4o")), ProviderNotFoundError, "nope"),
        (lambda c: c.complete_stream_with_provider("OpenAI", chat("gpt-4o")), ProviderNotFoundError, "OpenAI"),
        (lambda c: c.count_tokens_with_provider("", TokenCountRequest("x", [])), ProviderNotFoundError, ""),
        (lambda c: c.get_batch("nope", "b1"), ProviderNotFoundError, "nope"),
    ],
)
def test_routing_errors_send_nothing(mock, client, call, exception, message):
    with pytest.raises(exception) as raised:
        call(client)
    assert type(raised.value) is exception
    text = str(raised.value)
    if message.endswith("Available providers: "):
        assert text in (message + '["openai", "anthropic"]', message + '["anthropic", "openai"]')
    else:
        assert text == message
    assert mock.requests == []


@pytest.mark.parametrize(
    "call, prefix",
    [
        (lambda c: c.complete(), "VantorClient.complete() missing 1 required positional argument: 'request'"),
        (lambda c: c.complete(chat("openai/x"), chat("openai/y")), "VantorClient.complete() takes 1 positional"),
        (lambda c: c.complete(req=chat("openai/x")), "VantorClient.complete() got an unexpected keyword argument"),
        (lambda c: c.count_tokens(chat("anthropic/x")), "argument 'request': "),
        (lambda c: c.complete(None), "argument 'request': "),
        (lambda c: c.complete_with_provider(1, chat("openai/x")), "argument 'provider_name': "),
        (lambda c: c.create_batch("req"), "argument 'requests': "),
        (lambda c: c.create_batch([chat("openai/x")]), "argument 'requests': "),
        (lambda c: c.list_batches("openai", "5"), "argument 'limit': "),
    ],
)
def test_argument_errors(mock, client, call, prefix):
    check_argument_error(lambda: call(client), TypeError, prefix)


def test_stream_joins_text_then_stops_for_good(mock, client):
    openai_route(mock).reply(openai.stream(openai.text_chunks("Hel", "lo, ", "wörld"), usage=(3, 4), pieces=[5, 40]))
    request = chat("openai/gpt-4o")
    iterator = client.complete_stream(request)
    assert mock.requests[0].json()["stream"] is True
    assert request.stream is False
    assert "".join(chunk.text or "" for chunk in iterator) == "Hello, wörld"
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(iterator)


def test_stream_outlives_its_client(mock, client):
    openai_route(mock).reply(openai.stream(openai.text_chunks("still ", "here")))
    iterator = client.complete_stream_with_provider("openai", chat("gpt-4o"))
    del client
    gc.collect()
    assert "".join(chunk.text or "" for chunk in iterator) == "still here"


def test_stream_cut_mid_body_raises_instead_of_ending(mock, client):
    body = openai.stream_body(openai.text_chunks("partial"), finish_reason=None, done=False)
    never_sent = openai.stream_body([openai.chunk(" rest")])
    openai_route(mock).reply(
        Reply(body=[body, ABORT, never_sent], headers={"Content-Type": "text/event-stream"}, chunked=False))
    iterator = client.complete_stream(chat("openai/gpt-4o"))
    texts = []
    with pytest.raises(RuntimeError) as raised:
        for chunk in iterator:
            texts.append(chunk.text or "")
    assert "".join(texts) == "partial"
    assert type(raised.value) in (vantor.NetworkError, vantor.StreamError), repr(raised.value)


def test_stream_refused_at_the_start_raises_from_the_call(mock, client):
    openai_route(mock).reply(openai.error(401, "bad key", code="invalid_api_key"))
    with pytest.raises(VantorError) as raised:
        client.complete_stream(chat("openai/gpt-4o"))
    assert type(raised.value).__name__ == "AuthenticationError"


@pytest.mark.parametrize("retry_config, attempts, succeeds", [(FAST_RETRY, 3, True), (False, 1, False)])
def test_server_errors_are_retried_when_configured(mock, retry_config, attempts, succeeds):
    client = VantorClient({"openai": {"api_key": "sk-openai"}}, retry_config=retry_config)
    openai_route(mock).reply(openai.error(500, "oops"), openai.error(500, "oops"), openai.completion("third time"))
    if succeeds:
        assert client.complete(chat("openai/gpt-4o")).text_content() == "third time"
    else:
        with pytest.raises(ServerError) as raised:
            client.complete(chat("openai/gpt-4o"))
        assert raised.value.status == 500
    assert len(mock.requests) == attempts


def test_token_counting(mock, client):
    mock.on("POST", anthropic.COUNT_TOKENS_PATH, host=anthropic.HOST).reply(anthropic.token_count(42))
    request = TokenCountRequest("anthropic/claude-sonnet-4", [Message.user("Hello")], system="Be brief")
    assert client.count_tokens(request).input_tokens == 42
    assert mock.requests[0].json()["model"] == "claude-sonnet-4"
    assert client.count_tokens_with_provider("anthropic", TokenCountRequest("claude-x", [])).input_tokens == 42
    assert mock.requests[1].json()["model"] == "claude-x"

    # OpenAI counts nothing: the interface's answer, without a request, also behind the retry wrapper.
    for counted_by in (client, VantorClient({"openai": {"api_key": "k"}})):
        with pytest.raises(VantorError) as raised:
            counted_by.count_tokens(TokenCountRequest("openai/gpt-4o", []))
        assert type(raised.value) is VantorError
        assert str(raised.value) == "Token counting not supported by openai provider"
    assert len(mock.requests) == 2


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda c: c.create_batch([]), InvalidRequestError, "Batch must contain at least one request"),
        (lambda c: c.create_batch((BatchRequest("a", chat("anthropic/x")), BatchRequest("b", chat("anthropic/y")))),
         VantorError, "Batch processing not supported by anthropic provider"),
        (lambda c: c.create_batch([BatchRequest("a", chat("anthropic/x")), BatchRequest("b", chat("gpt-4o"))]),
         InvalidRequestError, FORMAT + "gpt-4o"),
        (lambda c: c.create_batch([BatchRequest("a", chat("anthropic/x")), BatchRequest("b", chat("openai/gpt-4o"))]),
         InvalidRequestError,
         "All requests of a batch must name the same provider: request 2 names 'openai', the first names 'anthropic'"),
        (lambda c: c.get_batch_results("openai", "b1"), VantorError, "Batch processing not supported by openai provider"),
        (lambda c: c.cancel_batch("anthropic", ""), VantorError, "Batch processing not supported by anthropic provider"),
        (lambda c: c.list_batches("openai"), VantorError, "Batch processing not supported by openai provider"),
        (lambda c: c.list_batches("openai", 0), VantorError, "Batch processing not supported by openai provider"),
        (lambda c: c.list_batches("openai", 4294967296), OverflowError,
         "out of range integral type conversion attempted"),
    ],
)
def test_batches(mock, client, call, exception, message):
    with pytest.raises(exception) as raised:
        call(client)
    assert type(raised.value) is exception
    assert str(raised.value) == message
    assert mock.requests == []


def test_list_batches_refuses_a_negative_limit(client):
    with pytest.raises(ValueError, match="^argument 'limit': must not be negative, got -1$"):
        client.list_batches("openai", -1)


def test_registry_listings(client):
    assert client.embedding_providers() == ["openai"]
    assert [client.supports_embeddings(name) for name in ("openai", "OpenAI", "anthropic")] == [True, False, False]
    for listing in ("ranking_providers", "moderation_providers", "classification_providers", "speech_providers",
                    "transcription_providers", "image_providers", "video_providers"):
        assert getattr(client, listing)() == [], listing
    assert client.providers() == client.providers()
    assert repr(client) == "VantorClient(providers=[" + ", ".join(f'"{n}"' for n in client.providers()) + "])"


def test_a_forked_child_uses_a_blocking_client_made_before_the_fork(mock):
    mock.on("POST", openai.CHAT_PATH, openai.completion("pong"), openai.stream(openai.text_chunks("s", "1")),
            openai.completion("pong"), openai.completion("pong"), openai.completion("pong"), host="api.openai.com")
    script = textwrap.dedent("""
        import os
        from vantor import ClientBuilder, CompletionRequest, Message, VantorClient, VantorError

        request = CompletionRequest("openai/gpt-4o", [Message.user("ping")])
        client = VantorClient(providers={"openai": {"api_key": "k"}}, retry_config=False)
        builder = ClientBuilder().with_openai("k")
        print("parent", client.complete(request).text_content(), flush=True)
        stream = client.complete_stream(request)
        print("stream", next(stream) is not None, flush=True)
        child = os.fork()
        if child == 0:
            try:
                print("child", client.complete(request).text_content(), flush=True)
                print("built in child", builder.build().complete(request).text_content(), flush=True)
                try:
                    list(stream)  # the items already decoded come; the rest would be read on the parent's connection
                except VantorError as error:
                    print("inherited stream:", error, flush=True)
                os._exit(0)
            except BaseException as error:
                print("child failed", repr(error), flush=True)
                os._exit(1)
        _, status = os.waitpid(child, 0)
        print("parent again", client.complete(request).text_content(), flush=True)
        raise SystemExit(os.waitstatus_to_exitcode(status))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines() == [
        "parent pong", "stream True", "child pong", "built in child pong",
        "inherited stream: This object was made before the process forked and cannot be used in the child: "
        "create it after forking",
        "parent again pong"]


# A handler that gives up the interpreter lock while it writes, as a FileHandler does, with a retry
# record for every attempt: the exit then also meets threads inside logging's call. The log file is
# the script's first argument (in the test's own directory, so no run leaves it behind).
SLOW_FILE_HANDLER = """
    import logging
    from vantor import RetryConfig

    class SlowFileHandler(logging.FileHandler):
        def emit(self, record):
            time.sleep(0.001)
            super().emit(record)

    logging.getLogger("vantor").addHandler(SlowFileHandler(sys.argv[1]))
    logging.getLogger("vantor").setLevel(logging.INFO)
    retry_config = RetryConfig(max_retries=1000, initial_delay_ms=1, max_delay_ms=1, jitter=False)
"""


@pytest.mark.parametrize("answer", [
    pytest.param(dataclasses.replace(openai.stream(openai.text_chunks(*"abcdefgh")), delay=0.01, gap=0.01),
                 id="slowly"),
    # The threads come back from native code all the time, so the exit meets them there.
    pytest.param(openai.error(400, "refused at once"), id="refused-at-once"),
    pytest.param(openai.error(500, "retried"), id="retried-into-a-slow-file-handler"),
])
def test_the_interpreter_exits_with_its_own_status_while_daemon_threads_call_and_stream(mock, answer, tmp_path):
    # At exit the interpreter ends each daemon thread as it comes back from the native wait or from
    # a log handler; that must neither abort the process nor change its exit status.
    mock.on("POST", openai.CHAT_PATH, answer, host="api.openai.com")
    logged = answer.status == 500
    script = textwrap.dedent("""
        import sys, threading, time
        from vantor import CompletionRequest, Message, VantorClient
        retry_config = False
    """) + textwrap.dedent(SLOW_FILE_HANDLER if logged else "") + textwrap.dedent("""
        client = VantorClient(providers={"openai": {"api_key": "k"}}, retry_config=retry_config)
        request = CompletionRequest("openai/gpt-4o", [Message.user("hi")])

        def calls():
            while True:
                try:
                    client.complete(request)
                except Exception:
                    pass  # the reply is a stream: the call's outcome does not matter here

        def streams():
            while True:
                try:
                    for _ in client.complete_stream(request):
                        pass
                except Exception:
                    pass

        for target in (calls, calls, streams, streams):
            threading.Thread(target=target, daemon=True).start()
        time.sleep(0.4)
        print("exiting", flush=True)
        sys.exit(7)
    """)
    # About one exit in ten met a thread inside the handler, so that case is tried more often.
    for _ in range(20 if logged else 3):
        done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "retries.log")], capture_output=True,
                              text=True, timeout=30)
        assert (done.returncode, done.stdout) == (7, "exiting\n"), done.stderr
        assert "terminate" not in done.stderr and "Fatal" not in done.stderr, done.stderr
        assert "FATAL" not in done.stderr, done.stderr
