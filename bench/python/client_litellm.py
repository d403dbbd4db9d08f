"""LiteLLM's completion and acompletion with an "openai/" model and the server as api_base.

Its cost map is read from the package (never fetched) and its telemetry is off; the suite runs it in
a namespace with loopback only in any case. Over HTTPS it trusts the run's certificate and is given
httpx clients with HTTP/2, as for the openai SDK it drives underneath.
"""

import os

os.environ.setdefault("LITELLM_LOCAL_MODEL_COST_MAP", "True")
os.environ.setdefault("LITELLM_TELEMETRY", "False")

import httpx  # noqa: E402
import litellm  # noqa: E402

litellm.telemetry = False
litellm.suppress_debug_info = True
litellm.num_retries = 0


def _configure(target):
    if target.cafile:
        litellm.ssl_verify = target.cafile
        litellm.client_session = httpx.Client(http2=target.http2, verify=target.ssl_context())
        litellm.aclient_session = httpx.AsyncClient(http2=target.http2, verify=target.ssl_context())


def _text_of(pieces):
    return "".join(text for text in pieces if text)


class LiteLLMSync:
    def __init__(self, target):
        _configure(target)
        self._call = dict(model="openai/" + target.model, api_base=target.base_url, api_key=target.api_key,
                          messages=target.payload(False)["messages"])

    def complete(self):
        return litellm.completion(**self._call).choices[0].message.content

    def stream(self):
        chunks = litellm.completion(**self._call, stream=True)
        return _text_of(choice.delta.content for chunk in chunks for choice in chunk.choices)

    def close(self):
        pass


class LiteLLMAsync:
    def __init__(self, target):
        _configure(target)
        self._call = dict(model="openai/" + target.model, api_base=target.base_url, api_key=target.api_key,
                          messages=target.payload(True)["messages"])

    async def stream(self):
        chunks = await litellm.acompletion(**self._call, stream=True)
        answer = ""
        async for chunk in chunks:
            for choice in chunk.choices:
                answer += choice.delta.content or ""
        return answer

    async def aclose(self):
        pass


def make_sync(target):
    return LiteLLMSync(target)


def make_async(target):
    return LiteLLMAsync(target)
