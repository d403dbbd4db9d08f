"""The official openai SDK: one client, no retries; over HTTPS an httpx client with HTTP/2 and the
run's certificate (the SDK's own transport settings otherwise)."""

import httpx
import openai


def _http_options(target, client_class):
    if not target.cafile:
        return {}
    return {"http_client": client_class(http2=target.http2, verify=target.ssl_context())}


def _text_of(chunks_text):
    return "".join(text for text in chunks_text if text)


class OpenAISync:
    def __init__(self, target):
        self._client = openai.OpenAI(base_url=target.base_url, api_key=target.api_key, max_retries=0,
                                     **_http_options(target, httpx.Client))
        self._model = target.model
        self._messages = target.payload(False)["messages"]

    def complete(self):
        reply = self._client.chat.completions.create(model=self._model, messages=self._messages)
        return reply.choices[0].message.content

    def stream(self):
        chunks = self._client.chat.completions.create(model=self._model, messages=self._messages, stream=True)
        return _text_of(choice.delta.content for chunk in chunks for choice in chunk.choices)

    def close(self):
        self._client.close()


class OpenAIAsync:
    def __init__(self, target):
        self._client = openai.AsyncOpenAI(base_url=target.base_url, api_key=target.api_key, max_retries=0,
                                          **_http_options(target, httpx.AsyncClient))
        self._model = target.model
        self._messages = target.payload(True)["messages"]

    async def stream(self):
        chunks = await self._client.chat.completions.create(model=self._model, messages=self._messages, stream=True)
        answer = ""
        async for chunk in chunks:
            for choice in chunk.choices:
                answer += choice.delta.content or ""
        return answer

    async def aclose(self):
        await self._client.close()


def make_sync(target):
    return OpenAISync(target)


def make_async(target):
    return OpenAIAsync(target)
