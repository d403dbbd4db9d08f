"""The ranking, reranking, moderation and classification classes as Python code builds them
(constructors, getters, `with_` copies, setters, representations, argument errors, docstrings),
the client methods that take them on both clients, which answer with the routing errors since no
provider of these kinds is registered, and create/drop cycles without leaks."""

from __future__ import annotations

import inspect
import math

import pytest

import vantor
from leak_check import PAYLOAD, LeakCheck, refused
from vantor import (
    AsyncVantorClient,
    ClassificationRequest,
    ClassificationResponse,
    ClassificationResult,
    ModerationRequest,
    ModerationResponse,
    ModerationScores,
    RankedDocument,
    RankingRequest,
    RankingResponse,
    RerankedResult,
    RerankingRequest,
    RerankingResponse,
    VantorClient,
)
from argument_kinds import check_argument_error, Index, MODEL_FORMAT_ERROR as FORMAT

U64_MAX = 2**64 - 1


class Real:
    """Converts to a float only through __float__."""

    def __float__(self):
        return 0.25


REQUESTS = [
    pytest.param(RankingRequest, "with_top_k", "top_k", id="RankingRequest"),
    pytest.param(RerankingRequest, "with_top_n", "top_n", id="RerankingRequest"),
]

# (response class, element class, element's score attribute, method giving the first element)
RESPONSES = [
    pytest.param(RankingResponse, RankedDocument, "score", "first", id="RankingResponse"),
    pytest.param(RerankingResponse, RerankedResult, "relevance_score", "first", id="RerankingResponse"),
    pytest.param(ClassificationResponse, ClassificationResult, "confidence", "top", id="ClassificationResponse"),
]


def element(cls, score, tag="d"):
    return ClassificationResult(tag, score) if cls is ClassificationResult else cls(7, tag, score)


def fields(item):
    if isinstance(item, ClassificationResult):
        return (item.label, item.confidence)
    if isinstance(item, RerankedResult):
        return (item.index, item.relevance_score)
    return (item.index, item.document, item.score)


# ---- docstrings and signatures ------------------------------------------------------------------

CLASSES = [
    (RankingRequest, "(model, query, documents)", "Request for document ranking."),
    (RankedDocument, "(index, document, score)", "Ranking result with score."),
    (RankingResponse, "()", "Response from ranking request."),
    (RerankingRequest, "(model, query, documents)", "Request for reranking search results."),
    (RerankedResult, "(index, document, relevance_score)", "Reranked result."),
    (RerankingResponse, "()", "Response from reranking request."),
    (ModerationRequest, "(model, text)", "Request for content moderation."),
    (ModerationScores, "()", "Moderation category scores."),
    (ModerationResponse, "(flagged)", "Response from moderation request."),
    (ClassificationRequest, "(model, text, labels)", "Request for text classification."),
    (ClassificationResult, "(label, confidence)", "Classification result with label and confidence."),
    (ClassificationResponse, "()", "Response from classification request."),
]


@pytest.mark.parametrize("cls, signature, doc", CLASSES, ids=[c[0].__name__ for c in CLASSES])
def test_class_docstrings(cls, signature, doc):
    assert cls.__doc__ == doc
    assert cls.__text_signature__ == signature
    assert cls.__module__ == "vantor"
    assert cls.__mro__ == (cls, object)


# Attributes with their docstrings: the field getters have an empty one.
ATTRIBUTES = [
    (RankingRequest, {"query": "", "documents": "", "top_k": ""}),
    (RankedDocument, {"index": "", "document": "", "score": ""}),
    (RankingResponse, {"count": "Get number of ranked documents.", "results": ""}),
    (RerankingRequest, {"query": "", "top_n": ""}),
    (RerankedResult, {"index": "", "relevance_score": ""}),
    (RerankingResponse, {"count": "Get number of results.", "results": ""}),
    (ModerationRequest, {"text": ""}),
    (ModerationScores, {"hate": "", "sexual": "", "violence": ""}),
    (ModerationResponse, {"flagged": "", "scores": ""}),
    (ClassificationRequest, {"labels": ""}),
    (ClassificationResult, {"label": "", "confidence": ""}),
    (ClassificationResponse, {"count": "Get number of classifications.", "results": ""}),
]


@pytest.mark.parametrize("cls, attributes", ATTRIBUTES, ids=[a[0].__name__ for a in ATTRIBUTES])
def test_attributes_and_nothing_else(cls, attributes):
    descriptors = {name: value for name, value in vars(cls).items() if type(value).__name__ == "getset_descriptor"}
    assert {name: d.__doc__ for name, d in descriptors.items()} == attributes


