"""Faults of the network and of a hostile server. A call that fails before it reaches a server (a
name that does not resolve, an address curl cannot read) reports that network error and leaves
nothing behind that breaks a later call: of the same client, of another one made before or after,
blocking or async. A stream whose server never finishes a line, event or element ends with one
stream error at the framing's limit, and its transfer is let go of."""

from __future__ import annotations

import asyncio
import json
import subprocess
import sys
import textwrap

import pytest

import vantor
from mock import openai
from mock.kit import STALL, Reply, json_reply

OPENAI_HOST = "api.openai.com"
# In the test namespace every name that tests/hosts does not list fails to resolve.
UNRESOLVED_HOST = "no-such-host.invalid"
RP_HOST = "api.replicate.com"
RP_OFFICIAL = "/v1/models/meta/meta-llama-3-70b-instruct/predictions"


def hello(model: str) -> vantor.CompletionRequest:
    return vantor.CompletionRequest(model, [vantor.Message.user("Hi")])


def openai_client(cls=vantor.VantorClient, **settings):
    return cls(providers={"openai": {"api_key": "sk-test", **settings}}, retry_config=False)


def fail_with_openai_base_url(base_url: str):
    def call(mock):
        openai_client(base_url=base_url).complete(hello("openai/gpt-4o"))
    return call


def fail_with_baseten_unresolved_model(mock):
    client = vantor.VantorClient(providers={"baseten": {"api_key": "bt-key"}}, retry_config=False)
    client.complete(hello("baseten/zzz999"))  # model-zzz999.api.baseten.co is not in the hosts file


def fail_with_replicate_stream_address(address: str):
    def call(mock):
        mock.on("POST", RP_OFFICIAL, json_reply({"id": "p1", "status": "starting", "urls": {"stream": address}},
                                                status=201), host=RP_HOST)
        mock.on("POST", "/v1/predictions/p1/cancel", json_reply({"id": "p1", "status": "canceled"}), host=RP_HOST)
        client = vantor.VantorClient(providers={"replicate": {"api_key": "r8-key"}}, retry_config=False)
        list(client.complete_stream(hello("replicate/meta/meta-llama-3-70b-instruct")))
    return call


FIRST_FAILURES = [
    pytest.param(fail_with_openai_base_url(f"https://{UNRESOLVED_HOST}/v1"), id="lookup fails"),
    pytest.param(fail_with_openai_base_url("https://%6eo-such-host.invalid/v1"), id="percent-encoded host"),
    pytest.param(fail_with_baseten_unresolved_model, id="baseten model host unresolved"),
    pytest.param(fail_with_replicate_stream_address(f"https://{UNRESOLVED_HOST}/v1/s/p1"),
                 id="replicate stream host unresolved"),
    pytest.param(fail_with_replicate_stream_address("https://stream.replicate.com:99999/s"),
                 id="replicate stream address curl cannot read"),
]


def answer_each_client(mock, clients: int):
    """Each client makes a whole call, then a streamed one."""
    mock.on("POST", openai.CHAT_PATH, *[openai.completion("fine"), openai.stream(openai.text_chunks("fi", "ne"))] * clients,
            host=OPENAI_HOST)


@pytest.mark.parametrize("first_failure", FIRST_FAILURES)
def test_a_call_that_fails_before_any_server_leaves_every_client_working(mock, first_failure):
    blocking_before = openai_client()
    async_before = openai_client(vantor.AsyncVantorClient)
    with pytest.raises(vantor.NetworkError):
        first_failure(mock)

    answer_each_client(mock, 4)
    for client in (blocking_before, openai_client()):
        assert client.complete(hello("openai/gpt-4o")).text_content() == "fine"
        assert "".join(chunk.text for chunk in client.complete_stream(hello("openai/gpt-4o")) if chunk.text) == "fine"

    async def async_calls():
        for client in (async_before, openai_client(vantor.AsyncVantorClient)):
            assert (await client.complete(hello("openai/gpt-4o"))).text_content() == "fine"
            stream = await client.complete_stream(hello("openai/gpt-4o"))
            assert "".join([chunk.text async for chunk in stream if chunk.text]) == "fine"

    asyncio.run(async_calls())


def test_every_failed_lookup_reports_itself_and_the_next_call_is_served(mock):
    mock.on("POST", openai.CHAT_PATH, openai.completion("fine"), host=OPENAI_HOST)
    unresolved = openai_client(base_url=f"https://{UNRESOLVED_HOST}/v1")
    working = openai_client()
    for _ in range(3):
        with pytest.raises(vantor.NetworkError, match="resolve"):
            unresolved.complete(hello("openai/gpt-4o"))
        assert working.complete(hello("openai/gpt-4o")).text_content() == "fine"


