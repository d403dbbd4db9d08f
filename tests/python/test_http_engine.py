"""The C++ HTTP engine end to end over real TLS, driven through the vantor_http_probe tool.

The probe makes one request and prints one JSON object: status, reason, headers (lower-cased
names, lists of values), body (without --stream), pieces (with --stream: each piece of the body
as it came off the wire, decoded on its own with U+FFFD for malformed bytes) and error (null, or
kind and text).
"""

from __future__ import annotations

import asyncio
import json
import socket
import subprocess
import threading
import time

import pytest

import vantor
from mock import h2_server, openai
from mock.relay import Relay
from mock.kit import ABORT, NEVER, STALL, Reply, cut, json_reply, sse
from vantor import AsyncVantorClient, CompletionRequest, Message, RetryConfig, VantorClient

SECRET = "secret-query-value"


@pytest.fixture
def probe(build_dir):
    binary = build_dir / "vantor_http_probe"
    if not binary.exists():
        pytest.skip(f"{binary} is not built")

    def run(*args: str) -> tuple[dict, float]:
        started = time.monotonic()
        done = subprocess.run([str(binary), *args], capture_output=True, text=True, timeout=30)
        elapsed = time.monotonic() - started
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout), elapsed

    return run


def closed_port() -> int:
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def test_post_sends_method_path_headers_and_body_byte_exact(mock, probe):
    body = '{"model":"gpt-4o","messages":[{"role":"user","content":"héllo \\"you\\""}]}'
    mock.on(
        "POST", "/v1/chat/completions",
        json_reply({"id": "chatcmpl-1", "text": "ça va"}, headers=[("X-Multi", "1"), ("X-Multi", "2")]),
        host="api.openai.com",
    )
    result, _ = probe(
        "--header", "Authorization: Bearer sk-test",
        "--header", "OpenAI-Organization: org 1",
        "--content-type", "application/json",
        "--data", body,
        "POST", "https://api.openai.com/v1/chat/completions",
    )

    (request,) = mock.requests
    assert (request.method, request.host, request.path, request.query) == (
        "POST", "api.openai.com", "/v1/chat/completions", "")
    assert request.body == body.encode()
    assert request.headers["Authorization"] == "Bearer sk-test"
    assert request.headers["OpenAI-Organization"] == "org 1"
    assert request.headers.getall("Content-Type") == ["application/json"]
    assert request.headers["Content-Length"] == str(len(body.encode()))

    assert result["error"] is None
    assert (result["status"], result["reason"]) == (200, "OK")
    assert json.loads(result["body"]) == {"id": "chatcmpl-1", "text": "ça va"}
    assert result["headers"]["content-type"] == ["application/json"]
    assert result["headers"]["x-multi"] == ["1", "2"]


def test_get_sends_the_query_unchanged_and_no_body(mock, probe):
    mock.on("GET", "/v1beta/models", json_reply({"models": []}), host="generativelanguage.googleapis.com")
    result, _ = probe("GET", "https://generativelanguage.googleapis.com/v1beta/models?key=k%2B1&pageSize=2")

    (request,) = mock.requests
    assert (request.method, request.query, request.body) == ("GET", "key=k%2B1&pageSize=2", b"")
    assert "Content-Type" not in request.headers
    assert result["error"] is None and result["body"] == '{"models":[]}'


@pytest.mark.parametrize(
    "reply, reason",
    [
        (Reply(status=404, body="no such model"), "Not Found"),
        (Reply(status=429, body="slow down", headers={"Retry-After": "3"}), "Too Many Requests"),
        (Reply(status=503, reason="Upstream Busy", body="busy"), "Upstream Busy"),
        (Reply(status=599, reason="", body="odd"), "<unknown status code>"),
    ],
)
def test_an_error_status_is_an_answer_with_its_reason_and_body(mock, probe, reply, reason):
    mock.on("POST", "/v1/messages", reply)
    result, _ = probe("--data", "{}", "POST", "https://api.anthropic.com/v1/messages")
    assert result["error"] is None
    assert (result["status"], result["reason"], result["body"]) == (reply.status, reason, reply.body)
    if reply.status == 429:
        assert result["headers"]["retry-after"] == ["3"]


