"""The embedding classes: EncodingFormat and EmbeddingInputType, EmbeddingRequest as Python code
builds it, and Embedding, EmbeddingUsage and EmbeddingResponse as a client hands them out (made
from the mock OpenAI service's replies): getters, copies, vector comparisons, representations,
argument errors, docstrings and create/drop cycles without leaks."""

from __future__ import annotations

import inspect
import math
import struct

import pytest

from leak_check import PAYLOAD, LeakCheck, refused
from argument_kinds import check_argument_error, check_enumeration, check_enumeration_equality, Index
from mock import openai
from vantor import (
    Embedding,
    EmbeddingInputType,
    EmbeddingRequest,
    EmbeddingResponse,
    EmbeddingUsage,
    EncodingFormat,
    VantorClient,
)

HOST = "api.openai.com"
MODEL = "openai/text-embedding-3-small"
U32_MAX = 2**32 - 1
U64_MAX = 2**64 - 1


@pytest.fixture
def client():
    return VantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)


def embed(mock, client, *vectors, **reply):
    """The EmbeddingResponse the client makes of one reply holding `vectors`."""
    mock.on("POST", openai.EMBEDDINGS_PATH, openai.embeddings(*vectors, **reply), host=HOST)
    response = client.embed(EmbeddingRequest.batch(MODEL, ["x"] * len(vectors)))
    mock.reset()
    return response


def as_float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


# ---- enumerations -------------------------------------------------------------------------------

ENUMERATIONS = [
    pytest.param(EncodingFormat, ["Float", "Base64"], "Output encoding format for embeddings.", id="EncodingFormat"),
    pytest.param(EmbeddingInputType, ["Query", "Document"], "Input type hint for embedding optimization.",
                 id="EmbeddingInputType"),
]


@pytest.mark.parametrize("cls, names, doc", ENUMERATIONS)
def test_enumeration_members(cls, names, doc):
    check_enumeration(cls, names, doc)


@pytest.mark.parametrize(
    "other, equal",
    [
        (1, True),
        (True, True),
        (Index(1), True),
        (Index(0), False),
        (1.0, False),  # a float has no integer-index conversion
        ("1", False),
        (None, False),
        (2**64, False),  # beyond 64 bits: not an integer to compare with, and no error
        (EmbeddingInputType.Document, False),  # same value, other enumeration
    ],
)
def test_enumeration_equality(other, equal):
    check_enumeration_equality(EncodingFormat.Base64, other, equal)


@pytest.mark.parametrize(
    "check",
    [
        lambda: EncodingFormat.Float < EncodingFormat.Base64,
        lambda: EncodingFormat.Float >= 0,
        lambda: hash(EncodingFormat.Float),
        lambda: {EmbeddingInputType.Query},
        lambda: {EmbeddingInputType.Document: 1},
    ],
    ids=["ordering", "ordering with int", "hash", "set member", "dict key"],
)
def test_enumeration_members_are_unordered_and_unhashable(check):
    with pytest.raises(TypeError):
        check()


# ---- EmbeddingRequest ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "make, texts",
    [
        (lambda: EmbeddingRequest(MODEL, "hello"), ["hello"]),
        (lambda: EmbeddingRequest(model=MODEL, text=""), [""]),
        (lambda: EmbeddingRequest(text="é\n'", model=MODEL), ["é\n'"]),
        (lambda: EmbeddingRequest.batch(MODEL, ["a", "b", "c"]), ["a", "b", "c"]),
        (lambda: EmbeddingRequest.batch(MODEL, ("a", "b")), ["a", "b"]),
        (lambda: EmbeddingRequest.batch(texts=[], model=MODEL), []),
        (lambda: EmbeddingRequest.batch(MODEL, [""]), [""]),
    ],
    ids=["single", "empty text", "keywords", "batch", "tuple", "empty batch", "batch of one empty text"],
)
def test_request_getters(make, texts):
    request = make()
    assert type(request) is EmbeddingRequest
    assert request.model == MODEL
    assert request.texts() == texts
    assert request.text_count == len(texts)
    assert request.dimensions is None
    assert repr(request) == f"EmbeddingRequest(model='{MODEL}', text_count={len(texts)})"


def test_request_repr_shows_the_model_as_stored():
    assert repr(EmbeddingRequest('a"b\'c\n', "x")) == "EmbeddingRequest(model='a\"b'c\n', text_count=1)"