METHODS = [
    (RankingRequest.with_top_k, "(self, /, top_k)", "Set the number of top results to return."),
    (RerankingRequest.with_top_n, "(self, /, top_n)", "Set the number of top results to return."),
    (RankingResponse.first, "(self)", "Get top result."),
    (RerankingResponse.first, "(self)", "Get top result."),
    (ModerationScores.max_score, "(self)", "Get highest category score."),
    (ClassificationResponse.top, "(self)", "Get top classification."),
]


@pytest.mark.parametrize("member, signature, doc", METHODS, ids=[m[0].__qualname__ for m in METHODS])
def test_method_docstrings(member, signature, doc):
    assert member.__doc__ == doc
    assert str(inspect.signature(member)) == signature


# ---- requests -----------------------------------------------------------------------------------

@pytest.mark.parametrize("cls, builder, count", REQUESTS)
@pytest.mark.parametrize(
    "make, documents",
    [
        (lambda cls: cls("m", "q", []), []),
        (lambda cls: cls("m", "q", ("a", "b")), ["a", "b"]),
        (lambda cls: cls(documents=["", "é"], query="q", model="m"), ["", "é"]),
    ],
    ids=["empty list", "tuple", "keywords"],
)
def test_request_construction(cls, builder, count, make, documents):
    request = make(cls)
    assert type(request) is cls
    assert request.query == "q"
    assert getattr(request, count) is None
    if cls is RankingRequest:
        assert request.documents == documents
    assert repr(request) == f"{cls.__name__}(model='m', query='q', documents={len(documents)}, {count}=None)"


@pytest.mark.parametrize("cls, builder, count", REQUESTS)
@pytest.mark.parametrize("value", [0, 3, U64_MAX, Index(5)])
def test_with_count_copies_the_request(cls, builder, count, value):
    request = cls("m", "q", ["a", "b"])
    changed = getattr(request, builder)(value)
    assert type(changed) is cls and changed is not request
    assert getattr(changed, count) == int(value)
    assert getattr(request, count) is None
    assert repr(changed) == f"{cls.__name__}(model='m', query='q', documents=2, {count}=Some({int(value)}))"
    assert getattr(getattr(changed, builder)(1), count) == 1  # a later value replaces the earlier one
    assert getattr(changed, builder)(**{count: 2}).query == "q"


def test_documents_are_a_new_list_each_time():
    request = RankingRequest("m", "q", ["a", "b"])
    documents = request.documents
    documents.append("c")
    assert documents is not request.documents
    assert request.documents == ["a", "b"]


@pytest.mark.parametrize("cls, builder, count", REQUESTS)
@pytest.mark.parametrize(
    "query, shown",
    [
        ("q" * 50, "q" * 50),
        ("q" * 51, "q" * 50 + "..."),
        ("", ""),
        ("é" * 25, "é" * 25),  # 50 bytes
        ("a" + "é" * 25, "a" + "é" * 24 + "..."),  # byte 50 falls inside a character: cut before it
        ("'\n\"", "'\n\""),  # shown as stored, without escapes
    ],
    ids=["50 bytes", "51 bytes", "empty", "50 bytes of two-byte characters", "cut inside a character", "as stored"],
)
def test_request_repr_shows_a_query_preview(cls, builder, count, query, shown):
    request = cls("a'b\"", query, ["x"])
    assert repr(request) == f"{cls.__name__}(model='a'b\"', query='{shown}', documents=1, {count}=None)"
    assert request.query == query


def test_moderation_and_classification_requests():
    moderation = ModerationRequest("m", "héllo")
    assert (moderation.text, repr(moderation)) == ("héllo", "ModerationRequest(model='m', text_len=6)")
    assert repr(ModerationRequest(text="", model="a'b")) == "ModerationRequest(model='a'b', text_len=0)"

    classification = ClassificationRequest("m", "abc", ("x", "y"))
    assert classification.labels == ["x", "y"]
    assert repr(classification) == "ClassificationRequest(model='m', text_len=3, labels=2)"
    labels = classification.labels
    labels.clear()
    assert labels is not classification.labels and classification.labels == ["x", "y"]
    assert repr(ClassificationRequest(labels=[], text="é", model="m")) == (
        "ClassificationRequest(model='m', text_len=2, labels=0)")


# ---- result elements ----------------------------------------------------------------------------

