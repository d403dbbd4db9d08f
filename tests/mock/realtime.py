"""An endpoint of the OpenAI Realtime API over WebSocket, as a reply of the mock server.

    peer = realtime.Peer()
    mock.on("GET", realtime.PATH, peer, host="api.openai.com")
    session = provider.create_session(SessionConfig())
    peer.wait_for_events(3)               # the client events received, parsed, in order
    assert [e["type"] for e in peer.events] == ["session.update", ...]

The peer accepts the upgrade, greets with session.created (as the service does), records every
text message the client sends (`events`, parsed JSON; `binary` for binary messages), answers
pings, and ends when the client closes. `ping=b"..."` makes it ping the client after the greeting
and record the payloads of the pongs in `pongs`. `close_after=N` makes the peer close the
connection itself after its N-th received message. `closed_by` tells who closed ("client" or
"peer") once the connection has ended, and `close_code` the code the client sent.
"""

from __future__ import annotations

import json
import threading
import time
from typing import Any

from aiohttp import WSMsgType, web

PATH = "/v1/realtime"


class Peer:
    def __init__(self, close_after: int | None = None, ping: bytes | None = None) -> None:
        self.close_after = close_after
        self.ping = ping
        self.pongs: list[bytes] = []
        self.events: list[Any] = []
        self.binary: list[bytes] = []
        self.closed_by: str | None = None
        self.close_code: int | None = None
        self._ended = threading.Event()

    async def __call__(self, http: web.BaseRequest, request) -> web.StreamResponse:
        ws = web.WebSocketResponse(autoping=False)
        await ws.prepare(http)
        await ws.send_json({"type": "session.created", "event_id": "event_1", "session": {}})
        if self.ping is not None:
            await ws.ping(self.ping)
        async for message in ws:
            if message.type == WSMsgType.PING:
                await ws.pong(message.data)
                continue
            if message.type == WSMsgType.PONG:
                self.pongs.append(message.data)
                continue
            if message.type == WSMsgType.TEXT:
                self.events.append(json.loads(message.data))
            elif message.type == WSMsgType.BINARY:
                self.binary.append(message.data)
            if self.close_after is not None and len(self.events) + len(self.binary) >= self.close_after:
                self.closed_by = "peer"
                await ws.close(code=1000, message=b"done")
                break
        if self.closed_by is None:
            self.closed_by = "client"
            self.close_code = ws.close_code
        self._ended.set()
        return ws

    def wait_for_events(self, count: int, timeout: float = 5.0) -> list[Any]:
        deadline = time.monotonic() + timeout
        while len(self.events) < count:
            if time.monotonic() >= deadline:
                raise AssertionError(f"realtime mock: {len(self.events)} of {count} events after {timeout} s: {self.events}")
            time.sleep(0.005)
        return self.events

    def wait_for_end(self, timeout: float = 5.0) -> None:
        if not self._ended.wait(timeout):
            raise AssertionError(f"realtime mock: the connection is still open after {timeout} s")
