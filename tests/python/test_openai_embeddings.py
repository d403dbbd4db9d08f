"""OpenAI embeddings end to end through the blocking client: the embeddings call on api.openai.com
over TLS, with float and base64 replies."""

from __future__ import annotations

import struct

import pytest

import vantor
from mock import openai
from mock.kit import Reply

KEY = "sk-test-embed-0123456789"
HOST = "api.openai.com"

pytestmark = pytest.mark.skipif(
    not (hasattr(vantor, "VantorClient") and hasattr(vantor.VantorClient, "embed") and hasattr(vantor, "EmbeddingRequest")),
    reason="the client's embedding methods are not registered yet",
)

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
    with pytest.raises(ValueError) as raised:
        client.embed(request)
    assert str(raised.value).startswith("JSON error: Invalid base64 embedding in data[0]: ")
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
