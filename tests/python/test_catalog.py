"""The model catalog through the module: every answer is recomputed here from the shipped catalog
text (src/models/catalog.txt, the text compiled into the module), read by a parser of its own."""

from __future__ import annotations

import dataclasses
import inspect
import itertools
from pathlib import Path

import pytest

import vantor
from argument_kinds import check_argument_error
from vantor import ModelStatus, Provider

CATALOG_TEXT = Path(__file__).resolve().parents[2] / "src" / "models" / "catalog.txt"

CATALOG_CLASSES = ["Provider", "ModelStatus", "ModelPricing", "ModelCapabilities", "ModelBenchmarks",
                   "RegistryStats", "ModelInfo"]
CATALOG_FUNCTIONS = {
    "get_model_info": "(model_id)",
    "get_all_models": "()",
    "get_models_by_provider": "(provider)",
    "get_current_models": "()",
    "get_classifier_models": "()",
    "get_available_models": "()",
    "get_models_with_capability": "(vision=None, tools=None, thinking=None)",
    "get_cheapest_model": "(min_context=None, needs_vision=False, needs_tools=False)",
    "supports_structured_output": "(model_id)",
    "get_registry_stats": "()",
    "list_providers": "()",
}


@dataclasses.dataclass
class Row:
    index: int
    id: str
    alias: str | None
    name: str
    status: str
    prices: list[float]
    context: int
    max_output: int
    caps: str
    description: str
    classify: bool

    @property
    def prefix(self) -> str:
        return self.id.split("/", 1)[0]

    @property
    def raw_id(self) -> str:
        return self.id.split("/", 1)[1] if "/" in self.id else self.id

    @property
    def price_sum(self) -> float:
        return self.prices[0] + self.prices[1]


