"""OpenAI embeddings end to end: the embeddings call on api.openai.com over TLS, with float and
base64 replies, through the blocking client and the asyncio client, and how both clients route
an embedding request (or refuse it) before anything is sent."""

from __future__ import annotations

import asyncio
import struct

import pytest

import vantor
from argument_kinds import check_argument_error, MODEL_FORMAT_ERROR as FORMAT
from mock import openai
from mock.kit import Reply

KEY = "sk-test-embed-0123456789"
HOST = "api.openai.com"

VECTORS = [[1.0, -2.0, 0.5], [0.1, 3.0e-8, -0.0]]


def as_float32(vector):
    return list(struct.unpack(f"<{len(vector)}f", struct.pack(f"<{len(vector)}f", *vector)))


@pytest.fixture
def client():
    return vantor.VantorClient(providers={"openai": {"api_key": KEY}}, retry_config=False)


def on_embeddings(mock, *replies):
    return mock.on("POST", openai.EMBEDDINGS_PATH, *replies, host=HOST)


@pytest.mark.parametrize("encoding", ["float", "base64"])
def test_embeddings_in_either_encoding_give_the_same_vectors(mock, client, encoding):
    on_embeddings(mock, openai.embeddings(*VECTORS, encoding=encoding, usage=(6, 6)))
    request = vantor.EmbeddingRequest.batch("openai/text-embedding-3-small", ["one", "two"]).with_dimensions(3)
    if encoding == "base64":
        request = request.with_encoding_format(vantor.EncodingFormat.Base64)
    response = client.embed(request)

    assert response.model == "text-embedding-3-small"
    assert [embedding.index for embedding in response.embeddings] == [0, 1]
    assert [embedding.values for embedding in response.embeddings] == [as_float32(v) for v in VECTORS]
    assert (response.usage.prompt_tokens, response.usage.total_tokens) == (6, 6)
    (sent,) = mock.requests
    assert (sent.method, sent.host, sent.port, sent.path, sent.query) == ("POST", HOST, 443, openai.EMBEDDINGS_PATH, "")
    assert sent.connection.tls
    assert sent.headers.getall("authorization") == [f"Bearer {KEY}"]
    assert sent.headers.getall("content-type") == ["application/json"]
    expected = b'{"model":"text-embedding-3-small","input":["one","two"],"dimensions":3'
    expected += b',"encoding_format":"base64"}' if encoding == "base64" else b"}"
    assert sent.body == expected


def test_a_single_text_is_sent_as_a_string_and_order_is_kept(mock, client):
    on_embeddings(mock, openai.embeddings([1.0], [2.0], indices=[1, 0]))
    response = client.embed(vantor.EmbeddingRequest("openai/text-embedding-3-small", "hello"))
    assert [(e.index, e.values) for e in response.embeddings] == [(1, [1.0]), (0, [2.0])]
    (sent,) = mock.requests
    assert sent.body == b'{"model":"text-embedding-3-small","input":"hello"}'


@pytest.mark.parametrize(
    "embedding",
    ["AACAPw", "AACA", "AAC_Pw==", "AACA\nPw=="],
    ids=["no padding", "not whole floats", "URL-safe alphabet", "line break"],
)
def test_a_base64_payload_that_does_not_decode_is_a_json_error(mock, client, embedding):
    on_embeddings(mock, openai.embeddings(embedding))
    request = vantor.EmbeddingRequest("openai/text-embedding-3-small", "x").with_encoding_format(
        vantor.EncodingFormat.Base64)
    with pytest.raises(vantor.VantorError) as raised:
        client.embed(request)
    assert str(raised.value).startswith("JSON error: openai: Invalid base64 embedding in data[0]: ")
    assert len(mock.requests) == 1


@pytest.mark.parametrize(
    "reply, exception",
    [
        (openai.error(429, "slow down", code="rate_limit_exceeded"), vantor.RateLimitError),
        (openai.error(401, "Incorrect API key provided", code="invalid_api_key"), vantor.AuthenticationError),
        (Reply(status=500, body=b"oops"), vantor.ServerError),
    ],
    ids=["rate limit", "bad key", "bare 500"],
)
def test_embedding_errors_raise_their_kind_once(mock, reply, exception):
    retry = vantor.RetryConfig(max_retries=3, initial_delay_ms=1, max_delay_ms=5, jitter=False)
    client = vantor.VantorClient(providers={"openai": {"api_key": KEY}}, retry_config=retry)
    on_embeddings(mock, reply)
    with pytest.raises(exception) as raised:
        client.embed(vantor.EmbeddingRequest("openai/text-embedding-3-small", "x"))
    assert KEY not in str(raised.value)
    assert len(mock.requests) == 1  # the retry wrapper serves chat only