MIB = b"x" * (1 << 20)
ENDLESS_PIECES = [
    pytest.param("openai", "openai/gpt-4o", OPENAI_HOST, openai.CHAT_PATH, b"data: {\"choices\":\"", "A line",
                 id="data lines"),
    pytest.param("anthropic", "anthropic/claude-3-5-sonnet", "api.anthropic.com", "/v1/messages",
                 b"event: content_block_delta\ndata: a\ndata: ", "A server-sent event", id="server-sent events"),
    pytest.param("cohere", "cohere/command-r", "api.cohere.com", "/v1/chat", b'{"event_type": "', "A line",
                 id="ndjson"),
    pytest.param("google", "google/gemini-pro", "generativelanguage.googleapis.com",
                 "/v1beta/models/gemini-pro:streamGenerateContent", b'[{"candidates": "',
                 "An element of the streamed JSON array", id="json array"),
]


@pytest.mark.parametrize("provider, model, host, path, opening, piece", ENDLESS_PIECES)
def test_a_piece_that_never_ends_is_one_stream_error_and_the_transfer_is_let_go(mock, provider, model, host, path,
                                                                                opening, piece):
    # 20 MiB of one unfinished piece, then the server holds the connection open.
    mock.on("POST", path, Reply(body=[opening, *[MIB] * 20, STALL]), host=host)
    client = vantor.AsyncVantorClient(providers={provider: {"api_key": "k"}}, retry_config=False)

    async def read_and_wait():
        stream = await client.complete_stream(hello(model))
        with pytest.raises(vantor.StreamError, match=f"^{piece} .*exceeds the limit of 16777216 bytes"):
            async for _ in stream:
                pass
        # Let go of while the stream object still lives.
        await mock.wait_async(lambda: mock.requests[0].connection.closed_at is not None)
        return stream

    asyncio.run(read_and_wait())


# The lines of a test's script that lower its descriptor limit to 128 and hold every descriptor
# left, in `held`.
HOLD_EVERY_DESCRIPTOR = textwrap.dedent("""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (128, hard))
    held = []
    try:
        while True:
            held.append(os.open("/dev/null", os.O_RDONLY))
    except OSError:
        pass
""")


@pytest.mark.parametrize("calls_before", [1, 0], ids=["after-a-call", "at-the-first-call"])
def test_a_call_with_no_file_descriptor_left_says_so_and_names_the_limit(mock, calls_before):
    # Each concurrent stream over HTTP/1.1 holds a connection; where they use up the process's
    # descriptors, the error says so instead of naming the step that first could not open one.
    # An earlier call has made the engine's own descriptors (its connection is not kept); without
    # one, the client still made its runtime's own when it was made.
    mock.on("POST", openai.CHAT_PATH, host=OPENAI_HOST).reply(
        openai.completion("first", headers={"Connection": "close"}), openai.completion("ok"))
    script = textwrap.dedent(f"""
        import os, resource
        import vantor

        client = vantor.VantorClient(providers={{"openai": {{"api_key": "sk-test"}}}}, retry_config=False)
        request = vantor.CompletionRequest("openai/gpt-4o", [vantor.Message.user("Hi")])
        for _ in range({calls_before}):
            assert client.complete(request).text_content() == "first"
    """) + HOLD_EVERY_DESCRIPTOR + textwrap.dedent("""
        try:
            client.complete(request)
        except vantor.NetworkError as error:
            print(error)
        for descriptor in held:
            os.close(descriptor)
        print(client.complete(request).text_content())
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    refused, answered = done.stdout.splitlines()
    assert "EMFILE" in refused and "RLIMIT_NOFILE of 128" in refused, refused
    assert "each concurrent stream holds its own connection" in refused
    assert answered == ("ok" if calls_before else "first")


@pytest.mark.parametrize("free", [0, 1, 2, 3])
def test_a_client_or_call_made_with_few_file_descriptors_left_says_so(mock, free):
    # With none left a new client cannot make its runtime; with a few, a call's resolver or
    # connection cannot start. Either is the NetworkError that names the shortage and the limit.
    mock.on("POST", openai.CHAT_PATH, openai.completion("ok"), host=OPENAI_HOST)
    script = textwrap.dedent(f"""
        import asyncio, json, os, resource, threading  # what the clients import, before none is left
        import vantor

        providers = {{"openai": {{"api_key": "sk-test"}}}}
        request = vantor.CompletionRequest("openai/gpt-4o", [vantor.Message.user("Hi")])
    """) + HOLD_EVERY_DESCRIPTOR + textwrap.dedent(f"""
        for descriptor in held[:{free}]:
            os.close(descriptor)
        outcomes = []
        for kind in (vantor.VantorClient, vantor.AsyncVantorClient):
            try:
                client = kind(providers=providers, retry_config=False)
                if kind is vantor.VantorClient:
                    outcomes.append(client.complete(request).text_content())
            except vantor.NetworkError as error:
                outcomes.append(str(error))
        print(json.dumps(outcomes))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    outcomes = json.loads(done.stdout)
    assert outcomes, done.stdout
    for outcome in outcomes:
        assert outcome == "ok" or ("EMFILE" in outcome and "RLIMIT_NOFILE of 128" in outcome), outcome
    if free == 0:
        assert all("EMFILE" in outcome for outcome in outcomes), outcomes
