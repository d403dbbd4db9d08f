"""The mock server itself: what the end-to-end tests rely on it to record and to send."""

from __future__ import annotations

import asyncio
import re
import socket
import ssl
import time

import aiohttp
import aiohttp.web
import pytest

from conftest import HOSTS_FILE
from mock import kit
from mock.certs import hosts_file_names
from mock.kit import ABORT, NEVER, STALL, Pause, Reply, cut, json_array, json_reply, ndjson, sse


def tls_socket(host: str = "api.openai.com", port: int = 443) -> ssl.SSLSocket:
    context = ssl.create_default_context()  # trusts the test CA through SSL_CERT_FILE
    return context.wrap_socket(socket.create_connection((host, port), timeout=5), server_hostname=host)


def read_response(sock: socket.socket) -> bytes:
    """Reads one Content-Length response off a kept-alive connection."""
    data = b""
    while b"\r\n\r\n" not in data:
        data += sock.recv(65536)
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
    while len(body) < length:
        body += sock.recv(65536)
    return head + b"\r\n\r\n" + body


@pytest.fixture
def session():
    async def make():
        return aiohttp.ClientSession(connector=aiohttp.TCPConnector(ssl=ssl.create_default_context()))
    return make


def test_every_host_name_resolves_to_the_mock_with_a_trusted_certificate(mock):
    mock.on("GET", "/ping", Reply(body=b"pong"))
    for host in hosts_file_names(HOSTS_FILE):
        with tls_socket(host) as sock:
            sock.sendall(f"GET /ping HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
            assert read_response(sock).endswith(b"pong"), host
    assert {r.host for r in mock.requests} == set(hosts_file_names(HOSTS_FILE))


def test_a_certificate_signed_by_an_unknown_ca_is_refused(mock):
    port = int(mock.untrusted_url.rsplit(":", 1)[1])
    with pytest.raises(ssl.SSLCertVerificationError):
        tls_socket("localhost", port)
    assert mock.requests == []


def test_requests_are_recorded_byte_exact(mock):
    mock.on("POST", "/v1/models/gemini%2Dpro:generateContent", Reply(body=b"{}"))
    request = (
        b"POST /v1/models/gemini%2Dpro:generateContent?key=a%20b&alt=sse HTTP/1.1\r\n"
        b"Host: generativelanguage.googleapis.com\r\n"
        b"X-Goog-Api-Client: one\r\nx-goog-api-client: two\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n"
        b"3\r\n\xc3\xa9{\r\n2\r\n\x00}\r\n0\r\n\r\n"
    )
    with tls_socket("generativelanguage.googleapis.com") as sock:
        sock.sendall(request)
        read_response(sock)
    (recorded,) = mock.requests
    assert (recorded.method, recorded.host, recorded.port) == ("POST", "generativelanguage.googleapis.com", 443)
    assert recorded.path == "/v1/models/gemini%2Dpro:generateContent"
    assert recorded.query == "key=a%20b&alt=sse"
    assert recorded.headers.getall("x-goog-api-client") == ["one", "two"]
    assert recorded.raw_headers[1:3] == ((b"X-Goog-Api-Client", b"one"), (b"x-goog-api-client", b"two"))
    assert recorded.body == b"\xc3\xa9{\x00}"
    assert recorded.connection.tls


def test_routes_match_method_host_and_path_and_queue_their_replies(mock):
    mock.on("POST", "/v1/messages", Reply(status=500), Reply(status=529), Reply(status=200), host="api.anthropic.com")
    mock.on(None, re.compile(r"/v1/.*"), Reply(status=201))
    exchanges = [
        ("POST", "api.anthropic.com", "/v1/messages", 500),
        ("POST", "api.anthropic.com", "/v1/messages", 529),
        ("POST", "api.anthropic.com", "/v1/messages", 200),
        ("POST", "api.anthropic.com", "/v1/messages", 200),  # the last reply keeps answering
        ("GET", "api.anthropic.com", "/v1/messages", 201),
        ("POST", "api.openai.com", "/v1/messages", 201),
    ]
    with tls_socket() as sock:
        for method, host, path, status in exchanges:
            sock.sendall(f"{method} {path} HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n\r\n".encode())
            assert read_response(sock).startswith(f"HTTP/1.1 {status} ".encode()), (method, host, path)
    assert len({r.connection.id for r in mock.requests}) == 1  # one kept-alive connection


def test_a_reply_can_be_computed_from_the_request(mock):
    async def echo(http, request):
        return aiohttp.web.Response(body=request.body[::-1])

    mock.on("POST", "/echo", echo)
    with tls_socket() as sock:
        sock.sendall(b"POST /echo HTTP/1.1\r\nHost: api.openai.com\r\nContent-Length: 3\r\n\r\nabc")
        assert read_response(sock).endswith(b"cba")


def test_an_unmatched_request_gets_404_and_is_reported(mock):
    with tls_socket() as sock:
        sock.sendall(b"GET /nowhere HTTP/1.1\r\nHost: api.openai.com\r\n\r\n")
        assert read_response(sock).startswith(b"HTTP/1.1 404 ")
    assert [r.path for r in mock.unmatched] == ["/nowhere"]
    mock.reset()  # this test wanted the unmatched request


def test_status_reason_and_repeated_headers_are_sent_as_scripted(mock):
    headers = [("Retry-After", "7"), ("X-A", "1"), ("X-A", "2")]
    mock.on("GET", "/r", Reply(status=429, reason="Slow Down", headers=headers))
    with tls_socket() as sock:
        sock.sendall(b"GET /r HTTP/1.1\r\nHost: api.openai.com\r\n\r\n")
        head = read_response(sock).split(b"\r\n\r\n")[0].split(b"\r\n")
    assert head[0] == b"HTTP/1.1 429 Slow Down"
    assert b"Retry-After: 7" in head and head.index(b"X-A: 1") < head.index(b"X-A: 2")


def test_expect_100_continue_is_answered(mock):
    mock.on("POST", "/up", Reply(body=b"ok"))
    with tls_socket() as sock:
        sock.sendall(b"POST /up HTTP/1.1\r\nHost: api.openai.com\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n")
        assert sock.recv(100).startswith(b"HTTP/1.1 100 Continue")
        sock.sendall(b"data")
        assert read_response(sock).endswith(b"ok")
    assert mock.requests[0].body == b"data"


async def test_the_head_and_each_piece_arrive_on_their_own_with_the_scripted_gaps(mock, session):
    text = "Grüße"
    pieces = cut(text, 3)  # inside the two bytes of "ü"
    mock.on("GET", "/s", Reply(body=[Pause(0.2), *pieces, Pause(0.2), b"!"], gap=0.2))
    async with await session() as client:
        async with client.get("https://api.openai.com/s") as response:
            arrivals = [(time.monotonic(), b"<head>")]
            assert response.headers["Transfer-Encoding"] == "chunked"
            async for piece in response.content.iter_any():
                arrivals.append((time.monotonic(), piece))
    assert [piece for _, piece in arrivals] == [b"<head>", *pieces, b"!"]
    assert all(later - earlier >= 0.15 for (earlier, _), (later, _) in zip(arrivals, arrivals[1:]))


@pytest.mark.parametrize("chunked", [True, False], ids=["chunked", "content-length"])
async def test_an_abort_mid_body_is_a_broken_body_for_the_client(mock, session, chunked):
    mock.on("GET", "/a", Reply(body=[b"half", ABORT, b"never sent"], chunked=chunked))
    async with await session() as client:
        async with client.get("https://api.openai.com/a") as response:
            if not chunked:
                assert response.content_length == len(b"halfnever sent")
            with pytest.raises(aiohttp.ClientPayloadError):
                await response.read()
    assert mock.wait(lambda: mock.requests[0].connection.closed_at)


@pytest.mark.parametrize(
    "reply",
    [Reply(delay=NEVER), Reply(body=[b"head and a piece", STALL, b"never"])],
    ids=["no-answer", "stall-mid-body"],
)
async def test_a_client_that_gives_up_on_a_stalled_answer_is_seen_leaving(mock, session, reply):
    mock.on("GET", "/stall", reply)
    async with await session() as client:
        task = asyncio.ensure_future(client.get("https://api.openai.com/stall"))
        if reply.delay == NEVER:
            await mock.wait_async(lambda: mock.requests)
        else:
            response = await task
            assert await response.content.read(16) == b"head and a piece"
        task.cancel()
        left_at = time.monotonic()
        if reply.delay != NEVER:
            response.close()
    closed_at = await mock.wait_async(lambda: mock.requests[0].connection.closed_at, timeout=1)
    assert closed_at - left_at < 1


def test_a_reset_lets_a_stalled_answer_go_and_closes_its_connection(mock):
    mock.on("GET", "/stall", Reply(delay=NEVER))
    with tls_socket() as sock:
        sock.sendall(b"GET /stall HTTP/1.1\r\nHost: api.openai.com\r\n\r\n")
        (request,) = mock.wait(lambda: mock.requests)
        mock.reset()
        assert sock.recv(100) == b""
    assert mock.wait(lambda: request.connection.closed_at, timeout=1)


async def test_a_barrier_answers_only_when_enough_requests_wait_together(mock, session, monkeypatch):
    monkeypatch.setattr(kit, "BARRIER_TIMEOUT", 0.3)
    mock.on("POST", "/b", Reply(body=b"together"), barrier=3)
    async with await session() as client:
        async def call() -> tuple[int, bytes]:
            async with client.post("https://api.openai.com/b", data=b"x") as response:
                return response.status, await response.read()

        assert await asyncio.gather(call(), call(), call()) == [(200, b"together")] * 3
        status, _ = await call()
    assert status == 599


def test_plain_http_listener_shares_the_script(mock):
    mock.on("GET", "/v1/models", json_reply({"data": []}))
    host, port = mock.http_url.removeprefix("http://").split(":")
    with socket.create_connection((host, int(port)), timeout=5) as sock:
        sock.sendall(b"GET /v1/models HTTP/1.1\r\nHost: localhost:11434\r\n\r\n")
        response = read_response(sock)
    assert b"Content-Type: application/json" in response and response.endswith(b'{"data":[]}')
    assert (mock.requests[0].host, mock.requests[0].connection.tls) == ("localhost", False)


@pytest.mark.parametrize(
    "body, expected",
    [
        (sse({"a": "é"}, "[DONE]"), 'data: {"a":"é"}\n\ndata: [DONE]\n\n'.encode()),
        (sse(("message_stop", {"type": "message_stop"})), b'event: message_stop\ndata: {"type":"message_stop"}\n\n'),
        (sse("two\nlines"), b"data: two\ndata: lines\n\n"),
        (ndjson({"x": 1}, [2]), b'{"x":1}\n[2]\n'),
        (json_array({"x": 1}, {"y": 2}), b'[{"x":1},\n{"y":2}]'),
    ],
)
def test_body_helpers_write_the_wire_formats(body, expected):
    assert body == expected
