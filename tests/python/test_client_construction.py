"""How a VantorClient comes into being: the providers dictionary, the environment, ClientBuilder,
and the retry_config argument. Nothing here sends a request."""

from __future__ import annotations

import os

import pytest

from argument_kinds import check_argument_error

import vantor
from vantor import ClientBuilder, RetryConfig, VantorClient

NO_PROVIDERS = "Provider configuration error: No providers configured"
RETRY_TYPE = "retry_config must be RetryConfig, False, or None"
SUPPORTED = (
    "anthropic, openai, azure, bedrock, google, vertex, groq, mistral, cerebras, sambanova, fireworks, deepseek, "
    "cohere, ai21, together, perplexity, deepinfra, novita, hyperbolic, huggingface, replicate, baseten, "
    "runpod, cloudflare, watsonx, databricks, ollama, openrouter, xai, nvidia_nim, lambda, friendli, baidu, alibaba, "
    "volcengine, maritaca, voyage, jina, stability, openai_compatible"
)
KEY = {"api_key": "sk-test"}


class Settings(dict):
    """A dict subclass: accepted wherever a dict is."""


@pytest.mark.parametrize(
    "kwargs, exception, message",
    [
        ({}, ValueError, NO_PROVIDERS),
        ({"providers": None}, ValueError, NO_PROVIDERS),
        ({"providers": {}}, ValueError, NO_PROVIDERS),
        ({"providers": [("openai", KEY)]}, TypeError, "argument 'providers': 'list' object cannot be cast as 'dict'"),
        ({"providers": {"openai": KEY}, "default_provider": 1}, TypeError, "argument 'default_provider': "),
        ({"providers": {"openai": "sk-test"}}, TypeError, "'str' object cannot be cast as 'dict'"),
        ({"providers": {1: KEY}}, TypeError, "'int' object cannot be cast as 'str'"),
        ({"providers": {"openai": {"api_key": None}}}, ValueError, "openai requires 'api_key'"),
        ({"providers": {"openai": {"api_key": 123}}}, ValueError, "openai requires 'api_key'"),
        ({"providers": {"openai": KEY, "mistral": {}}}, ValueError, "mistral requires 'api_key'"),
        ({"providers": {"Foo": KEY}}, ValueError, f"Unknown provider: 'Foo'. Supported providers: {SUPPORTED}"),
        ({"providers": {" openai": KEY}}, ValueError, "Unknown provider: ' openai'. Supported providers: "),
        ({"providers": {"datarobot": KEY}}, ValueError, "Unknown provider: 'datarobot'"),
        ({"providers": {"azure": {}}}, ValueError, "azure requires 'api_key'"),
        ({"providers": {"azure": {"api_key": "k"}}}, ValueError, "azure requires 'deployment'"),
        ({"providers": {"azure": {"api_key": "k", "deployment": "d"}}}, ValueError,
         "azure requires 'endpoint' or 'base_url'"),
        ({"providers": {"vertex": {"location": "europe-west4"}}}, ValueError,
         "vertex requires 'project'. Also set GOOGLE_APPLICATION_CREDENTIALS or run "
         "'gcloud auth application-default login'"),
        ({"providers": {"runpod": KEY}}, ValueError, "runpod requires 'endpoint_id'"),
        ({"providers": {"runpod": {"endpoint_id": "e"}}}, ValueError, "runpod requires 'api_key'"),
        ({"providers": {"cloudflare": {"account_id": "a"}}}, ValueError, "cloudflare requires 'api_token' or 'api_key'"),
        ({"providers": {"watsonx": KEY}}, ValueError, "watsonx requires 'project'"),
        ({"providers": {"databricks": {"token": "t"}}}, ValueError, "databricks requires 'host'"),
        ({"providers": {"ernie": KEY}}, ValueError, "baidu requires 'secret_key'"),
        ({"providers": {"openai_compatible": KEY}}, ValueError, "openai_compatible requires 'base_url'"),
        ({"providers": {"lighton": {}}}, ValueError, "lighton requires 'api_key'"),
        ({"providers": {"lighton": KEY}}, ValueError, "Provider configuration error: LightOn API access"),
        ({"providers": {"openai": {"api_key": "sk\nbad"}}}, ValueError, "Provider configuration error: "),
        ({"providers": {"openai": KEY}, "retry_config": True}, TypeError, RETRY_TYPE),
        ({"providers": {"openai": KEY}, "retry_config": 0}, TypeError, RETRY_TYPE),
        ({"providers": {"openai": KEY}, "retry_config": "x"}, TypeError, RETRY_TYPE),
        # The entry's error comes first: the retry argument is judged after the dictionary.
        ({"providers": {"mistral": {}}, "retry_config": True}, ValueError, "mistral requires 'api_key'"),
    ],
)
def test_construction_refusals(kwargs, exception, message):
    check_argument_error(lambda: VantorClient(**kwargs), exception, message)


