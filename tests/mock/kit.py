"""A scriptable HTTP/HTTPS server for end-to-end tests, on aiohttp.

One `MockServer` runs its own event loop in a background thread, so blocking and asynchronous
tests use it alike. It serves every host name on every port it listens on; a script of routes
decides the answers, and every request is recorded. The `mock` pytest fixture hands each test a
server with an empty script and an empty record, listening on 127.0.0.1:443 (TLS, trusted through
SSL_CERT_FILE), on `mock.http_url` (plain HTTP) and on `mock.untrusted_url` (TLS, a certificate no
trusted CA signed).

Script
    mock.on(method, path, *replies, host=None, barrier=None) -> Route
        method  "POST", "GET", ... or None for any.
        path    the request target's path exactly as sent (percent-escapes kept, no query), or an
                re.Pattern that must match all of it.
        host    the Host header's name (no port), or None for any. The first matching route wins.
        barrier N: each request of the route waits until N of them wait together, then all go on
                (so a test can prove that calls run concurrently); after `BARRIER_TIMEOUT` seconds
                a lone request is answered 599 instead.
    route.reply(*replies) -> Route
        Queues replies; requests take them in order and the last one keeps answering.
        A reply may also be an async function (aiohttp request, recorded Request) -> aiohttp
        response, for answers that depend on the request or speak WebSocket; such a function may
        end with `await mock.answer(http, reply)` to send a Reply as scripted.
        A request that no route matches gets 404; the fixture fails the test for it.
    Reply(status=200, body=b"", headers=(), reason=None, delay=0, gap=0, chunked=None)
        body     bytes or str (sent with Content-Length), or a list of steps (sent chunked):
                 bytes/str pieces, each written and flushed on its own; Pause(seconds);
                 STALL (hold until the client goes away); ABORT (close the connection there).
        headers  a dict or (name, value) pairs; a name may repeat.
        delay    seconds before the response head is sent; NEVER: no answer at all.
        gap      seconds of pause between the pieces of a list body.
        chunked  False sends a list body with the Content-Length of all its pieces (so an ABORT
                 leaves the body visibly short); True sends bytes chunked.
    json_reply(value, status=200, headers=()) -> Reply          compact JSON, application/json
    sse(*events) -> bytes        a server-sent event stream: each event a dict/list (JSON data), a
                                 str (raw data), or (event_name, data)
    ndjson(*values) -> bytes     one compact JSON document per line
    json_array(*values) -> bytes a JSON array with one element per line
    cut(data, *offsets) -> list  `data` cut at those byte offsets (e.g. inside a UTF-8 character)

Record (times are time.monotonic())
    mock.requests      [Request]: method, host, port (the listener's), path, query (raw text, no
                       "?"), target, version, headers (case-insensitive), raw_headers (bytes pairs,
                       as sent), body (raw bytes), json(), text(), connection, received_at,
                       route (None when no route matched)
    mock.connections   [Connection] opened since the last reset: id, peer, tls, opened_at,
                       closed_at (None while open); a request's `connection` tells which one
                       carried it, so reuse and closing are observable
    mock.wait(condition, timeout=5) / await mock.wait_async(...)
                       polls `condition()` until it returns something true and returns that, or
                       fails the test with AssertionError

Server
    MockServer().start(); listen(port=0, tls=None) -> port; reset(); stop()
    `listen` may be called at any time, e.g. for a service's fixed local port.

A provider mock (tests/mock/<protocol>.py) is a set of functions that return `Reply` objects or
byte bodies in that protocol's wire format, built on the helpers above.
"""

from __future__ import annotations

import asyncio
import dataclasses
import itertools
import json
import math
import re
import socket
import ssl
import threading
import time
from typing import Any, Awaitable, Callable, Sequence, TypeVar, Union

from aiohttp import web
from multidict import CIMultiDict

NEVER = math.inf
BARRIER_TIMEOUT = 5.0


@dataclasses.dataclass(frozen=True)
class Pause:
    seconds: float


STALL = Pause(math.inf)


class _Abort:
    def __repr__(self) -> str:
        return "ABORT"


ABORT = _Abort()