def test_streamed_body_arrives_in_the_pieces_the_server_wrote(mock, probe):
    text = 'data: {"t":"héllo wörld"}\n\ndata: [DONE]'  # the last line has no line feed
    pieces = cut(text, 14, 15, 31)  # 14|15: inside "é"; 31: inside a line
    mock.on("POST", "/v1/chat/completions", Reply(body=pieces, gap=0.15))
    result, _ = probe("--stream", "--data", "{}", "POST", "https://api.openai.com/v1/chat/completions")
    assert result["error"] is None
    assert result["pieces"] == [piece.decode(errors="replace") for piece in pieces]


@pytest.mark.parametrize("stream", [False, True], ids=["whole", "stream"])
def test_timeout_bounds_a_whole_request_but_only_the_idle_gaps_of_a_stream(mock, probe, stream):
    # Five pieces 0.3 s apart: 1.2 s in all, never idle for more than 0.3 s.
    mock.on("GET", "/slow", Reply(body=[b"a", b"b", b"c", b"d", b"e"], gap=0.3))
    args = ["--stream"] if stream else []
    result, elapsed = probe(*args, "--timeout-ms", "800", "GET", "https://api.openai.com/slow")
    if stream:
        assert result["error"] is None and "".join(result["pieces"]) == "abcde"
    else:
        assert result["error"]["kind"] == "Network"
        assert elapsed < 0.8 + 1.0


@pytest.mark.parametrize(
    "reply, args",
    [
        (Reply(delay=NEVER), []),
        (Reply(delay=NEVER), ["--stream"]),
        (Reply(body=[b"first piece", STALL]), []),
        (Reply(body=[b"first piece", STALL]), ["--stream"]),
    ],
    ids=["no-head", "no-head-stream", "stall-mid-body", "stall-mid-body-stream"],
)
def test_a_stalled_server_times_out_within_the_configured_timeout(mock, probe, reply, args):
    mock.on("GET", "/stall", reply)
    result, elapsed = probe(*args, "--timeout-ms", "500", "GET", f"https://api.openai.com/stall?key={SECRET}")
    assert result["error"]["kind"] == "Network"
    assert SECRET not in result["error"]["text"]
    assert 0.45 <= elapsed < 0.5 + 1.5


@pytest.mark.parametrize("chunked", [True, False], ids=["chunked", "content-length"])
@pytest.mark.parametrize("stream", [False, True], ids=["whole", "stream"])
def test_a_connection_cut_mid_body_is_an_error_not_a_short_body(mock, probe, chunked, stream):
    mock.on("GET", "/cut", Reply(body=[b'{"partial": ', ABORT, b"true}"], chunked=chunked))
    args = ["--stream"] if stream else []
    result, _ = probe(*args, "GET", "https://api.openai.com/cut")
    assert result["error"] is not None
    assert result["error"]["kind"] == "Network"


@pytest.mark.parametrize(
    "url",
    [
        lambda mock: f"{mock.untrusted_url}/v1/models?key={SECRET}",
        lambda mock: f"http://127.0.0.1:{closed_port()}/v1/models?key={SECRET}",
        lambda mock: f"https://api.openai.com:{closed_port()}/v1/models?key={SECRET}",
        lambda mock: f"https://no-such-host.invalid/v1/models?key={SECRET}",
    ],
    ids=["untrusted-certificate", "refused", "refused-by-name", "unknown-host"],
)
def test_unreachable_or_untrusted_servers_give_a_network_error_without_the_query(mock, probe, url):
    result, _ = probe("GET", url(mock))
    assert result["error"]["kind"] == "Network"
    assert SECRET not in result["error"]["text"]
    assert not result["body"] and not result["pieces"]
    assert mock.requests == []