@pytest.mark.parametrize(
    "providers, default_provider, registered, default",
    [
        ({"OpenAI": KEY}, None, {"openai"}, "openai"),
        ({"openai": {**KEY, "base_url": "https://elsewhere.example", "timeout": 30}}, None, {"openai"}, "openai"),
        ({"groq": {**KEY, "timeout": 2.5}, "bedrock": {"timeout": 600}}, None, {"groq", "bedrock"}, "groq"),
        ({"openai": {**KEY, "timeout": None}}, None, {"openai"}, "openai"),
        ({"openai": {"api_key": ""}}, None, {"openai"}, "openai"),
        ({"GROK": KEY}, None, {"xai"}, "xai"),
        ({"nim": KEY, "nvidia": KEY, "NVIDIA_NIM": KEY}, None, {"nvidia_nim"}, "nvidia"),
        ({"together": KEY, "openai": KEY}, None, {"together", "openai"}, "together"),
        ({"together": KEY, "openai": KEY}, "openai", {"together", "openai"}, "openai"),
        ({"together": KEY}, "nope", {"together"}, None),
        ({"groq": KEY, "openai": KEY}, None, {"groq", "openai"}, "groq"),
        ({"ollama": {"api_key": "unused"}}, None, {"ollama"}, "ollama"),
        ({"openai_compatible": {"base_url": "http://127.0.0.1:8000/v1"}}, None, {"custom"}, "custom"),
        ({"openai_compatible": {"base_url": "http://127.0.0.1:8000/v1", "model_id": "local"}}, None, {"local"}, "local"),
        ({"azure_openai": {"api_key": "k", "deployment": "gpt-4", "base_url": "https://res.openai.azure.com"}}, None,
         {"azure"}, "azure"),
        # Queued entries never become the default.
        ({"bedrock": {}, "together": KEY}, None, {"together", "bedrock"}, "together"),
        # Bedrock is made at build time (its credentials are looked up by each call).
        ({"bedrock": {}}, None, {"bedrock"}, None),
        (Settings(openai=Settings(api_key="k")), None, {"openai"}, "openai"),
    ],
)
def test_providers_dictionary(providers, default_provider, registered, default):
    client = VantorClient(providers, default_provider)
    assert set(client.providers()) == registered
    assert len(client.providers()) == len(registered)
    assert client.default_provider == default
    assert repr(client) == "VantorClient(providers=[" + ", ".join(f'"{n}"' for n in client.providers()) + "])"


def test_vertex_entry_leaves_the_process_environment_alone(monkeypatch):
    monkeypatch.delenv("GOOGLE_CLOUD_PROJECT", raising=False)
    monkeypatch.delenv("GOOGLE_CLOUD_LOCATION", raising=False)
    for providers in ({"vertex": {"project": "p", "region": "europe-west4"}, "openai": KEY}, {"vertex": {"project": "p"}}):
        with pytest.raises(ValueError, match="^Provider configuration error: "):
            VantorClient(providers)  # no Google credentials here: the entry cannot be made
    assert "GOOGLE_CLOUD_PROJECT" not in os.environ
    assert "GOOGLE_CLOUD_LOCATION" not in os.environ


def test_an_entry_that_cannot_be_made_is_an_error_never_dropped(monkeypatch):
    # Vertex is made when the client is built; without Google credentials it cannot be, and the
    # client is refused rather than built without it.
    monkeypatch.setenv("GOOGLE_APPLICATION_CREDENTIALS", "/nonexistent/credentials.json")
    with pytest.raises(ValueError, match="^Provider configuration error: ") as refused:
        VantorClient({"vertex": {"project": "p"}, "openai": KEY})
    assert "No providers configured" not in str(refused.value)