@pytest.mark.parametrize(
    "make, getters, shown",
    [
        (lambda: RankedDocument(0, "abc", 0.5), {"index": 0, "document": "abc", "score": 0.5},
         "RankedDocument(index=0, score=0.5000, doc_len=3)"),
        (lambda: RankedDocument(U64_MAX, "héllo", 1), {"index": U64_MAX, "document": "héllo", "score": 1.0},
         f"RankedDocument(index={U64_MAX}, score=1.0000, doc_len=6)"),
        (lambda: RankedDocument(score=Real(), document="", index=Index(4)), {"index": 4, "document": "", "score": 0.25},
         "RankedDocument(index=4, score=0.2500, doc_len=0)"),
        (lambda: RerankedResult(2, "doc", 0.87654), {"index": 2, "relevance_score": 0.87654},
         "RerankedResult(index=2, score=0.8765)"),
        (lambda: RerankedResult(index=0, document="d", relevance_score=Index(-3)), {"index": 0, "relevance_score": -3.0},
         "RerankedResult(index=0, score=-3.0000)"),
        (lambda: ClassificationResult("spam", 0.98765), {"label": "spam", "confidence": 0.98765},
         "ClassificationResult(label='spam', confidence=0.9877)"),
        (lambda: ClassificationResult(confidence=2, label="a'\n"), {"label": "a'\n", "confidence": 2.0},
         "ClassificationResult(label='a'\n', confidence=2.0000)"),
    ],
)
def test_result_elements(make, getters, shown):
    item = make()
    for name, value in getters.items():
        got = getattr(item, name)
        assert got == value and type(got) is type(value), name
    assert repr(item) == str(item) == shown


def test_reranked_result_keeps_its_document_unexposed():
    with pytest.raises(AttributeError):
        RerankedResult(2, "doc", 0.5).document


@pytest.mark.parametrize(
    "value, shown",
    [
        (0.5, "0.5000"),
        (1.0 / 3, "0.3333"),
        (0.03125, "0.0312"),  # an exact tie goes to the even digit
        (0.09375, "0.0938"),
        (0.00005, "0.0001"),  # the double lies just above the tie
        (2, "2.0000"),
        (1e20, "100000000000000000000.0000"),
        (-0.0, "-0.0000"),
        (-0.00004, "-0.0000"),
        (1e-300, "0.0000"),
        (math.nan, "NaN"),
        (math.inf, "inf"),
        (-math.inf, "-inf"),
    ],
)
def test_four_decimal_scores(value, shown):
    assert repr(RankedDocument(0, "", value)) == f"RankedDocument(index=0, score={shown}, doc_len=0)"
    assert repr(RerankedResult(0, "", value)) == f"RerankedResult(index=0, score={shown})"
    assert repr(ClassificationResult("x", value)) == f"ClassificationResult(label='x', confidence={shown})"


def test_objects_compare_and_hash_by_identity():
    a, b = RankedDocument(1, "x", 0.5), RankedDocument(1, "x", 0.5)
    assert a != b and a == a
    assert hash(a) != hash(b) and len({a, b}) == 2
    with pytest.raises(TypeError):
        a < b


# ---- responses with a list of results -----------------------------------------------------------

@pytest.mark.parametrize("cls, element_cls, score, first", RESPONSES)
def test_new_responses_are_empty(cls, element_cls, score, first):
    response = cls()
    assert (response.count, response.results, getattr(response, first)()) == (0, [], None)
    assert repr(response) == str(response) == f"{cls.__name__}(count=0)"


@pytest.mark.parametrize("cls, element_cls, score, first", RESPONSES)
def test_results_are_copied_in_and_out_in_order(cls, element_cls, score, first):
    response = cls()
    low, high = element(element_cls, 0.1, "low"), element(element_cls, 0.9, "high")
    response.results = (low, high)  # any sequence
    assert response.count == 2
    assert repr(response) == f"{cls.__name__}(count=2)"

    top = getattr(response, first)()
    assert type(top) is element_cls and top is not low and top is not getattr(response, first)()
    assert fields(top) == fields(low)  # the stored order, not the best score

    results = response.results
    assert results is not response.results and results[0] is not low
    assert [fields(r) for r in results] == [fields(low), fields(high)]
    results.clear()
    assert response.count == 2

    response.results = []
    assert (response.count, getattr(response, first)()) == (0, None)


@pytest.mark.parametrize("cls, element_cls, score, first", RESPONSES)
def test_refused_results_leave_the_response_unchanged(cls, element_cls, score, first):
    response = cls()
    kept = element(element_cls, 0.5)
    response.results = [kept]
    other = RerankedResult(0, "x", 0.5) if element_cls is not RerankedResult else RankedDocument(0, "x", 0.5)
    for value, message in [
        ("ab", "argument 'value': Can't extract `str` to `Vec`"),
        (5, "argument 'value': 'int' object cannot be cast as 'Sequence'"),
        (None, "argument 'value': 'NoneType' object cannot be cast as 'Sequence'"),
        ([kept, 5], f"argument 'value': 'int' object cannot be cast as '{element_cls.__name__}'"),
        ([other], f"argument 'value': '{type(other).__name__}' object cannot be cast as '{element_cls.__name__}'"),
    ]:
        with pytest.raises(TypeError) as raised:
            response.results = value
        assert str(raised.value) == message
        assert [fields(r) for r in response.results] == [fields(kept)]
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del response.results
    assert response.count == 1