@pytest.mark.parametrize("chunked", [False, True], ids=["content-length", "chunked"])
def test_a_kept_alive_answer_completes_at_its_end_not_when_the_server_closes(mock, probe, chunked):
    # The mock keeps every connection open after an answer, as servers do.
    mock.on("GET", "/v1/models", Reply(body=b'{"data":[]}', chunked=chunked))
    result, elapsed = probe("--timeout-ms", "10000", "GET", "https://api.openai.com/v1/models")
    assert result["error"] is None and result["body"] == '{"data":[]}'
    assert elapsed < 3
    (request,) = mock.requests
    assert request.version == "1.1"
    assert request.headers.get("Connection", "").lower() != "close"


# ---- streams sharing a host over TLS, where curl speaks HTTP/2


@pytest.mark.parametrize(
    ("write_bytes", "read_before_stop"),
    [(9_400, 256 * 1024), (4_700, 4 << 20), (37_500, 4 << 20)],
    ids=["9.4KB-writes-after-256KB", "4.7KB-writes-after-4MB", "37.5KB-writes-after-4MB"],
)
async def test_a_stream_whose_reader_stops_leaves_every_other_call_to_its_host_served(
        certificates, write_bytes, read_before_stop):
    # The first stream's reader stops while the server keeps sending, until five more calls to the
    # same host, from another client too, have been answered; then the first stream reads on whole.
    text = "x" * (write_bytes - 100)
    others_served = threading.Event()
    long_writes = 0

    def long_stream():
        nonlocal long_writes
        while long_writes * write_bytes < read_before_stop or not others_served.is_set():
            long_writes += 1
            yield sse(openai.chunk(text))
        yield openai.stream_body([])

    def answer(request: h2_server.Request) -> h2_server.Reply:
        asked = json.loads(request.body)
        if not asked.get("stream"):
            return h2_server.Reply(headers=[("content-type", "application/json")],
                                   chunks=[json.dumps(openai.completion_body("served")).encode()])
        chunks = long_stream() if asked["messages"][0]["content"] == "long" else [
            *(sse(openai.chunk(text)) for _ in range(3)), openai.stream_body([])]
        return h2_server.Reply(headers=[("content-type", "text/event-stream")], chunks=chunks)

    with h2_server.H2Server(certificates.server_context(), answer) as server:
        providers = {"openai": {"api_key": "sk-test", "timeout": 60,
                                "base_url": f"https://api.openai.com:{server.port}/v1/chat/completions"}}
        client, other_client = (AsyncVantorClient(providers=providers, retry_config=False) for _ in range(2))

        def ask(content: str) -> CompletionRequest:
            return CompletionRequest("openai/gpt-4o", [Message.user(content)])

        async def read_whole(stream, read: int = 0) -> int:
            async for chunk in stream:
                read += len(chunk.text or "")
            return read

        async def stream_whole(on) -> int:
            return await read_whole(await on.complete_stream(ask("short")))

        async def complete(on) -> str:
            return (await on.complete(ask("call"))).text_content()

        stopped = await client.complete_stream(ask("long"))
        read = 0
        while read < read_before_stop:
            read += len((await stopped.__anext__()).text or "")

        try:
            others = await asyncio.wait_for(asyncio.gather(
                complete(client), complete(other_client), stream_whole(client), stream_whole(other_client),
                complete(client)), timeout=15)
        finally:
            others_served.set()
        assert others == ["served", "served", 3 * len(text), 3 * len(text), "served"]

        assert await asyncio.wait_for(read_whole(stopped, read), timeout=60) == long_writes * len(text)
        # Calls that cannot stall another still share the host's HTTP/2 connection.
        assert {sent.protocol for sent in server.requests if not json.loads(sent.body).get("stream")} == {"h2"}