# Settings a provider does not take, and timeouts it cannot: (entry name, settings, exception, message).
BAD_SETTINGS = [
    ("anthropic", {"api_key": "k", "api_kye": "k"}, ValueError,
     "Unknown setting for anthropic: 'api_kye'. Supported settings: api_key, timeout"),
    ("openai", {"api_key": "k", "organization": "org"}, ValueError,
     "Unknown setting for openai: 'organization'. Supported settings: api_key, base_url, timeout"),
    ("groq", {"api_key": "k", "region": "eu"}, ValueError,
     "Unknown setting for groq: 'region'. Supported settings: api_key, base_url, timeout"),
    ("azure_openai", {"api_key": "k", "deployment": "d", "endpoint": "https://r.openai.azure.com", "timout": 5},
     ValueError, "Unknown setting for azure: 'timout'. Supported settings: api_key, deployment, endpoint, base_url, "
     "timeout"),
    ("vertex", {"project": "p", "api_key": "k"}, ValueError,
     "Unknown setting for vertex: 'api_key'. Supported settings: project, location, region, timeout"),
    ("baidu", {"api_key": "k", "secret_key": "s", "timeout": 5}, ValueError,
     "Unknown setting for baidu: 'timeout'. Supported settings: api_key, secret_key"),
    ("openai", {"API_KEY": "k"}, ValueError, "Unknown setting for openai: 'API_KEY'."),
    ("openai", {"api_key": "k", 1: "x"}, TypeError, "'int' object cannot be cast as 'str'"),
    ("openai", {"api_key": "k", "timeout": 0}, ValueError, "timeout must be more than 0 and at most a year of seconds"),
    ("openai", {"api_key": "k", "timeout": -1.5}, ValueError, "timeout must be more than 0"),
    ("openai", {"api_key": "k", "timeout": float("nan")}, ValueError, "timeout must be more than 0"),
    ("openai", {"api_key": "k", "timeout": float("inf")}, ValueError, "timeout must be more than 0"),
    ("openai", {"api_key": "k", "timeout": 10**400}, ValueError, "timeout must be more than 0"),
    ("openai", {"api_key": "k", "timeout": "30"}, TypeError, "timeout must be a number of seconds (int or float)"),
    ("openai", {"api_key": "k", "timeout": True}, TypeError, "timeout must be a number of seconds (int or float)"),
]


@pytest.mark.parametrize("name, settings, exception, message", BAD_SETTINGS)
def test_bad_settings_are_refused_with_what_the_provider_takes(name, settings, exception, message):
    with pytest.raises(exception) as refused:
        VantorClient(providers={name: settings})
    assert str(refused.value).startswith(message), str(refused.value)


# A provider registered from the environment without its key: the first call says which variable,
# and nothing is sent (a mock on every host would see it).
KEY_VARIABLES = ("ANTHROPIC_API_KEY", "OPENAI_API_KEY", "COHERE_API_KEY", "CO_API_KEY", "TOGETHER_API_KEY",
                 "JINA_API_KEY", "VOYAGE_API_KEY", "STABILITY_API_KEY", "DATAROBOT_API_KEY", "HUGGINGFACE_API_KEY",
                 "HF_TOKEN", "GOOGLE_API_KEY", "GEMINI_API_KEY", "REPLICATE_API_TOKEN", "BASETEN_API_KEY", "RUNPOD_API_KEY", "CLOUDFLARE_API_TOKEN",
                 "DATABRICKS_TOKEN")


@pytest.mark.parametrize("model, message", [
    ("anthropic/claude-sonnet-4-5", "anthropic: API key is required; set ANTHROPIC_API_KEY"),
    ("openai/gpt-4o", "openai: API key is required; set OPENAI_API_KEY"),
    ("cohere/command-r", "cohere: API key is required; set COHERE_API_KEY or CO_API_KEY"),
    ("together/meta-llama/Llama-3-8b", "together: API key is required; set TOGETHER_API_KEY"),
    ("jina/jina-embeddings-v3", "jina: API key is required; set JINA_API_KEY"),
    ("voyage/voyage-3", "voyage: API key is required; set VOYAGE_API_KEY"),
    ("stability/sd3", "stability: API key is required; set STABILITY_API_KEY"),
    ("datarobot/m", "datarobot: API key is required; set DATAROBOT_API_KEY"),
    ("huggingface/meta-llama/Llama-3.1-8B-Instruct",
     "huggingface: API key is required; set HUGGINGFACE_API_KEY or HF_TOKEN"),
    ("google/gemini-3-flash", "google: API key is required; set GOOGLE_API_KEY or GEMINI_API_KEY"),
    ("replicate/meta/llama", "replicate: API key is required; set REPLICATE_API_TOKEN"),
    ("baseten/m", "baseten: API key is required; set BASETEN_API_KEY"),
    ("runpod/m", "runpod: API key is required; set RUNPOD_API_KEY"),
    ("cloudflare/@cf/meta/llama", "cloudflare: API key is required; set CLOUDFLARE_API_TOKEN"),
    ("databricks/m", "databricks: API key is required; set DATABRICKS_TOKEN"),
])
def test_a_provider_from_the_environment_without_its_key_names_the_variable(monkeypatch, mock, model, message):
    for variable in KEY_VARIABLES:
        monkeypatch.delenv(variable, raising=False)
    for variable, value in (("RUNPOD_ENDPOINT_ID", "ep"), ("CLOUDFLARE_ACCOUNT_ID", "acct"),
                            ("DATABRICKS_HOST", "https://adb-1.azuredatabricks.net")):
        monkeypatch.setenv(variable, value)
    client = VantorClient.from_env(retry_config=False)
    with pytest.raises(vantor.ConfigurationError) as refused:
        client.complete(vantor.CompletionRequest(model, [vantor.Message.user("Hi")]))
    assert str(refused.value) == message
    assert mock.requests == []