def test_texts_are_a_new_list_each_time():
    request = EmbeddingRequest.batch(MODEL, ["a", "b"])
    texts = request.texts()
    texts.append("c")
    assert texts is not request.texts()
    assert request.texts() == ["a", "b"]


@pytest.mark.parametrize("dimensions", [0, 256, U64_MAX, Index(3)])
def test_with_dimensions_copies_the_request(dimensions):
    request = EmbeddingRequest.batch(MODEL, ["a", "b"])
    changed = request.with_dimensions(dimensions)
    assert type(changed) is EmbeddingRequest and changed is not request
    assert changed.dimensions == int(dimensions)
    assert request.dimensions is None
    assert (changed.model, changed.texts()) == (MODEL, ["a", "b"])
    assert changed.with_dimensions(7).dimensions == 7


def test_builders_keep_every_field(mock, client):
    # encoding_format and input_type have no getter: the request the provider is sent shows them.
    mock.on("POST", openai.EMBEDDINGS_PATH, openai.embeddings("AACAPw=="), host=HOST)
    base = EmbeddingRequest(MODEL, "x")
    request = (
        base.with_encoding_format(EncodingFormat.Float)
        .with_dimensions(8)
        .with_encoding_format(EncodingFormat.Base64)  # the later value replaces the earlier one
        .with_input_type(EmbeddingInputType.Query)
        .with_dimensions(3)
    )
    assert client.embed(request).values() == [1.0]
    assert mock.requests[0].json() == {"model": "text-embedding-3-small", "input": "x", "dimensions": 3,
                                       "encoding_format": "base64"}
    assert (base.dimensions, repr(base)) == (None, f"EmbeddingRequest(model='{MODEL}', text_count=1)")


REQUEST = EmbeddingRequest(MODEL, "x")

ARGUMENT_ERRORS = [
    (lambda: EmbeddingRequest(1, "x"), TypeError, "argument 'model': 'int' object cannot be cast as 'str'"),
    (lambda: EmbeddingRequest(MODEL, None), TypeError, "argument 'text': 'NoneType' object cannot be cast as 'str'"),
    (lambda: EmbeddingRequest(MODEL, b"x"), TypeError, "argument 'text': 'bytes' object cannot be cast as 'str'"),
    (lambda: EmbeddingRequest.batch(None, []), TypeError, "argument 'model': 'NoneType' object cannot be cast as 'str'"),
    (lambda: EmbeddingRequest.batch(MODEL, "ab"), TypeError, "argument 'texts': Can't extract `str` to `Vec`"),
    (lambda: EmbeddingRequest.batch(MODEL, 5), TypeError, "argument 'texts': 'int' object cannot be cast as 'Sequence'"),
    (lambda: EmbeddingRequest.batch(MODEL, ["a", 2]), TypeError,
     "argument 'texts': 'int' object cannot be cast as 'str'"),
    (lambda: REQUEST.with_dimensions(-1), ValueError, None),
    (lambda: REQUEST.with_dimensions(2**64), OverflowError, None),
    (lambda: REQUEST.with_dimensions(2.0), TypeError, "argument 'dimensions': "),
    (lambda: REQUEST.with_dimensions(None), TypeError, "argument 'dimensions': "),
    (lambda: REQUEST.with_encoding_format(1), TypeError,
     "argument 'format': 'int' object cannot be cast as 'EncodingFormat'"),
    (lambda: REQUEST.with_encoding_format(EmbeddingInputType.Query), TypeError,
     "argument 'format': 'EmbeddingInputType' object cannot be cast as 'EncodingFormat'"),
    (lambda: REQUEST.with_input_type(EncodingFormat.Float), TypeError,
     "argument 'input_type': 'EncodingFormat' object cannot be cast as 'EmbeddingInputType'"),
    (lambda: REQUEST.with_input_type(None), TypeError,
     "argument 'input_type': 'NoneType' object cannot be cast as 'EmbeddingInputType'"),
    (lambda: EmbeddingRequest(MODEL), TypeError,
     "EmbeddingRequest.__new__() missing 1 required positional argument: 'text'"),
    (lambda: EmbeddingRequest(MODEL, "x", "y"), TypeError, "EmbeddingRequest.__new__() takes 2 positional arguments"),
    (lambda: EmbeddingRequest(MODEL, "x", model=MODEL), TypeError,
     "EmbeddingRequest.__new__() got multiple values for argument 'model'"),
    (lambda: EmbeddingRequest.batch(MODEL, [], text="x"), TypeError,
     "EmbeddingRequest.batch() got an unexpected keyword argument 'text'"),
    (lambda: REQUEST.with_dimensions(), TypeError,
     "EmbeddingRequest.with_dimensions() missing 1 required positional argument: 'dimensions'"),
    (lambda: REQUEST.texts(1), TypeError, None),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_ERRORS)