async def test_calls_made_one_by_one_while_a_stream_is_open_each_go_over_http2(certificates):
    # A stream holds its HTTP/1.1 connection while calls to its host follow one another, the host's
    # HTTP/2 connection idle between them: each call goes over HTTP/2, none down the stream's
    # connection (where its reply would be the stream's bytes).
    released = threading.Event()

    def endless_stream():
        while not released.is_set():
            yield sse(openai.chunk("part"))
        yield openai.stream_body([])

    def answer(request: h2_server.Request) -> h2_server.Reply:
        if json.loads(request.body).get("stream"):
            return h2_server.Reply(headers=[("content-type", "text/event-stream")], chunks=endless_stream())
        return h2_server.Reply(headers=[("content-type", "application/json")],
                               chunks=[json.dumps(openai.completion_body("served")).encode()])

    request = CompletionRequest("openai/gpt-4o", [Message.user("hello")])
    with h2_server.H2Server(certificates.server_context(), answer) as server:
        client = AsyncVantorClient(providers={"openai": {
            "api_key": "sk-test", "timeout": 30, "base_url": f"https://api.openai.com:{server.port}/v1/chat/completions"}},
            retry_config=False)
        stream = await client.complete_stream(request.with_streaming())
        await stream.__anext__()
        try:
            texts = [(await asyncio.wait_for(client.complete(request), timeout=15)).text_content() for _ in range(3)]
        finally:
            released.set()
        assert texts == ["served"] * 3
        assert [sent.protocol for sent in server.requests] == ["http/1.1", "h2", "h2", "h2"]
        async for _ in stream:
            pass  # read on to its end


async def test_sequential_streams_reuse_the_connection_a_finished_stream_held(certificates):
    def answer(request: h2_server.Request) -> h2_server.Reply:
        return h2_server.Reply(headers=[("content-type", "text/event-stream")],
                               chunks=[sse(openai.chunk("part")), openai.stream_body([])])

    request = CompletionRequest("openai/gpt-4o", [Message.user("hello")]).with_streaming()
    with h2_server.H2Server(certificates.server_context(), answer) as server:
        client = AsyncVantorClient(providers={"openai": {
            "api_key": "sk-test", "base_url": f"https://api.openai.com:{server.port}/v1/chat/completions"}},
            retry_config=False)
        for _ in range(20):
            assert [chunk.text async for chunk in await client.complete_stream(request) if chunk.text] == ["part"]
        assert server.connections == 1


# ---- a burst of calls to one HTTPS host, waiting for its first connection


def served(request: h2_server.Request) -> h2_server.Reply:
    return h2_server.Reply(headers=[("content-type", "application/json")],
                           chunks=[json.dumps(openai.completion_body("served")).encode()])


def client_of(port: int, timeout: float = 30, retry_config: RetryConfig | bool = False,
              kind: type = AsyncVantorClient) -> AsyncVantorClient | VantorClient:
    return kind(providers={"openai": {
        "api_key": "sk-test", "timeout": timeout, "base_url": f"https://api.openai.com:{port}/v1/chat/completions"}},
        retry_config=retry_config)


def ask(content: str = "hello") -> CompletionRequest:
    return CompletionRequest("openai/gpt-4o", [Message.user(content)])


# A server may answer from the request's headers and reset the stream to stop its body: the answer
# stands, whether the call reads it itself or the calls let in on the new connection could read it
# off the connection first. Both are races, so a few cold bursts, each to a server of its own.
@pytest.mark.parametrize("answer_from_headers", [False, True], ids=["after the body", "from the headers"])
async def test_a_cold_burst_of_calls_shares_one_http2_connection(certificates, answer_from_headers):
    for _ in range(8):
        with h2_server.H2Server(certificates.server_context(), served, answer_from_headers=answer_from_headers) as server:
            client = client_of(server.port)
            replies = await asyncio.wait_for(asyncio.gather(*(client.complete(ask()) for _ in range(50))), timeout=30)
            assert [reply.text_content() for reply in replies] == ["served"] * 50
            assert server.connections == 1
            assert {sent.protocol for sent in server.requests} == {"h2"}