def test_from_env(monkeypatch):
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    bare = VantorClient.from_env()
    # Registered without keys; the Azure preset needs its variables and is left out.
    assert {"anthropic", "openai", "openrouter", "together", "xai", "nvidia_nim", "groq", "mistral", "cerebras",
            "sambanova", "fireworks", "deepseek"} <= set(bare.providers())
    assert "azure" not in bare.providers()
    assert bare.default_provider == "anthropic"
    # Cohere embeds too; the map's order is arbitrary.
    assert sorted(bare.embedding_providers()) == ["cohere", "openai"]
    assert {"cohere", "ai21", "datarobot"} <= set(bare.providers())

    monkeypatch.setenv("OPENAI_API_KEY", "sk-test")
    monkeypatch.setenv("AZURE_OPENAI_API_KEY", "k")
    monkeypatch.setenv("AZURE_OPENAI_ENDPOINT", "https://res.openai.azure.com")
    monkeypatch.setenv("AZURE_OPENAI_DEPLOYMENT", "gpt-4")
    keyed = VantorClient.from_env(retry_config=False)
    assert "azure" in keyed.providers()
    assert keyed.default_provider == "anthropic"

    for accepted in (None, RetryConfig.none(), RetryConfig.conservative()):
        VantorClient.from_env(accepted)
    for refused in (True, 0, "x", 1.5):
        with pytest.raises(TypeError, match=f"^{RETRY_TYPE}$"):
            VantorClient.from_env(retry_config=refused)
    with pytest.raises(TypeError):
        VantorClient.from_env(retry=None)


def test_client_builder_lifecycle():
    builder = ClientBuilder()
    assert repr(builder) == "ClientBuilder(configured)"
    with pytest.raises(TypeError, match="^argument 'api_key': "):
        builder.with_openai(123)
    assert repr(builder) == "ClientBuilder(configured)"

    chained = builder.with_openai("sk-1")
    assert chained is not builder
    assert (repr(builder), repr(chained)) == ("ClientBuilder(consumed)", "ClientBuilder(configured)")
    with pytest.raises(RuntimeError, match="^Builder already consumed$"):
        builder.with_anthropic_from_env()

    with pytest.raises(TypeError, match="^argument 'config': "):
        chained.with_retry(False)
    client = chained.with_anthropic("sk-ant").with_retry(RetryConfig.none()).build()
    assert isinstance(client, VantorClient)
    assert set(client.providers()) == {"openai", "anthropic"}
    assert client.default_provider == "openai"

    empty = ClientBuilder()
    with pytest.raises(ValueError, match=f"^{NO_PROVIDERS}$"):
        empty.build()
    assert repr(empty) == "ClientBuilder(consumed)"
    with pytest.raises(RuntimeError, match="^Builder already consumed$"):
        empty.build()

    refused = ClientBuilder()
    with pytest.raises(ValueError, match="^Provider configuration error: "):
        refused.with_openai("sk\nbad")
    assert repr(refused) == "ClientBuilder(consumed)"

    with pytest.raises(ValueError, match=f"^{NO_PROVIDERS}$"):
        ClientBuilder().with_azure_from_env().build()
    with pytest.raises(TypeError):
        ClientBuilder(1)


def test_client_builder_order_decides_the_default(monkeypatch):
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    client = ClientBuilder().with_openai_from_env().with_anthropic_from_env().build()
    assert client.default_provider == "openai"
    twice = ClientBuilder().with_openai("sk-1").with_openai("sk-2").build()
    assert twice.providers() == ["openai"]