def test_argument_errors(call, error, message):
    check_argument_error(call, error, message)


# ---- results: Embedding, EmbeddingUsage, EmbeddingResponse --------------------------------------

@pytest.mark.parametrize("cls", [Embedding, EmbeddingUsage, EmbeddingResponse])
def test_results_are_made_by_the_client_only(cls):
    with pytest.raises(TypeError, match=rf"^cannot create 'vantor.{cls.__name__}' instances$"):
        cls()


def test_embedding_getters(mock, client):
    values = [0.1, -2.5, 3.0e-8, 1.0e30, -0.0]
    response = embed(mock, client, [0.5], values, indices=[4, 7])
    first, second = response.embeddings
    assert type(second) is Embedding
    assert second.index == 7
    assert second.values == [as_float32(v) for v in values]  # each 32-bit value widened exactly
    assert second.values[0] == 0.10000000149011612
    assert math.copysign(1.0, second.values[-1]) == -1.0
    assert second.dimensions == len(second) == 5
    assert repr(second) == "Embedding(index=7, dimensions=5)"
    assert repr(first) == "Embedding(index=4, dimensions=1)"
    copy = second.values
    copy.clear()
    assert second.values is not copy and len(second.values) == 5


def test_response_getters_hand_out_new_copies(mock, client):
    response = embed(mock, client, [1.0, 2.0], [3.0], model="text-embedding-x", usage=(5, U32_MAX))
    assert type(response) is EmbeddingResponse
    assert response.model == "text-embedding-x"
    assert len(response) == 2
    assert response.dimensions == 2  # the first embedding's only
    assert repr(response) == "EmbeddingResponse(model='text-embedding-x', embeddings=2, dimensions=2)"

    embeddings = response.embeddings
    again = response.embeddings
    assert embeddings is not again and embeddings[0] is not again[0]
    assert [(e.index, e.values) for e in embeddings] == [(e.index, e.values) for e in again] == [(0, [1.0, 2.0]),
                                                                                                  (1, [3.0])]
    embeddings.clear()
    assert len(response.embeddings) == 2

    first = response.first()
    assert type(first) is Embedding and first is not response.first()
    assert (first.index, first.values) == (0, [1.0, 2.0])
    assert response.values() == [1.0, 2.0] and response.values() is not response.values()

    usage = response.usage
    assert type(usage) is EmbeddingUsage and usage is not response.usage
    assert (usage.prompt_tokens, usage.total_tokens) == (5, U32_MAX)
    assert repr(usage) == f"EmbeddingUsage(prompt_tokens=5, total_tokens={U32_MAX})"


def test_a_response_without_embeddings(mock, client):
    mock.on("POST", openai.EMBEDDINGS_PATH, openai.embeddings(), host=HOST)
    response = client.embed(EmbeddingRequest.batch(MODEL, []))
    assert (response.first(), response.values(), response.dimensions, len(response)) == (None, None, 0, 0)
    assert response.embeddings == []
    assert repr(response) == "EmbeddingResponse(model='text-embedding-3-small', embeddings=0, dimensions=0)"


def test_a_response_whose_first_embedding_is_empty(mock, client):
    response = embed(mock, client, [], [1.0, 2.0])
    assert (response.dimensions, response.values(), len(response.first())) == (0, [], 0)


NEG_ZERO = -0.0
INF = math.inf

# (a, b, dot product, cosine similarity, euclidean distance); every value exact in 32 bits.
COMPARISONS = [
    pytest.param([3.0, 4.0], [3.0, 4.0], 25.0, 1.0, 0.0, id="same"),
    pytest.param([3.0, 4.0], [4.0, -3.0], 0.0, 0.0, math.sqrt(50.0), id="orthogonal"),
    pytest.param([1.0, 0.0], [-2.0, 0.0], -2.0, -1.0, 3.0, id="opposite"),
    pytest.param([0.0, 0.0], [3.0, 4.0], 0.0, 0.0, 5.0, id="zero vector"),
    pytest.param([1.0, 2.0, 3.0], [4.0, 5.0], 14.0, 0.0, INF, id="lengths differ"),
    pytest.param([], [1.0], NEG_ZERO, 0.0, INF, id="one empty"),
    pytest.param([], [], NEG_ZERO, 0.0, NEG_ZERO, id="both empty"),
]


