"""A small TLS server that speaks HTTP/2 (ALPN h2) and HTTP/1.1 to whichever the client picks, for
tests of how streams share a connection. It answers every request through one function of the
test and paces each reply by the client's reading: HTTP/2 flow control for a stream, the socket's
own buffer for an HTTP/1.1 reply. Each request is recorded with the protocol it came over, and
the connections the client opened are counted.

    with H2Server(certificates.server_context(), answer) as server:   # answer(request) -> Reply
        url = f"https://api.openai.com:{server.port}/v1"

With answer_from_headers, an HTTP/2 request is answered as soon as its headers come in, and the
stream is then reset with NO_ERROR if its body has not all come (as nginx does for a static
reply): the request is recorded without its body.

A Reply may be cut (`cut_after` bytes of its body, then the stream reset with NO_ERROR, or the
HTTP/1.1 connection closed) or refused (the stream reset with REFUSED_STREAM before any reply, or
the HTTP/1.1 connection closed unanswered). With large_body_rate, the body of a request larger
than LARGE_BODY bytes is read at that many bytes a second, or not at all for 0 (on HTTP/2 by its
stream's flow-control window alone: the other streams of its connection go on).
"""

from __future__ import annotations

import asyncio
import dataclasses
import ssl
import threading
from collections.abc import Callable, Iterable

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions

LARGE_BODY = 1 << 20


@dataclasses.dataclass
class Request:
    protocol: str  # "h2" or "http/1.1"
    method: str
    path: str
    headers: dict[str, str]
    body: bytes


@dataclasses.dataclass
class Reply:
    status: int = 200
    headers: list[tuple[str, str]] = dataclasses.field(default_factory=list)
    chunks: Iterable[bytes] = ()  # written one by one, each as soon as the client has room for it
    cut_after: int | None = None  # bytes of the body written before the reply is cut
    refused: bool = False