async def test_a_cold_burst_to_an_http1_host_runs_all_its_calls_at_once(mock, certificates):
    # The barrier answers only once all ten calls are in flight together: none waits behind
    # another's busy HTTP/1.1 connection.
    port = mock.listen(0, certificates.server_context())
    mock.on("POST", openai.CHAT_PATH, openai.completion("served"), host="api.openai.com", barrier=10)
    client = client_of(port)
    replies = await asyncio.wait_for(asyncio.gather(*(client.complete(ask()) for _ in range(10))), timeout=30)
    assert [reply.text_content() for reply in replies] == ["served"] * 10


async def test_calls_waiting_for_a_connection_that_fails_are_all_let_go_at_once():
    # The first call's connection is closed before its TLS handshake is answered; the calls that
    # waited for it then try their own connections together, not one after another.
    with Relay(target=None, hold=0.5, hold_every=True) as relay:
        client = client_of(relay.port)
        outcomes = await asyncio.wait_for(
            asyncio.gather(*(client.complete(ask()) for _ in range(8)), return_exceptions=True), timeout=30)
        assert all(isinstance(outcome, vantor.NetworkError) for outcome in outcomes), outcomes
        assert relay.connections == 8
        assert relay.opened_while_first_held == 0
        assert relay.peak == 7


async def test_a_waiting_call_cancelled_or_timed_out_leaves_the_others_waiting_for_the_connection(certificates):
    # The first connection is held 0.8 s (less than the wait's own bound) before it reaches the
    # HTTP/2 server. Of the calls that wait for it, one is cancelled and one runs out of its own
    # time while it waits; the rest go over the connection once it is made.
    with h2_server.H2Server(certificates.server_context(), served) as server, \
            Relay(target=server.port, hold=0.8) as relay:
        patient, hasty = client_of(relay.port), client_of(relay.port, timeout=0.3)
        first = asyncio.ensure_future(patient.complete(ask()))
        await asyncio.sleep(0.1)
        waiting = [asyncio.ensure_future(patient.complete(ask())) for _ in range(2)]
        cancelled, timed_out = await asyncio.gather(asyncio.wait_for(patient.complete(ask()), timeout=0.3),
                                                    hasty.complete(ask()), return_exceptions=True)
        assert isinstance(cancelled, asyncio.TimeoutError), cancelled
        assert isinstance(timed_out, vantor.NetworkError) and "timed out after 300 milliseconds" in str(timed_out)
        replies = await asyncio.wait_for(asyncio.gather(first, *waiting), timeout=15)
        assert [reply.text_content() for reply in replies] == ["served"] * 3
        assert (relay.connections, server.connections, len(server.requests)) == (1, 1, 3)


# Once the first connection is made the others go at once: over HTTP/2 they share it beside the
# first call's upload, which the server reads slowly or not at all; over HTTP/1.1 each opens its
# own. The server answers them at once: a second is a generous bound for a loaded machine, where
# waiting for the upload would take 5 s or for ever.
@pytest.mark.parametrize(
    ("protocols", "rate"),
    [(("h2", "http/1.1"), 0), (("h2", "http/1.1"), 1_000_000), (("http/1.1",), 0)],
    ids=["http2-body-unread", "http2-body-read-at-1MB/s", "http1.1-body-unread"],
)
async def test_calls_beside_a_slow_first_upload_are_answered_at_once(certificates, protocols, rate):
    with h2_server.H2Server(certificates.server_context(), served, protocols=protocols, large_body_rate=rate) as server:
        client = client_of(server.port)
        upload = asyncio.ensure_future(client.complete(ask("x" * (5 << 20))))
        await asyncio.sleep(0.05)

        async def timed() -> tuple[str, float]:
            started = time.monotonic()
            text = (await client.complete(ask())).text_content()
            return text, time.monotonic() - started

        try:
            answered = await asyncio.wait_for(asyncio.gather(*(timed() for _ in range(10))), timeout=20)
        finally:
            upload.cancel()
            await asyncio.gather(upload, return_exceptions=True)
        assert [text for text, _ in answered] == ["served"] * 10
        assert max(took for _, took in answered) < 1.0, answered
        if protocols[0] == "h2":
            assert server.connections == 1