@pytest.mark.parametrize("a, b, dot, cosine, distance", COMPARISONS)
def test_vector_comparisons(mock, client, a, b, dot, cosine, distance):
    first, second = embed(mock, client, a, b).embeddings
    for method, expected in [("dot_product", dot), ("cosine_similarity", cosine), ("euclidean_distance", distance)]:
        for x, y in [(first, second), (second, first)]:
            result = getattr(x, method)(y)
            assert type(result) is float
            assert result == as_float32(expected), method
            assert math.copysign(1.0, result) == math.copysign(1.0, expected), method
    assert first.dot_product(other=first) == sum(v * v for v in a)


def test_comparisons_compute_in_32_bits(mock, client):
    # 2**24 + 1 is not a 32-bit float: the sum stays at 2**24.
    first, second = embed(mock, client, [2.0**24, 1.0], [1.0, 1.0]).embeddings
    assert first.dot_product(second) == 2.0**24


@pytest.mark.parametrize("method", ["dot_product", "cosine_similarity", "euclidean_distance"])
@pytest.mark.parametrize(
    "other, message",
    [
        ([1.0], "argument 'other': 'list' object cannot be cast as 'Embedding'"),
        (None, "argument 'other': 'NoneType' object cannot be cast as 'Embedding'"),
        (EmbeddingRequest(MODEL, "x"), "argument 'other': 'EmbeddingRequest' object cannot be cast as 'Embedding'"),
    ],
)
def test_comparisons_take_only_embeddings(mock, client, method, other, message):
    embedding = embed(mock, client, [1.0]).first()
    with pytest.raises(TypeError, match=f"^{message}$"):
        getattr(embedding, method)(other)
    with pytest.raises(TypeError, match=rf"^Embedding.{method}\(\) missing 1 required positional argument: 'other'$"):
        getattr(embedding, method)()


# ---- docstrings ---------------------------------------------------------------------------------

METHOD_DOCS = [
    (Embedding.cosine_similarity, "(self, /, other)",
     "Compute cosine similarity with another embedding.\n\nArgs:\n    other: Another embedding to compare with.\n\n"
     "Returns:\n    Cosine similarity score (-1 to 1)."),
    (Embedding.dot_product, "(self, /, other)",
     "Compute dot product with another embedding.\n\nArgs:\n    other: Another embedding to compute dot product with.\n\n"
     "Returns:\n    Dot product value."),
    (Embedding.euclidean_distance, "(self, /, other)",
     "Compute Euclidean distance to another embedding.\n\nArgs:\n    other: Another embedding to compute distance to."
     "\n\nReturns:\n    Euclidean distance."),
    (EmbeddingRequest.batch, "(model, texts)",
     "Create a new embedding request for multiple texts (batch).\n\nArgs:\n    model: The embedding model to use.\n"
     "    texts: List of texts to embed.\n\nExample:\n"
     '    >>> request = EmbeddingRequest.batch("text-embedding-3-small", ["Hello", "World"])'),
    (EmbeddingRequest.with_dimensions, "(self, /, dimensions)",
     "Set the output dimensions (for models that support dimension reduction).\n\n"
     "Args:\n    dimensions: The number of dimensions for the output embedding.\n\nReturns:\n    Self for method chaining."),
    (EmbeddingRequest.with_encoding_format, "(self, /, format)",
     "Set the encoding format.\n\nArgs:\n    format: The encoding format (Float or Base64).\n\n"
     "Returns:\n    Self for method chaining."),
    (EmbeddingRequest.with_input_type, "(self, /, input_type)",
     "Set the input type hint for optimized embeddings.\n\nArgs:\n    input_type: The input type (Query or Document).\n\n"
     "Returns:\n    Self for method chaining."),
    (EmbeddingRequest.texts, "(self, /)", "Get all input texts as a list."),
    (EmbeddingResponse.first, "(self, /)", "Get the first embedding (convenience for single-text requests)."),
    (EmbeddingResponse.values, "(self, /)", "Get embedding values as a flat list (for single-text requests)."),
]


@pytest.mark.parametrize("member, signature, doc", METHOD_DOCS)
def test_method_docstrings(member, signature, doc):
    assert member.__doc__ == doc
    assert str(inspect.signature(member)) == signature


