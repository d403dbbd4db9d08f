"""A TCP relay on 127.0.0.1 that holds connections before it passes their bytes on, for tests of
calls that wait for another call's connection. A held connection stays open for `hold` seconds
with nothing relayed (the client's TLS handshake waits unanswered); then it is relayed to
127.0.0.1:`target`, or closed when `target` is None. Only the first connection is held, unless
`hold_every`.

    with Relay(target=server.port, hold=1.0) as relay:   # https://api.openai.com:{relay.port}/...
        ...
        assert relay.connections == 1 and relay.opened_while_first_held == 0

`connections` counts the connections accepted, `peak` the most open at once, and
`opened_while_first_held` those accepted while the first was held.
"""

from __future__ import annotations

import asyncio
import contextlib
import threading


class Relay:
    def __init__(self, target: int | None, hold: float, hold_every: bool = False):
        self._target = target
        self._hold = hold
        self._hold_every = hold_every
        self.connections = 0
        self.peak = 0
        self.opened_while_first_held = 0
        self._open = 0
        self._first_held = False
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._server: asyncio.Server | None = None
        self.port = 0

    def __enter__(self) -> Relay:
        self._thread.start()
        self._server = asyncio.run_coroutine_threadsafe(
            asyncio.start_server(self._serve, "127.0.0.1", 0), self._loop).result()
        self.port = self._server.sockets[0].getsockname()[1]
        return self

    def __exit__(self, *exc) -> None:
        async def stop():
            self._server.close()
            tasks = asyncio.all_tasks() - {asyncio.current_task()}
            for task in tasks:
                task.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)

        asyncio.run_coroutine_threadsafe(stop(), self._loop).result()
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join()

    async def _serve(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        first = self.connections == 0
        self.connections += 1
        if self._first_held:
            self.opened_while_first_held += 1
        self._open += 1
        self.peak = max(self.peak, self._open)
        try:
            if first or self._hold_every:
                self._first_held = first
                await asyncio.sleep(self._hold)
                self._first_held = False
            if self._target is not None:
                await self._relay(reader, writer)
        except (ConnectionError, asyncio.CancelledError):
            pass
        finally:
            self._open -= 1
            writer.close()

    async def _relay(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        target_reader, target_writer = await asyncio.open_connection("127.0.0.1", self._target)

        async def pipe(source: asyncio.StreamReader, sink: asyncio.StreamWriter) -> None:
            with contextlib.suppress(ConnectionError):
                while data := await source.read(65536):
                    sink.write(data)
                    await sink.drain()
            with contextlib.suppress(OSError):
                sink.write_eof()

        try:
            await asyncio.gather(pipe(reader, target_writer), pipe(target_reader, writer))
        finally:
            target_writer.close()