async def test_calls_behind_a_first_handshake_that_stalls_open_connections_of_their_own(certificates):
    # The first connection's TLS handshake is never answered; the calls made after it stop waiting
    # for it after a short while and are served on connections of their own.
    with h2_server.H2Server(certificates.server_context(), served) as server, \
            Relay(target=server.port, hold=60) as relay:
        client = client_of(relay.port, timeout=6)
        first = asyncio.ensure_future(client.complete(ask()))
        await asyncio.sleep(0.05)
        others = await asyncio.wait_for(asyncio.gather(*(client.complete(ask()) for _ in range(9))), timeout=4.5)
        assert [reply.text_content() for reply in others] == ["served"] * 9
        with pytest.raises(vantor.NetworkError, match="timed out"):
            await first
        assert relay.connections >= 2


# ---- every send of a request is the retry policy's: libcurl sends nothing again beneath it


def served_then(bad: h2_server.Reply):
    """Serves "hello" and answers any other request with `bad`."""
    def answer(request: h2_server.Request) -> h2_server.Reply:
        if b'"hello"' in request.body:
            return served(request)
        return bad
    return answer


def served_stream(request: h2_server.Request) -> h2_server.Reply:
    return h2_server.Reply(headers=[("content-type", "text/event-stream")],
                           chunks=[sse(openai.chunk("served")), openai.stream_body([])])


BAD_REPLIES = {
    "refused": (h2_server.Reply(refused=True), "closed before any reply came"),
    "cut after its head": (h2_server.Reply(headers=[("content-length", "40")], cut_after=0),
                           r"the reply \(status 200\) was cut after its head"),
    "cut after 7 bytes": (h2_server.Reply(headers=[("content-length", "40")], chunks=[b"x" * 40], cut_after=7),
                          r"the reply \(status 200\) was cut after 7 bytes of its body"),
}


@pytest.mark.parametrize("protocols", [("h2", "http/1.1"), ("http/1.1",)], ids=["http2", "http1.1"])
@pytest.mark.parametrize("bad", BAD_REPLIES, ids=list(BAD_REPLIES))
@pytest.mark.parametrize("mode", ["sync", "async"])
async def test_a_reply_refused_or_cut_on_a_reused_connection_is_sent_once(certificates, protocols, bad, mode):
    reply, message = BAD_REPLIES[bad]
    with h2_server.H2Server(certificates.server_context(), served_then(reply), protocols=protocols) as server:
        if mode == "sync":
            client = client_of(server.port, kind=VantorClient)
            assert client.complete(ask()).text_content() == "served"
            with pytest.raises(vantor.NetworkError, match=message):
                await asyncio.to_thread(client.complete, ask("again"))
        else:
            client = client_of(server.port)
            assert (await client.complete(ask())).text_content() == "served"
            with pytest.raises(vantor.NetworkError, match=message):
                await client.complete(ask("again"))
        assert len(server.requests) == 2


async def test_a_stream_refused_on_a_reused_connection_is_sent_once(certificates):
    def answer(request: h2_server.Request) -> h2_server.Reply:
        return served_stream(request) if b'"hello"' in request.body else h2_server.Reply(refused=True)

    with h2_server.H2Server(certificates.server_context(), answer) as server:
        client = client_of(server.port)
        assert [chunk.text async for chunk in await client.complete_stream(ask().with_streaming()) if chunk.text] == ["served"]
        with pytest.raises(vantor.NetworkError, match="closed before any reply came"):
            async for _ in await client.complete_stream(ask("again").with_streaming()):
                pass
        assert len(server.requests) == 2