class H2Server:
    def __init__(self, context: ssl.SSLContext, answer: Callable[[Request], Reply], answer_from_headers: bool = False,
                 protocols: tuple[str, ...] = ("h2", "http/1.1"), large_body_rate: float | None = None):
        context.set_alpn_protocols(list(protocols))
        self._context = context
        self._answer = answer
        self.answer_from_headers = answer_from_headers
        self.large_body_rate = large_body_rate
        self.requests: list[Request] = []
        self.connections = 0
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._server: asyncio.Server | None = None
        self.port = 0

    def __enter__(self) -> H2Server:
        self._thread.start()
        self._server = asyncio.run_coroutine_threadsafe(
            asyncio.start_server(self._serve, "127.0.0.1", 0, ssl=self._context), self._loop).result()
        self.port = self._server.sockets[0].getsockname()[1]
        return self

    def __exit__(self, *exc) -> None:
        async def stop():
            self._server.close()
            for task in asyncio.all_tasks() - {asyncio.current_task()}:
                task.cancel()

        asyncio.run_coroutine_threadsafe(stop(), self._loop).result()
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join()

    async def _serve(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        self.connections += 1
        protocol = writer.get_extra_info("ssl_object").selected_alpn_protocol() or "http/1.1"
        try:
            if protocol == "h2":
                await _Http2Connection(self, reader, writer).run()
            else:
                await self._serve_http1(reader, writer)
        except (ConnectionError, asyncio.IncompleteReadError, h2.exceptions.ProtocolError, ssl.SSLError,
                asyncio.CancelledError):
            pass  # the client went away, or the server stops
        finally:
            writer.close()

    def _take(self, request: Request) -> Reply:
        self.requests.append(request)
        return self._answer(request)

    async def _serve_http1(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        while True:
            head = (await reader.readuntil(b"\r\n\r\n")).decode("latin-1").split("\r\n")
            method, path, _ = head[0].split(" ", 2)
            headers = {name.strip().lower(): value.strip()
                       for name, _, value in (line.partition(":") for line in head[1:] if line)}
            body = await self.read_body(reader, int(headers.get("content-length", "0")))
            reply = self._take(Request("http/1.1", method, path, headers, body))
            if reply.refused:
                return
            lines = [f"HTTP/1.1 {reply.status} OK", "Transfer-Encoding: chunked",
                     *(f"{name}: {value}" for name, value in reply.headers)]
            writer.write(("\r\n".join(lines) + "\r\n\r\n").encode())
            left = reply.cut_after
            for chunk in reply.chunks:
                if left is not None:
                    writer.write(b"%x\r\n%s" % (len(chunk), chunk[:left]))
                    await writer.drain()
                    return  # cut: the connection closes inside this chunk
                writer.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                await writer.drain()
            if left is not None:
                return
            writer.write(b"0\r\n\r\n")
            await writer.drain()

    async def read_body(self, reader: asyncio.StreamReader, length: int) -> bytes:
        if length <= LARGE_BODY or self.large_body_rate is None:
            return await reader.readexactly(length)
        if self.large_body_rate == 0:
            await asyncio.Event().wait()
        body = bytearray()
        while len(body) < length:
            body += await reader.readexactly(min(length - len(body), 65536))
            await asyncio.sleep(65536 / self.large_body_rate)
        return bytes(body)

    def large_body_rate_of(self, headers: dict[str, str]) -> float | None:
        return self.large_body_rate if int(headers.get("content-length", "0")) > LARGE_BODY else None


class _Http2Connection:
    def __init__(self, server: H2Server, reader: asyncio.StreamReader, writer: asyncio.StreamWriter):
        self._server = server
        self._reader = reader
        self._writer = writer
        self._h2 = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        self._requests: dict[int, tuple[dict[str, str], bytearray]] = {}
        self._room = asyncio.Event()  # set whenever the client opens its flow-control window
        self._tasks: set[asyncio.Task] = set()
        self._slow: dict[int, float] = {}  # streams whose body is read slowly: their rate

    async def run(self) -> None:
        self._h2.initiate_connection()
        await self._flush()
        try:
            while data := await self._reader.read(65536):
                for event in self._h2.receive_data(data):
                    self._on(event)
                await self._flush()
        finally:
            for task in self._tasks:
                task.cancel()

    def _on(self, event) -> None:
        if isinstance(event, h2.events.RequestReceived):
            headers = dict(event.headers)
            self._requests[event.stream_id] = (headers, bytearray())
            if (rate := self._server.large_body_rate_of(headers)) is not None:
                self._slow[event.stream_id] = rate
            if self._server.answer_from_headers:
                self._start_reply(event.stream_id)
        elif isinstance(event, h2.events.DataReceived):
            if (rate := self._slow.get(event.stream_id)) is None:
                self._h2.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            else:
                # The connection's window is given back at once: only this stream waits.
                self._h2.increment_flow_control_window(event.flow_controlled_length)
                if rate > 0:
                    self._spawn(self._acknowledge_later(event.stream_id, event.flow_controlled_length, rate))
            if event.stream_id in self._requests:
                self._requests[event.stream_id][1].extend(event.data)
        elif isinstance(event, h2.events.StreamEnded):
            if event.stream_id in self._requests:
                self._start_reply(event.stream_id)
        elif isinstance(event, h2.events.WindowUpdated):
            self._room.set()

    def _start_reply(self, stream_id: int) -> None:
        headers, body = self._requests.pop(stream_id)
        request = Request("h2", headers[":method"], headers[":path"],
                          {name: value for name, value in headers.items() if not name.startswith(":")}, bytes(body))
        self._spawn(self._reply(stream_id, self._server._take(request)))

    def _spawn(self, work) -> None:
        task = asyncio.ensure_future(work)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)

    async def _acknowledge_later(self, stream_id: int, length: int, rate: float) -> None:
        await asyncio.sleep(length / rate)
        try:
            self._h2.increment_flow_control_window(length, stream_id)
            await self._flush()
        except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError, ConnectionError):
            pass

    async def _reply(self, stream_id: int, reply: Reply) -> None:
        try:
            if reply.refused:
                self._h2.reset_stream(stream_id, h2.errors.ErrorCodes.REFUSED_STREAM)
                await self._flush()
                return
            self._h2.send_headers(stream_id, [(":status", str(reply.status)), *reply.headers])
            await self._flush()
            chunks = reply.chunks if reply.cut_after is None else [b"".join(reply.chunks)[:reply.cut_after]]
            for chunk in chunks:
                while chunk:
                    room = min(self._h2.local_flow_control_window(stream_id), self._h2.max_outbound_frame_size)
                    if room <= 0:
                        self._room.clear()
                        await self._room.wait()
                        continue
                    self._h2.send_data(stream_id, chunk[:room])
                    chunk = chunk[room:]
                    await self._flush()
            if reply.cut_after is not None:
                self._h2.reset_stream(stream_id, h2.errors.ErrorCodes.NO_ERROR)
                await self._flush()
                return
            self._h2.end_stream(stream_id)
            if (stream := self._h2.streams.get(stream_id)) is not None and not stream.closed:  # the body is still coming
                self._h2.reset_stream(stream_id, h2.errors.ErrorCodes.NO_ERROR)
            await self._flush()
        except (h2.exceptions.StreamClosedError, h2.exceptions.ProtocolError, ConnectionError):
            pass

    async def _flush(self) -> None:
        if data := self._h2.data_to_send():
            self._writer.write(data)
            await self._writer.drain()