@pytest.mark.parametrize(
    "cls, doc, getters",
    [
        (EmbeddingRequest, "Request for generating embeddings.", {
            "model": "Get the model name.", "text_count": "Get the number of texts to embed.",
            "dimensions": "Get the dimensions setting."}),
        (Embedding, "A single embedding vector.", {
            "index": "The index of this embedding in the batch.", "values": "The embedding vector values.",
            "dimensions": "Get the number of dimensions."}),
        (EmbeddingUsage, "Token usage for embedding requests.", {
            "prompt_tokens": "Number of tokens in the input.", "total_tokens": "Total tokens processed."}),
        (EmbeddingResponse, "Response from an embedding request.", {
            "model": "The model used for embedding.", "embeddings": "The generated embeddings.",
            "usage": "Token usage information.", "dimensions": "Get the embedding dimensions."}),
    ],
)
def test_class_docstrings_and_getters(cls, doc, getters):
    assert cls.__doc__ == doc
    assert cls.__module__ == "vantor"
    assert cls.__text_signature__ == ("(model, text)" if cls is EmbeddingRequest else None)
    for name, getter_doc in getters.items():
        descriptor = cls.__dict__[name]
        assert type(descriptor).__name__ == "getset_descriptor"
        assert descriptor.__doc__ == getter_doc
    assert "encoding_format" not in cls.__dict__ and "input_type" not in cls.__dict__


@pytest.mark.parametrize("attribute", ["model", "text_count", "dimensions"])
def test_requests_cannot_be_changed(attribute):
    with pytest.raises(AttributeError):
        setattr(EmbeddingRequest(MODEL, "x"), attribute, 1)


# ---- create/drop cycles -------------------------------------------------------------------------

TEXTS = [PAYLOAD, "b", PAYLOAD]
MIXED = [PAYLOAD, 7]
LEAKS = LeakCheck(
    [EncodingFormat, EmbeddingInputType, EmbeddingRequest, Embedding, EmbeddingUsage, EmbeddingResponse],
    [PAYLOAD, TEXTS, MIXED],
)


def request_cycle():
    request = EmbeddingRequest.batch(PAYLOAD, TEXTS).with_dimensions(3).with_encoding_format(EncodingFormat.Base64)
    request = request.with_input_type(EmbeddingInputType.Document)
    request.model, request.texts(), request.text_count, request.dimensions, repr(request)


CYCLES = {
    "single": lambda: EmbeddingRequest(PAYLOAD, PAYLOAD).texts(),
    "batch_and_builders": request_cycle,
    "enum_comparisons": lambda: (EncodingFormat.Float == 0, EmbeddingInputType.Query != EncodingFormat.Float,
                                 repr(EncodingFormat.Base64), int(EmbeddingInputType.Document)),
    # Failures part-way through a conversion must release what was already made.
    "refused_text_list": lambda: refused(TypeError, lambda: EmbeddingRequest.batch(PAYLOAD, MIXED)),
    "refused_late_argument": lambda: refused(TypeError, lambda: EmbeddingRequest(PAYLOAD, None)),
    "refused_format": lambda: refused(TypeError, lambda: REQUEST.with_encoding_format(PAYLOAD)),
}


@pytest.mark.parametrize("cycle", CYCLES.values(), ids=CYCLES.keys())
def test_no_leak_in_requests(cycle):
    LEAKS.assert_no_leak(cycle)


def test_no_leak_in_what_getters_of_responses_make(mock, client):
    vector = [0.25] * 512  # 2 KiB of 32-bit values, 4 KiB as Python floats in a list
    response = embed(mock, client, vector, vector[:3])
    first, second = response.embeddings

    def cycle():
        response.embeddings, response.first(), response.values(), response.usage, repr(response)
        first.values, first.dot_product(second), first.cosine_similarity(first), first.euclidean_distance(second)
        repr(first), repr(response.usage)

    LEAKS.assert_no_leak(cycle)


def test_no_leak_in_embedding_responses(mock, client):
    mock.on("POST", openai.EMBEDDINGS_PATH, openai.embeddings([0.5] * 2048), host=HOST)
    request = EmbeddingRequest(MODEL, PAYLOAD)
    LEAKS.assert_no_leak(lambda: client.embed(request).dimensions, cycles=2000)


def test_the_detectors_see_a_real_leak():
    LEAKS.assert_sees_a_leak(lambda: EmbeddingRequest(MODEL, PAYLOAD + "x"), EmbeddingRequest)