@pytest.mark.parametrize("protocols", [("h2", "http/1.1"), ("http/1.1",)], ids=["http2", "http1.1"])
async def test_a_refused_request_is_sent_again_by_the_retry_policy(certificates, protocols):
    refusals = 0

    def answer(request: h2_server.Request) -> h2_server.Reply:
        nonlocal refusals
        if b'"again"' in request.body and refusals == 0:
            refusals += 1
            return h2_server.Reply(refused=True)
        return served(request)

    with h2_server.H2Server(certificates.server_context(), answer, protocols=protocols) as server:
        client = client_of(server.port, retry_config=RetryConfig(max_retries=2, initial_delay_ms=10, jitter=False))
        assert (await client.complete(ask())).text_content() == "served"
        assert (await client.complete(ask("again"))).text_content() == "served"
        assert len(server.requests) == 3


# ---- an answer the server gives from a request's headers, before its body has gone


ANSWERED_BEFORE_THE_BODY = "answered before the request's body was sent"


def answered_early(status: int):
    def answer(request: h2_server.Request) -> h2_server.Reply:
        if status == 200:
            return served(request)
        return h2_server.Reply(status=status, headers=[("content-type", "text/html")],
                               chunks=[b"<html><title>%d from the proxy</title></html>" % status])
    return answer


def kept_or_named(outcome, status: int) -> bool:
    """The server's answer, or (where this libcurl drops it) the error that says it came early."""
    if isinstance(outcome, vantor.VantorError) and ANSWERED_BEFORE_THE_BODY in str(outcome):
        return True
    kept = {200: str, 401: vantor.AuthenticationError, 413: vantor.InvalidRequestError}[status]
    return isinstance(outcome, kept) and (status != 200 or outcome == "served")


async def outcome_of(call):
    try:
        return (await call).text_content()
    except vantor.VantorError as error:
        return error


# nginx answers a 413 over client_max_body_size, a 401 or a static reply from the headers and
# resets the stream with NO_ERROR: the answer stands, and a body the server stopped reading is not
# sent again, whatever the retry policy (it would stop again).
@pytest.mark.parametrize("size", [100_000, 1_000_000], ids=["100KB", "1MB"])
@pytest.mark.parametrize("status", [413, 401, 200])
@pytest.mark.parametrize("mode", ["sync", "async"])
async def test_an_answer_given_before_a_large_body_went_out_is_kept_and_the_body_sent_once(
        certificates, size, status, mode):
    retrying = RetryConfig(max_retries=3, initial_delay_ms=10, jitter=False)
    with h2_server.H2Server(certificates.server_context(), answered_early(status), answer_from_headers=True) as server:
        if mode == "sync":
            client = client_of(server.port, retry_config=retrying, kind=VantorClient)
            outcome = await asyncio.to_thread(lambda: outcome_of_sync(client, ask("x" * size)))
        else:
            outcome = await outcome_of(client_of(server.port, retry_config=retrying).complete(ask("x" * size)))
        assert kept_or_named(outcome, status), repr(outcome)
        assert len(server.requests) == 1


def outcome_of_sync(client, request):
    try:
        return client.complete(request).text_content()
    except vantor.VantorError as error:
        return error


async def test_calls_sharing_a_connection_keep_answers_given_before_their_bodies(certificates):
    with h2_server.H2Server(certificates.server_context(), answered_early(413), answer_from_headers=True) as server:
        client = client_of(server.port, retry_config=RetryConfig(max_retries=3, initial_delay_ms=10, jitter=False))
        outcomes = await asyncio.wait_for(
            asyncio.gather(*(outcome_of(client.complete(ask("x" * 40_000))) for _ in range(100))), timeout=60)
        assert [outcome for outcome in outcomes if not kept_or_named(outcome, 413)] == []
        assert len(server.requests) == 100