Step = Union[bytes, str, Pause, _Abort]
Headers = Union[dict, Sequence[tuple[str, str]]]
Handler = Callable[[web.BaseRequest, "Request"], Awaitable[web.StreamResponse]]


@dataclasses.dataclass
class Reply:
    status: int = 200
    body: bytes | str | list[Step] = b""
    headers: Headers = ()
    reason: str | None = None
    delay: float = 0.0
    gap: float = 0.0
    chunked: bool | None = None

    def header_pairs(self) -> list[tuple[str, str]]:
        return list(self.headers.items()) if isinstance(self.headers, dict) else list(self.headers)

    def steps(self) -> list[Step]:
        steps = self.body if isinstance(self.body, list) else [self.body]
        if self.gap <= 0:
            return list(steps)
        paced: list[Step] = []
        for step in steps:
            if paced and isinstance(step, (bytes, str)):
                paced.append(Pause(self.gap))
            paced.append(step)
        return paced


def _json_bytes(value: Any) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def json_reply(value: Any, status: int = 200, headers: Headers = ()) -> Reply:
    pairs = list(headers.items()) if isinstance(headers, dict) else list(headers)
    return Reply(status=status, body=_json_bytes(value), headers=[("Content-Type", "application/json"), *pairs])


def sse(*events: Any) -> bytes:
    out = bytearray()
    for event in events:
        name = None
        if isinstance(event, tuple):
            name, event = event
        data = event.decode() if isinstance(event, bytes) else event
        if not isinstance(data, str):
            data = _json_bytes(data).decode()
        if name is not None:
            out += f"event: {name}\n".encode()
        for line in data.split("\n"):
            out += f"data: {line}\n".encode()
        out += b"\n"
    return bytes(out)


def ndjson(*values: Any) -> bytes:
    return b"".join(_json_bytes(value) + b"\n" for value in values)


def json_array(*values: Any) -> bytes:
    return b"[" + b",\n".join(_json_bytes(value) for value in values) + b"]"


def cut(data: bytes | str, *offsets: int) -> list[bytes]:
    raw = data.encode() if isinstance(data, str) else data
    bounds = [0, *offsets, len(raw)]
    return [raw[start:end] for start, end in zip(bounds, bounds[1:])]


@dataclasses.dataclass(eq=False)
class Connection:
    id: int
    peer: tuple
    tls: bool
    opened_at: float
    closed_at: float | None = None


@dataclasses.dataclass(eq=False)
class Request:
    method: str
    host: str
    port: int
    target: str
    version: str
    headers: CIMultiDict
    raw_headers: tuple[tuple[bytes, bytes], ...]
    body: bytes
    connection: Connection
    received_at: float
    route: "Route | None" = None

    @property
    def path(self) -> str:
        return self.target.split("?", 1)[0]

    @property
    def query(self) -> str:
        return self.target.split("?", 1)[1] if "?" in self.target else ""

    def json(self) -> Any:
        return json.loads(self.body)

    def text(self) -> str:
        return self.body.decode()


@dataclasses.dataclass(eq=False)
class Route:
    method: str | None
    path: str | re.Pattern
    host: str | None
    barrier: int | None
    replies: list[Reply | Handler] = dataclasses.field(default_factory=list)
    served: int = 0
    _waiting: int = 0
    _release: asyncio.Event | None = None

    def reply(self, *replies: Reply | Handler) -> "Route":
        self.replies.extend(replies)
        return self

    def matches(self, method: str, host: str, path: str) -> bool:
        if self.method is not None and self.method.upper() != method:
            return False
        if self.host is not None and self.host.lower() != host:
            return False
        if isinstance(self.path, re.Pattern):
            return self.path.fullmatch(path) is not None
        return self.path == path

    def next_reply(self) -> Reply | Handler:
        if not self.replies:
            return Reply()
        reply = self.replies[min(self.served, len(self.replies) - 1)]
        self.served += 1
        return reply

    async def pass_barrier(self) -> bool:
        if not self.barrier or self.barrier <= 1:
            return True
        if self._release is None:
            self._release = asyncio.Event()
        release = self._release
        self._waiting += 1
        if self._waiting >= self.barrier:
            self._waiting = 0
            self._release = None
            release.set()
            return True
        try:
            await asyncio.wait_for(release.wait(), BARRIER_TIMEOUT)
            return True
        except asyncio.TimeoutError:
            return False
        finally:
            if not release.is_set():
                self._waiting -= 1