# ---- moderation scores and response ------------------------------------------------------------

def scores(hate=0.0, sexual=0.0, violence=0.0):
    made = ModerationScores()
    made.hate, made.sexual, made.violence = hate, sexual, violence
    return made


@pytest.mark.parametrize(
    "values, largest, shown",
    [
        ((0.0, 0.0, 0.0), 0.0, "ModerationScores(max=0.0000, flagged=false)"),
        ((0.2, 0.7, 0.1), 0.7, "ModerationScores(max=0.7000, flagged=true)"),
        ((0.5, 0.1, 0.5), 0.5, "ModerationScores(max=0.5000, flagged=false)"),  # strictly above 0.5 only
        ((0.1, 0.2, 0.50001), 0.50001, "ModerationScores(max=0.5000, flagged=true)"),
        ((-1.0, -1.0, -1.0), 0.0, "ModerationScores(max=0.0000, flagged=false)"),  # the eight others count
        ((3.0, math.inf, 1.0), math.inf, "ModerationScores(max=inf, flagged=true)"),
        ((math.nan, 0.3, 0.6), 0.6, "ModerationScores(max=0.6000, flagged=true)"),  # NaN is passed over
        ((math.nan, math.nan, math.nan), 0.0, "ModerationScores(max=0.0000, flagged=false)"),
    ],
)
def test_max_score(values, largest, shown):
    made = scores(*values)
    assert made.max_score() == largest
    assert repr(made) == str(made) == shown


def test_score_setters():
    made = ModerationScores()
    assert (made.hate, made.sexual, made.violence) == (0.0, 0.0, 0.0)
    made.hate = 1
    made.sexual = Real()
    made.violence = Index(2)
    assert [(getattr(made, n), type(getattr(made, n))) for n in ("hate", "sexual", "violence")] == [
        (1.0, float), (0.25, float), (2.0, float)]
    for name in ("hate", "sexual", "violence"):
        with pytest.raises(TypeError, match="^argument 'value': must be real number, not str$"):
            setattr(made, name, "0.9")
        with pytest.raises(AttributeError, match="^can't delete attribute$"):
            delattr(made, name)
    assert (made.hate, made.sexual, made.violence) == (1.0, 0.25, 2.0)


@pytest.mark.parametrize("flagged", [True, False])
def test_moderation_response(flagged):
    response = ModerationResponse(flagged)
    assert response.flagged is flagged
    text = "true" if flagged else "false"
    assert repr(response) == str(response) == f"ModerationResponse(flagged={text}, max_score=0.0000)"
    assert repr(ModerationResponse(flagged=flagged)) == repr(response)
    held = response.scores
    assert type(held) is ModerationScores and held is not response.scores
    assert (held.hate, held.sexual, held.violence, held.max_score()) == (0.0, 0.0, 0.0, 0.0)


def test_moderation_scores_are_copied_in_and_out():
    response = ModerationResponse(False)
    copy = response.scores
    copy.hate = 0.9
    assert response.scores.hate == 0.0  # only the copy changed
    response.scores = copy
    assert response.scores.hate == 0.9
    copy.hate = 0.1
    assert response.scores.hate == 0.9  # the assigned object is copied, not kept
    # The stored flag is the provider's; the scores' own representation computes one.
    assert repr(response) == "ModerationResponse(flagged=false, max_score=0.9000)"
    assert repr(response.scores) == "ModerationScores(max=0.9000, flagged=true)"

    for value in [0.5, None, RankedDocument(0, "", 0.0), ModerationResponse(True)]:
        with pytest.raises(TypeError, match="^argument 'value': '.*' object cannot be cast as 'ModerationScores'$"):
            response.scores = value
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del response.scores
    assert response.scores.hate == 0.9


# ---- argument errors ----------------------------------------------------------------------------

RANKING = RankingRequest("m", "q", [])
RERANKING = RerankingRequest("m", "q", [])