async def test_the_asyncio_client_embeds_a_batch(mock):
    client = vantor.AsyncVantorClient(providers={"openai": {"api_key": KEY}}, retry_config=False)
    on_embeddings(mock, openai.embeddings(*VECTORS, indices=[1, 0], usage=(4, 5)))
    request = vantor.EmbeddingRequest.batch("openai/text-embedding-3-small", ["one", "two"])
    future = client.embed(request)
    assert asyncio.iscoroutine(future)  # what asyncio.create_task and a TaskGroup take
    response = await future
    assert type(response) is vantor.EmbeddingResponse
    assert [(e.index, e.values) for e in response.embeddings] == [(1, as_float32(VECTORS[0])),
                                                                   (0, as_float32(VECTORS[1]))]
    assert repr(response.usage) == "EmbeddingUsage(prompt_tokens=4, total_tokens=5)"
    (sent,) = mock.requests
    assert sent.headers.getall("authorization") == [f"Bearer {KEY}"]
    assert sent.body == b'{"model":"text-embedding-3-small","input":["one","two"]}'
    assert request.texts() == ["one", "two"]


# ---- routing, the same for both clients ---------------------------------------------------------

CLIENTS = [vantor.VantorClient, vantor.AsyncVantorClient]


async def call(client, method, *args):
    """The method's result: waited for by the blocking client, awaited from the asyncio one."""
    result = getattr(client, method)(*args)
    return await result if isinstance(client, vantor.AsyncVantorClient) else result


def make(cls, providers=None):
    return cls(providers=providers or {"openai": {"api_key": KEY}, "anthropic": {"api_key": "sk-ant"}},
               retry_config=False)


@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize(
    "method, args, sent_model",
    [
        ("embed", ["openai/text-embedding-3-small"], "text-embedding-3-small"),
        ("embed", ["openai/"], ""),
        ("embed", ["openai/org/model"], "org/model"),
        ("embed_with_provider", ["openai", "openai/text-embedding-3-small"], "openai/text-embedding-3-small"),
    ],
)
async def test_the_model_the_provider_is_sent(mock, cls, method, args, sent_model):
    on_embeddings(mock, openai.embeddings([1.0]))
    *names, model = args
    response = await call(make(cls), method, *names, vantor.EmbeddingRequest(model, "x"))
    assert response.values() == [1.0]
    assert mock.requests[0].json()["model"] == sent_model


@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize(
    "providers, method, args, error, message",
    [
        (None, "embed", ["text-embedding-3-small"], vantor.InvalidRequestError, FORMAT + "text-embedding-3-small"),
        # anthropic serves chat only: the embedding map lists what it holds, and nothing else
        (None, "embed", ["anthropic/some-model"], vantor.ProviderNotFoundError,
         "Embedding provider 'anthropic' not configured. Available providers: [\"openai\"]"),
        ({"anthropic": {"api_key": "sk-ant"}}, "embed", ["openai/text-embedding-3-small"],
         vantor.ProviderNotFoundError, "Embedding provider 'openai' not configured. Available providers: []"),
        (None, "embed_with_provider", ["OpenAI", "openai/text-embedding-3-small"], vantor.ProviderNotFoundError,
         "OpenAI"),
        (None, "embed_with_provider", ["anthropic", "claude"], vantor.ProviderNotFoundError, "anthropic"),
    ],
)
async def test_routing_errors_send_nothing(mock, cls, providers, method, args, error, message):
    *names, model = args
    request = vantor.EmbeddingRequest(model, "x")
    with pytest.raises(error) as raised:
        await call(make(cls, providers), method, *names, request)
    assert type(raised.value) is error
    assert str(raised.value) == message
    assert mock.requests == []
    assert request.model == model


@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize(
    "method, args, message",
    [
        ("embed", [42], "argument 'request': 'int' object cannot be cast as 'EmbeddingRequest'"),
        ("embed", [vantor.CompletionRequest("openai/gpt-4o", [])],
         "argument 'request': 'CompletionRequest' object cannot be cast as 'EmbeddingRequest'"),
        ("embed_with_provider", [1, 42], "argument 'provider_name': 'int' object cannot be cast as 'str'"),
        ("embed_with_provider", ["openai", None],
         "argument 'request': 'NoneType' object cannot be cast as 'EmbeddingRequest'"),
        ("embed", [], "{cls}.embed() missing 1 required positional argument: 'request'"),
        ("embed_with_provider", ["openai"],
         "{cls}.embed_with_provider() missing 1 required positional argument: 'request'"),
    ],
)
def test_argument_errors_are_raised_by_the_call(mock, cls, method, args, message):
    client = make(cls)  # no event loop needed: nothing is started
    check_argument_error(lambda: getattr(client, method)(*args), TypeError, message.format(cls=cls.__name__),
                         match="whole")
    assert mock.requests == []


@pytest.mark.parametrize("cls", CLIENTS)
def test_method_signatures(cls):
    assert cls.embed.__text_signature__ == "($self, request)"
    assert cls.embed_with_provider.__text_signature__ == "($self, provider_name, request)"
    assert cls.embed.__doc__.startswith("Generate embeddings for text")
    assert cls.embed_with_provider.__doc__.startswith("Generate embeddings with a specific provider")