T = TypeVar("T")


class _TrackingServer(web.Server):
    """aiohttp's low-level server, telling the mock when connections open and close."""

    def __init__(self, mock: "MockServer", **kwargs: Any) -> None:
        super().__init__(mock._handle, **kwargs)
        self._mock = mock

    def connection_made(self, handler, transport) -> None:
        super().connection_made(handler, transport)
        self._mock._connection_opened(handler, transport)

    def connection_lost(self, handler, exc=None) -> None:
        super().connection_lost(handler, exc)
        self._mock._connection_closed(handler)


class MockServer:
    def __init__(self) -> None:
        self.requests: list[Request] = []
        self.connections: list[Connection] = []
        self.routes: list[Route] = []
        self._by_handler: dict[Any, Connection] = {}
        self._ids = itertools.count(1)
        self._loop: asyncio.AbstractEventLoop | None = None
        self._thread: threading.Thread | None = None
        self._runner: web.ServerRunner | None = None
        self._sites: dict[int, web.SockSite] = {}
        self._released: asyncio.Event | None = None

    # Life cycle (called from the test thread).

    def start(self) -> "MockServer":
        ready = threading.Event()

        def run() -> None:
            self._loop = asyncio.new_event_loop()
            asyncio.set_event_loop(self._loop)
            self._loop.set_exception_handler(_quiet_exception_handler)
            self._loop.run_until_complete(self._setup())
            ready.set()
            self._loop.run_forever()
            self._loop.run_until_complete(self._runner.cleanup())
            self._loop.close()

        self._thread = threading.Thread(target=run, name="mock-server", daemon=True)
        self._thread.start()
        ready.wait()
        return self

    def stop(self) -> None:
        if self._loop is None:
            return
        self._call(self._release_held)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)
        self._loop = None

    def listen(self, port: int = 0, tls: ssl.SSLContext | None = None) -> int:
        """Serves on 127.0.0.1:`port` (0: a free port) and returns the port; idempotent."""
        return asyncio.run_coroutine_threadsafe(self._listen(port, tls), self._loop).result()

    def reset(self) -> None:
        """Empties script and record, and lets every held (stalled, delayed) answer go: those
        connections are closed, so nothing of one test leaks into the next."""
        def clear() -> None:
            self._release_held()
            self.routes = []
            self.requests = []
            self.connections = []

        self._call(clear)

    # Script.

    def on(
        self,
        method: str | None,
        path: str | re.Pattern,
        *replies: Reply | Handler,
        host: str | None = None,
        barrier: int | None = None,
    ) -> Route:
        route = Route(method, path, host, barrier).reply(*replies)
        self._call(lambda: self.routes.append(route))
        return route

    # Record.

    @property
    def unmatched(self) -> list[Request]:
        return [request for request in self.requests if request.route is None]

    def wait(self, condition: Callable[[], T], timeout: float = 5.0, what: str = "") -> T:
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() >= deadline:
                raise AssertionError(f"mock: timed out after {timeout} s waiting for {what or condition}")
            time.sleep(0.005)

    async def wait_async(self, condition: Callable[[], T], timeout: float = 5.0, what: str = "") -> T:
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() >= deadline:
                raise AssertionError(f"mock: timed out after {timeout} s waiting for {what or condition}")
            await asyncio.sleep(0.005)

    # Inside the server's loop.

    async def answer(self, http: web.BaseRequest, reply: Reply) -> web.StreamResponse:
        """Sends `reply` as a scripted one is sent, for reply handlers that first judge the request."""
        return await self._answer(http, reply)

    def _call(self, function: Callable[[], Any]) -> None:
        """Runs `function` on the server's loop and waits for it, so that script and record are
        only ever changed there."""
        async def run() -> None:
            function()

        asyncio.run_coroutine_threadsafe(run(), self._loop).result()

    async def _setup(self) -> None:
        self._released = asyncio.Event()
        server = _TrackingServer(self, handler_cancellation=True, access_log=None)
        self._runner = web.ServerRunner(server, shutdown_timeout=1.0)
        await self._runner.setup()

    async def _listen(self, port: int, tls: ssl.SSLContext | None) -> int:
        if port and port in self._sites:
            return port
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", port))
        site = web.SockSite(self._runner, sock, ssl_context=tls)
        await site.start()
        port = sock.getsockname()[1]
        self._sites[port] = site
        return port

    def _release_held(self) -> None:
        self._released.set()
        self._released = asyncio.Event()

    def _connection_opened(self, handler, transport) -> None:
        connection = Connection(
            id=next(self._ids),
            peer=transport.get_extra_info("peername"),
            tls=transport.get_extra_info("sslcontext") is not None,
            opened_at=time.monotonic(),
        )
        self._by_handler[handler] = connection
        self.connections.append(connection)

    def _connection_closed(self, handler) -> None:
        connection = self._by_handler.pop(handler, None)
        if connection is not None:
            connection.closed_at = time.monotonic()

    def _route_for(self, request: Request) -> Route | None:
        return next((r for r in self.routes if r.matches(request.method, request.host, request.path)), None)

    async def _hold(self, seconds: float) -> bool:
        """Waits `seconds` (inf: for ever); False when a reset or stop cut the wait short."""
        if seconds <= 0:
            return True
        released = self._released
        try:
            await asyncio.wait_for(released.wait(), None if math.isinf(seconds) else seconds)
            return False
        except asyncio.TimeoutError:
            return True

    async def _handle(self, http: web.BaseRequest) -> web.StreamResponse:
        if http.headers.get("Expect", "").lower() == "100-continue":
            await http.writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        body = await http.read()
        sockname = http.transport.get_extra_info("sockname") if http.transport else ("", 0)
        request = Request(
            method=http.method,
            host=(http.url.host or "").lower(),
            port=sockname[1],
            target=http.raw_path,
            version=f"{http.version.major}.{http.version.minor}",
            headers=CIMultiDict(http.headers),
            raw_headers=tuple(http.raw_headers),
            body=body,
            connection=self._by_handler.get(http.protocol) or Connection(0, (), False, time.monotonic()),
            received_at=time.monotonic(),
        )
        route = request.route = self._route_for(request)
        self.requests.append(request)
        if route is None:
            return web.Response(status=404, text=f"mock: no route for {request.method} {request.host}{request.path}")
        if not await route.pass_barrier():
            return web.Response(status=599, text=f"mock: fewer than {route.barrier} requests arrived together")
        reply = route.next_reply()
        if callable(reply):
            return await reply(http, request)
        return await self._answer(http, reply)

    async def _answer(self, http: web.BaseRequest, reply: Reply) -> web.StreamResponse:
        if not await self._hold(reply.delay):
            return _abort(http)
        steps = reply.steps()
        pieces = [s.encode() if isinstance(s, str) else s for s in steps if isinstance(s, (bytes, str))]
        response = web.StreamResponse(status=reply.status, reason=reply.reason)
        for name, value in reply.header_pairs():
            response.headers.add(name, value)
        chunked = reply.chunked if reply.chunked is not None else isinstance(reply.body, list)
        if chunked:
            response.enable_chunked_encoding()
        else:
            response.content_length = sum(len(p) for p in pieces)
        await response.prepare(http)
        for step in steps:
            if isinstance(step, _Abort):
                return _abort(http, response)
            if isinstance(step, Pause):
                if not await self._hold(step.seconds):
                    return _abort(http, response)
                continue
            await response.write(step.encode() if isinstance(step, str) else step)
        return response


def _abort(http: web.BaseRequest, response: web.StreamResponse | None = None) -> web.StreamResponse:
    if http.transport is not None:
        http.transport.close()
    # aiohttp finishes the response after the handler; on a closed connection it gives up quietly.
    return response or web.StreamResponse()


def _quiet_exception_handler(loop: asyncio.AbstractEventLoop, context: dict) -> None:
    # A client that rejects the certificate or hangs up mid-handshake is what some tests do.
    if isinstance(context.get("exception"), (ssl.SSLError, ConnectionError)):
        return
    loop.default_exception_handler(context)