ARGUMENT_ERRORS = [
    (lambda: RankingRequest(1, "q", []), TypeError, "argument 'model': 'int' object cannot be cast as 'str'"),
    (lambda: RerankingRequest("m", None, []), TypeError, "argument 'query': 'NoneType' object cannot be cast as 'str'"),
    (lambda: RankingRequest("m", "q", "abc"), TypeError, "argument 'documents': Can't extract `str` to `Vec`"),
    (lambda: RerankingRequest("m", "q", "abc"), TypeError, "argument 'documents': Can't extract `str` to `Vec`"),
    (lambda: RankingRequest("m", "q", 5), TypeError, "argument 'documents': 'int' object cannot be cast as 'Sequence'"),
    (lambda: RerankingRequest("m", "q", ["a", b"b"]), TypeError,
     "argument 'documents': 'bytes' object cannot be cast as 'str'"),
    (lambda: RANKING.with_top_k(-1), ValueError, None),
    (lambda: RERANKING.with_top_n(2**64), OverflowError, None),
    (lambda: RANKING.with_top_k(None), TypeError, "argument 'top_k': "),
    (lambda: RANKING.with_top_k(2.0), TypeError, "argument 'top_k': "),
    (lambda: RERANKING.with_top_n("1"), TypeError, "argument 'top_n': "),
    (lambda: RankedDocument(-1, "d", 0.0), ValueError, None),
    (lambda: RerankedResult(2**64, "d", 0.0), OverflowError, None),
    (lambda: RankedDocument(1.0, "d", 0.0), TypeError, "argument 'index': "),
    (lambda: RankedDocument(0, None, 0.0), TypeError, "argument 'document': 'NoneType' object cannot be cast as 'str'"),
    (lambda: RankedDocument(0, "d", "0.5"), TypeError, "argument 'score': must be real number, not str"),
    (lambda: RerankedResult(0, "d", None), TypeError, "argument 'relevance_score': must be real number, not NoneType"),
    (lambda: ModerationRequest("m", 3), TypeError, "argument 'text': 'int' object cannot be cast as 'str'"),
    (lambda: ClassificationRequest("m", "t", "xy"), TypeError, "argument 'labels': Can't extract `str` to `Vec`"),
    (lambda: ClassificationRequest("m", "t", [1]), TypeError, "argument 'labels': 'int' object cannot be cast as 'str'"),
    (lambda: ClassificationRequest(None, "t", []), TypeError,
     "argument 'model': 'NoneType' object cannot be cast as 'str'"),
    (lambda: ModerationResponse(1), TypeError, "argument 'flagged': 'int' object cannot be cast as 'bool'"),
    (lambda: ModerationResponse(None), TypeError, "argument 'flagged': 'NoneType' object cannot be cast as 'bool'"),
    (lambda: ClassificationResult(b"x", 0.5), TypeError, "argument 'label': 'bytes' object cannot be cast as 'str'"),
    (lambda: ClassificationResult("x", []), TypeError, "argument 'confidence': must be real number, not list"),
    (lambda: RankingRequest("m", "q"), TypeError,
     "RankingRequest.__new__() missing 1 required positional argument: 'documents'"),
    (lambda: RankedDocument(0, "d", 0.5, 1), TypeError, "RankedDocument.__new__() takes 3 positional arguments"),
    (lambda: RankingResponse(1), TypeError, "RankingResponse.__new__() takes 0 positional arguments"),
    (lambda: ModerationScores(hate=0.5), TypeError,
     "ModerationScores.__new__() got an unexpected keyword argument 'hate'"),
    (lambda: ModerationRequest("m", "t", model="m"), TypeError,
     "ModerationRequest.__new__() got multiple values for argument 'model'"),
    (lambda: RANKING.with_top_k(), TypeError,
     "RankingRequest.with_top_k() missing 1 required positional argument: 'top_k'"),
    (lambda: RERANKING.with_top_n(top_k=1), TypeError,
     "RerankingRequest.with_top_n() got an unexpected keyword argument 'top_k'"),
    (lambda: RankingResponse().first(0), TypeError, None),
    (lambda: ModerationScores().max_score(0), TypeError, None),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_ERRORS)
def test_argument_errors(call, error, message):
    check_argument_error(call, error, message)


@pytest.mark.parametrize(
    "item, attribute",
    [
        (RANKING, "query"), (RANKING, "top_k"), (RANKING, "model"), (RERANKING, "top_n"),
        (RankedDocument(0, "d", 0.5), "score"), (RerankedResult(0, "d", 0.5), "index"),
        (RankingResponse(), "count"), (ModerationRequest("m", "t"), "text"), (ModerationScores(), "harassment"),
        (ModerationResponse(True), "flagged"), (ClassificationRequest("m", "t", []), "labels"),
        (ClassificationResult("l", 0.5), "label"), (ClassificationResult("l", 0.5), "confidence"),
    ],
)
def test_only_the_listed_attributes_can_be_set(item, attribute):
    with pytest.raises(AttributeError):
        setattr(item, attribute, 1)


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: RankingRequest.with_top_k(RERANKING, 1), "RankingRequest"),
        (lambda: RankingResponse.first(RerankingResponse()), "RankingResponse"),
        (lambda: vars(RankedDocument)["score"].__get__(RerankedResult(0, "", 0.5)), "RankedDocument"),
        (lambda: vars(RankingResponse)["results"].__set__(ClassificationResponse(), []), "RankingResponse"),
        (lambda: vars(ModerationScores)["hate"].__set__(ModerationResponse(True), 0.5), "ModerationScores"),
        (lambda: ClassificationResponse.top(RankingResponse()), "ClassificationResponse"),
    ],
)
def test_members_check_their_receiver(call, expected):
    # The interpreter's descriptor check comes first where it applies; the message names the class.
    with pytest.raises(TypeError, match=f"'(vantor.)?{expected}'"):
        call()


