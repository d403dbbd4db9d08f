"""vantor's VantorClient and AsyncVantorClient, pointed at the server through the "openai" entry's base
URL (the whole chat-completions URL), with retries off as in every other client of the suite.

Each call builds its CompletionRequest, as a user's code does. Over HTTPS the module trusts the run's
certificate through SSL_CERT_FILE (set by the suite) and speaks HTTP/2 whenever the server offers it,
so there is nothing to configure; a streamed reply goes over HTTP/1.1 on a connection of its own, so
that a reader that stops holds back no other request.
"""

import vantor
from workload import Pending


def _client(class_name, target):
    client_class = getattr(vantor, class_name, None)
    if client_class is None:
        raise Pending(f"vantor.{class_name} is not in this build yet")
    settings = {"api_key": target.api_key, "base_url": target.base_url + "/chat/completions"}
    return client_class(providers={"openai": settings}, retry_config=False)


class VantorSync:
    def __init__(self, target):
        self._client = _client("VantorClient", target)
        self._model = "openai/" + target.model
        self._prompt = target.prompt

    def _request(self):
        return vantor.CompletionRequest(self._model, [vantor.Message.user(self._prompt)])

    def complete(self):
        return self._client.complete(self._request()).text_content()

    def stream(self):
        pieces = [chunk.text for chunk in self._client.complete_stream(self._request().with_streaming())]
        return "".join(text for text in pieces if text)

    def close(self):
        pass


class VantorAsync:
    def __init__(self, target):
        self._client = _client("AsyncVantorClient", target)
        self._model = "openai/" + target.model
        self._prompt = target.prompt

    async def complete(self):
        request = vantor.CompletionRequest(self._model, [vantor.Message.user(self._prompt)])
        return (await self._client.complete(request)).text_content()

    async def stream(self):
        request = vantor.CompletionRequest(self._model, [vantor.Message.user(self._prompt)]).with_streaming()
        answer = ""
        async for chunk in await self._client.complete_stream(request):
            answer += chunk.text or ""
        return answer

    async def aclose(self):
        pass


def make_sync(target):
    return VantorSync(target)


def make_async(target):
    return VantorAsync(target)