def read_rows() -> list[Row]:
    rows = []
    for line in CATALOG_TEXT.read_text(encoding="utf-8").split("\n"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        f = line.split("|")
        assert len(f) == 10, line
        context, max_output = (int(v) for v in f[5].split(","))
        rows.append(Row(len(rows), f[0], None if f[1] == "-" else f[1], f[2], f[3],
                        [float(v) for v in f[4].split(",")], context, max_output, f[6], f[8], f[9] == "Y"))
    return rows


ROWS = read_rows()


def expected_lookup() -> dict[str, Row]:
    """Key -> row: a full id first, then an alias, then an id without prefix; within a kind the
    later row wins."""
    by_kind = [{}, {}, {}]
    for row in ROWS:
        by_kind[0][row.id] = row
        if row.alias is not None:
            by_kind[1][row.alias] = row
        by_kind[2][row.raw_id] = row
    merged = {}
    for kind in reversed(by_kind):
        merged.update(kind)
    return merged


def ids(models) -> list[str]:
    return [m.id for m in models]


def provider_of_prefix() -> dict[str, Provider]:
    return {m.id.split("/", 1)[0]: m.provider for m in vantor.get_all_models()}


# ---- registration -------------------------------------------------------------------------------

def test_registered_in_order():
    names = vantor._vantor.__all__
    start = names.index("Provider")
    assert names[start:start + 18] == CATALOG_CLASSES + list(CATALOG_FUNCTIONS)
    for name, signature in CATALOG_FUNCTIONS.items():
        assert str(inspect.signature(getattr(vantor, name))) == signature, name


def test_classes_are_read_only_views():
    info = vantor.get_model_info(ROWS[0].id)
    for name in CATALOG_CLASSES:
        with pytest.raises(TypeError, match="cannot create"):
            getattr(vantor, name)()
    for obj, attribute in [(info, "id"), (info.pricing, "input_per_1m"), (info.capabilities, "vision"),
                           (info.benchmarks, "mmlu"), (vantor.get_registry_stats(), "providers")]:
        with pytest.raises(AttributeError):
            setattr(obj, attribute, 1)
        with pytest.raises(AttributeError):
            delattr(obj, attribute)
        with pytest.raises(AttributeError):
            obj.unknown_attribute = 1


# ---- every entry ----------------------------------------------------------------------------------

def test_all_models_match_the_text():
    models = vantor.get_all_models()
    assert ids(models) == [row.id for row in ROWS]
    statuses = {"C": ModelStatus.Current, "L": ModelStatus.Legacy, "D": ModelStatus.Deprecated}
    for m, row in zip(models, ROWS):
        assert (m.alias, m.name, m.description, m.can_classify) == (row.alias, row.name, row.description, row.classify)
        assert m.status == statuses[row.status]
        p = m.pricing
        assert [p.input_per_1m, p.output_per_1m] + ([p.cached_input_per_1m] if p.cached_input_per_1m is not None
                                                    else []) == row.prices
        c = m.capabilities
        assert (c.max_context, c.max_output) == (row.context, row.max_output)
        assert (c.vision, c.tools, c.json_mode, c.structured_output, c.thinking, c.caching) == tuple(
            letter in row.caps for letter in "VTJSKC")
        assert c.streaming is True
        assert m.raw_id() == row.raw_id
        assert repr(m) == f"ModelInfo(id='{row.id}', name='{row.name}')"
    # Two calls: equal content, new objects.
    again = vantor.get_all_models()
    assert again[0].id == models[0].id and again[0] is not models[0]


def test_providers_follow_the_prefix():
    prefixes = provider_of_prefix()
    assert len({int(p) for p in prefixes.values()}) == len(prefixes)
    known = {"openai": Provider.OpenAI, "azure": Provider.AzureOpenAI, "vertex_ai": Provider.VertexAI,
             "together_ai": Provider.TogetherAI, "bedrock": Provider.Bedrock, "nvidia": Provider.NvidiaNIM,
             "ollama": Provider.Ollama, "google": Provider.Google}
    for prefix, provider in known.items():
        if prefix in prefixes:
            assert prefixes[prefix] == provider, prefix
    assert Provider.Custom not in list(prefixes.values())


def test_benchmarks_absent_scores_zero():
    # The shipped sources carry no benchmark scores: every getter is None and every score 0.0.
    for m in vantor.get_all_models()[:50]:
        b = m.benchmarks
        assert [b.mmlu, b.humaneval, b.math, b.gpqa, b.swe_bench, b.ifeval, b.mmmu, b.mgsm, b.ttft_ms,
                b.tokens_per_sec] == [None] * 10
        assert m.quality_score() == 0.0 == b.quality_score()
        assert m.quality_per_dollar() == 0.0


# ---- lookups --------------------------------------------------------------------------------------

def test_lookup_by_every_key():
    for key, row in expected_lookup().items():
        found = vantor.get_model_info(key)
        assert found is not None and found.id == row.id, key
        assert vantor.supports_structured_output(key) == ("S" in row.caps), key


def test_lookup_is_exact():
    row = ROWS[len(ROWS) // 2]
    lookup = expected_lookup()
    for key in [row.id.upper(), " " + row.id, row.id + " ", row.id + "\n", "no such model", ""]:
        if key in lookup:
            continue
        assert vantor.get_model_info(key) is None, key
        assert vantor.supports_structured_output(key) is False


def test_full_id_wins_over_alias_and_raw_id():
    # Where one entry's id is another's alias or id without prefix, the id names its own entry.
    ids_ = {row.id for row in ROWS}
    clashes = [row for row in ROWS if row.raw_id in ids_ or (row.alias and row.alias in ids_)]
    for row in clashes:
        for key in {row.raw_id, row.alias} & ids_:
            assert vantor.get_model_info(key).id == key


# A bare name that a model's maker and a cloud or host both list under the maker's own id finds the
# maker's row, whichever way the catalog's sections happen to sort.
SHARED_WITH_CLOUDS = [
    ("claude-sonnet-4-5", "anthropic", "vertex"),
    ("claude-haiku-4-5", "anthropic", "vertex"),
    ("gemini-2.5-pro", "google", "vertex"),
    ("gemini-2.0-flash", "google", "vertex"),
    ("jamba-1.5-large", "ai21", "vertex"),
    ("mistral-medium-3", "mistral", "vertex"),
    ("gpt-4o", "openai", "azure"),
    ("mistral-large-latest", "mistral", "azure"),
    ("deepseek-v4-flash", "deepseek", "fireworks"),
    ("deepseek-v4-pro", "deepseek", "alibaba"),
]


@pytest.mark.parametrize("name, maker, cloud", SHARED_WITH_CLOUDS)
def test_a_bare_name_finds_its_makers_row(name, maker, cloud):
    listed = {row.prefix for row in ROWS if row.raw_id == name}
    assert {maker, cloud} <= listed, f"{name} is no longer listed by both {maker} and {cloud}"
    assert vantor.get_model_info(name).id == f"{maker}/{name}"
    assert vantor.get_model_info(f"{cloud}/{name}").id == f"{cloud}/{name}"


# ---- list queries ---------------------------------------------------------------------------------

def test_list_queries():
    assert ids(vantor.get_current_models()) == [r.id for r in ROWS if r.status == "C"]
    assert ids(vantor.get_classifier_models()) == [r.id for r in ROWS if r.classify]
    providers = vantor.list_providers()
    assert len({int(p) for p in providers}) == len(providers)
    by_provider = {int(p): ids(vantor.get_models_by_provider(p)) for p in providers}
    prefix_of = {int(m.provider): m.id.split("/", 1)[0] for m in vantor.get_all_models()}
    for value, listed in by_provider.items():
        assert listed == [r.id for r in ROWS if r.prefix == prefix_of[value]]
    # Sorted by canonical name, which the ids use as their prefix.
    assert [prefix_of[int(p)] for p in providers] == sorted({r.prefix for r in ROWS})
    assert vantor.get_models_by_provider(Provider.Local) == []
    # A provider's name, as its ids begin with, or an alias of it, in any case.
    for value, prefix in prefix_of.items():
        assert ids(vantor.get_models_by_provider(prefix)) == by_provider[value]
    assert ids(vantor.get_models_by_provider("Gemini")) == by_provider[int(Provider.Google)]
    assert vantor.get_models_by_provider("custom") == []


@pytest.mark.parametrize("vision,tools,thinking", list(itertools.product([None, True, False], repeat=3)))
def test_models_with_capability(vision, tools, thinking):
    def keep(row, flag, letter):
        return flag is None or (letter in row.caps) == flag

    expected = [r.id for r in ROWS if keep(r, vision, "V") and keep(r, tools, "T") and keep(r, thinking, "K")]
    assert ids(vantor.get_models_with_capability(vision=vision, tools=tools, thinking=thinking)) == expected
    assert ids(vantor.get_models_with_capability(vision, tools, thinking)) == expected


# ---- availability and the cheapest model -----------------------------------------------------------

def available_providers() -> set[int]:
    return {int(m.provider) for m in vantor.get_available_models()}


def expected_cheapest(available: set[int], min_context=None, needs_vision=False, needs_tools=False):
    provider = {m.id: int(m.provider) for m in vantor.get_all_models()}
    best = None
    for row in ROWS:
        if row.status != "C" or provider[row.id] not in available:
            continue
        if min_context is not None and row.context < min_context:
            continue
        if (needs_vision and "V" not in row.caps) or (needs_tools and "T" not in row.caps):
            continue
        if best is None or row.price_sum < best.price_sum:
            best = row
    return None if best is None else best.id


NEEDS = [
    {},
    {"min_context": None},
    {"min_context": 0},
    {"min_context": 200000},
    {"min_context": 1000000},
    {"min_context": 4294967295},
    {"needs_vision": True},
    {"needs_tools": True},
    {"min_context": 100000, "needs_vision": True, "needs_tools": True},
]


@pytest.mark.parametrize("needs", NEEDS, ids=repr)
def test_cheapest_model(needs):
    available = available_providers()
    found = vantor.get_cheapest_model(**needs)
    assert (found.id if found else None) == expected_cheapest(available, **needs)


def test_availability_follows_the_environment(monkeypatch):
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    monkeypatch.delenv("AWS_ACCESS_KEY_ID", raising=False)
    monkeypatch.delenv("AWS_PROFILE", raising=False)
    before = available_providers()
    assert int(Provider.OpenAI) not in before and int(Provider.Bedrock) not in before
    assert int(Provider.Ollama) in before  # local runtimes need no credential
    # Every entry of an available provider is listed, in catalog order.
    provider = {m.id: int(m.provider) for m in vantor.get_all_models()}
    assert ids(vantor.get_available_models()) == [r.id for r in ROWS if provider[r.id] in before]

    monkeypatch.setenv("OPENAI_API_KEY", "")  # set, though empty
    monkeypatch.setenv("AWS_PROFILE", "default")  # Bedrock's fallback variable
    after = available_providers()
    assert after == before | {int(Provider.OpenAI), int(Provider.Bedrock)}
    for needs in NEEDS:
        found = vantor.get_cheapest_model(**needs)
        assert (found.id if found else None) == expected_cheapest(after, **needs), needs
    stats = vantor.get_registry_stats()
    assert stats.available_models == len(vantor.get_available_models())

    monkeypatch.delenv("OPENAI_API_KEY")
    assert int(Provider.OpenAI) not in available_providers()


def test_registry_stats():
    stats = vantor.get_registry_stats()
    assert (stats.total_models, stats.current_models, stats.providers, stats.available_models) == (
        len(ROWS), sum(r.status == "C" for r in ROWS), len({r.prefix for r in ROWS}),
        len(vantor.get_available_models()))
    assert stats.providers == len(vantor.list_providers())


# ---- arguments ------------------------------------------------------------------------------------

ARGUMENT_ERRORS = [
    (vantor.get_model_info, (1,), {}, TypeError, "argument 'model_id': "),
    (vantor.get_model_info, ("\ud800",), {}, UnicodeEncodeError, ""),
    (vantor.get_model_info, (), {}, TypeError, ""),
    (vantor.get_model_info, ("a",), {"key": "b"}, TypeError, ""),
    (vantor.get_model_info, ("a",), {"model_id": "b"}, TypeError, ""),
    (vantor.supports_structured_output, (None,), {}, TypeError, "argument 'model_id': "),
    (vantor.get_models_by_provider, ("nobody",), {}, ValueError, "unknown provider name 'nobody'"),
    (vantor.get_models_by_provider, (0,), {}, TypeError, "argument 'provider': "),
    (vantor.get_models_by_provider, (ModelStatus.Current,), {}, TypeError, "argument 'provider': "),
    (vantor.get_models_with_capability, (), {"vision": 1}, TypeError, "argument 'vision': "),
    (vantor.get_models_with_capability, (None, "yes"), {}, TypeError, "argument 'tools': "),
    (vantor.get_models_with_capability, (None, None, None, None), {}, TypeError, ""),
    (vantor.get_cheapest_model, (), {"needs_vision": None}, TypeError, "argument 'needs_vision': "),
    (vantor.get_cheapest_model, (), {"needs_tools": 0}, TypeError, "argument 'needs_tools': "),
    (vantor.get_cheapest_model, (1.5,), {}, TypeError, "argument 'min_context': "),
    (vantor.get_cheapest_model, ("8k",), {}, TypeError, "argument 'min_context': "),
    (vantor.get_cheapest_model, (-1,), {}, ValueError, ""),
    (vantor.get_cheapest_model, (2**32,), {}, OverflowError, "out of range integral type conversion attempted"),
    (vantor.get_cheapest_model, (2**64,), {}, OverflowError, ""),
    (vantor.get_all_models, (1,), {}, TypeError, ""),
    (vantor.list_providers, (), {"x": 1}, TypeError, ""),
]


@pytest.mark.parametrize("function,args,kwargs,error,prefix", ARGUMENT_ERRORS,
                         ids=[f"{f.__name__}{a}{k}" for f, a, k, _, _ in ARGUMENT_ERRORS])
def test_argument_errors(function, args, kwargs, error, prefix):
    check_argument_error(lambda: function(*args, **kwargs), error, prefix)


def test_integer_like_arguments():
    class Index:
        def __index__(self):
            return 200000

    assert vantor.get_cheapest_model(Index()).id == vantor.get_cheapest_model(min_context=200000).id
    assert ids(vantor.get_models_by_provider(provider=vantor.list_providers()[0])) != []


# ---- the value classes ----------------------------------------------------------------------------

def test_estimate_cost():
    row = next(r for r in ROWS if len(r.prices) == 3)  # a cached price never counts
    info = vantor.get_model_info(row.id)
    cases = [((0, 0), 0.0), ((1000000, 0), row.prices[0]), ((0, 1000000), row.prices[1]),
             ((1000, 500), 1000 / 1e6 * row.prices[0] + 500 / 1e6 * row.prices[1]),
             ((True, False), 1 / 1e6 * row.prices[0])]
    for args, expected in cases:
        assert info.estimate_cost(*args) == expected
        assert info.pricing.estimate_cost(*args) == expected
    assert info.estimate_cost(input_tokens=5, output_tokens=7) == info.pricing.estimate_cost(5, 7)
    for args, error, text in [((-1, 0), ValueError, "argument 'input_tokens': must not be negative, got -1"),
                              ((2**32, 0), OverflowError, "out of range integral type conversion attempted"),
                              ((0, 2**32), OverflowError, "out of range integral type conversion attempted"),
                              ((1.5, 0), TypeError, "argument 'input_tokens': "),
                              ((0, "1"), TypeError, "argument 'output_tokens': "),
                              ((1,), TypeError, None)]:
        for method in (info.estimate_cost, info.pricing.estimate_cost):
            with pytest.raises(error) as raised:
                method(*args)
            if text:
                assert str(raised.value).startswith(text)


def test_getters_make_new_objects():
    info = vantor.get_model_info(ROWS[0].id)
    assert info.pricing is not info.pricing
    assert info.provider == info.provider and info.provider is not info.provider
    assert vantor.get_model_info(ROWS[0].id) is not info
    assert vantor.get_model_info(ROWS[0].id) != info  # no comparison of their own: identity


ENUM_CASES = [
    (lambda: Provider.Anthropic == 0, True),
    (lambda: Provider.Custom == 123, True),
    (lambda: int(Provider.Custom), 123),
    (lambda: Provider.OpenAI == 1, True),
    (lambda: Provider.OpenAI != 1, False),
    (lambda: Provider.OpenAI == True, True),  # noqa: E712  (a bool is an int)
    (lambda: Provider.OpenAI != ModelStatus.Legacy, True),
    (lambda: Provider.OpenAI == ModelStatus.Legacy, False),
    (lambda: ModelStatus.Legacy == True, True),  # noqa: E712
    (lambda: Provider.OpenAI == "openai", False),
    (lambda: Provider.OpenAI != "openai", True),
    (lambda: Provider.OpenAI == 1.0, False),
    (lambda: Provider.OpenAI == 2**70, False),
    (lambda: Provider.Google == Provider.Google, True),
    (lambda: Provider.Google != Provider.Mistral, True),
    (lambda: Provider.OpenAI is Provider.OpenAI, True),
    (lambda: repr(Provider.SoftBankSarashina), "Provider.SoftBankSarashina"),
    (lambda: str(Provider.OpenAI), "Provider.OpenAI"),
    (lambda: repr(ModelStatus.Deprecated), "ModelStatus.Deprecated"),
    (lambda: [int(s) for s in (ModelStatus.Current, ModelStatus.Legacy, ModelStatus.Deprecated)], [0, 1, 2]),
    (lambda: sorted([Provider.Groq, Provider.Anthropic], key=int), [Provider.Anthropic, Provider.Groq]),
]


@pytest.mark.parametrize("case,expected", ENUM_CASES, ids=[str(i) for i in range(len(ENUM_CASES))])
def test_enumeration_slots(case, expected):
    assert case() == expected


def test_enumeration_refusals():
    class Index:
        def __index__(self):
            return 1

    assert Provider.OpenAI == Index()
    for refused in [lambda: Provider.OpenAI < Provider.Google, lambda: Provider.OpenAI >= 0,
                    lambda: sorted([Provider.Groq, Provider.Anthropic]), lambda: hash(Provider.OpenAI),
                    lambda: {ModelStatus.Current}, lambda: {Provider.OpenAI: 1}, lambda: [0, 1][Provider.OpenAI]]:
        with pytest.raises(TypeError):
            refused()


def test_enumeration_members():
    members = {name: getattr(Provider, name) for name in dir(Provider) if isinstance(getattr(Provider, name), Provider)}
    assert sorted(int(m) for m in members.values()) == list(range(124))
    assert all(repr(m) == f"Provider.{name}" for name, m in members.items())
    info = next(m for m in vantor.get_all_models() if m.id.startswith("openai/"))
    assert info.provider == Provider.OpenAI and info.provider is not Provider.OpenAI