# ---- the client methods -------------------------------------------------------------------------

CLIENTS = [VantorClient, AsyncVantorClient]


def make(cls):
    return cls(providers={"openai": {"api_key": "sk-test"}, "anthropic": {"api_key": "sk-ant"}}, retry_config=False)


async def call(client, method, *args):
    """The method's result: waited for by the blocking client, awaited from the asyncio one."""
    result = getattr(client, method)(*args)
    return await result if isinstance(client, AsyncVantorClient) else result


def not_configured(kind, name):
    return f"{kind} provider '{name}' not configured. Available providers: []"


ROUTING = [
    ("rank_documents", lambda: RankingRequest("cohere/rerank-lite", "q", ["a", "b"]), vantor.ProviderNotFoundError,
     not_configured("Ranking", "cohere")),
    ("rank_documents", lambda: RankingRequest("cohere/", "q", []).with_top_k(1), vantor.ProviderNotFoundError,
     not_configured("Ranking", "cohere")),
    ("rank_documents", lambda: RankingRequest("rerank-lite", "q", []), vantor.InvalidRequestError,
     FORMAT + "rerank-lite"),
    ("rank_documents", lambda: RankingRequest("my-ranker/x", "q", []), vantor.InvalidRequestError,
     FORMAT + "my-ranker/x"),
    # reranking is routed ranking: the same wording
    ("rerank_results", lambda: RerankingRequest("cohere/rerank-lite", "q", ["a"]).with_top_n(3),
     vantor.ProviderNotFoundError, not_configured("Ranking", "cohere")),
    ("rerank_results", lambda: RerankingRequest("/x", "", []), vantor.InvalidRequestError, FORMAT + "/x"),
    # openai serves chat and embeddings on this client, not moderation
    ("moderate_text", lambda: ModerationRequest("openai/omni-moderation-latest", "t"), vantor.ProviderNotFoundError,
     not_configured("Moderation", "openai")),
    ("moderate_text", lambda: ModerationRequest("omni", "t"), vantor.InvalidRequestError, FORMAT + "omni"),
    ("classify_text", lambda: ClassificationRequest("cohere/some-classifier", "t", ["x"]),
     vantor.ProviderNotFoundError, not_configured("Classification", "cohere")),
    ("classify_text", lambda: ClassificationRequest("a:b/c", "t", []), vantor.InvalidRequestError, FORMAT + "a:b/c"),
]


@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize("method, make_request, error, message", ROUTING)
async def test_routed_calls_answer_with_the_routing_error(mock, cls, method, make_request, error, message):
    request = make_request()
    before = repr(request)
    with pytest.raises(error) as raised:
        await call(make(cls), method, request)
    assert type(raised.value) is error
    assert str(raised.value) == message
    assert mock.requests == []
    assert repr(request) == before


BY_NAME = [
    ("rank_documents_with_provider", "cohere", lambda: RankingRequest("rerank-lite", "q", ["a"])),
    ("moderate_text_with_provider", "openai", lambda: ModerationRequest("omni", "t")),
    ("classify_text_with_provider", "cohere", lambda: ClassificationRequest("x", "t", [])),
    ("classify_text_with_provider", "Cohere", lambda: ClassificationRequest("cohere/x", "t", ["a"])),
]


@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize("method, name, make_request", BY_NAME)
async def test_named_calls_answer_with_the_bare_name(mock, cls, method, name, make_request):
    # The model is never read, so a malformed one gives this error and not the format error.
    with pytest.raises(vantor.ProviderNotFoundError) as raised:
        await call(make(cls), method, name, make_request())
    assert type(raised.value) is vantor.ProviderNotFoundError
    assert str(raised.value) == name
    assert mock.requests == []


@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize(
    "method, args, message",
    [
        ("rank_documents", [RERANKING], "argument 'request': 'RerankingRequest' object cannot be cast as 'RankingRequest'"),
        ("rerank_results", [RANKING], "argument 'request': 'RankingRequest' object cannot be cast as 'RerankingRequest'"),
        ("moderate_text", [ClassificationRequest("a/b", "t", [])],
         "argument 'request': 'ClassificationRequest' object cannot be cast as 'ModerationRequest'"),
        ("classify_text", [None], "argument 'request': 'NoneType' object cannot be cast as 'ClassificationRequest'"),
        ("rank_documents_with_provider", [1, RANKING], "argument 'provider_name': 'int' object cannot be cast as 'str'"),
        ("moderate_text_with_provider", ["openai", "text"],
         "argument 'request': 'str' object cannot be cast as 'ModerationRequest'"),
        ("classify_text_with_provider", ["cohere"],
         "{cls}.classify_text_with_provider() missing 1 required positional argument: 'request'"),
        ("rerank_results", [], "{cls}.rerank_results() missing 1 required positional argument: 'request'"),
    ],
)
def test_argument_errors_are_raised_by_the_call(mock, cls, method, args, message):
    with pytest.raises(TypeError) as raised:
        getattr(make(cls), method)(*args)  # no event loop needed: nothing is started
    assert str(raised.value) == message.format(cls=cls.__name__)
    assert mock.requests == []


