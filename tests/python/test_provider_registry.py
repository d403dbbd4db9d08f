"""Every provider reaches the client the same way through the three paths: the providers
dictionary, the environment (from_env) and ClientBuilder. Which providers this build contains is
the registry's business; these tests check that the paths agree on each of them."""

from __future__ import annotations

import pytest

from vantor import ClientBuilder, VantorClient

# name: (dictionary settings, environment variables, the ClientBuilder method from the environment)
PROVIDERS = {
    "anthropic": ({"api_key": "k"}, {"ANTHROPIC_API_KEY": "k"}, "with_anthropic_from_env"),
    "openai": ({"api_key": "k"}, {"OPENAI_API_KEY": "k"}, "with_openai_from_env"),
    "azure": ({"api_key": "k", "deployment": "d", "endpoint": "https://myres.openai.azure.com"},
              {"AZURE_OPENAI_API_KEY": "k", "AZURE_OPENAI_DEPLOYMENT": "d",
               "AZURE_OPENAI_ENDPOINT": "https://myres.openai.azure.com"}, "with_azure_from_env"),
    "google": ({"api_key": "k"}, {"GOOGLE_API_KEY": "k"}, "with_google_from_env"),
    "groq": ({"api_key": "k"}, {"GROQ_API_KEY": "k"}, "with_groq_from_env"),
    "mistral": ({"api_key": "k"}, {"MISTRAL_API_KEY": "k"}, "with_mistral_from_env"),
    "cerebras": ({"api_key": "k"}, {"CEREBRAS_API_KEY": "k"}, "with_cerebras_from_env"),
    "sambanova": ({"api_key": "k"}, {"SAMBANOVA_API_KEY": "k"}, None),
    "fireworks": ({"api_key": "k"}, {"FIREWORKS_API_KEY": "k"}, "with_fireworks_from_env"),
    "deepseek": ({"api_key": "k"}, {"DEEPSEEK_API_KEY": "k"}, "with_deepseek_from_env"),
    "cohere": ({"api_key": "k"}, {"CO_API_KEY": "k"}, "with_cohere_from_env"),
    "ai21": ({"api_key": "k"}, {"AI21_API_KEY": "k"}, None),
    "together": ({"api_key": "k"}, {"TOGETHER_API_KEY": "k"}, "with_together_from_env"),
    "perplexity": ({"api_key": "k"}, {"PERPLEXITY_API_KEY": "k"}, "with_perplexity_from_env"),
    "huggingface": ({"api_key": "k"}, {"HF_TOKEN": "k"}, None),
    "replicate": ({"api_key": "k"}, {"REPLICATE_API_TOKEN": "k"}, None),
    "baseten": ({"api_key": "k"}, {"BASETEN_API_KEY": "k"}, None),
    "runpod": ({"api_key": "k", "endpoint_id": "e"}, {"RUNPOD_API_KEY": "k", "RUNPOD_ENDPOINT_ID": "e"}, None),
    "cloudflare": ({"api_token": "t", "account_id": "a"}, {"CLOUDFLARE_API_TOKEN": "t", "CLOUDFLARE_ACCOUNT_ID": "a"},
                   None),
    "watsonx": ({"api_key": "k", "project": "p"}, {"WATSONX_API_KEY": "k", "WATSONX_PROJECT_ID": "p"}, None),
    "databricks": ({"host": "https://my-workspace.cloud.databricks.com", "token": "t"},
                   {"DATABRICKS_HOST": "https://my-workspace.cloud.databricks.com", "DATABRICKS_TOKEN": "t"}, None),
    "openrouter": ({"api_key": "k"}, {"OPENROUTER_API_KEY": "k"}, "with_openrouter_from_env"),
    "xai": ({"api_key": "k"}, {"XAI_API_KEY": "k"}, "with_xai_from_env"),
    "nvidia_nim": ({"api_key": "k"}, {"NVIDIA_API_KEY": "k"}, None),
    "baidu": ({"api_key": "k", "secret_key": "s"}, {"BAIDU_API_KEY": "k", "BAIDU_SECRET_KEY": "s"}, None),
    "alibaba": ({"api_key": "k"}, {"ALIBABA_API_KEY": "k"}, None),
    "maritaca": ({"api_key": "k"}, {"MARITALK_API_KEY": "k"}, None),
    "voyage": ({"api_key": "k"}, {"VOYAGE_API_KEY": "k"}, None),
    "jina": ({"api_key": "k"}, {"JINA_API_KEY": "k"}, None),
    "stability": ({"api_key": "k"}, {"STABILITY_API_KEY": "k"}, None),
}

# Every variable of the table, cleared so that only the case's own are set.
ALL_VARIABLES = sorted({variable for _, env, _ in PROVIDERS.values() for variable in env})


def from_dictionary(name: str, settings: dict) -> set[str] | None:
    """The providers a dictionary entry registers; None when this build does not contain it."""
    try:
        return set(VantorClient(providers={name: settings}, retry_config=False).providers())
    except ValueError as refused:
        assert str(refused) == f"Provider configuration error: {name} is not available in this build"
        return None


@pytest.fixture
def clean_env(monkeypatch):
    for variable in ALL_VARIABLES:
        monkeypatch.delenv(variable, raising=False)
    return monkeypatch


@pytest.mark.parametrize("name", sorted(PROVIDERS))
def test_the_three_paths_agree(clean_env, name):
    settings, env, builder_method = PROVIDERS[name]
    registered = from_dictionary(name, settings)
    for variable, value in env.items():
        clean_env.setenv(variable, value)
    environment = set(VantorClient.from_env(retry_config=False).providers())
    if registered is None:
        assert name not in environment
    else:
        assert registered == {name}
        assert name in environment
    if builder_method is not None:
        builder = getattr(ClientBuilder(), builder_method)()
        if registered is None:
            with pytest.raises(ValueError, match="No providers configured"):
                builder.build()
        else:
            assert builder.build().providers() == [name]
