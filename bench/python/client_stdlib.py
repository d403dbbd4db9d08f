"""Python's own http.client and json: one kept-alive connection, the reply parsed by hand.

HTTP/1.1 only: over HTTPS it speaks HTTP/1.1 on TLS, as http.client can do nothing else.
"""

import http.client
import json
from urllib.parse import urlsplit


class StdlibClient:
    def __init__(self, target):
        url = urlsplit(target.base_url)
        self._path = url.path + "/chat/completions"
        if url.scheme == "https":
            self._connection = http.client.HTTPSConnection(url.hostname, url.port, context=target.ssl_context())
        else:
            self._connection = http.client.HTTPConnection(url.hostname, url.port)
        self._headers = {"Content-Type": "application/json", "Authorization": f"Bearer {target.api_key}"}
        self._bodies = {flag: json.dumps(target.payload(flag)).encode() for flag in (False, True)}

    def _post(self, stream):
        self._connection.request("POST", self._path, body=self._bodies[stream], headers=self._headers)
        response = self._connection.getresponse()
        if response.status != 200:
            raise RuntimeError(f"status {response.status}")
        return response

    def complete(self):
        reply = json.loads(self._post(False).read())
        return reply["choices"][0]["message"]["content"]

    def stream(self):
        pieces = []
        response = self._post(True)
        for line in response:
            if line.startswith(b"data: "):
                payload = line[6:].strip()
                if payload == b"[DONE]":
                    continue
                for choice in json.loads(payload)["choices"]:
                    text = choice["delta"].get("content")
                    if text:
                        pieces.append(text)
        response.read()  # reaches the end of the body, which frees the connection for the next request
        return "".join(pieces)

    def close(self):
        self._connection.close()


def make_sync(target):
    return StdlibClient(target)