@pytest.mark.parametrize("cls", CLIENTS)
async def test_arguments_may_be_given_by_keyword(mock, cls):
    client = make(cls)
    with pytest.raises(vantor.ProviderNotFoundError, match="^openai$"):
        result = client.moderate_text_with_provider(request=ModerationRequest("m", "t"), provider_name="openai")
        if cls is AsyncVantorClient:
            await result


@pytest.mark.parametrize("cls", CLIENTS)
def test_no_provider_of_these_kinds_is_registered(cls):
    client = make(cls)
    assert [client.ranking_providers(), client.moderation_providers(), client.classification_providers()] == [[], [], []]


def sync_doc(summary, request_line, returns):
    return f"{summary}\n\n# Arguments\n\n* `request` - {request_line}\n\n# Returns\n\n{returns}"


def args_doc(summary, args, returns, raises=()):
    text = summary + "\n\nArgs:\n" + "\n".join(f"    {a}" for a in args) + "\n\nReturns:\n    " + returns
    if raises:
        text += "\n\nRaises:\n" + "\n".join(f"    {r}" for r in raises)
    return text


NAMED_ARGS = "provider_name: Name of the provider to use"
# What the calls that no provider serves say of it.
UNSERVED = "\n\nNote: no provider of this library serves this call yet, so it raises\nProviderNotFoundError."
RERANKERS = UNSERVED + (" Jina and Voyage rerank documents through complete() with a\n"
                        '"jina/..." or "voyage/..." reranker model.')
RAISES = ["ProviderNotFoundError: If the provider is not configured", "VantorError: If the request fails"]

CLIENT_DOCS = [
    (VantorClient.rank_documents, sync_doc("Rank documents by relevance to a query." + RERANKERS,
                                           "`RankingRequest` with query and documents",
                                           "`RankingResponse` with ranked documents and scores")),
    (VantorClient.rerank_results, sync_doc("Rerank search results for semantic relevance." + RERANKERS,
                                           "`RerankingRequest` with query and documents",
                                           "`RerankingResponse` with reranked results")),
    (VantorClient.moderate_text, sync_doc("Check content for policy violations." + UNSERVED,
                                          "`ModerationRequest` with text to check",
                                          "`ModerationResponse` with flagged status and scores")),
    (VantorClient.classify_text, sync_doc("Classify text into provided labels." + UNSERVED,
                                          "`ClassificationRequest` with text and labels",
                                          "`ClassificationResponse` with classifications and confidence scores")),
    (VantorClient.rank_documents_with_provider, args_doc(
        "Rank documents with a specific provider.",
        ['provider_name: Name of the ranking provider (e.g., "cohere", "voyage")',
         "request: RankingRequest with query and documents"],
        "RankingResponse: Contains ranked documents with scores")),
    (VantorClient.moderate_text_with_provider, args_doc(
        "Moderate text with a specific provider.",
        ['provider_name: Name of the moderation provider (e.g., "openai")', "request: ModerationRequest with text to check"],
        "ModerationResponse: Contains flagged status and category scores")),
    (VantorClient.classify_text_with_provider, args_doc(
        "Classify text with a specific provider.",
        ['provider_name: Name of the classification provider (e.g., "cohere")',
         "request: ClassificationRequest with text and labels"],
        "ClassificationResponse: Contains predicted labels with confidence scores")),
    (AsyncVantorClient.rank_documents, args_doc(
        "Rank documents by relevance to a query (async)." + RERANKERS, ["request: RankingRequest with query and documents"],
        "RankingResponse with ranked documents")),
    (AsyncVantorClient.rank_documents_with_provider, args_doc(
        "Rank documents by relevance to a query with a specific provider (async).",
        [NAMED_ARGS, "request: RankingRequest with query and documents"], "RankingResponse with ranked documents",
        RAISES)),
    (AsyncVantorClient.rerank_results, args_doc(
        "Rerank search results for semantic relevance (async)." + RERANKERS, ["request: RerankingRequest with query and documents"],
        "RerankingResponse with reranked results")),
    (AsyncVantorClient.moderate_text, args_doc(
        "Check content for policy violations (async)." + UNSERVED, ["request: ModerationRequest with text to check"],
        "ModerationResponse with flagged status and scores")),
    (AsyncVantorClient.moderate_text_with_provider, args_doc(
        "Check content for policy violations with a specific provider (async).",
        [NAMED_ARGS, "request: ModerationRequest with text to check"], "ModerationResponse with flagged status and scores",
        RAISES)),
    (AsyncVantorClient.classify_text, args_doc(
        "Classify text into provided labels (async)." + UNSERVED, ["request: ClassificationRequest with text and labels"],
        "ClassificationResponse with classifications")),
    (AsyncVantorClient.classify_text_with_provider, args_doc(
        "Classify text into provided labels with a specific provider (async).",
        [NAMED_ARGS, "request: ClassificationRequest with text and labels"],
        "ClassificationResponse with classifications", RAISES)),
]


