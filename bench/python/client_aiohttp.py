"""aiohttp with one session and room for every call at once, replies and events parsed with json."""

import json

import aiohttp


class AiohttpClient:
    def __init__(self, target):
        self._url = target.base_url + "/chat/completions"
        self._headers = {"Authorization": f"Bearer {target.api_key}"}
        self._stream_payload = target.payload(True)
        self._complete_payload = target.payload(False)
        self._ssl = target.ssl_context()
        self._session = None

    def _open(self):
        if self._session is None:
            connector = aiohttp.TCPConnector(limit=0, ssl=self._ssl if self._ssl else True)
            self._session = aiohttp.ClientSession(connector=connector, headers=self._headers)
        return self._session

    async def complete(self):
        async with self._open().post(self._url, json=self._complete_payload) as response:
            response.raise_for_status()
            reply = json.loads(await response.read())
        return reply["choices"][0]["message"]["content"]

    async def stream(self):
        answer = ""
        async with self._open().post(self._url, json=self._stream_payload) as response:
            response.raise_for_status()
            async for line in response.content:
                if line.startswith(b"data: "):
                    payload = line[6:].strip()
                    if payload == b"[DONE]":
                        continue
                    for choice in json.loads(payload)["choices"]:
                        text = choice["delta"].get("content")
                        if text:
                            answer += text
        return answer

    async def aclose(self):
        if self._session is not None:
            await self._session.close()


def make_async(target):
    return AiohttpClient(target)
