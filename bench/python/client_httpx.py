"""httpx with one Client (connection pool, HTTP/2 when asked), the reply parsed with json."""

import json

import httpx


class HttpxClient:
    def __init__(self, target):
        self._client = httpx.Client(
            base_url=target.base_url,
            http2=target.http2,
            verify=target.ssl_context() or True,
            headers={"Authorization": f"Bearer {target.api_key}"},
        )
        self._payloads = {flag: target.payload(flag) for flag in (False, True)}

    def complete(self):
        response = self._client.post("/chat/completions", json=self._payloads[False])
        response.raise_for_status()
        return response.json()["choices"][0]["message"]["content"]

    def stream(self):
        pieces = []
        with self._client.stream("POST", "/chat/completions", json=self._payloads[True]) as response:
            response.raise_for_status()
            for line in response.iter_lines():
                if line.startswith("data: ") and line != "data: [DONE]":
                    for choice in json.loads(line[6:])["choices"]:
                        text = choice["delta"].get("content")
                        if text:
                            pieces.append(text)
        return "".join(pieces)

    def close(self):
        self._client.close()


def make_sync(target):
    return HttpxClient(target)