@pytest.mark.parametrize("method, doc", CLIENT_DOCS, ids=[m[0].__qualname__ for m in CLIENT_DOCS])
def test_client_method_docstrings(method, doc):
    assert method.__doc__ == doc
    named = method.__name__.endswith("_with_provider")
    assert str(inspect.signature(method)) == ("(self, /, provider_name, request)" if named else "(self, /, request)")


# ---- create/drop cycles -------------------------------------------------------------------------

DOCUMENTS = [PAYLOAD, "b", PAYLOAD]
MIXED = [PAYLOAD, 7]
LEAKS = LeakCheck(
    [RankingRequest, RankedDocument, RankingResponse, RerankingRequest, RerankedResult, RerankingResponse,
     ModerationRequest, ModerationScores, ModerationResponse, ClassificationRequest, ClassificationResult,
     ClassificationResponse],
    [PAYLOAD, DOCUMENTS, MIXED],
)


def ranking_cycle():
    request = RankingRequest(PAYLOAD, PAYLOAD, DOCUMENTS).with_top_k(3)
    request.query, request.documents, request.top_k, repr(request)
    reranking = RerankingRequest(PAYLOAD, PAYLOAD, DOCUMENTS).with_top_n(2)
    reranking.query, reranking.top_n, repr(reranking)


def response_cycle():
    for response_cls, element_cls, score, first in [p.values for p in RESPONSES]:
        response = response_cls()
        response.results = [element(element_cls, 0.5, PAYLOAD), element(element_cls, 0.25, PAYLOAD)]
        response.results, getattr(response, first)(), response.count, repr(response)
        refused(TypeError, lambda: setattr(response, "results", [element(element_cls, 0.5, PAYLOAD), 1]))


def moderation_cycle():
    request = ModerationRequest(PAYLOAD, PAYLOAD)
    request.text, repr(request)
    response = ModerationResponse(True)
    held = response.scores
    held.hate = 0.75
    response.scores = held
    response.scores.max_score(), repr(response), repr(held)
    refused(TypeError, lambda: setattr(response, "scores", PAYLOAD))
    classification = ClassificationRequest(PAYLOAD, PAYLOAD, DOCUMENTS)
    classification.labels, repr(classification)


CYCLES = {
    "requests": ranking_cycle,
    "responses": response_cycle,
    "moderation_and_classification": moderation_cycle,
    # Failures part-way through a conversion must release what was already made.
    "refused_document_list": lambda: refused(TypeError, lambda: RankingRequest(PAYLOAD, PAYLOAD, MIXED)),
    "refused_label_list": lambda: refused(TypeError, lambda: ClassificationRequest(PAYLOAD, PAYLOAD, MIXED)),
    "refused_late_argument": lambda: refused(TypeError, lambda: RerankedResult(0, PAYLOAD, PAYLOAD)),
}


@pytest.mark.parametrize("cycle", CYCLES.values(), ids=CYCLES.keys())
def test_no_leak_in_the_classes(cycle):
    LEAKS.assert_no_leak(cycle)


def test_no_leak_in_refused_client_calls(mock):
    client = make(VantorClient)
    ranking = RankingRequest("cohere/x", PAYLOAD, DOCUMENTS)
    reranking = RerankingRequest("cohere/x", PAYLOAD, DOCUMENTS)
    classification = ClassificationRequest("cohere/x", PAYLOAD, DOCUMENTS)

    def cycle():
        refused(vantor.ProviderNotFoundError, lambda: client.rank_documents(ranking))
        refused(vantor.ProviderNotFoundError, lambda: client.rerank_results(reranking))
        refused(vantor.ProviderNotFoundError, lambda: client.classify_text_with_provider(PAYLOAD, classification))

    LEAKS.assert_no_leak(cycle, cycles=5000)


def test_the_detectors_see_a_real_leak():
    LEAKS.assert_sees_a_leak(lambda: RankedDocument(0, PAYLOAD + "x", 0.5), RankedDocument)
